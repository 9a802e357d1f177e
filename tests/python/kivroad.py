"""The road to the test server for the binding's suites: parameter lists,
actions of the scripted test server (platform/kaltest/kal_test_server.py),
the receive loop, and values read back as plain Python objects."""

import base64
import json
import weakref


def argument_message(wrapper, n, declared):
    return "in method '%s', argument %d of type '%s'" % (wrapper, n, declared)


def methods(t):
    """A type's method table, in its order."""
    return [k for k, v in t.__dict__.items() if type(v).__name__ == "method_descriptor"]


def sx(code):
    """A 32-bit client status as the methods answer it: sign-extended."""
    return code - 2**32 if code & 0x80000000 else code


def connect(velm, server, soptions=None):
    return velm.VL_KIVConnection("127.0.0.1", server.port, "tester", None, soptions, None)


def tracked(velm, server):
    """A connection that takes weak references (of a subclass: the binding
    types take none) and a weak reference to it."""
    class Connection(velm.VL_KIVConnection):
        pass

    c = Connection("127.0.0.1", server.port, "tester", None, None, None)
    return c, weakref.ref(c)


def params(velm, **items):
    """A parameter list: ints as int32 items, texts as string items."""
    p = velm.VL_KIVValueList(len(items), None, None)
    for i, (key, value) in enumerate(items.items()):
        if isinstance(value, int):
            p.setInt32(i, key, value)
        else:
            p.setString(i, key, value)
    return p


def invoke(velm, c, action, **items):
    return c.invoke(action, params(velm, **items))


def script(velm, c, steps):
    """Starts "test.script" with its steps."""
    return invoke(velm, c, "test.script", steps=json.dumps(steps))


def responses(c):
    """Receives the current action to its end; its responses."""
    out = []
    while c.hasPendingResponses():
        m = c.receive()
        assert m is not None, c.getLastErrorMessage()
        r = m.toResponse(c)
        assert r is not None, m.getLastErrorMessage()
        out.append(r)
        assert len(out) < 100
    return out


def plain(v):
    """A value as (key, Python value): ints, floats, texts, bytes and
    lists of (key, value)."""
    t = v.getType()
    if t in ("int32", "date"):
        value = v.getInt32()
    elif t in ("int64", "time", "datetime"):
        value = v.getInt64()
    elif t == "double":
        value = v.getDouble()
    elif t == "string":
        value = v.getString()
    elif t == "blob":
        value = base64.b64decode(v.getBlobBase64() or "")
    elif t in ("list", "items"):
        value = [plain(v.getListItem(i)) for i in range(v.getListNItems())]
    else:
        value = t
    return v.getKey(), value


def results(r):
    """The response's results from its cursor on, as plain values."""
    out = []
    v = r.getNextResult()
    while v is not None:
        out.append(plain(v))
        v = r.getNextResult()
    return out
