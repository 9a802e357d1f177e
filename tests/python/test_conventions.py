"""Argument and result conventions of the wrappers: the conversion of each
declared type, argument numbering and counts, keywords, and results."""

import weakref

import pytest


class Text(str):
    pass


class Number(int):
    pass


def argument_message(wrapper, n, declared):
    return "in method '%s', argument %d of type '%s'" % (wrapper, n, declared)


# "char *": VL_KIVError(soptions), argument 1; the record keeps the text
# without its trailing blanks.
TEXTS = [
    ("str", "a=1", "a=1"),
    ("str with trailing blanks", "a=1  ", "a=1"),
    ("non-ASCII", "clé=\u00e9\u4e16\U0001F600", "clé=\u00e9\u4e16\U0001F600"),
    ("empty", "", ""),
    ("None", None, ""),
    ("str subclass", Text("b=2"), "b=2"),
    ("bytes", b"a=1", TypeError),
    ("bytearray", bytearray(b"a=1"), TypeError),
    ("int", 1, TypeError),
    ("lone surrogate", "a\udcff", TypeError),
]


@pytest.mark.parametrize("value,expected", [c[1:] for c in TEXTS], ids=[c[0] for c in TEXTS])
def test_text_arguments(velm, value, expected):
    if isinstance(expected, type):
        with pytest.raises(expected) as e:
            velm.VL_KIVError(value)
        assert str(e.value) == argument_message("new_VL_KIVError", 1, "char *")
    else:
        assert velm.VL_KIVError(value).getSOptions() == expected


# "int32_t": the time-out of VL_KIVConnectionEventWatcher, argument 2.
INT32 = [
    ("bool", True, None),
    ("int subclass", Number(5), None),
    ("lowest", -2**31, None),
    ("highest", 2**31 - 1, None),
    ("above", 2**31, OverflowError),
    ("below", -2**31 - 1, OverflowError),
    ("float", 1.0, TypeError),
    ("str", "1", TypeError),
    ("None", None, TypeError),
]


@pytest.mark.parametrize("value,error", [c[1:] for c in INT32], ids=[c[0] for c in INT32])
def test_int32_arguments(velm, value, error):
    if error:
        with pytest.raises(error) as e:
            velm.VL_KIVConnectionEventWatcher(1, value, None, None)
        assert str(e.value) == argument_message("new_VL_KIVConnectionEventWatcher", 2, "int32_t")
    else:
        assert velm.VL_KIVConnectionEventWatcher(1, value, None, None).getTypeName() == "connectioneventwatcher"


# "int64_t": the record count of VL_KIVDataBuffer, argument 2. Values past
# the conversion reach the creator, which refuses what it cannot allocate.
INT64 = [
    ("bool", True, None),
    ("zero", 0, None),
    ("highest", 2**63 - 1, RuntimeError),
    ("lowest", -2**63, RuntimeError),
    ("above", 2**63, OverflowError),
    ("below", -2**63 - 1, OverflowError),
    ("float", 2.0, TypeError),
    ("None", None, TypeError),
]


@pytest.mark.parametrize("value,error", [c[1:] for c in INT64], ids=[c[0] for c in INT64])
def test_int64_arguments(velm, value, error):
    err = velm.VL_KIVError(None)
    if error is RuntimeError:
        with pytest.raises(RuntimeError):
            velm.VL_KIVDataBuffer(8, value, None, err)
        assert err.getLastErrorMessage() != ""
    elif error:
        with pytest.raises(error) as e:
            velm.VL_KIVDataBuffer(8, value, None, err)
        assert str(e.value) == argument_message("new_VL_KIVDataBuffer", 2, "int64_t")
        assert err.getLastErrorMessage() == ""
    else:
        assert velm.VL_KIVDataBuffer(8, value, None, err).getTypeName() == "databuffer"


def _subclass_instance(m):
    class Sub(m.VL_KIVError):
        pass

    return Sub(None)


def _destroyed(m):
    e = m.VL_KIVError(None)
    e.destroy()
    return e


# A record argument: the `error` of VL_KIVFormatter, argument 2. `keep`
# holds what a weak proxy refers to.
RECORDS = [
    ("error object", lambda m, keep: m.VL_KIVError(None), None),
    ("None", lambda m, keep: None, None),
    ("subclass", lambda m, keep: _subclass_instance(m), None),
    ("weak proxy", lambda m, keep: weakref.proxy(keep(_subclass_instance(m))), None),
    ("destroyed error object", lambda m, keep: _destroyed(m), None),
    ("other binding type", lambda m, keep: m.VL_KIVValue(), TypeError),
    ("plain pointer object", lambda m, keep: m.InitializeVX(None), TypeError),
    ("the type itself", lambda m, keep: m.VL_KIVError, TypeError),
    ("other object", lambda m, keep: object(), TypeError),
    ("unset error object", lambda m, keep: m.VL_KIVError.__new__(m.VL_KIVError), TypeError),
]


@pytest.mark.parametrize("make,error", [c[1:] for c in RECORDS], ids=[c[0] for c in RECORDS])
def test_record_arguments(velm, make, error):
    held = []
    value = make(velm, lambda o: held.append(o) or o)
    if error:
        with pytest.raises(error) as e:
            velm.VL_KIVFormatter(None, value)
        assert str(e.value) == argument_message("new_VL_KIVFormatter", 2, "KIVError *")
    else:
        assert velm.VL_KIVFormatter(None, value).getTypeName() == "formatter"


def test_the_record_argument_reaches_the_creator(velm, closed_port):
    # a creator empties the error record's text on entry
    err = velm.VL_KIVError(None)
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection("127.0.0.1", closed_port, None, None, None, err)
    assert err.getLastErrorMessage() != ""
    velm.VL_KIVFormatter(None, err)
    assert err.getLastErrorMessage() == ""


def test_the_first_failing_argument_raises_before_the_client_is_called(velm, closed_port, capsys):
    C = velm.VL_KIVConnection
    cases = [
        (lambda: C(1, "x", None, None, None, 1), 1, "char *"),
        (lambda: C("127.0.0.1", "x", b"u", None, None, None), 2, "int32_t"),
        (lambda: C("127.0.0.1", closed_port, b"u", None, None, None), 3, "char *"),
        (lambda: C("127.0.0.1", closed_port, None, "\udcff", None, None), 4, "char *"),
        (lambda: C("127.0.0.1", closed_port, None, None, 5, None), 5, "char *"),
        (lambda: C("127.0.0.1", closed_port, None, None, None, 6), 6, "KIVError *"),
    ]
    for call, n, declared in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == argument_message("new_VL_KIVConnection", n, declared)
    # an open without error record would have written its failure there
    assert capsys.readouterr().err == ""


# Methods without Python arguments, per type.
METHODS = {
    "VL_KIVConnection": ["getTypeName", "getSOptions", "destroy", "isNULL", "getLastErrorMessage"],
    "VL_KIVRequest": ["getTypeName", "getSOptions", "destroy", "isNULL", "getLastErrorMessage"],
    "VL_KIVMessage": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVResponse": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVValue": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVValueList": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVTable": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVFormatter": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
    "VL_KIVConnectionEventWatcher": ["destroy", "getTypeName", "getSOptions", "getLastErrorMessage"],
    "VL_KIVDataBuffer": ["destroy", "getTypeName", "getSOptions", "getLastErrorMessage"],
    "VL_KIVError": ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"],
}


@pytest.mark.parametrize("name", sorted(METHODS))
def test_methods_take_positional_arguments_only(velm, name):
    t = getattr(velm, name)
    o = t.__new__(t)  # the count is checked before the object
    for method in METHODS[name]:
        with pytest.raises(TypeError) as e:
            getattr(o, method)(None)
        assert str(e.value) == "%s_%s takes no arguments" % (name, method)
        with pytest.raises(TypeError):
            getattr(o, method)(x=1)


def test_results(velm):
    e = velm.VL_KIVError("k=v")
    assert type(e.isNULL()) is int and e.isNULL() == 0
    assert type(e.getTypeName()) is str and e.getSOptions() == "k=v"
    assert e.destroy() is None


# A method with arguments of each type, called on an object whose
# initialiser never ran: the object itself fails as argument 1, named by
# its record type.
UNSET = [
    ("VL_KIVRequest", "getParameters", ()),
    ("VL_KIVMessage", "toResponse", (None,)),
    ("VL_KIVResponse", "getNextResult", ()),
    ("VL_KIVFormatter", "formatDouble", (1.0, None, 8)),
    ("VL_KIVConnectionEventWatcher", "addConnection", (None,)),
    ("VL_KIVDataBuffer", "setFixedBinary", (0, 0, "x", 1, 1)),
    ("VL_KIVConnection", "wraptext", ("x", 1, "", "")),
]


@pytest.mark.parametrize("name,method,args", UNSET, ids=[u[0] for u in UNSET])
def test_the_object_itself_is_argument_1(velm, name, method, args):
    t = getattr(velm, name)
    with pytest.raises(TypeError) as e:
        getattr(t.__new__(t), method)(*args)
    assert str(e.value) == "in method '%s_%s', argument 1 of type 'struct %s *'" % (name, method, name[3:])
