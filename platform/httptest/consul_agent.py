#!/usr/bin/python3
"""The registry agent's role of the HTTP test server (httptest.py).

Test support, not a deliverable; standard library only, run with Debian's
system python3. Loaded by the server as a role:

  httptest.py serve --record FILE --script FILE [--tls CERT KEY] --role consul_agent.py

A request that no route of the script matches (a test scripts raw answers
there, odd X-Consul-Index forms among them) is answered by the agent below.
Requests under /_agent/ are the agent's controls; they never need a token
(they are recorded like every request: tests look at "/v1/" targets).

The agent keeps, in memory:
  - a key/value store with one index for the whole store, raised by every
    change; each key has its CreateIndex and ModifyIndex.
    GET /v1/kv/<key> answers [{"Key", "Value" (base64, or null for a key
    without value), "CreateIndex", "ModifyIndex"}] with
    "X-Consul-Index: <ModifyIndex>", or 404 (with the store's index) for an
    unknown key. With "index=<n>" (n > 0) and "wait=<n>s" (at most 60 s
    here; 60 s without one) the answer is held until the key's index passes
    n or the wait ends.
  - services, from PUT /v1/agent/service/register (a JSON object: id, name,
    address, port, tags, any case; stored as received), removed by PUT
    /v1/agent/service/deregister/<id> (404 when unknown);
    GET /v1/catalog/service/<name> answers their catalog entries
    {"ServiceID", "ServiceName", "ServiceAddress", "ServicePort",
    "ServiceTags", "CreateIndex", "ModifyIndex"} ("[]" when there are none).
  - checks, from PUT /v1/agent/check/register (id, name, serviceID, tcp,
    interval, timeout), removed by PUT /v1/agent/check/deregister/<id>;
    GET /v1/health/checks/<service name> lists those of the service.
  A path is percent-decoded as UTF-8 before it is looked up.

Controls:
  PUT /_agent/kv/<key>       sets the key to the body's bytes; "?null" sets
                             it without value. Answers the new index.
  DELETE /_agent/kv/<key>    removes the key.
  PUT /_agent/token          with a body: from now on requests without
                             "X-Consul-Token: <body>" are answered 403;
                             an empty body ends that.
  PUT /_agent/hold           body "0": blocking queries are answered at
                             once, as by an agent or proxy that never holds
                             them; "1" (the default): held.
  GET /_agent/state          {"index", "services", "checks", "kv"} as JSON.
  GET /_agent/reads          every GET /v1/kv/ that reached the agent (not
                             those a route answered), in arrival order, as
                             a JSON list of {"key", "wanted" (the index
                             asked for, 0 for none), "arrived", "answered"
                             (seconds of the agent's monotonic clock; null
                             while held), "index" (the answer's, null while
                             held)}: when each read came and went, as the
                             agent saw it, for tests that time a client.
"""

import base64
import json
import threading
import time
import urllib.parse

MAX_WAIT = 60.0


def header_value(lines, name):
    for line in lines:
        k, _, v = line.partition(b":")
        if k.strip().lower() == name:
            return v.strip()
    return None


def member(obj, name, default=None):
    """A member of a registration, its name in any case."""
    for k, v in obj.items():
        if k.lower() == name.lower():
            return v
    return default


def parse_wait(text):
    """Seconds of a "wait" value ("<n>s"); the longest for any other form."""
    try:
        return float(text[:-1]) if text.endswith("s") else float(text)
    except ValueError:
        return MAX_WAIT


def json_answer(value, index=None, status=200):
    headers = ["Content-Type: application/json"]
    if index is not None:
        headers.append("X-Consul-Index: %d" % index)
    return {"status": status, "reason": "OK" if status == 200 else "Error", "headers": headers,
            "body": json.dumps(value)}


def text_answer(status, text, reason):
    return {"status": status, "reason": reason, "headers": ["Content-Type: text/plain"], "body": text}


class Agent:
    def __init__(self):
        self.cond = threading.Condition()
        self.index = 1
        self.kv = {}
        self.services = {}
        self.checks = {}
        self.token = None
        self.hold = True
        self.reads = []

    # ------------------------------------------------------------ helpers

    def bump(self):
        """The next index of the store; the caller holds the condition."""
        self.index += 1
        self.cond.notify_all()
        return self.index

    def key_index(self, key):
        e = self.kv.get(key)
        return e["ModifyIndex"] if e else self.index

    def catalog_entry(self, sid, svc):
        tags = member(svc, "Tags")
        return {
            "ServiceID": sid,
            "ServiceName": member(svc, "Name", sid),
            "ServiceAddress": member(svc, "Address", ""),
            "ServicePort": member(svc, "Port", 0),
            "ServiceTags": tags if isinstance(tags, list) else [],
            "CreateIndex": svc["_index"],
            "ModifyIndex": svc["_index"],
        }

    def check_entry(self, cid, chk):
        sid = member(chk, "ServiceID", "")
        return {
            "CheckID": cid,
            "Name": member(chk, "Name", cid),
            "Status": "critical",
            "ServiceID": sid,
            "ServiceName": member(self.services.get(sid, {}), "Name", sid),
            "TCP": member(chk, "TCP", ""),
            "Interval": member(chk, "Interval", ""),
            "Timeout": member(chk, "Timeout", ""),
            "CreateIndex": chk["_index"],
            "ModifyIndex": chk["_index"],
        }

    @staticmethod
    def public(obj):
        return {k: v for k, v in obj.items() if not k.startswith("_")}

    # ------------------------------------------------------------ controls

    def control(self, method, path, query, body):
        with self.cond:
            if path.startswith("/_agent/kv/"):
                key = path[len("/_agent/kv/"):]
                if method == "DELETE":
                    if self.kv.pop(key, None) is not None:
                        self.bump()
                    return text_answer(200, "", "OK")
                if method == "PUT":
                    n = self.bump()
                    old = self.kv.get(key)
                    self.kv[key] = {"Value": None if "null" in query else body,
                                    "CreateIndex": old["CreateIndex"] if old else n, "ModifyIndex": n}
                    return text_answer(200, str(n), "OK")
            elif path == "/_agent/token" and method == "PUT":
                self.token = body.decode("utf-8") if body else None
                return text_answer(200, "", "OK")
            elif path == "/_agent/hold" and method == "PUT":
                self.hold = body.strip() != b"0"
                self.cond.notify_all()
                return text_answer(200, "", "OK")
            elif path == "/_agent/state" and method == "GET":
                state = {
                    "index": self.index,
                    "services": {k: self.public(v) for k, v in self.services.items()},
                    "checks": {k: self.public(v) for k, v in self.checks.items()},
                    "kv": {k: (None if e["Value"] is None else base64.b64encode(e["Value"]).decode("ascii"))
                           for k, e in self.kv.items()},
                }
                return json_answer(state)
            elif path == "/_agent/reads" and method == "GET":
                return json_answer([dict(r) for r in self.reads])
        return text_answer(404, "no such control", "Not Found")

    # ---------------------------------------------------------- agent API

    def registration(self, body):
        try:
            obj = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return obj if isinstance(obj, dict) else None

    def read_key(self, key, query):
        """A key's answer, its read kept with when it came and went."""
        read = {"key": key, "wanted": 0, "arrived": time.monotonic(), "answered": None, "index": None}
        with self.cond:
            self.reads.append(read)
        answer, index = self.key_answer(key, query, read)
        with self.cond:
            read.update(answered=time.monotonic(), index=index)
        return answer

    def key_answer(self, key, query, read):
        """The answer to a key read and the index it answers; the index the
        read asks for goes into its record."""
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        wanted = 0
        if "index" in params:
            try:
                wanted = int(params["index"][0])
            except ValueError:
                return text_answer(400, "Invalid index", "Bad Request"), None
        wait = min(parse_wait(params["wait"][0]) if "wait" in params else MAX_WAIT, MAX_WAIT)
        with self.cond:
            read["wanted"] = wanted
            if wanted > 0:
                deadline = time.monotonic() + wait
                while self.hold and self.key_index(key) <= wanted:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
            e = self.kv.get(key)
            if e is None:
                return ({"status": 404, "reason": "Not Found", "headers": ["X-Consul-Index: %d" % self.index]},
                        self.index)
            value = None if e["Value"] is None else base64.b64encode(e["Value"]).decode("ascii")
            return (json_answer([{"Key": key, "Value": value, "CreateIndex": e["CreateIndex"],
                                  "ModifyIndex": e["ModifyIndex"]}], e["ModifyIndex"]),
                    e["ModifyIndex"])

    def api(self, method, path, query, body):
        if path.startswith("/v1/kv/"):
            if method != "GET":
                return text_answer(405, "method not allowed here", "Method Not Allowed")
            return self.read_key(path[len("/v1/kv/"):], query)
        with self.cond:
            if path == "/v1/agent/service/register" and method == "PUT":
                obj = self.registration(body)
                if obj is None:
                    return text_answer(400, "the body is no JSON object", "Bad Request")
                sid = member(obj, "ID") or member(obj, "Name")
                if not sid:
                    return text_answer(400, "the service has no id or name", "Bad Request")
                obj["_index"] = self.bump()
                self.services[sid] = obj
                return text_answer(200, "", "OK")
            if path.startswith("/v1/agent/service/deregister/") and method == "PUT":
                sid = path[len("/v1/agent/service/deregister/"):]
                if sid not in self.services:
                    return text_answer(404, "no such service", "Not Found")
                del self.services[sid]
                for cid in [c for c, chk in self.checks.items() if member(chk, "ServiceID") == sid]:
                    del self.checks[cid]
                self.bump()
                return text_answer(200, "", "OK")
            if path == "/v1/agent/check/register" and method == "PUT":
                obj = self.registration(body)
                if obj is None:
                    return text_answer(400, "the body is no JSON object", "Bad Request")
                cid = member(obj, "ID") or member(obj, "Name")
                if not cid:
                    return text_answer(400, "the check has no id or name", "Bad Request")
                obj["_index"] = self.bump()
                self.checks[cid] = obj
                return text_answer(200, "", "OK")
            if path.startswith("/v1/agent/check/deregister/") and method == "PUT":
                cid = path[len("/v1/agent/check/deregister/"):]
                if cid not in self.checks:
                    return text_answer(404, "no such check", "Not Found")
                del self.checks[cid]
                self.bump()
                return text_answer(200, "", "OK")
            if path.startswith("/v1/catalog/service/") and method == "GET":
                name = path[len("/v1/catalog/service/"):]
                entries = [self.catalog_entry(sid, svc) for sid, svc in self.services.items()
                           if member(svc, "Name", sid) == name]
                return json_answer(entries, self.index)
            if path.startswith("/v1/health/checks/") and method == "GET":
                name = path[len("/v1/health/checks/"):]
                entries = [self.check_entry(cid, chk) for cid, chk in self.checks.items()
                           if member(self.services.get(member(chk, "ServiceID", ""), {}), "Name") == name]
                return json_answer(entries, self.index)
        return text_answer(404, "no such endpoint", "Not Found")

    def answer(self, m, target, lines, body):
        raw_path, _, query = target.partition("?")
        path = urllib.parse.unquote_to_bytes(raw_path).decode("utf-8", "replace")
        if path.startswith("/_agent/"):
            return self.control(m, path, query, body)
        with self.cond:
            token = self.token
        if token is not None:
            sent = header_value(lines, b"x-consul-token")
            if sent is None or sent.decode("utf-8", "replace") != token:
                return text_answer(403, "the token is missing or wrong", "Forbidden")
        return self.api(m, path, query, body)


AGENT = Agent()


def answer(script, method, target, headers, body):
    """The role's entry (httptest.py --role): every request reaches the agent."""
    return AGENT.answer(method, target, headers, body)
