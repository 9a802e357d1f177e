"""The road of an action against the scripted test server: invoke, the
receive loop, messages decoded into responses and requests, walking a
response, stopping an action, upload; and the lifetime of what a
connection hands out when the connection is dropped or destroyed first."""

import gc
import hashlib

import pytest

from kivroad import argument_message, connect, invoke, params, plain, responses, results, script, tracked

KIVSTS_MISSING = 0x89fff80b

pytestmark = pytest.mark.usefixtures("invoked_once")

PERFORMANCE = {"elapsed_time": 1.5, "cpu_user_time": 0.25, "cpu_system_time": 0.125,
               "data_movement_time": 0.75, "system_total_memory": 2**40, "system_nodes": 3, "system_cores": 48,
               "memory": 1000, "memory_os": 2000, "memory_system": 3000, "memory_quota": 4000,
               "data_movement_bytes": 2**33, "rows_read": 10, "rows_written": 11}
GETTERS = {"elapsed_time": "getElapsedTime", "cpu_user_time": "getCPUUserTime",
           "cpu_system_time": "getCPUSystemTime", "data_movement_time": "getDataMovementTime",
           "system_total_memory": "getSystemTotalMemory", "system_nodes": "getSystemNodes",
           "system_cores": "getSystemCores", "memory": "getMemory", "memory_os": "getMemoryOS",
           "memory_system": "getMemorySystem", "memory_quota": "getMemoryQuota",
           "data_movement_bytes": "getDataMovementBytes", "rows_read": "getRowsRead",
           "rows_written": "getRowsWritten"}

WALK = [
    {"response": {"logs": [[3, "NOTE: one"], [5, "ERROR: two"], [1, "trace"]],
                  "results": [{"type": "int64", "key": "n", "value": 7},
                              {"type": "string", "key": "s", "value": "x\u00e9"},
                              {"type": "list", "key": "l", "value": [{"type": "int32", "value": 1}]}],
                  "updateflags": 0x85, "performance": PERFORMANCE}},
    {"response": {"disposition": {"severity": 2, "reason": 5, "status": "It failed.", "debug": "dbg",
                                  "code": KIVSTS_MISSING}}},
]


@pytest.fixture
def conn(velm, server):
    c = connect(velm, server)
    c.setBooleanOption("print_messages", 0)  # log lines stay off the streams
    yield c
    c.destroy()


def test_invoke_receive_and_walk_responses(velm, conn):
    assert script(velm, conn, WALK) == 0
    assert conn.hasPendingResponses() == 1
    first_message = conn.receive()
    assert (first_message.getTag(), first_message.getType(), first_message.getFlags()) == ("client", "response", 0)
    assert first_message.thisown
    first = first_message.toResponse(conn)
    assert first.thisown and first.getTypeName() == "response"
    rest = responses(conn)
    assert len(rest) == 1 and conn.hasPendingResponses() == 0
    # log messages: the level belongs to the message the next call returns
    assert first.getNMessages() == 3
    logs = []
    while True:
        level = first.getMessageLevel()
        text = first.getNextMessage()
        if text is None:
            assert level is None
            break
        logs.append((level, text))
    assert logs == [("info", "NOTE: one"), ("error", "ERROR: two"), ("trace", "trace")]
    # update flags
    assert first.getNUpdateFlags() == 3
    assert [first.getNextUpdateFlag() for _ in range(4)] == [
        "update-kivlibs", "update-actionsets", "update-perm-admins", None]
    # results: borrowed values, the cursor does not wrap
    assert first.getNResults() == 3
    v = first.getNextResult()
    assert v.thisown is False and v.getTypeName() == "value"
    assert plain(v) == ("n", 7)
    assert results(first) == [("s", "x\u00e9"), ("l", [(None, 1)])]
    assert first.getNextResult() is None and first.getNextResult() is None
    assert first.hasDisposition() == 0
    for figure, value in PERFORMANCE.items():
        got = getattr(first, GETTERS[figure])()
        assert got == value and type(got) is type(value), figure
    # the disposition: the status code keeps its sign
    last = rest[0]
    assert (last.hasDisposition(), last.getDispositionSeverity(), last.getDispositionReason()) == (1, 2, "exception")
    assert (last.getDispositionStatus(), last.getDispositionDebug()) == ("It failed.", "dbg")
    assert last.getDispositionStatusCode() == -1979713525
    assert last.getNResults() == 0 and last.getNextResult() is None
    assert last.getNextMessage() is None and last.getMessageLevel() is None
    assert last.getElapsedTime() == 0.0 and last.getLastErrorMessage() == ""


def test_echo_and_the_response_after_its_message_goes(velm, conn):
    assert invoke(velm, conn, "builtins_echo", a=1, b="two") == 0  # the last '_' becomes '.'
    m = conn.receive()
    r = m.toResponse(conn)
    m.destroy()
    del m
    gc.collect()
    assert r.isNULL() == 0
    assert results(r) == [("a", 1), ("b", "two")]
    assert r.hasDisposition() == 1 and r.getDispositionStatusCode() == 0
    assert conn.hasPendingResponses() == 0


def test_messages_decode_into_their_own_kind_only(velm, conn):
    assert conn.enableDataMessages() == 0
    assert script(velm, conn, [
        {"datarequest": {"params": [{"type": "int32", "key": "rows", "value": 2},
                                    {"type": "list", "key": "cols", "value": [{"type": "string", "value": "a"}]}]}},
        {"response": {"disposition": {}}}]) == 0
    data = conn.receive()
    assert (data.getTag(), data.getType()) == ("data", "request")
    assert data.toResponse(conn) is None
    assert data.getLastErrorMessage() != ""
    q = data.toRequest(None)  # the connection is not used
    assert q.thisown and q.getTypeName() == "request"
    assert data.getLastErrorMessage() == ""
    assert (q.getActionName(), q.getNParameters()) == ("data", 2)
    # the parameters come as a new list each time, owned, outliving the request
    p1, p2 = q.getParameters(), q.getParameters()
    assert p1 is not p2 and p1 != p2 and p1.thisown and p2.thisown
    q.destroy()
    assert (p1.getNItems(), plain(p1.getItem(0)), plain(p1.getItem(1))) == (2, ("rows", 2), ("cols", [(None, "a")]))
    last = conn.receive()
    assert last.toRequest(conn) is None and last.getLastErrorMessage() != ""
    assert last.toResponse(None) is None and last.getLastErrorMessage() != ""
    r = last.toResponse(conn)
    assert r.hasDisposition() == 1 and conn.hasPendingResponses() == 0


def test_message_argument_failures(velm, conn):
    m = velm.VL_KIVMessage()
    for method in ("toResponse", "toRequest"):
        with pytest.raises(TypeError) as e:
            getattr(m, method)(velm.VL_KIVValue())
        assert str(e.value) == argument_message("VL_KIVMessage_" + method, 2, "KIVConnection *")
    with pytest.raises(TypeError) as e:
        velm.VL_KIVResponse().getNextResult(1)
    assert str(e.value) == "VL_KIVResponse_getNextResult takes no arguments"
    # empty records answer as records without a protocol record (and
    # without a journal to render a text with)
    assert m.toResponse(conn) is None and m.toRequest(conn) is None
    assert m.getTag() == "unknown" and m.getType() is None
    r = velm.VL_KIVResponse()
    assert (r.getNResults(), r.getNextResult(), r.getNMessages(), r.hasDisposition()) == (0, None, 0, 0)
    q = velm.VL_KIVRequest()
    assert (q.getActionName(), q.getNParameters()) == (None, 0)


def test_stop_action_reaches_the_server(velm, conn):
    assert script(velm, conn, [{"expect": "control"}, {"response": {"results": "$recorded", "disposition": {}}}]) == 0
    assert conn.stopAction() == 0
    (r,) = responses(conn)
    ((key, control),) = results(r)
    assert key == "control" and dict(control)["code"] == 2  # stop the action


def test_upload(velm, conn, tmp_path):
    data = bytes((i * 7919) & 0xFF for i in range(150000))
    path = tmp_path / "upload.bin"
    path.write_bytes(data)
    r = conn.upload(str(path), params(velm, table="t"))
    assert r is not None and r.thisown, conn.getLastErrorMessage()
    got = dict(results(r))
    assert got["bytes"] == len(data)
    assert got["sha256"] == hashlib.sha256(data).hexdigest()
    assert [n for _, n in got["chunks"]] == [65536, 65536, len(data) - 131072]
    assert r.hasDisposition() == 1 and r.getDispositionSeverity() == 0
    # a file that is not there; no parameter list
    missing = str(tmp_path / "missing")
    assert conn.upload(missing, params(velm, table="t")) is None
    assert conn.getLastErrorMessage() == "The file %s could not be opened for upload." % missing
    assert conn.upload(str(path), None) is None
    assert conn.getLastErrorMessage() == "The parameter list is missing."


# ---------------------------------------------------------------- lifetime

def echo_road(velm, c):
    """An echo action received: its message, response and first value."""
    assert invoke(velm, c, "builtins.echo", a=1, b="two") == 0
    m = c.receive()
    r = m.toResponse(c)
    return m, r, r.getNextResult()


def test_a_dropped_connection_lives_while_what_it_handed_out_lives(velm, kernel, server):
    base = kernel.live_total()
    c, ref = tracked(velm, server)
    m, r, v = echo_road(velm, c)
    del c
    gc.collect()
    assert ref() is not None  # the message and the response keep it
    del m
    gc.collect()
    assert ref() is not None and ref().isConnected() == 1
    assert plain(v) == ("a", 1) and results(r) == [("b", "two")]
    del r
    gc.collect()
    assert ref() is not None and plain(v) == ("a", 1)  # the value keeps its response
    del v
    gc.collect()
    assert ref() is None
    assert kernel.live_total() == base


def test_destroying_a_connection_takes_what_lives_on_it(velm, kernel, server):
    base = kernel.live_total()
    c = connect(velm, server)
    m, r, v = echo_road(velm, c)
    assert c.enableDataMessages() == 0
    assert script(velm, c, [{"datarequest": {"params": [{"type": "int32", "key": "k", "value": 1}]}},
                            {"response": {"disposition": {}}}]) == 0
    data = c.receive()
    q = data.toRequest(c)
    p = q.getParameters()
    c.destroy()
    # every object that wrote through the connection's journal answers as
    # destroyed, without touching released memory
    for o in (m, r, v, data, q):
        assert o.isNULL() == 1 and o.thisown is False and int(o) == 0
        assert o.getLastErrorMessage() == "Object has already been destroyed"
    assert r.getNextResult() is None and r.getNResults() == 0
    assert m.toResponse(c) is None and data.toRequest(c) is None
    # the parameter list is a copy of its own
    assert p.isNULL() == 0 and plain(p.getItem(0)) == ("k", 1)
    del m, r, v, data, q, p
    c.destroy()  # again: nothing left to release
    del c
    gc.collect()
    assert kernel.live_total() == base


def test_a_response_lives_on_the_connection_its_message_came_from(velm, kernel, server):
    a, b = connect(velm, server), connect(velm, server)
    m, _, _ = echo_road(velm, a)
    # decoded with another connection's options: still a's journal
    other = m.toResponse(b)
    assert other is not None and other.getNResults() == 2
    b.destroy()
    assert other.isNULL() == 0 and other.getNResults() == 2
    a.destroy()
    assert other.isNULL() == 1 and m.isNULL() == 1


def test_destroying_a_response_takes_its_values(velm, conn):
    _, r, v = echo_road(velm, conn)
    w = r.getNextResult()
    r.destroy()
    for value in (v, w):
        assert value.isNULL() == 1 and value.getLastErrorMessage() == "Object has already been destroyed"
    assert r.getNextResult() is None


def test_uploaded_response_lives_on_its_connection(velm, kernel, server, tmp_path):
    base = kernel.live_total()
    path = tmp_path / "small.bin"
    path.write_bytes(b"abc")
    c, ref = tracked(velm, server)
    r = c.upload(str(path), params(velm, table="t"))
    del c
    gc.collect()
    assert ref() is not None and dict(results(r))["bytes"] == 3
    ref().destroy()
    assert r.isNULL() == 1
    del r
    gc.collect()
    assert ref() is None and kernel.live_total() == base

