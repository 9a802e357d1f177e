"""Binding objects: construction, ownership, release, destroy(), the base
type's operations, comparison, unset objects and re-initialisation."""

import gc
import sys
import weakref

import pytest

# How each type is made; the connection needs the test server's port.
MAKERS = {
    "VL_KIVConnection": lambda m, port: m.VL_KIVConnection("127.0.0.1", port, "tester", None, None, None),
    "VL_KIVRequest": lambda m, port: m.VL_KIVRequest(),
    "VL_KIVMessage": lambda m, port: m.VL_KIVMessage(),
    "VL_KIVResponse": lambda m, port: m.VL_KIVResponse(),
    "VL_KIVValue": lambda m, port: m.VL_KIVValue(),
    "VL_KIVValueList": lambda m, port: m.VL_KIVValueList(2, None, None),
    "VL_KIVTable": lambda m, port: m.VL_KIVTable(),
    "VL_KIVFormatter": lambda m, port: m.VL_KIVFormatter(None, None),
    "VL_KIVConnectionEventWatcher": lambda m, port: m.VL_KIVConnectionEventWatcher(2, 100, None, None),
    "VL_KIVDataBuffer": lambda m, port: m.VL_KIVDataBuffer(8, 2, None, None),
    "VL_KIVError": lambda m, port: m.VL_KIVError(None),
}
# getTypeName of a live object; an empty record has no kind name.
KIND_NAMES = {
    "VL_KIVConnection": "connection", "VL_KIVValueList": "valuelist", "VL_KIVFormatter": "formatter",
    "VL_KIVConnectionEventWatcher": "connectioneventwatcher", "VL_KIVDataBuffer": "databuffer",
    "VL_KIVError": "error",
}
EMPTY = ["VL_KIVRequest", "VL_KIVMessage", "VL_KIVResponse", "VL_KIVValue", "VL_KIVTable"]


def make(velm, server, name):
    return MAKERS[name](velm, server.port)


@pytest.mark.parametrize("name", sorted(MAKERS))
def test_a_constructed_object_owns_its_record_until_its_release(velm, kernel, server, name):
    base = kernel.live_total()
    o = make(velm, server, name)
    assert type(o) is getattr(velm, name)
    assert o.thisown is True and o.own() is True and o.next() is None and o.this is o
    assert int(o) != 0
    assert repr(o) == "<Swig Object of type 'KIV%s *' at 0x%x>" % (name[6:], id(o))
    assert o.getTypeName() == KIND_NAMES.get(name, "none")
    if name not in EMPTY:
        assert kernel.live_total() > base
    del o
    assert kernel.live_total() == base


@pytest.mark.parametrize("name", sorted(MAKERS))
def test_destroy_releases_the_record_at_once_and_leaves_a_missing_object(velm, kernel, server, name):
    base = kernel.live_total()
    o = make(velm, server, name)
    assert o.destroy() is None
    assert kernel.live_total() == base
    assert (o.thisown, int(o)) == (False, 0)
    assert repr(o).startswith("<Swig Object of type 'KIV%s *' at " % name[6:])
    assert o.getTypeName() == "none"
    assert o.getSOptions() == ""
    assert o.getLastErrorMessage() == "Object has already been destroyed"
    if hasattr(o, "isNULL"):
        assert o.isNULL() == 1
    assert o.destroy() is None  # the destroy operation ignores the null record
    o.acquire()  # owning nothing releases nothing
    del o
    assert kernel.live_total() == base


def test_a_disowned_connection_stays_open_when_dropped(velm, kernel, server, client):
    base = kernel.live_total()
    c = velm.VL_KIVConnection("127.0.0.1", server.port, "tester", None, None, None)
    record = int(c)
    c.thisown = False
    del c
    gc.collect()
    assert kernel.live_total() > base
    assert client.kivConnectionIsConnected(record) == 1
    client.kivConnectionDestroy(record)
    assert kernel.live_total() == base


def test_ownership_operations(velm, client):
    e = velm.VL_KIVError(None)
    assert e.own(False) is True and e.thisown is False
    assert e.own() is False
    assert e.acquire() is None and e.thisown is True
    assert e.disown() is None and e.own() is False
    e.thisown = "yes"
    assert e.thisown is True
    e.thisown = 0
    assert e.thisown is False
    with pytest.raises(TypeError):
        e.own(1, 2)
    record = int(e)
    del e  # borrowed: the record stays
    assert client.kivErrorIsNULL(record) == 0
    client.kivErrorDestroy(record)


def test_append_chains_pointer_objects(velm):
    a, b, c = velm.VL_KIVError(None), velm.VL_KIVValue(), velm.VL_KIVTable()
    refs_b, refs_c = sys.getrefcount(b), sys.getrefcount(c)
    alone = repr(a)
    assert b.append(c) is None and b.next() is c
    assert a.append(b) is None
    assert a.next() is b and b.next() is None  # b takes a's rest; its own goes
    assert sys.getrefcount(c) == refs_c
    assert repr(a) == alone + repr(b)
    for other, error, text in ((1, TypeError, "Attempt to append a non SwigPyObject"),
                               (a, ValueError, "Attempt to append an object already in the chain"),
                               (b, ValueError, "Attempt to append an object already in the chain")):
        with pytest.raises(error) as e:
            a.append(other)
        assert str(e.value) == text
    assert repr(a) == alone + repr(b)
    del a, other
    assert sys.getrefcount(b) == refs_b  # the chained object went with a


def test_descriptors_refuse_deletion(velm):
    for o in (velm.VL_KIVError(None), velm.InitializeVX(None)):
        owned = o.thisown
        with pytest.raises(AttributeError) as e:
            del o.thisown
        assert str(e.value) == "cannot delete attribute 'thisown'"
        assert o.thisown is owned
        with pytest.raises(AttributeError):
            del o.this
    e = velm.VL_KIVValue()
    with pytest.raises(AttributeError):
        del e.__dict__


def test_comparison_hash_and_int(velm):
    a, b = velm.VL_KIVError(None), velm.VL_KIVError(None)
    h1, h2 = velm.InitializeVX(None), velm.InitializeVX(None)
    assert a == a and not (a != a)
    assert a != b and not (a == b)
    assert h1 == h2 and not (h1 != h2)  # two objects, one record
    assert a != h1 and h1 != a
    assert int(a) != int(b) and int(h1) == int(h2)
    for plain_or_bound in (a, h1):
        assert (plain_or_bound == None) is False and (None == plain_or_bound) is False  # noqa: E711
        assert plain_or_bound != 1 and plain_or_bound != "x"
        with pytest.raises(TypeError):
            plain_or_bound < plain_or_bound
        with pytest.raises(TypeError):
            hash(plain_or_bound)
    # the base type's own methods check the other operand too
    base = type(h1)
    assert base.__eq__(h1, None) is NotImplemented
    assert base.__ne__(h1, h2) is False
    # objects without a record compare equal
    a.destroy()
    b.destroy()
    assert a == b


def test_constructors_ignore_keywords_and_count_positional_arguments(velm):
    assert velm.VL_KIVError(None, colour="red").getTypeName() == "error"
    assert velm.VL_KIVValue(extra=1).getTypeName() == "none"
    for name in EMPTY:
        with pytest.raises(TypeError) as e:
            getattr(velm, name)(1)
        assert str(e.value) == "new_%s takes no arguments" % name
    with pytest.raises(TypeError) as e:
        velm.VL_KIVValueList(1)
    assert str(e.value) == "new_VL_KIVValueList() takes exactly 3 arguments (1 given)"
    with pytest.raises(TypeError) as e:
        velm.VL_KIVConnection("h", 1, None, None, None, None, None)
    assert str(e.value) == "new_VL_KIVConnection() takes exactly 6 arguments (7 given)"


def test_a_creator_without_record_raises_and_the_error_record_holds_its_text(velm, closed_port, capsys):
    err = velm.VL_KIVError(None)
    with pytest.raises(RuntimeError) as e:
        velm.VL_KIVConnection("127.0.0.1", closed_port, "tester", None, None, err)
    assert str(e.value) == "VL_KIVConnection could not be created"
    assert err.getLastErrorMessage() == "Could not connect to 127.0.0.1 on port %d." % closed_port
    assert capsys.readouterr().err == ""
    # without an error record the text goes to standard error
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection("127.0.0.1", closed_port, "tester", None, None, None)
    assert capsys.readouterr().err == "Could not connect to 127.0.0.1 on port %d.\n" % closed_port
    # a list of negative length fails before the error record is touched
    with pytest.raises(RuntimeError) as e:
        velm.VL_KIVValueList(-1, None, err)
    assert str(e.value) == "VL_KIVValueList could not be created"
    assert err.getLastErrorMessage() == "Could not connect to 127.0.0.1 on port %d." % closed_port


def test_a_pending_exception_survives_a_release(velm, monkeypatch):
    def owned(obj):
        obj.thisown = True
        return obj

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    # the temporaries go while the method's exception is pending; the
    # unset one even reports a failure of its own on the way
    for make in (lambda: velm.VL_KIVError(None), lambda: owned(velm.VL_KIVError.__new__(velm.VL_KIVError))):
        with pytest.raises(TypeError) as e:
            make().getTypeName("x")
        assert str(e.value) == "VL_KIVError_getTypeName takes no arguments"
    assert [u.object for u in seen] == ["_wrap_delete_VL_KIVError"]


def test_an_object_whose_initialiser_never_ran(velm, monkeypatch):
    E = velm.VL_KIVError
    u = E.__new__(E)
    assert (u.thisown, int(u), u.next()) == (False, 0, None)
    assert repr(u) == "<Swig Object of type 'unknown' at 0x%x>" % id(u)
    for method in ("isNULL", "getTypeName", "destroy"):
        with pytest.raises(TypeError) as e:
            getattr(u, method)()
        assert str(e.value) == "in method 'VL_KIVError_%s', argument 1 of type 'struct KIVError *'" % method
    with pytest.raises(TypeError) as e:
        velm.VL_KIVFormatter(None, u)
    assert str(e.value) == "in method 'new_VL_KIVFormatter', argument 2 of type 'KIVError *'"
    del u  # neither owned nor set: nothing to report

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    u = velm.VL_KIVConnection.__new__(velm.VL_KIVConnection)
    u.thisown = True
    del u
    assert len(seen) == 1
    assert seen[0].object == "_wrap_delete_VL_KIVConnection"
    assert seen[0].exc_type is TypeError
    assert str(seen[0].exc_value) == "in method 'delete_VL_KIVConnection', argument 1 of type 'struct KIVConnection *'"


def test_initialising_again_lets_the_old_record_go_as_its_release_would(velm, kernel, closed_port, client):
    base = kernel.live_total()
    e = velm.VL_KIVError("first=1")
    one = kernel.live_total()
    e.__init__("second=2")
    assert e.getSOptions() == "second=2" and e.thisown is True
    assert kernel.live_total() == one  # the first record is gone
    # an argument or a creator that fails leaves the object as it was
    with pytest.raises(TypeError):
        e.__init__(1)
    c = velm.VL_KIVConnection.__new__(velm.VL_KIVConnection)
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection.__init__(c, "127.0.0.1", closed_port, None, None, None, e)
    assert e.getSOptions() == "second=2"
    # a borrowed record stays with its owner
    e.thisown = False
    old = int(e)
    e.__init__(None)
    assert client.kivErrorIsNULL(old) == 0 and int(e) != old
    client.kivErrorDestroy(old)
    del e, c
    assert kernel.live_total() == base


def test_subclasses_and_weak_proxies_pass_as_their_base(velm):
    class Err(velm.VL_KIVError):
        pass

    e = Err(None)
    proxy = weakref.proxy(e)
    assert velm.VL_KIVFormatter(None, e).getTypeName() == "formatter"
    assert velm.VL_KIVFormatter(None, proxy).getTypeName() == "formatter"
    assert proxy.getTypeName() == "error"
    del e
    with pytest.raises(TypeError) as x:
        velm.VL_KIVFormatter(None, proxy)
    assert str(x.value) == "in method 'new_VL_KIVFormatter', argument 2 of type 'KIVError *'"


@pytest.mark.nokernel
def test_empty_records_need_no_kernel(child):
    r = child(
        "import ctypes, os, _py37velm as m\n"
        "k = ctypes.CDLL(os.path.join(os.environ['VXPATH'], 'vxmk.so'))\n"
        "k.vxstandin_boot_count.restype = ctypes.c_long\n"
        "for name in ('VL_KIVRequest', 'VL_KIVMessage', 'VL_KIVResponse', 'VL_KIVValue', 'VL_KIVTable'):\n"
        "    t = getattr(m, name)\n"
        "    o = t()\n"
        "    assert (o.getTypeName(), o.isNULL(), o.getLastErrorMessage(), o.getSOptions()) == ('none', 0, '', ''), name\n"
        "    del o\n"
        "    o = t()\n"
        "    o.destroy()\n"
        "    assert o.isNULL() == 1\n"
        "    t().__init__()\n"
        "print(k.vxstandin_boot_count())\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "0\n"
