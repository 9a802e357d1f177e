"""Role of httptest.py (--role): a cluster API server, enough of it for the
cluster client's tests and the demo. Test support, not a deliverable.

What it answers (targets are matched after percent-decoding each path
segment; a script route that matches a request wins over the role):
  GET    /api/v1[/namespaces/NS]/configmaps/NAME
         200 {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {...},
         "data": {...}} with the data of the script's
         k8s.configmaps["NS/NAME"] ("/NAME" without a namespace); 404
         when the script has none.
  POST   /apis/batch/v1[/namespaces/NS]/jobs
         stores the job: its name is the YAML body's metadata.name (or
         metadata.generateName and five letters); 201 with the job's JSON
         (below); 409 when a job of that name is stored; 400 without a name.
  GET    /apis/batch/v1[/namespaces/NS]/jobs/NAME
         200 with the job's JSON, 404 for a job not stored.
  DELETE /apis/batch/v1[/namespaces/NS]/jobs/NAME
         removes the job: 200 {"kind": "Status", "status": "Success"}; 404
         for a job not stored.
A job's JSON: {"apiVersion": "batch/v1", "kind": "Job", "metadata":
{"name", "namespace"}, "status": S}, S being the script's
k8s.jobs["NAME"]["status"] (or k8s.jobs["*"]["status"], for every job)
when the test has filled it (as it completes the job), else {}. Everything else passes on (None): the script's default.
The server records every request, bodies included, as it always does.
"""

import json
import random
import string
import threading
from urllib.parse import unquote

_lock = threading.Lock()
_jobs = {}  # "NS/NAME" -> the YAML body as sent


def _json(status, reason, value):
    return {"status": status, "reason": reason, "headers": ["Content-Type: application/json"],
            "body": json.dumps(value)}


def _not_found(what):
    return _json(404, "Not Found", {"kind": "Status", "apiVersion": "v1", "status": "Failure",
                                    "message": "%s not found" % what, "reason": "NotFound", "code": 404})


def _split(target):
    """(namespace or "", the segments after it) of a decoded path, or None."""
    path = target.split("?", 1)[0]
    parts = [unquote(p) for p in path.split("/")[1:]]
    if parts[:2] == ["api", "v1"]:
        rest = parts[2:]
        group = "core"
    elif parts[:3] == ["apis", "batch", "v1"]:
        rest = parts[3:]
        group = "batch"
    else:
        return None
    ns = ""
    if len(rest) >= 2 and rest[0] == "namespaces":
        ns, rest = rest[1], rest[2:]
    return group, ns, rest


def _yaml_name(body):
    """metadata.name of a job definition, or a name made from generateName."""
    text = body.decode("utf-8", "replace")
    in_meta = False
    meta_indent = 0
    generate = None
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        indent = len(line) - len(line.lstrip(" "))
        if not in_meta:
            if indent == 0 and stripped.startswith("metadata:"):
                in_meta = True
                meta_indent = None
            continue
        if indent == 0:
            break
        if meta_indent is None:
            meta_indent = indent
        if indent != meta_indent:
            continue
        key, _, value = stripped.partition(":")
        value = value.strip().strip("'\"")
        if key == "name" and value:
            return value
        if key == "generateName" and value:
            generate = value
    if generate:
        return generate + "".join(random.choice(string.ascii_lowercase) for _ in range(5))
    return None


def _job_json(script, ns, name):
    jobs = script.get("k8s", {}).get("jobs", {})
    status = jobs.get(name, jobs.get("*", {})).get("status", {})
    return {"apiVersion": "batch/v1", "kind": "Job", "metadata": {"name": name, "namespace": ns},
            "status": status}


def answer(script, method, target, headers, body):
    where = _split(target)
    if where is None:
        return None
    group, ns, rest = where
    if group == "core":
        if method == "GET" and len(rest) == 2 and rest[0] == "configmaps":
            maps = script.get("k8s", {}).get("configmaps", {})
            key = "%s/%s" % (ns, rest[1])
            if key not in maps:
                return _not_found('configmaps "%s"' % rest[1])
            return _json(200, "OK", {"apiVersion": "v1", "kind": "ConfigMap",
                                     "metadata": {"name": rest[1], "namespace": ns}, "data": maps[key]})
        return None
    if not rest or rest[0] != "jobs":
        return None
    if method == "POST" and len(rest) == 1:
        name = _yaml_name(body)
        if not name:
            return _json(400, "Bad Request", {"kind": "Status", "status": "Failure", "reason": "BadRequest"})
        with _lock:
            if "%s/%s" % (ns, name) in _jobs:
                return _json(409, "Conflict", {"kind": "Status", "status": "Failure", "reason": "AlreadyExists"})
            _jobs["%s/%s" % (ns, name)] = body
        return _json(201, "Created", _job_json(script, ns, name))
    if len(rest) != 2:
        return None
    key = "%s/%s" % (ns, rest[1])
    if method == "GET":
        with _lock:
            known = key in _jobs
        return _json(200, "OK", _job_json(script, ns, rest[1])) if known else _not_found('jobs "%s"' % rest[1])
    if method == "DELETE":
        with _lock:
            known = _jobs.pop(key, None) is not None
        if not known:
            return _not_found('jobs "%s"' % rest[1])
        return _json(200, "OK", {"kind": "Status", "apiVersion": "v1", "status": "Success"})
    return None
