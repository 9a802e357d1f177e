"""Values and value lists: the method tables, every setter read back by
its getters and by toPython (from the list, and echoed back by the test
server), argument failures, refused sets and their texts, setBlob's value,
ownership of what the methods return, and the lifetime of values and
views that live on their parents."""

import gc

import pytest

import kivdata as kd
from kivroad import sx

# the first action's lasting kernel objects exist before any count
pytestmark = pytest.mark.usefixtures("invoked_once")


def methods(t):
    return [k for k, v in t.__dict__.items() if type(v).__name__ == "method_descriptor"]


def argument_message(wrapper, n, declared):
    return "in method '%s', argument %d of type '%s'" % (wrapper, n, declared)


def test_method_tables(velm):
    assert methods(velm.VL_KIVValue) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "hasKeys", "getType", "getKey", "getInt32", "getDate",
        "getInt64", "getInt64AsString", "getTime", "getTimeAsString", "getDateTime", "getDateTimeAsString",
        "getDouble", "getString", "getBoolean", "getBlob", "blobNBytes", "getBlobBase64", "getList",
        "getListItem", "getListNItems", "getTable", "getLastErrorMessage", "toPython"]
    assert methods(velm.VL_KIVValueList) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "setNil", "setInt32", "setInt64", "setInt64FromString",
        "setDate", "setTime", "setDateTime", "setDouble", "setString", "setBoolean", "setBlobFromBase64",
        "setBlob", "createListAt", "getItem", "getLastErrorMessage", "getNItems"]


# setter, its value, the type name, {getter: answer}, toPython's answer
SETTERS = [
    ("setNil", None, "nil", {}, None),
    ("setInt32", -1, "int32", {"getInt32": -1, "getInt64": -1, "getInt64AsString": "-1"}, -1),
    ("setInt32", True, "int32", {"getInt32": 1}, 1),
    ("setInt64", 2**63 - 1, "int64", {"getInt64": 2**63 - 1, "getInt64AsString": "9223372036854775807"},
     2**63 - 1),
    ("setInt64FromString", " -42", "int64", {"getInt64": -42}, -42),
    ("setDate", -1, "date", {"getDate": -1}, ("date", -1)),
    ("setTime", 2**40, "time", {"getTime": 2**40, "getTimeAsString": str(2**40)}, ("time", 2**40)),
    ("setDateTime", -2**63, "datetime", {"getDateTime": -2**63, "getDateTimeAsString": str(-2**63)},
     ("datetime", -2**63)),
    ("setDouble", 3, "double", {"getDouble": 3.0}, 3.0),
    ("setDouble", -0.0, "double", {"getDouble": -0.0}, -0.0),
    ("setString", "h\u00e9llo \U0001F600", "string", {"getString": "h\u00e9llo \U0001F600"},
     "h\u00e9llo \U0001F600"),
    ("setString", None, "string", {"getString": None}, ""),
    ("setBoolean", True, "boolean", {"getBoolean": 1}, True),
    ("setBoolean", 256, "boolean", {"getBoolean": 0}, False),
    ("setBoolean", 257, "boolean", {"getBoolean": 1}, True),
    ("setBlob", b"a\x00b", "blob", {"blobNBytes": 3, "getBlobBase64": "YQBi"}, kd.blob(b"a\x00b")),
    ("setBlobFromBase64", "YQBi", "blob", {"blobNBytes": 3, "getBlobBase64": "YQBi"}, kd.blob(b"a\x00b")),
]


@pytest.mark.parametrize("setter,value,type_name,getters,converted", SETTERS,
                         ids=["%s %r" % (c[0], c[1]) for c in SETTERS])
def test_every_setter_reads_back(velm, setter, value, type_name, getters, converted):
    items = velm.VL_KIVValueList(2, None, None)
    args = (1, "k") if setter == "setNil" else (1, "k", value)
    assert getattr(items, setter)(*args) is None
    assert items.getLastErrorMessage() == ""
    v = items.getItem(1)
    assert (v.getType(), v.getKey(), v.getTypeName(), v.isNULL()) == (type_name, "k", "value", 0)
    for getter, answer in getters.items():
        got = getattr(v, getter)()
        assert type(got) is type(answer) and got == answer, getter
        if isinstance(answer, float):
            assert str(got) == str(answer), getter  # the sign of zero
    got = kd.to_python(v)
    assert type(got) is type(converted) and got == converted
    if isinstance(converted, float):
        assert str(got) == str(converted)
    # the item next to it stays NIL without key
    assert (items.getItem(0).getType(), items.getItem(0).getKey()) == ("nil", None)


def test_every_setter_echoed_back_by_the_server(velm, served_connection):
    items = velm.VL_KIVValueList(len(SETTERS) + 1, None, None)
    for i, (setter, value, _, _, _) in enumerate(SETTERS):
        args = (i, "k%d" % i) if setter == "setNil" else (i, "k%d" % i, value)
        getattr(items, setter)(*args)
        assert items.getLastErrorMessage() == "", setter
    nested = items.createListAt(len(SETTERS), "nested", 2)
    nested.setInt64(0, "a", -5)
    nested.createListAt(1, "b", 1).setString(0, None, "deep")
    back = kd.echoed(served_connection, items)
    assert len(back) == len(SETTERS) + 1
    for i, (v, (setter, value, type_name, getters, converted)) in enumerate(zip(back, SETTERS)):
        assert (v.getType(), v.getKey()) == (type_name, "k%d" % i), setter
        for getter, answer in getters.items():
            got = getattr(v, getter)()
            assert type(got) is type(answer) and repr(got) == repr(answer), (setter, getter)
        got = kd.to_python(v)
        assert type(got) is type(converted) and repr(got) == repr(converted), setter
    nested = back[-1]
    assert (nested.getKey(), nested.hasKeys(), kd.to_python(nested)) == ("nested", 1, {"a": -5, "b": ["deep"]})


def test_text_getters_copy_at_once(velm):
    items = velm.VL_KIVValueList(1, None, None)
    items.setInt64(0, None, 123456789012)
    v = items.getItem(0)
    a = v.getInt64AsString()
    b = v.getTimeAsString()
    c = v.getDateTimeAsString()
    items.setInt64(0, None, 7)
    assert (a, b, c, v.getInt64AsString()) == ("123456789012", "123456789012", "123456789012", "7")


# method, arguments, exception, argument number, declared type
ARGUMENT_FAILURES = [
    ("setInt32", (0, None, 2**31), OverflowError, 4, "int32_t"),
    ("setInt32", (2**31, None, 1), OverflowError, 2, "int32_t"),
    ("setInt32", (0.0, None, 1), TypeError, 2, "int32_t"),
    ("setString", (0, 5, "x"), TypeError, 3, "char *"),
    ("setString", (0, b"k", "x"), TypeError, 3, "char *"),
    ("setString", (0, None, "\udcff"), TypeError, 4, "char *"),
    ("setDouble", (0, None, "3"), TypeError, 4, "double"),
    ("setDouble", (0, None, 10**400), TypeError, 4, "double"),
    ("setInt64", (0, None, 2**63), OverflowError, 4, "int64_t"),
    ("setTime", (0, None, 1.5), TypeError, 4, "int64_t"),
    ("setBoolean", (0, None, None), TypeError, 4, "int32_t"),
    ("setInt64FromString", (0, None, 12), TypeError, 4, "char *"),
    ("setBlobFromBase64", (0, None, b"YQ=="), TypeError, 4, "char *"),
    ("createListAt", (0, None, 2**31), OverflowError, 4, "int32_t"),
    ("getItem", ("0",), TypeError, 2, "int32_t"),
]


@pytest.mark.parametrize("method,args,error,n,declared", ARGUMENT_FAILURES,
                         ids=["%s %r" % (c[0], c[1]) for c in ARGUMENT_FAILURES])
def test_argument_failures_leave_the_list_unchanged(velm, method, args, error, n, declared):
    items = velm.VL_KIVValueList(1, None, None)
    items.setNil(-1, None)  # a text that only a call of the client would clear
    text = items.getLastErrorMessage()
    with pytest.raises(error) as e:
        getattr(items, method)(*args)
    assert str(e.value) == argument_message("VL_KIVValueList_" + method, n, declared)
    assert items.getLastErrorMessage() == text
    assert items.getItem(0).getType() == "nil"


def test_value_argument_failures_and_counts(velm):
    v = velm.VL_KIVValueList(1, None, None).getItem(0)
    with pytest.raises(TypeError) as e:
        v.getListItem("a")
    assert str(e.value) == argument_message("VL_KIVValue_getListItem", 2, "int32_t")
    with pytest.raises(TypeError) as e:
        v.getInt32(1)
    assert str(e.value) == "VL_KIVValue_getInt32 takes no arguments"
    with pytest.raises(TypeError) as e:
        velm.VL_KIVValueList(1, None, None).setInt32(0, None)
    assert str(e.value) == "VL_KIVValueList_setInt32() takes exactly 3 arguments (2 given)"


class Bytes(bytes):
    pass


# setBlob's value: what is stored, or the exception
BLOBS = [
    ("bytes with a NUL", b"a\x00b", b"a\x00b"),
    ("empty bytes", b"", b""),
    ("bytes subclass", Bytes(b"xy"), b"xy"),
    ("bytearray", bytearray(b"\xff\x00"), b"\xff\x00"),
    ("memoryview", memoryview(b"abcdef")[1:4], b"bcd"),
    ("None", None, b""),
    ("str", "abc", TypeError),
    ("int", 3, TypeError),
    ("list", [1, 2], TypeError),
    ("strided memoryview", memoryview(b"abcdef")[::2], TypeError),
]


@pytest.mark.parametrize("value,stored", [c[1:] for c in BLOBS], ids=[c[0] for c in BLOBS])
def test_set_blob(velm, value, stored):
    items = velm.VL_KIVValueList(1, None, None)
    items.setString(0, "k", "before")
    if isinstance(stored, type):
        with pytest.raises(stored) as e:
            items.setBlob(0, None, value)
        assert str(e.value) == argument_message("VL_KIVValueList_setBlob", 4, "bytes")
        assert items.getItem(0).getString() == "before"
    else:
        assert items.setBlob(0, None, value) is None
        v = items.getItem(0)
        assert (v.getType(), v.getKey(), v.blobNBytes()) == ("blob", "k", len(stored))
        assert kd.to_python(v) == kd.blob(stored)


def test_a_refused_set_leaves_a_text_until_the_next_good_call(velm):
    items = velm.VL_KIVValueList(2, None, None)
    for call in (lambda: items.setNil(-1, None), lambda: items.setInt32(2, None, 1),
                 lambda: items.createListAt(0, None, -1)):
        assert call() is None
        assert items.getLastErrorMessage() != ""
        items.setInt32(0, None, 5)
        assert items.getLastErrorMessage() == ""
    assert items.getItem(5) is None and items.getLastErrorMessage() != ""
    # unparsable texts: the item stays, and so does the empty text
    for setter, text in (("setInt64FromString", "x12"), ("setBlobFromBase64", "!!")):
        items.setInt32(0, None, 5)
        assert getattr(items, setter)(0, None, text) is None
        assert items.getLastErrorMessage() == ""
        assert kd.to_python(items.getItem(0)) == 5
    # a list without items refuses every set
    empty = velm.VL_KIVValueList(0, None, None)
    empty.setInt32(0, None, 1)
    assert (empty.getNItems(), empty.getLastErrorMessage() != "") == (0, True)


# The same texts through the value list's setter, which takes only a text
# that is the number as a whole, and the data buffer's, which reads the
# number at the front: the text, the list's item afterwards (None: the item
# stays), the data buffer's status.
VXSTS_INVALID = sx(0x803fc003)
INT64_TEXTS = [
    ("12", 12, 0),
    (" 12", 12, 0),
    ("12x", None, 0),
    ("1 2", None, 0),
    ("12 ", None, 0),
    ("", None, VXSTS_INVALID),
    ("x12", None, VXSTS_INVALID),
]


@pytest.mark.parametrize("text,item,buffer_status", INT64_TEXTS, ids=[repr(c[0]) for c in INT64_TEXTS])
def test_int64_text_whole_for_the_list_leading_number_for_the_data_buffer(velm, text, item, buffer_status):
    items = velm.VL_KIVValueList(1, None, None)
    items.setString(0, "k", "before")
    assert items.setInt64FromString(0, None, text) is None
    assert items.getLastErrorMessage() == ""
    v = items.getItem(0)
    assert (v.getKey(), kd.to_python(v)) == ("k", "before" if item is None else item)
    db = velm.VL_KIVDataBuffer(8, 1, None, None)
    assert db.setInt64FromString(0, 0, text) == buffer_status
    db.destroy()


def test_a_list_of_negative_length_is_not_made(velm):
    with pytest.raises(RuntimeError) as e:
        velm.VL_KIVValueList(-1, None, None)
    assert str(e.value) == "VL_KIVValueList could not be created"


def nested_items(velm):
    """[1, {"a": "x", "b": [2.5, None]}, []]"""
    items = velm.VL_KIVValueList(3, "locale=en_US", None)
    items.setInt32(0, None, 1)
    d = items.createListAt(1, None, 2)
    d.setString(0, "a", "x")
    sub = d.createListAt(1, "b", 2)
    sub.setDouble(0, None, 2.5)
    items.createListAt(2, None, 0)
    return items


def test_what_the_methods_return_and_who_owns_it(velm):
    items = nested_items(velm)
    one, two = items.getItem(1), items.getItem(1)
    assert one != two  # two value objects over one item
    assert (two.thisown, kd.to_python(two)) == (True, {"a": "x", "b": [2.5, None]})
    assert (one.thisown, one.getType(), one.hasKeys(), one.getListNItems()) == (True, "list", 1, 2)
    a, b = one.getListItem(0), one.getListItem(0)
    assert a is not b and (a.thisown, b.thisown) == (False, False)
    assert (a.getKey(), a.getString()) == ("a", "x")
    view = one.getList()
    assert (type(view), view.thisown, view.getNItems(), view.getSOptions()) == \
        (velm.VL_KIVValueList, True, 2, "locale=en_US")
    nested = items.createListAt(2, "n", 1)
    assert (type(nested), nested.thisown, nested.getNItems()) == (velm.VL_KIVValueList, False, 1)
    scalar = items.getItem(0)
    assert (scalar.getList(), scalar.getListItem(0), scalar.getListNItems()) == (None, None, 0)
    assert one.getListItem(2) is None and one.getLastErrorMessage() != ""
    # a view fills the list it shows
    view.setInt32(0, "a", 9)
    assert kd.to_python(items.getItem(1)) == {"a": 9, "b": [2.5, None]}
    assert kd.to_python(items.getItem(2)) == [None]
    assert items.getItem(2).getKey() == "n"


def test_children_keep_their_parents_alive(velm, kernel):
    base, base_pools = kernel.live_total(), kernel.live()["pools"]
    items = nested_items(velm)
    value = items.getItem(1)
    item = value.getListItem(1)
    view = value.getList()
    blob_items = velm.VL_KIVValueList(1, None, None)
    blob_items.setBlob(0, None, b"xyz")
    pointer = blob_items.getItem(0).getBlob()
    pools = kernel.live()["pools"]
    del items, value, blob_items
    gc.collect()
    assert kernel.live()["pools"] == pools
    assert kd.to_python(item) == [2.5, None] and view.getNItems() == 2 and int(pointer) != 0
    del item, view
    gc.collect()
    assert base_pools < kernel.live()["pools"] < pools  # the pointer still holds its list
    del pointer
    assert kernel.live_total() == base


def test_destroying_a_parent_clears_what_lives_on_it(velm, kernel):
    base = kernel.live_total()
    items = nested_items(velm)
    value = items.getItem(1)
    item = value.getListItem(1)
    view = value.getList()
    nested = items.createListAt(2, None, 1)
    pointer = items.getItem(1).getListItem(0).getBlob()
    items.destroy()
    assert kernel.live_total() == base
    for o in (value, item, view, nested):
        assert (o.isNULL(), o.thisown, int(o)) == (1, False, 0)
        assert o.getLastErrorMessage() == "Object has already been destroyed"
    assert int(pointer) == 0
    with pytest.raises(ValueError) as e:
        kd.to_python(value)
    assert str(e.value) == "Object has already been destroyed"
    # a value destroyed on its own leaves its list whole
    items = nested_items(velm)
    value = items.getItem(1)
    view = value.getList()
    value.destroy()
    assert view.isNULL() == 1
    assert kd.to_python(items.getItem(1)) == {"a": "x", "b": [2.5, None]}
