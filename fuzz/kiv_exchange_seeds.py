"""The seeds of kiv_fuzz_exchange (fuzz/fuzz_kiv_exchange.cpp), for
fuzz/frame_seeds.py to write: byte 0 the road and switches, byte 1 the
upload file's size, then the server's frames, encoded by the test server's
codec (platform/kaltest/kalcodec.py, which frame_seeds.py puts on the path).
"""

import kalcodec as kc

V = kc.Value
RECEIVE, UPLOAD, POST, ZERO = 0, 1, 2, 4
SIZES = {0: 0, 1: 1, 2: 65535, 3: 65536, 4: 150000}


def response(type=kc.MSG_RESPONSE, tag=kc.TAG_CLIENT, **kw):
    return kc.frame(type, tag, kc.encode_response(kc.Response(**kw)))


def request(params, tag=kc.TAG_DATA, action="data"):
    return kc.frame(kc.MSG_REQUEST, tag, kc.encode_request(kc.Request(action, params)))


def status(v, type=kc.VT_INT32):
    return [V(type, "status", v)]


NOTE = kc.Disposition(0)
SEEDS = {
    "receive-walk.bin": (RECEIVE, 0, [
        response(logs=[(3, "NOTE: one"), (5, "ERROR: two"), (9, "three")], updateflags=0x1A5,
                 results=[V(kc.VT_INT32, "n", 1), V(kc.VT_STRING, "s", "text"), V(kc.VT_NIL, None)],
                 performance=kc.Performance(elapsed_time=1.5, rows_read=11, memory=5)),
        request([V(kc.VT_INT64, "nrecs", 10)]),
        request([V(kc.VT_STRING, "x", "y")], tag=kc.TAG_CLIENT, action="client.side"),
        kc.frame(kc.MSG_USER + 1, 102, b"user bytes", flags=7),
        kc.frame(kc.MSG_RESPONSE, kc.TAG_CLIENT, b"not a response"),
        kc.frame(kc.MSG_RESPONSE0, kc.TAG_CLIENT0, b""),
        response(logs=[(3, "NOTE: done")],
                 disposition=kc.Disposition(1, 3, "careful", "dbg", 2315253771)),
        response(logs=[(3, "after the end")]),
    ]),
    "receive-sees-data-requests.bin": (RECEIVE | POST, 0, [
        request([V(kc.VT_INT64, "nrecs", 10)]),
        response(disposition=kc.Disposition(2, 13, "ended", None, 5)),
    ]),
    "receive-zero-indexed.bin": (RECEIVE | ZERO, 0, [
        response(logs=[(5, "ERROR: The value of parameter [1] is not valid."), (5, "Parameter [10] [x] [] [0]")],
                 disposition=kc.Disposition(2, 5, "bad parameter", None, 2720005)),
    ]),
    "upload-whole-file.bin": (UPLOAD, 4, [
        response(logs=[(3, "NOTE: The upload has started.")]),
        request(status(0)),
        response(logs=[(3, "NOTE: 1 reply received.")]),
        request(status(0, kc.VT_INT64)),
        request([]),
        request(status(0, kc.VT_BOOLEAN)),
        request(status(0)),
        response(logs=[(3, "NOTE: interim")]),
        response(disposition=NOTE, results=[V(kc.VT_INT64, "bytes", 150000)]),
    ]),
    "upload-stopped-by-the-server.bin": (UPLOAD, 2, [
        response(),
        request(status(0)),
        request([V(kc.VT_STRING, "other", "x")]),
        request(status("stop", kc.VT_STRING)),
        response(disposition=kc.Disposition(2, 5, "The upload was refused.", None, 0)),
    ]),
    "upload-refused-at-once.bin": (UPLOAD, 0, [
        response(disposition=kc.Disposition(2, 5, "No uploads today.", None, 0)),
    ]),
    "upload-server-gone.bin": (UPLOAD, 3, [
        response(),
        request(status(0)),
        response(logs=[(3, "NOTE: last words")]),
    ]),
}


def files():
    return [(name, bytes([mode, size]) + b"".join(frames)) for name, (mode, size, frames) in SEEDS.items()]
