"""toPython through the binding: its nine arguments, nesting and the key
rules, decoding, failures that leave nothing behind, table values handed
to ktb2tabular, and records destroyed by the callables while the
conversion reads them; results of every type as the test server sends
them, through toPython and through the per-type getters."""

import base64
import sys
import types

import pytest

import kivdata as kd
from kivdata import Column, Table, kc

# the first action's lasting kernel objects exist before any count
pytestmark = pytest.mark.usefixtures("invoked_once")


def test_arguments(velm):
    items = velm.VL_KIVValueList(1, None, None)
    v = items.getItem(0)
    args = [None, None, None, None, kd.tabular, kd.never, kd.datetime, kd.date, kd.time]
    assert v.toPython(*args) is None
    for n in (8, 10):
        with pytest.raises(TypeError) as e:
            v.toPython(*(args + [None])[:n])
        assert str(e.value) == "VL_KIVValue_toPython() takes exactly 9 arguments (%d given)" % n
    for errors in (b"strict", 1, "\udcff"):
        with pytest.raises(TypeError) as e:
            v.toPython(None, None, errors, *args[3:])
        assert str(e.value) == "in method 'VL_KIVValue_toPython', argument 4 of type 'char *'"
    with pytest.raises(TypeError):
        v.toPython(*args[:8], kiv2python_time=kd.time)
    # pyself and b64decode are never used; the others only when needed
    assert v.toPython(object(), 1, "strict", 2, 3, 4, 5, 6, 7) is None
    with pytest.raises(TypeError) as e:
        velm.VL_KIVValue.__new__(velm.VL_KIVValue).toPython(*args)
    assert str(e.value) == "in method 'VL_KIVValue_toPython', argument 1 of type 'struct KIVValue *'"


def nested(velm, soptions=None):
    """[{"a": [1, (a table of two rows)], "b": "x"}, ("date", 5)]"""
    items = velm.VL_KIVValueList(2, soptions, None)
    d = items.createListAt(0, None, 2)
    inner = d.createListAt(0, "a", 2)
    inner.setInt32(0, None, 1)
    inner.setBlob(1, None, kd.Table("t", [kd.Column("n", kd.INT64)], [[7], [8]]).encode())
    kd.retype(items.getItem(0).getListItem(0).getListItem(1), kc.VT_TABLE)
    d.setString(1, "b", "x")
    items.setDate(1, None, 5)
    return items


def test_nested_values_convert_with_the_same_arguments_at_every_level(velm):
    items = nested(velm)
    seen = []
    soptions, connection = object(), object()

    def tabular(table, s, c):
        seen.append((type(table), table.thisown, s is soptions, c is connection))
        return table.toTuples(None, kd.datetime, kd.date, kd.time)

    got = [kd.to_python(items.getItem(i), tabular=tabular, soptions=soptions, connection=connection)
           for i in range(2)]
    assert got == [{"a": [1, [(7,), (8,)]], "b": "x"}, ("date", 5)]
    assert seen == [(velm.VL_KIVTable, True, True, True)]


def keyed(velm, keys):
    items = velm.VL_KIVValueList(1, None, None)
    lst = items.createListAt(0, None, len(keys))
    for i, k in enumerate(keys):
        lst.setInt32(i, k, i)
    return items.getItem(0)


# the keys of the items, and the conversion
KEYS = [
    ("empty list", [], []),
    ("no keys", [None, None], [0, 1]),
    ("first without key", [None, "a"], [0, 1]),
    ("keyed", ["a", "b"], {"a": 0, "b": 1}),
    ("later equal key keeps the first place", ["a", "b", "a"], {"a": 2, "b": 1}),
    ("items without key under ''", ["a", None, None], {"a": 0, "": 2}),
    ("non-ASCII keys", ["\u00e9", "\U0001F600"], {"\u00e9": 0, "\U0001F600": 1}),
]


@pytest.mark.parametrize("keys,expected", [c[1:] for c in KEYS], ids=[c[0] for c in KEYS])
def test_list_or_dict(velm, keys, expected):
    got = kd.to_python(keyed(velm, keys))
    assert type(got) is type(expected) and got == expected
    if isinstance(got, dict):
        assert list(got) == list(expected)


# bytes of a STRING value, the error handler, the result
TEXTS = [
    ("valid", b"h\xc3\xa9", None, "h\u00e9"),
    ("up to the NUL", b"ab\x00cd", None, "ab"),
    ("invalid, strict", b"a\xff", None, UnicodeDecodeError),
    ("invalid, surrogateescape", b"a\xff", "surrogateescape", "a\udcff"),
    ("invalid, replace", b"a\xff", "replace", "a\ufffd"),
    ("invalid, unknown handler", b"a\xff", "no-such-handler", LookupError),
]


@pytest.mark.parametrize("data,errors,expected", [c[1:] for c in TEXTS], ids=[c[0] for c in TEXTS])
def test_text_decoding(velm, data, errors, expected):
    v = kd.value_of(velm, data, type=kc.VT_STRING)
    if isinstance(expected, type):
        with pytest.raises(expected):
            kd.to_python(v, errors=errors)
    else:
        assert kd.to_python(v, errors=errors) == expected


def test_values_that_cannot_be_read(velm, monkeypatch):
    with pytest.raises(ValueError) as e:
        kd.to_python(velm.VL_KIVValue())
    assert str(e.value) == "The value has no value record"
    v = velm.VL_KIVValueList(1, None, None).getItem(0)
    v.destroy()
    with pytest.raises(ValueError) as e:
        kd.to_python(v)
    assert str(e.value) == "Object has already been destroyed"
    with pytest.raises(TypeError) as e:
        kd.to_python(kd.value_of(velm, b"x", type=6))
    assert str(e.value) == "Unrecognized data type: 6"
    # the client package is needed for every value
    v = velm.VL_KIVValueList(1, None, None).getItem(0)
    monkeypatch.setitem(sys.modules, "velm", types.ModuleType("velm"))
    with pytest.raises(AttributeError):
        kd.to_python(v)
    monkeypatch.setitem(sys.modules, "velm", None)
    with pytest.raises(ImportError):
        kd.to_python(v)


def test_a_failure_deep_inside_fails_the_whole_conversion(velm):
    items = nested(velm)
    soptions, connection = object(), object()
    refs = sys.getrefcount(soptions), sys.getrefcount(connection)

    class Boom(Exception):
        pass

    def boom(n):
        raise Boom(n)

    value = items.getItem(1)
    with pytest.raises(Boom):
        value.toPython(None, soptions, None, connection, kd.tabular, kd.never, kd.datetime, boom, kd.time)
    with pytest.raises(TypeError):
        value.toPython(None, soptions, None, connection, kd.tabular, kd.never, kd.datetime, 5, kd.time)
    items.setString(1, None, "fine")
    inner = items.getItem(0).getListItem(0)
    inner.getList().setDate(1, None, 3)
    with pytest.raises(Boom):
        items.getItem(0).toPython(None, soptions, None, connection, kd.tabular, kd.never, kd.datetime, boom,
                                  kd.time)
    assert (sys.getrefcount(soptions), sys.getrefcount(connection)) == refs


def test_deep_nesting_raises_recursion_error(velm):
    items = velm.VL_KIVValueList(1, None, None)
    lst = items.createListAt(0, None, 1)
    for _ in range(sys.getrecursionlimit() + 50):
        lst = lst.createListAt(0, None, 1)
    with pytest.raises(RecursionError):
        kd.to_python(items.getItem(0))


def test_table_values(velm):
    table = kd.Table("t", [kd.Column("n", kd.INT)], [[1], [2]])
    v = kd.value_of(velm, table.encode())
    kept = []
    assert kd.to_python(v, tabular=lambda t, s, c: kept.append(t) or "kept") == "kept"
    t = kept.pop()
    assert (type(t), t.thisown, t.getNRows()) == (velm.VL_KIVTable, True, 2)
    # the table lives on its value: it keeps it, and goes with it
    del v
    assert t.toTuples(None, None, None, None) == [(1,), (2,)]
    v = kd.value_of(velm, table.encode())
    kd.to_python(v, tabular=lambda t, s, c: kept.append(t))
    v.destroy()
    assert kept[0].isNULL() == 1
    # a table the client cannot make reaches ktb2tabular as None
    v = kd.value_of(velm, b"no table")
    assert kd.to_python(v) == ("tabular", None)
    assert v.getLastErrorMessage() == "The value could not be turned into a table."


def destroy_the_list(ctx):
    ctx["items"].destroy()


def destroy_the_value(ctx):
    ctx["value"].destroy()


def drop_the_last_references(ctx):
    ctx.clear()


def initialise_the_value_again(ctx):
    ctx["value"].__init__()


# What a callable does to the records the conversion reads: their release
# waits until the conversion is done.
DURING = [destroy_the_list, destroy_the_value, drop_the_last_references, initialise_the_value_again]


@pytest.mark.parametrize("action", DURING, ids=[f.__name__ for f in DURING])
def test_records_released_by_a_callable_go_after_the_conversion(velm, kernel, action):
    base = kernel.live_total()
    items = nested(velm)
    ctx = {"items": items, "value": items.getItem(0)}
    value = ctx["value"]
    value.getListItem(0).getList().setDate(1, None, 5)
    del items

    def date(n):
        action(ctx)
        return ("date", n)

    got = value.toPython(None, None, None, None, kd.tabular, kd.never, kd.datetime, date, kd.time)
    assert got == {"a": [1, ("date", 5)], "b": "x"}
    destroyed = action in (destroy_the_list, destroy_the_value)
    assert value.isNULL() == destroyed
    del ctx, value
    assert kernel.live_total() == base


def test_a_callable_that_destroys_and_raises(velm, kernel):
    base = kernel.live_total()
    items = nested(velm)
    value = items.getItem(0)

    class Boom(Exception):
        pass

    def tabular(table, soptions, connection):
        items.destroy()
        raise Boom()

    with pytest.raises(Boom):
        value.toPython(None, None, None, None, tabular, kd.never, kd.datetime, kd.date, kd.time)
    # the release waited for the conversion, and its failure came through
    assert (items.isNULL(), value.isNULL()) == (1, 1)
    del items, value, tabular
    assert kernel.live_total() == base


@pytest.mark.parametrize("action", DURING, ids=[f.__name__ for f in DURING])
def test_a_table_met_after_a_callable_released_its_value(velm, kernel, action):
    base = kernel.live_total()
    items = velm.VL_KIVValueList(1, None, None)
    lst = items.createListAt(0, None, 2)
    lst.setDate(0, None, 1)
    lst.setBlob(1, None, SMALL_TABLE.encode())
    value = items.getItem(0)
    kd.retype(value.getListItem(1), kc.VT_TABLE)
    ctx = {"items": items, "value": value}
    del items, lst
    kept = []

    def date(n):
        action(ctx)
        return n

    def tabular(table, soptions, connection):
        kept.append(table)
        return table.toTuples(None, None, None, None)

    args = (None, None, None, None, tabular, kd.never, kd.datetime, date, kd.time)
    if action is initialise_the_value_again:
        # the record it converts has no wrapper left for a table to live on
        with pytest.raises(ValueError) as e:
            value.toPython(*args)
        assert str(e.value) == "Object has already been destroyed" and kept == []
    else:
        assert value.toPython(*args) == [1, [(7, "a"), (8, "")]]
        # a table kept past the conversion goes with its value
        assert kept[0].isNULL() == (action in (destroy_the_list, destroy_the_value))
    del ctx, value, kept
    assert kernel.live_total() == base


def test_a_table_released_by_its_own_callable_goes_after_the_conversion(velm, kernel):
    base = kernel.live_total()
    table = kd.Table("t", [kd.Column("d", kd.DATE)], [[1], [2], [3]])
    t = kd.table_of(velm, table)

    def date(n):
        t.destroy()
        return n

    assert t.toTuples(None, None, date, None) == [(1,), (2,), (3,)]
    assert t.isNULL() == 1
    del t
    assert kernel.live_total() == base


# ------------------------------------------------- from the test server

def b64(data):
    return base64.b64encode(data).decode()


SMALL_TABLE = Table("t", [Column("n", kd.INT64), Column("s", kd.VARCHAR)], [[7, "a "], [8, None]])

# A result as the test server describes it, its type name, what the
# per-type getters answer, and toPython's answer (or its exception).
# Floats compare by repr, so that NaN and the sign of zero count.
SERVED = [
    ("nil", {"type": "nil"}, "nil", {}, None),
    ("int32 -1", {"type": "int32", "value": -1}, "int32", {"getInt32": -1}, -1),
    ("int32 from the low word", {"type": "int32", "value": 2**32 + 5}, "int32", {"getInt32": 5}, 5),
    ("int64", {"type": "int64", "value": -2**63}, "int64",
     {"getInt64": -2**63, "getInt64AsString": str(-2**63)}, -2**63),
    ("double -0.0", {"type": "double", "value": "bits:0x8000000000000000"}, "double", {"getDouble": -0.0}, -0.0),
    ("double NaN", {"type": "double", "value": "nan"}, "double", {"getDouble": float("nan")}, float("nan")),
    ("double -inf", {"type": "double", "value": "-inf"}, "double", {"getDouble": -float("inf")}, -float("inf")),
    ("string", {"type": "string", "value": "h\u00e9 \U0001F600"}, "string", {"getString": "h\u00e9 \U0001F600"},
     "h\u00e9 \U0001F600"),
    ("no string", {"type": "string", "value": None}, "string", {"getString": None}, ""),
    ("string not UTF-8", {"type": "string", "value": "a\udcff"}, "string", {"getString": "a\udcff"},
     UnicodeDecodeError),
    ("boolean 256", {"type": "boolean", "value": 256}, "boolean", {"getBoolean": 0}, False),
    ("boolean 1", {"type": "boolean", "value": 1}, "boolean", {"getBoolean": 1}, True),
    ("blob with NULs", {"type": "blob", "value": b64(b"a\x00b")}, "blob",
     {"blobNBytes": 3, "getBlobBase64": "YQBi"}, kd.blob(b"a\x00b")),
    ("empty blob", {"type": "blob", "value": ""}, "blob", {"blobNBytes": 0}, kd.blob(b"")),
    ("null blob", {"type": "blob", "value": None, "size": 3}, "blob", {"getBlobBase64": ""}, kd.blob(b"")),
    ("date -1", {"type": "date", "value": 2**32 - 1}, "date", {"getDate": -1}, ("date", -1)),
    ("time", {"type": "time", "value": 2**40 + 1}, "time", {"getTime": 2**40 + 1, "getTimeAsString": str(2**40 + 1)},
     ("time", 2**40 + 1)),
    ("datetime", {"type": "datetime", "value": 2**63 - 1}, "datetime",
     {"getDateTime": 2**63 - 1, "getDateTimeAsString": str(2**63 - 1)}, ("datetime", 2**63 - 1)),
    ("empty items", {"type": "items", "value": []}, "items", {"getListNItems": 0, "hasKeys": 0}, []),
    ("list", {"type": "list", "value": [{"type": "int32", "value": 1}, {"type": "string", "key": "k", "value": "x"}]},
     "list", {"getListNItems": 2, "hasKeys": 0}, [1, "x"]),
    ("keyed items", {"type": "items", "value": [
        {"type": "int32", "key": "a", "value": 1}, {"type": "list", "key": "b", "value": [
            {"type": "items", "value": [{"type": "double", "key": "c", "value": 0.5}]}]},
        {"type": "nil", "key": "a"}]}, "items", {"getListNItems": 3, "hasKeys": 1},
     {"a": None, "b": [{"c": 0.5}]}),
    ("table", {"type": "table", "value": b64(SMALL_TABLE.encode())}, "table", {},
     ("tabular", [(7, "a"), (8, "")])),
    ("type 6", {"type": "raw:6"}, "unknown", {}, TypeError),
    ("type -1", {"type": "raw:-1"}, "unknown", {}, TypeError),
    ("type 6 in a list", {"type": "list", "value": [{"type": "int32"}, {"type": "raw:6"}]}, "list",
     {"getListNItems": 2}, TypeError),
]


@pytest.mark.parametrize("desc,type_name,getters,converted", [c[1:] for c in SERVED], ids=[c[0] for c in SERVED])
def test_results_of_every_type_from_the_server(velm, served_connection, desc, type_name, getters, converted):
    (v,) = kd.served(velm, served_connection, [dict(desc, key="r")])
    assert (v.getType(), v.getKey(), v.thisown, v.getSOptions()) == (type_name, "r", False, "locale=en_US")
    for getter, answer in getters.items():
        got = getattr(v, getter)()
        assert type(got) is type(answer) and repr(got) == repr(answer), getter
    if isinstance(converted, type):
        with pytest.raises(converted):
            kd.to_python(v)
    else:
        got = kd.to_python(v)
        assert type(got) is type(converted) and repr(got) == repr(converted)
    # a list item by item: borrowed item objects, and the owned view
    if isinstance(converted, list):
        assert [kd.to_python(v.getListItem(i)) for i in range(v.getListNItems())] == converted
        assert v.getList().getNItems() == len(converted)


def test_a_served_text_decodes_with_the_caller_s_handler(velm, served_connection):
    text, key = kd.served(velm, served_connection, [
        {"type": "string", "value": "a\udcff"},
        {"type": "items", "value": [{"type": "int32", "key": "k\udcff", "value": 1}]}])
    assert kd.to_python(text, errors="surrogateescape") == "a\udcff"
    assert kd.to_python(text, errors="replace") == "a\ufffd"
    assert kd.to_python(key, errors="surrogateescape") == {"k\udcff": 1}
    with pytest.raises(UnicodeDecodeError):
        kd.to_python(key)


def test_served_values_keep_their_response_and_go_with_its_connection(velm, server, invoked_once, kernel):
    base = kernel.live_total()
    c = velm.VL_KIVConnection("127.0.0.1", server.port, "tester", None, None, None)
    c.setBooleanOption("print_messages", 0)
    (v,) = kd.served(velm, c, [{"type": "list", "value": [{"type": "table", "value": b64(SMALL_TABLE.encode())}]}])
    kept = []
    assert kd.to_python(v, tabular=lambda t, s, conn: kept.append(t)) == [None]
    (table,) = kept
    assert table.getNRows() == 2
    c.destroy()
    for o in (v, table):
        assert (o.isNULL(), o.thisown) == (1, False)
    with pytest.raises(ValueError):
        kd.to_python(v)
    del v, table, kept, c
    assert kernel.live_total() == base
