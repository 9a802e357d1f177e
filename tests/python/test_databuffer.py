"""The data buffer type: records filled by every setter and sent to the
test server in answer to its data request, the statuses of the client,
the bound on the length of binary values, and argument failures."""

import base64
import struct

import pytest

from kivroad import argument_message, connect, plain, responses, results, script, sx

KIVSTS_MISSING = 0x89fff80b
KIVSTS_FIELD_BEYOND_RECORD = 0x89fff825
KIVSTS_ROW_BEYOND_NRECS = 0x89fff826
VXSTS_INVALID = 0x803fc003

pytestmark = pytest.mark.usefixtures("invoked_once")

# A record: int32 at 0, double at 8, varying text at 16, fixed text (8) at
# 32, int64 at 40, varying binary at 48, fixed binary (8) at 64.
RECLEN, NRECS = 72, 2

# Setter calls in order (the varying data lies in the order of the calls).
FILL = [
    ("setInt32", (0, 0, -5)),
    ("setDouble", (0, 8, 2.5)),
    ("setString", (0, 16, "h\u00e9")),
    ("setFixedString", (0, 32, "abc", 8)),
    ("setInt64", (0, 40, 2**40)),
    ("setBinary", (0, 48, "x\x00y", 3)),  # the bytes of a str, a NUL among them
    ("setFixedBinary", (0, 64, "\x01\x02", 2, 8)),
    ("setInt32", (1, 0, 7)),
    ("setDouble", (1, 8, 3)),  # an int passes as a double
    ("setString", (1, 16, "")),
    ("setFixedString", (1, 32, "too long a text", 8)),
    ("setInt64FromString", (1, 40, " -12 ")),
    ("setBinaryFromBase64", (1, 48, base64.b64encode(b"\xff\x00").decode())),
    ("setFixedBinaryFromBase64", (1, 64, base64.b64encode(b"\xfe").decode(), 8)),
]
VARYING = b"h\xc3\xa9" + b"x\x00y" + b"" + b"\xff\x00"
RECORDS = (struct.pack("<i4xd", -5, 2.5) + struct.pack("<qq", 0, 3) + b"abc     " + struct.pack("<q", 2**40)
           + struct.pack("<qq", 3, 3) + b"\x01\x02      "
           + struct.pack("<i4xd", 7, 3.0) + struct.pack("<qq", 6, 0) + b"too long" + struct.pack("<q", -12)
           + struct.pack("<qq", 6, 2) + b"\xfe       ")


@pytest.fixture
def conn(velm, server):
    c = connect(velm, server)
    yield c
    c.destroy()


@pytest.fixture
def db(velm):
    b = velm.VL_KIVDataBuffer(RECLEN, NRECS, None, None)
    yield b
    b.destroy()


def test_a_data_request_answered_through_a_data_buffer(velm, conn, db):
    assert conn.enableDataMessages() == 0
    assert script(velm, conn, [
        {"datarequest": {"params": [{"type": "int32", "key": "nrecs", "value": NRECS}]}, "expect": "dataresponse"},
        {"response": {"results": "$recorded", "disposition": {}}}]) == 0
    m = conn.receive()
    assert (m.getTag(), m.getType()) == ("data", "request")
    asked = m.toRequest(conn).getParameters()
    assert plain(asked.getItem(0)) == ("nrecs", NRECS)
    for method, args in FILL:
        assert getattr(db, method)(*args) == 0, (method, args, db.getLastErrorMessage())
    assert db.send(conn, NRECS) == 0 and db.getLastErrorMessage() == ""
    (r,) = responses(conn)
    assert r.hasDisposition() == 1
    # what the server received
    ((key, reply),) = results(r)
    reply = dict(reply)
    assert key == "dataresponse" and "severity" not in reply  # more records may follow: no disposition
    assert dict(reply["results"]) == {"nrecs": NRECS, "vblobcnt": 1, "vblob": VARYING, "datablob": RECORDS}


def test_a_send_of_fewer_records_and_the_end_of_the_requests(velm, conn, db):
    assert conn.enableDataMessages() == 0
    step = {"datarequest": {"params": []}, "expect": "dataresponse"}
    assert script(velm, conn, [step, step, {"response": {"results": "$recorded", "disposition": {}}}]) == 0
    assert db.setInt32(1, 0, 9) == 0
    for count in (1, 0):
        assert conn.receive().getTag() == "data"
        assert db.send(conn, count) == 0
    (r,) = responses(conn)
    sent = [dict(reply) for _, reply in results(r)]
    assert [dict(s["results"]) for s in sent] == [{"nrecs": 1, "datablob": bytes(RECLEN)}, {"nrecs": 0, "datablob": b""}]
    # a count of 0 ends the requests with a normal disposition
    assert "severity" not in sent[0] and (sent[1]["severity"], sent[1]["code"]) == (0, 0)


# call, answer (a status as the methods answer it), the buffer's text
STATUSES = [
    (lambda db: db.setInt64(NRECS, 0, 1), -1979713498, "The data buffer row is not below the number of records."),
    (lambda db: db.setInt32(-1, 0, 1), sx(KIVSTS_ROW_BEYOND_NRECS), None),
    (lambda db: db.setDouble(0, RECLEN - 7, 1.0), sx(KIVSTS_FIELD_BEYOND_RECORD),
     "The data buffer field lies beyond the record length."),
    (lambda db: db.setFixedString(0, 0, "x", -1), sx(KIVSTS_FIELD_BEYOND_RECORD), None),
    (lambda db: db.setString(0, 0, None), sx(VXSTS_INVALID), None),
    (lambda db: db.setBinary(0, 0, None, 1), sx(VXSTS_INVALID), None),
    (lambda db: db.setBinary(0, 0, "x", -1), sx(VXSTS_INVALID), None),
    (lambda db: db.setFixedBinary(0, 0, "x", -1, 4), sx(VXSTS_INVALID), None),
    (lambda db: db.send(None, 1), -1979713525, None),  # the missing connection
]


@pytest.mark.parametrize("call,answer,text", STATUSES, ids=range(len(STATUSES)))
def test_client_failures_come_back_as_statuses(db, call, answer, text):
    assert call(db) == answer
    if text is not None:
        assert db.getLastErrorMessage() == text


# method, arguments before the length and after it, the largest length the
# value's UTF-8 form admits (its bytes and the terminating zero byte)
BINARY_VALUES = [("", 1), ("ab", 3), ("\u00e9", 3), ("a\x00b", 4), ("\U0001F600", 5)]


@pytest.mark.parametrize("value,most", BINARY_VALUES, ids=[repr(v) for v, _ in BINARY_VALUES])
def test_binary_lengths_are_bounded_by_the_value(db, value, most):
    for method, call in (("setBinary", lambda n: db.setBinary(0, 48, value, n)),
                         ("setFixedBinary", lambda n: db.setFixedBinary(0, 64, value, n, 8))):
        assert call(most) == 0
        with pytest.raises(OverflowError) as e:
            call(most + 1)
        assert str(e.value) == argument_message("VL_KIVDataBuffer_" + method, 5, "int64_t")


VALUE = object()  # stands for a VL_KIVValue

# method, arguments, exception, argument number, declared type
ARGUMENT_FAILURES = [
    ("setString", (0, 0, b"x"), TypeError, 4, "char *"),
    ("setInt32", (0, 0, 2**31), OverflowError, 4, "int32_t"),
    ("setInt64", (0, 2**63, 1), OverflowError, 3, "int64_t"),
    ("setDouble", (0, 0, "1"), TypeError, 4, "double"),
    ("setFixedBinary", (0, 0, "x", 1, 1.0), TypeError, 6, "int64_t"),
    ("setBinary", (0, 0, "x", "1"), TypeError, 5, "int64_t"),
    ("setBinary", (0, 0, "x", 2**63), OverflowError, 5, "int64_t"),
    ("setBinaryFromBase64", ("0", 0, "AA=="), TypeError, 2, "int64_t"),
    ("send", (VALUE, 1), TypeError, 2, "KIVConnection *"),
    ("send", (None, 2**63), OverflowError, 3, "int64_t"),
]


@pytest.mark.parametrize("method,args,error,n,declared", ARGUMENT_FAILURES,
                         ids=["%s %d" % (a[0], a[3]) for a in ARGUMENT_FAILURES])
def test_argument_failures(velm, db, method, args, error, n, declared):
    args = tuple(velm.VL_KIVValue() if a is VALUE else a for a in args)
    with pytest.raises(error) as e:
        getattr(db, method)(*args)
    assert str(e.value) == argument_message("VL_KIVDataBuffer_" + method, n, declared)
    assert db.getLastErrorMessage() == ""  # the client was not called


def test_argument_counts(db):
    with pytest.raises(TypeError) as e:
        db.setFixedBinary(0, 0, "x", 1)
    assert str(e.value) == "VL_KIVDataBuffer_setFixedBinary() takes exactly 5 arguments (4 given)"


def test_a_destroyed_buffer(velm):
    db = velm.VL_KIVDataBuffer(8, 1, None, None)
    db.destroy()
    assert db.setInt32(0, 0, 1) == sx(KIVSTS_MISSING)
    assert db.setBinary(0, 0, "ab", 3) == sx(KIVSTS_MISSING)
    assert db.getLastErrorMessage() == "Object has already been destroyed"
