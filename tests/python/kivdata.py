"""Values, tables and conversion callables for the binding's suites.

Conversions: toPython wraps blobs with the client package's `velm.blob`;
the suites use the small stand-in package of tests/pymodule/py, and the
callables below, which answer a tuple naming themselves.

Values and tables from the test server (platform/kaltest/kal_test_server.py):
its "test.script" action answers with a response that carries the results
described in the server's JSON form; a table can go as its blob.

Tables without a server: a table blob made with the test codec's table
writer (platform/kaltest/kalcodec.py, kept in step with the C writer by
golden vectors) is stored as a blob item of a value list; the item's protocol
record is then marked TABLE, so that the client decodes it exactly as it
decodes a table value a server sent. The record is reached through the C
layout of the client's value object (vxkiv/kivobject.h, kivvalue.h),
checked against what the object answers before anything is written.
"""

import base64
import ctypes
import json
import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
for _d in (os.path.join(_ROOT, "platform", "kaltest"), os.path.join(_ROOT, "tests", "pymodule", "py")):
    if _d not in sys.path:
        sys.path.insert(0, _d)
import kalcodec as kc  # noqa: E402
import velm as velm_package  # noqa: E402  (the stand-in client package)

blob = velm_package.blob

Table, Column, Attr = kc.Table, kc.Column, kc.Attr
INT, INT64, DBL, CHAR, VARCHAR, DECSEXT = kc.COL_INT, kc.COL_INT64, kc.COL_DBL, kc.COL_CHAR, kc.COL_VARCHAR, \
    kc.COL_DECSEXT
BINARY, VARBINARY, DATE, TIME, DATETIME = kc.COL_BINARY, kc.COL_VARBINARY, kc.COL_DATE, kc.COL_TIME, \
    kc.COL_DATETIME

MISSING_DATE = -2**31
MISSING_TIME = -2**63


class _Header(ctypes.Structure):
    """KIVError, the header of every client object."""
    _fields_ = [("objtype", ctypes.c_char_p), ("pool", ctypes.c_void_p), ("jnl", ctypes.c_void_p),
                ("vxhandle", ctypes.c_void_p), ("destroyed", ctypes.c_int32), ("flags", ctypes.c_int64),
                ("message", ctypes.c_char * 200), ("soptions", ctypes.c_char_p), ("locale", ctypes.c_void_p),
                ("io", ctypes.c_void_p), ("error", ctypes.c_void_p)]


class _Value(ctypes.Structure):
    """The first members of KIVValue."""
    _fields_ = [("hdr", _Header), ("kal_value", ctypes.c_void_p)]


class _KalValue(ctypes.Structure):
    """The first members of VXKalValue (vxext/vxkal.h)."""
    _fields_ = [("type", ctypes.c_int32), ("key", ctypes.c_char_p), ("data", ctypes.c_void_p),
                ("size", ctypes.c_uint64)]


def retype(value, type):
    """Gives the protocol record of the blob value `value` (and of every
    value over the same item) the type number `type`."""
    rec = _Value.from_address(int(value))
    kal = _KalValue.from_address(rec.kal_value)
    # the layout is the one the client answers with
    assert rec.hdr.objtype == b"value" and value.getType() == "blob"
    assert (kal.type, kal.data, kal.size) == (kc.VT_BLOB, int(value.getBlob()), value.blobNBytes())
    kal.type = type


def value_of(velm, data, type=kc.VT_TABLE, soptions=None):
    """A VL_KIVValue of `type` over the bytes `data` (a table blob by
    default; the client keeps a NUL after them). It lives on its value
    list, which it keeps alive."""
    items = velm.VL_KIVValueList(1, soptions, None)
    items.setBlob(0, "t", data)
    v = items.getItem(0)
    retype(v, type)
    return v


def table_of(velm, table, soptions=None):
    """A VL_KIVTable decoded from `table` (a kalcodec Table), owned; it
    keeps its value, and the value its list, alive."""
    t = value_of(velm, table.encode(), soptions=soptions).getTable()
    assert t is not None
    return t


# ------------------------------------------------------- the test server

def served(velm, conn, results):
    """The results of one response of the test server, described in its
    JSON form: borrowed VL_KIVValue objects that keep their response, and
    it its connection, alive."""
    steps = velm.VL_KIVValueList(1, None, None)
    steps.setString(0, "steps", json.dumps([{"response": {"results": results, "disposition": {}}}]))
    return answered(conn, "test.script", steps)


def echoed(conn, params):
    """The parameter list `params` as the test server sends it back, as
    served() answers."""
    return answered(conn, "builtins.echo", params)


def answered(conn, action, params):
    """The results of the one response that `action` answers with."""
    assert conn.invoke(action, params) == 0, conn.getLastErrorMessage()
    message = conn.receive()
    assert message is not None, conn.getLastErrorMessage()
    response = message.toResponse(conn)
    assert response is not None, message.getLastErrorMessage()
    assert conn.hasPendingResponses() == 0
    values = [response.getNextResult() for _ in range(response.getNResults())]
    assert None not in values and response.getNextResult() is None
    return values


def served_table(velm, conn, table):
    """A VL_KIVTable of the table value the test server sends for `table`
    (a kalcodec Table), owned; it keeps its value alive."""
    (value,) = served(velm, conn, [{"type": "table", "key": "t",
                                    "value": base64.b64encode(table.encode()).decode()}])
    t = value.getTable()
    assert t is not None, value.getLastErrorMessage()
    return t


# ------------------------------------------------------------ callables

def date(n):
    return ("date", n)


def time(n):
    return ("time", n)


def datetime(n):
    return ("datetime", n)


def tabular(table, soptions, connection):
    """ktb2tabular: the table's rows, through toTuples."""
    return ("tabular", table.toTuples(None, datetime, date, time) if table is not None else None)


def never(*args):
    raise AssertionError("b64decode is never called")


def to_python(value, errors=None, tabular=tabular, soptions=None, connection=None):
    """value.toPython with the callables above."""
    return value.toPython(None, soptions, errors, connection, tabular, never, datetime, date, time)
