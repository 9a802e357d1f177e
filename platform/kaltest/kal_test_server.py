#!/usr/bin/python3
"""A scripted analytic server for tests of the client road: it speaks the
protocol of the stand-in "vxkal" (kalcodec.py) on a loopback port.

    kal_test_server.py [--port N] [--password PW] [--deny-locale L]...
                       [--watch-stdin]

Prints "PORT <n>" on standard output once it listens (--port 0, the
default, takes an ephemeral port), then serves many connections, one
thread each. With --watch-stdin it exits when its standard input reaches
its end, so a test that dies takes its server with it.

Login: any user is welcome, unless --password is given: then the password
(plain, or "{QOR002}"-encoded as the stand-in identity ring encodes it) must
match, or authentication entries must be sent instead
(0x90bfc0c3 otherwise). A session id to attach to must be one this server
gave out (0x90bfc0c4 otherwise). A locale of the deny list (default
"xx_XX") is refused with 0x803fe819.

Actions:
  builtins.echo      the parameters come back as results, then a normal
                     disposition
  test.session       what the login received: user, password (as received),
                     password_plain, authinfos, uuid, locale, nworkers,
                     hosts, host_index, session, resolved_user
  test.lasterror     an error disposition: "reason", "code", "length" (of
                     the formatted status); "variant" = "params" gives the
                     status code 2720005 and log lines with "[1]", "[10]",
                     "[1a]", "[]"
  test.slow          sleeps "ms" milliseconds (default 200), then answers
  test.recorded      what this connection recorded (below), as results
  test.script        runs the JSON list of steps in the string parameter
                     "steps" (below)
  vxkivtab.upload    the upload exchange; knobs among its parameters:
                     first_error, interim_every, stop_after, drop_after,
                     interim, final_error
  anything else      an error disposition, reason 5 (exception)

Script steps:
  {"response": {"type", "tag", "flags", "logs": [[level, text]],
                "results": [value] or "$recorded", "updateflags",
                "performance": {figure: number},
                "disposition": {"severity", "reason", "status", "debug",
                                "code"}}}
  {"datarequest": {"params": [value]}, "expect": "dataresponse"}
                     a data request (type 2, tag 4); with "expect", waits
                     for the client's reply and records it
  {"raw": {"type", "tag", "flags", "body_b64"}}   any frame
  {"bytes_b64": b64}  bytes as they are, outside any frame
  {"sleep_ms": n}
  {"close": true}    drops the connection
  {"expect": "control"}   waits for a control message and records it
A value is {"type": t, "key": k, "value": v} with t one of int32, int64,
double ("nan", "inf", "-inf" or "bits:0x..." allowed), string, boolean,
date, time, datetime, blob (base64, or null with "size"), list, items, nil,
table (see table_from_json) or "raw:<n>" (any type number, no value).

Recorded items (results of test.recorded and "$recorded"), in order:
  list "dataresponse": blob "body" (the reply's bytes), list "results",
      and int32 "severity", "reason", int64 "code" when it has a
      disposition
  list "control": int32 "code", list "args"
  list "frame": int32 "type", "tag", "flags", blob "body" (any other
      message that arrived while the server waited)
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import sys
import threading
import time
import traceback
import uuid as uuidlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kalcodec as kc  # noqa: E402

UPLOAD_ACTION = "vxkivtab.upload"
PARAM_ERROR_CODE = 2720005


def decode_ring_password(pw):
    """The plain text of a "{QOR002}" password, None when it is not one."""
    prefix = "{QOR002}"
    if pw is None or not pw.startswith(prefix) or len(pw) <= len(prefix):
        return None
    try:
        raw = bytes.fromhex(pw[len(prefix):])
    except ValueError:
        return None
    return bytes(b ^ 0x5A for b in raw).decode("utf-8", "surrogateescape")


# ---------------------------------------------------------- script values

VALUE_TYPES = {
    "nil": kc.VT_NIL, "int32": kc.VT_INT32, "int64": kc.VT_INT64, "double": kc.VT_DOUBLE,
    "string": kc.VT_STRING, "boolean": kc.VT_BOOLEAN, "table": kc.VT_TABLE, "items": kc.VT_ITEMS,
    "list": kc.VT_LIST, "blob": kc.VT_BLOB, "date": kc.VT_DATE, "time": kc.VT_TIME,
    "datetime": kc.VT_DATETIME,
}
COLUMN_TYPES = {
    "int": kc.COL_INT, "int32": kc.COL_INT, "int64": kc.COL_INT64, "double": kc.COL_DBL,
    "dbl": kc.COL_DBL, "char": kc.COL_CHAR, "varchar": kc.COL_VARCHAR, "decsext": kc.COL_DECSEXT,
    "binary": kc.COL_BINARY, "varbinary": kc.COL_VARBINARY, "date": kc.COL_DATE,
    "time": kc.COL_TIME, "datetime": kc.COL_DATETIME,
}


def json_double(v):
    if isinstance(v, str):
        if v.startswith("bits:"):
            return None, int(v[5:], 0)
        return float(v), None  # "nan", "inf", "-inf"
    return float(v), None


def type_number(name, table):
    if isinstance(name, int):
        return name
    if name.startswith("raw:"):
        return int(name[4:], 0)
    return table[name]


def value_from_json(desc):
    t = type_number(desc.get("type", "nil"), VALUE_TYPES)
    v = kc.Value(t, desc.get("key"))
    val = desc.get("value")
    if t in kc.WORD_TYPES:
        v.value = int(val or 0)
    elif t == kc.VT_DOUBLE:
        v.value, v.bits = json_double(val if val is not None else 0.0)
        if v.bits is not None:
            v.value = kc.bits_double(v.bits)
    elif t == kc.VT_STRING:
        v.value = val
    elif t == kc.VT_BLOB:
        if val is None:
            v.size = int(desc.get("size", 0))
        else:
            v.value = base64.b64decode(val)
    elif t == kc.VT_TABLE:
        if val is None:
            v.size = int(desc.get("size", 0))
        elif isinstance(val, str):  # bytes as they are, even a broken table
            v.value = base64.b64decode(val)
        else:
            v.value = table_from_json(val).encode()
    elif t in kc.LIST_TYPES:
        v.value = [value_from_json(item) for item in (val or [])]
    return v


def attr_from_json(desc):
    t = type_number(desc.get("type", "varchar"), COLUMN_TYPES)
    val = desc.get("value")
    key = desc.get("key")
    if isinstance(val, dict):
        return kc.Attr(key, t, base64.b64decode(val["b64"]))
    if t == kc.COL_INT:
        return kc.Attr.ints(key, val if isinstance(val, list) else [val])
    if t == kc.COL_INT64:
        return kc.Attr.int64s(key, val if isinstance(val, list) else [val])
    if t == kc.COL_DBL:
        vals = val if isinstance(val, list) else [val]
        return kc.Attr.doubles(key, [json_double(x)[0] for x in vals])
    return kc.Attr.text(key, val or "", t)


def cell_from_json(col, cell):
    t = col.type
    if t in kc.VARYING:
        def elem(x):
            if isinstance(x, dict):
                return ("null", x["null"])
            if x is None or t == kc.COL_VARCHAR:
                return x
            return base64.b64decode(x)
        return [elem(x) for x in cell] if isinstance(cell, list) else elem(cell)
    if t == kc.COL_DBL:
        items = cell if isinstance(cell, list) else [cell]
        vals = []
        for x in items:
            d, bits = json_double(x)
            vals.append(kc.bits_double(bits) if bits is not None else d)
        return vals
    if t in kc.ELEM_SIZE or t in (kc.COL_CHAR, kc.COL_DECSEXT):
        return cell
    return base64.b64decode(cell) if cell is not None else None  # BINARY, unknown kinds


def table_from_json(desc):
    """{name, label, title, columns: [{name, label, format, type, width,
    vecLength, maxWritten, attrs}], rows: [[cell]], attrs: [attr]}; cells:
    numbers (lists for vector columns; doubles may be "nan"), texts for
    CHAR, DECSEXT and VARCHAR, base64 for BINARY, VARBINARY and other
    kinds, null or {"null": len} for a null varying element."""
    cols = []
    for c in desc.get("columns", []):
        cols.append(kc.Column(c.get("name"), type_number(c.get("type", "int"), COLUMN_TYPES),
                              width=c.get("width"), vec_length=c.get("vecLength", 1),
                              label=c.get("label"), format=c.get("format"),
                              max_written=c.get("maxWritten"),
                              attrs=[attr_from_json(a) for a in c.get("attrs", [])]))
    rows = [[cell_from_json(col, cell) for col, cell in zip(cols, row)] for row in desc.get("rows", [])]
    return kc.Table(desc.get("name"), cols, rows, label=desc.get("label"), title=desc.get("title"),
                    attrs=[attr_from_json(a) for a in desc.get("attrs", [])])


def response_from_json(desc, recorded):
    results = desc.get("results", [])
    if results == "$recorded":
        results = list(recorded)
    else:
        results = [value_from_json(r) for r in results]
    disp = desc.get("disposition")
    perf = desc.get("performance")
    return kc.Response(
        logs=[(int(level), text) for level, text in desc.get("logs", [])],
        results=results,
        updateflags=int(desc.get("updateflags", 0)),
        disposition=kc.Disposition(int(disp.get("severity", 0)), int(disp.get("reason", 0)),
                                   disp.get("status"), disp.get("debug"),
                                   int(disp.get("code", 0))) if disp is not None else None,
        performance=kc.Performance(**perf) if perf is not None else None)


# --------------------------------------------------------------- helpers

def V(type, key, value=None):
    return kc.Value(type, key, value)


def strings(key, items):
    return V(kc.VT_LIST, key, [V(kc.VT_STRING, None, s) for s in items])


def param(params, key, default=None):
    for p in params:
        if p.key == key:
            return p.value
    return default


def normal(results=(), logs=()):
    return kc.Response(logs=logs, results=results, disposition=kc.Disposition(0, 0))


class Dropped(Exception):
    """The connection ended, by the client or by a script."""


# ------------------------------------------------------------ connections

class Connection:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.hello = None
        self.session = None
        self.user = None
        self.recorded = []

    # ---- wire

    def send(self, type, tag, body=b"", flags=0):
        try:
            self.sock.sendall(kc.frame(type, tag, body, flags))
        except OSError:
            raise Dropped()

    def respond(self, resp, type=kc.MSG_RESPONSE, tag=kc.TAG_CLIENT, flags=0):
        self.send(type, tag, kc.encode_response(resp), flags)

    def read(self):
        try:
            f = kc.read_frame(self.sock)
        except (OSError, kc.CodecError):
            f = None
        if f is None:
            raise Dropped()
        return f

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        raise Dropped()

    # ---- recording

    def record_frame(self, type, tag, flags, body):
        if type == kc.MSG_REQUEST and tag == kc.TAG_CONTROL:
            code, args = kc.decode_control(body)
            self.recorded.append(V(kc.VT_LIST, "control", [
                V(kc.VT_INT32, "code", code),
                V(kc.VT_LIST, "args", [V(kc.VT_INT64, None, a) for a in args])]))
        else:
            self.recorded.append(V(kc.VT_LIST, "frame", [
                V(kc.VT_INT32, "type", kc.to_signed(type, 32)), V(kc.VT_INT32, "tag", kc.to_signed(tag, 32)),
                V(kc.VT_INT32, "flags", kc.to_signed(flags, 32)), V(kc.VT_BLOB, "body", body)]))

    def record_reply(self, body):
        reply = kc.decode_response(body)
        items = [V(kc.VT_BLOB, "body", body), V(kc.VT_LIST, "results", reply.results)]
        d = reply.disposition
        if d:
            items += [V(kc.VT_INT32, "severity", d.severity), V(kc.VT_INT32, "reason", d.reason),
                      V(kc.VT_INT64, "code", d.code)]
        self.recorded.append(V(kc.VT_LIST, "dataresponse", items))
        return reply

    def wait_for(self, want):
        """The next frame that `want(type, tag)` accepts; others are
        recorded."""
        while True:
            type, tag, flags, body = self.read()
            if want(type, tag):
                return type, tag, flags, body
            self.record_frame(type, tag, flags, body)

    def wait_reply(self):
        _, _, _, body = self.wait_for(lambda t, g: t == kc.MSG_RESPONSE and g == kc.TAG_DATA)
        return self.record_reply(body)

    def data_request(self, params):
        self.send(kc.MSG_REQUEST, kc.TAG_DATA, kc.encode_request(kc.Request("data", params)))

    # ---- login

    def login(self):
        type, tag, _, body = self.read()
        if type != kc.MSG_IDENT or tag != kc.TAG_IDENT:
            self.close()
        h = self.hello = kc.decode_hello(body)
        status, session = 0, None
        srv = self.server
        if h.locale in srv.deny_locales:
            status = kc.STS_LOCALE_REFUSED
        elif srv.password is not None and not h.authinfos and \
                srv.password not in (h.password, decode_ring_password(h.password)):
            status = kc.STS_LOGIN_REFUSED
        elif h.uuid is not None:
            with srv.lock:
                if h.uuid in srv.sessions:
                    session = h.uuid
                else:
                    status = kc.STS_SESSION_UNKNOWN
        else:
            session = str(uuidlib.uuid4())
            with srv.lock:
                srv.sessions.add(session)
        self.session = session
        self.user = h.userid or (h.authinfos[0] if h.authinfos else "anonymous")
        self.send(kc.MSG_IDENT, kc.TAG_IDENT,
                  kc.encode_welcome(status, session if not status else None,
                                    self.user if not status else None))
        if status:
            self.close()

    # ---- actions

    def run(self):
        try:
            self.login()
            while True:
                type, tag, flags, body = self.read()
                if type == kc.MSG_REQUEST and tag == kc.TAG_CLIENT:
                    self.dispatch(kc.decode_request(body))
                else:
                    self.record_frame(type, tag, flags, body)
        except (Dropped, kc.CodecError):
            pass
        except Exception:  # a bug of this server: say so, keep serving others
            traceback.print_exc()
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def dispatch(self, q):
        handler = {
            "builtins.echo": self.echo,
            "test.session": self.session_info,
            "test.lasterror": self.last_error,
            "test.slow": self.slow,
            "test.recorded": self.recorded_action,
            "test.script": self.script,
            UPLOAD_ACTION: self.upload,
        }.get(q.action)
        if handler is None:
            self.respond(kc.Response(disposition=kc.Disposition(
                2, 5, "The action %s is not known." % q.action, None, 0)))
            return
        handler(q.params)

    def echo(self, params):
        self.respond(normal(params))

    def session_info(self, params):
        h = self.hello
        opt = lambda key, s: V(kc.VT_STRING, key, s) if s is not None else V(kc.VT_NIL, key)
        self.respond(normal([
            opt("user", h.userid), opt("password", h.password),
            opt("password_plain", decode_ring_password(h.password) or h.password),
            strings("authinfos", h.authinfos), opt("uuid", h.uuid), opt("locale", h.locale),
            V(kc.VT_INT64, "nworkers", h.nodes), strings("hosts", h.hosts),
            V(kc.VT_INT64, "host_index", h.host_index), opt("session", self.session),
            opt("resolved_user", self.user)]))

    def last_error(self, params):
        length = int(param(params, "length", 20))
        text = ("ERROR: the action failed. " * (length // 26 + 1))[:length]
        if param(params, "variant") == "params":
            logs = [(5, "ERROR: The value of parameter [1] is not valid."),
                    (5, "ERROR: Parameter [10] is missing."),
                    (3, "NOTE: [1a] is no parameter number."),
                    (3, "NOTE: [] holds nothing.")]
            code = PARAM_ERROR_CODE
        else:
            logs = []
            code = int(param(params, "code", 0))
        self.respond(kc.Response(logs=logs, disposition=kc.Disposition(
            2, int(param(params, "reason", 5)), text, "debug information", code)))

    def slow(self, params):
        ms = int(param(params, "ms", 200))
        time.sleep(ms / 1000.0)
        self.respond(normal([V(kc.VT_INT64, "slept", ms)]))

    def recorded_action(self, params):
        self.respond(normal(list(self.recorded)))

    def script(self, params):
        steps = json.loads(param(params, "steps", "[]"))
        for step in steps:
            if "response" in step:
                desc = step["response"]
                self.respond(response_from_json(desc, self.recorded),
                             type=int(desc.get("type", kc.MSG_RESPONSE)),
                             tag=int(desc.get("tag", kc.TAG_CLIENT)),
                             flags=int(desc.get("flags", 0)))
            elif "datarequest" in step:
                self.data_request([value_from_json(p) for p in step["datarequest"].get("params", [])])
                if step.get("expect") == "dataresponse":
                    self.wait_reply()
            elif "raw" in step:
                r = step["raw"]
                self.send(int(r.get("type", kc.MSG_RESPONSE)), int(r.get("tag", kc.TAG_CLIENT)),
                          base64.b64decode(r.get("body_b64", "")), int(r.get("flags", 0)))
            elif "bytes_b64" in step:
                try:
                    self.sock.sendall(base64.b64decode(step["bytes_b64"]))
                except OSError:
                    raise Dropped()
            elif "sleep_ms" in step:
                time.sleep(step["sleep_ms"] / 1000.0)
            elif step.get("close"):
                self.close()
            elif step.get("expect") == "control":
                _, _, flags, body = self.wait_for(lambda t, g: g == kc.TAG_CONTROL)
                self.record_frame(kc.MSG_REQUEST, kc.TAG_CONTROL, flags, body)
            else:
                raise ValueError("unknown script step %r" % step)

    def upload(self, params):
        knob = lambda key: (int(param(params, key)) if param(params, key) is not None else None)
        if knob("first_error"):
            self.respond(kc.Response(disposition=kc.Disposition(
                2, 5, "The upload was refused.", None, 0)))
            return
        self.respond(kc.Response(logs=[(3, "NOTE: The upload has started.")]))
        interim_every, stop_after, drop_after = knob("interim_every"), knob("stop_after"), knob("drop_after")
        chunks, severities, total, digest = [], [], 0, hashlib.sha256()
        n = 0
        while True:
            if drop_after is not None and n >= drop_after:
                self.close()
            if interim_every and n and n % interim_every == 0:
                self.respond(kc.Response(logs=[(3, "NOTE: %d replies received." % n)]))
            stop = stop_after is not None and n >= stop_after
            self.data_request([V(kc.VT_INT32, "status", 1 if stop else 0)])
            if stop:
                break
            reply = self.wait_reply()
            severity = reply.disposition.severity if reply.disposition else 0
            severities.append(severity)
            data = None
            for v in reply.results:
                if v.key == "datablob" and v.type == kc.VT_BLOB:
                    data = v.value
            n += 1
            if data:
                chunks.append(len(data))
                total += len(data)
                digest.update(data)
            if not data or severity != 0:
                break
        for i in range(knob("interim") or 0):
            self.respond(kc.Response(logs=[(3, "NOTE: interim response %d." % (i + 1))]))
        results = [V(kc.VT_INT64, "bytes", total), V(kc.VT_STRING, "sha256", digest.hexdigest()),
                   V(kc.VT_LIST, "chunks", [V(kc.VT_INT64, None, c) for c in chunks]),
                   V(kc.VT_LIST, "severities", [V(kc.VT_INT64, None, s) for s in severities]),
                   V(kc.VT_LIST, "params", list(params))]
        final_error = knob("final_error")
        if final_error:
            text = ("The upload failed. " * (final_error // 19 + 1))[:final_error]
            disp = kc.Disposition(2, 5, text, None, 0)
        else:
            disp = kc.Disposition(0, 0)
        self.respond(kc.Response(logs=[(3, "NOTE: The upload has ended.")], results=results,
                                 disposition=disp))


# ----------------------------------------------------------------- server

class Server:
    def __init__(self, password, deny_locales):
        self.password = password
        self.deny_locales = set(deny_locales)
        self.sessions = set()
        self.lock = threading.Lock()

    def serve(self, port):
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", port))  # loopback only
        lsock.listen(64)
        print("PORT %d" % lsock.getsockname()[1], flush=True)
        while True:
            sock, _ = lsock.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=Connection(self, sock).run, daemon=True).start()


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--password")
    ap.add_argument("--deny-locale", action="append")
    ap.add_argument("--watch-stdin", action="store_true")
    args = ap.parse_args()
    if args.watch_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()
    server = Server(args.password, args.deny_locale if args.deny_locale is not None else ["xx_XX"])
    try:
        server.serve(args.port)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
