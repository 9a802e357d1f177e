"""The event watcher type over connections to the test server: the first
connection with a response, the time-out, argument failures, and the
lifetime of watched connections that are dropped or destroyed while the
watcher lives."""

import gc
import time
import weakref

import pytest

from kivroad import argument_message, connect, invoke, responses, script, tracked

pytestmark = pytest.mark.usefixtures("invoked_once")


def slow(velm, c, ms):
    """Starts an action the server answers after `ms` milliseconds."""
    assert invoke(velm, c, "test.slow", ms=ms) == 0


def held(velm, c):
    """Starts an action the server answers only once a control message (a
    stop) reaches it: the test says when the connection answers."""
    assert script(velm, c, [{"expect": "control"}, {"response": {"disposition": {}}}]) == 0


@pytest.fixture
def conns(velm, server):
    cs = [connect(velm, server), connect(velm, server)]
    yield cs
    for c in cs:
        c.destroy()


def test_the_first_connection_with_a_response_and_the_time_out(velm, conns):
    a, b = conns
    w = velm.VL_KIVConnectionEventWatcher(2, 5000, None, None)
    held(velm, a)
    held(velm, b)
    assert (w.addConnection(a), w.addConnection(b)) == (0, 1)
    assert b.stopAction() == 0  # b answers first
    assert w.wait() == 1
    assert len(responses(b)) == 1
    assert a.stopAction() == 0
    assert w.wait() == 0
    assert len(responses(a)) == 1
    assert w.wait() == -2  # nothing left to wait for
    w.destroy()
    # the time-out
    w = velm.VL_KIVConnectionEventWatcher(1, 100, None, None)
    held(velm, a)
    assert w.addConnection(a) == 0
    t0 = time.monotonic()
    assert w.wait() == -1  # before the response
    assert 0.05 < time.monotonic() - t0 < 5
    assert a.stopAction() == 0
    assert len(responses(a)) == 1
    w.destroy()


def test_slots_and_failures(velm, conns):
    a, b = conns
    w = velm.VL_KIVConnectionEventWatcher(1, 1000, None, None)
    assert w.addConnection(a) == -1 and w.getLastErrorMessage() == ""  # nothing pending
    assert w.addConnection(None) == -1
    assert w.getLastErrorMessage() == "The connection is missing."
    slow(velm, a, 0)
    slow(velm, b, 0)
    assert w.addConnection(a) == 0
    assert w.addConnection(b) == -1
    assert w.getLastErrorMessage() == "The event watcher of length 1 has no free slot."
    with pytest.raises(TypeError) as e:
        w.addConnection(velm.VL_KIVValue())
    assert str(e.value) == argument_message("VL_KIVConnectionEventWatcher_addConnection", 2, "KIVConnection *")
    with pytest.raises(TypeError) as e:
        w.wait(5)
    assert str(e.value) == "VL_KIVConnectionEventWatcher_wait takes no arguments"
    w.destroy()
    # destroying the watcher leaves the connections alone
    assert a.isConnected() == 1 and len(responses(a)) == 1 and len(responses(b)) == 1
    assert w.wait() == -2 and w.getLastErrorMessage() == "Object has already been destroyed"


def test_a_dropped_connection_lives_while_its_watcher_does(velm, kernel, server):
    base = kernel.live_total()
    c, ref = tracked(velm, server)
    w = velm.VL_KIVConnectionEventWatcher(1, 5000, None, None)
    slow(velm, c, 0)
    assert w.addConnection(weakref.proxy(c)) == 0
    del c
    gc.collect()
    assert ref() is not None
    assert w.wait() == 0
    assert len(responses(ref())) == 1
    del w
    gc.collect()
    assert ref() is None and kernel.live_total() == base


def test_destroying_a_watched_connection(velm, kernel, server):
    """The connection and what lives on it answer as destroyed at once; the
    watcher drops its slot; the record goes with the last watcher."""
    base = kernel.live_total()
    a, b = connect(velm, server), connect(velm, server)
    w1 = velm.VL_KIVConnectionEventWatcher(2, 5000, None, None)
    w2 = velm.VL_KIVConnectionEventWatcher(1, 5000, None, None)
    assert invoke(velm, a, "builtins.echo", x=1) == 0
    m = a.receive()
    r = m.toResponse(a)
    slow(velm, a, 300)
    slow(velm, b, 100)
    assert (w1.addConnection(a), w1.addConnection(b), w2.addConnection(a)) == (0, 1, 0)
    a.destroy()
    for o in (a, m, r):
        assert o.isNULL() == 1 and o.getLastErrorMessage() == "Object has already been destroyed"
    assert r.getNextResult() is None
    assert w1.wait() == 1 and len(responses(b)) == 1
    assert w1.wait() == -2 and w2.wait() == -2
    w1.destroy()
    assert kernel.live_total() > base  # w2 still holds the record
    w2.destroy()
    b.destroy()
    del m, r
    gc.collect()
    assert kernel.live_total() == base


def test_a_connection_destroyed_after_its_watcher(velm, kernel, server):
    base = kernel.live_total()
    c = connect(velm, server)
    w = velm.VL_KIVConnectionEventWatcher(1, 5000, None, None)
    slow(velm, c, 0)
    assert w.addConnection(c) == 0
    del w
    gc.collect()
    assert len(responses(c)) == 1
    c.destroy()
    assert kernel.live_total() == base
