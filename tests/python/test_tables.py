"""Result tables: the method table, metadata, columns, cells and
attributes through their getters, argument failures, the binary cell
pointer, and whole tables through toTuples (down to a pandas DataFrame);
the table of the getters and of toTuples also as the test server sends it."""

import datetime as dt
import math
import os
import subprocess
import sys

import pytest

import kivdata as kd
from kivdata import Attr, Column, Table

# the first action's lasting kernel objects exist before any count
pytestmark = pytest.mark.usefixtures("invoked_once")


def methods(t):
    return [k for k, v in t.__dict__.items() if type(v).__name__ == "method_descriptor"]


def test_method_table(velm):
    assert methods(velm.VL_KIVTable) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "getName", "getLabel", "getTitle", "getNColumns",
        "getNRows", "getColumnName", "getColumnLabel", "getColumnType", "getColumnWidth", "getColumnArrayNItems",
        "getColumnFormat", "getStringValue", "getBinaryValue", "getBinaryNBytes", "getBinaryBase64Value",
        "getDateValue", "getTimeValue", "getTimeValueAsString", "getDatetimeValue", "getDatetimeValueAsString",
        "getInt64Value", "getInt64ValueAsString", "getInt64ArrayValue", "getInt64ArrayValueAsString",
        "getInt32Value", "getInt32ArrayValue", "getDoubleValue", "getDoubleArrayValue", "getLastErrorMessage",
        "getNextAttributeKey", "getAttributeType", "getAttributeNItems", "getInt32Attribute",
        "getInt32ArrayAttributeItem", "getInt64Attribute", "getInt64AttributeAsString",
        "getInt64ArrayAttributeItem", "getInt64ArrayAttributeItemAsString", "getStringAttribute",
        "getDoubleAttribute", "getDoubleArrayAttributeItem", "getNextColumnAttributeKey",
        "getColumnAttributeType", "getColumnAttributeNItems", "getColumnInt32Attribute",
        "getColumnInt32ArrayAttributeItem", "getColumnInt64Attribute", "getColumnInt64AttributeAsString",
        "getColumnInt64ArrayAttributeItem", "getColumnInt64ArrayAttributeItemAsString",
        "getColumnStringAttribute", "getColumnDoubleAttribute", "getColumnDoubleArrayAttributeItem", "toTuples"]


NAN, INF = float("nan"), float("inf")

# One column of every type; two rows, the second with missing values.
COLUMNS = [
    Column("i", kd.INT, label="I", format="F8.", attrs=[Attr.ints("w", [5, 6]), Attr.text("note", "ints")]),
    Column("v", kd.INT, vec_length=3),
    Column("l", kd.INT64),
    Column("x", kd.DBL, attrs=[Attr.doubles("scale", [0.5, 2.0]), Attr.int64s("big", [2**40])]),
    Column("c", kd.CHAR, width=6),
    Column("s", kd.VARCHAR),
    Column("e", kd.DECSEXT, width=4),
    Column("b", kd.BINARY, width=4),
    Column("vb", kd.VARBINARY),
    Column("d", kd.DATE),
    Column("t", kd.TIME),
    Column("ts", kd.DATETIME),
]
ROWS = [
    [-1, [1, 2, 3], 2**62, -0.0, "ab  ", "h\u00e9 ", "  7", b"\x01\x00", b"\xff", 3, 4, 5],
    [2**31 - 1, [0, 0, -7], -2**63, NAN, "", None, "", None, None, kd.MISSING_DATE, kd.MISSING_TIME,
     kd.MISSING_TIME],
]
TABLE = Table("sales", COLUMNS, ROWS, label="Sales", title="Sales by day",
              attrs=[Attr.ints("ia", [1, -2]), Attr.int64s("la", [2**40, -1]), Attr.doubles("da", [1.5, INF]),
                     Attr.text("sa", "caf\u00e9")])


@pytest.fixture(params=["built", "served"])
def table(request, velm):
    """The table above, decoded from a value list's item, or sent by the
    test server as a result (with the connection's option string)."""
    if request.param == "served":
        t = kd.served_table(velm, request.getfixturevalue("served_connection"), TABLE)
    else:
        t = kd.table_of(velm, TABLE, soptions="locale=en_US")
    yield t
    t.destroy()  # the test's arguments outlive the counters' check


def test_metadata_and_columns(table):
    assert (table.getTypeName(), table.getSOptions(), table.isNULL()) == ("table", "locale=en_US", 0)
    assert (table.getName(), table.getLabel(), table.getTitle()) == ("sales", "Sales", "Sales by day")
    assert (table.getNRows(), table.getNColumns()) == (2, 12)
    got = [(table.getColumnName(i), table.getColumnType(i), table.getColumnWidth(i),
            table.getColumnArrayNItems(i)) for i in range(12)]
    assert got == [("i", "int32", 4, 1), ("v", "int32-array", 12, 3), ("l", "int64", 8, 1),
                   ("x", "double", 8, 1), ("c", "char", 6, 1), ("s", "varchar", 4, 1), ("e", "decsext", 4, 1),
                   ("b", "binary", 4, 1), ("vb", "varbinary", 1, 1), ("d", "date", 4, 1), ("t", "time", 8, 1),
                   ("ts", "datetime", 8, 1)]
    assert (table.getColumnLabel(0), table.getColumnFormat(0), table.getColumnLabel(1)) == ("I", "F8.", None)
    assert table.getColumnName(12) is None
    assert table.getLastErrorMessage() == "The index 12 is out of range; the bounds are 0 and 11."
    assert table.getColumnName(0) == "i" and table.getLastErrorMessage() == ""


# method, arguments, answer (cells of the first table's rows)
CELLS = [
    ("getInt32Value", (0, 0), -1),
    ("getInt32Value", (1, 0), 2**31 - 1),
    ("getInt32ArrayValue", (1, 1, 2), -7),
    ("getInt64Value", (1, 2), -2**63),
    ("getInt64ValueAsString", (0, 2), str(2**62)),
    ("getDoubleValue", (0, 3), -0.0),
    ("getStringValue", (0, 4), "ab    "),
    ("getStringValue", (0, 5), "h\u00e9 "),
    ("getStringValue", (1, 5), None),
    ("getBinaryNBytes", (0, 7), 4),
    ("getBinaryBase64Value", (0, 7), "AQAAAA=="),
    ("getBinaryNBytes", (0, 8), 1),
    ("getBinaryBase64Value", (0, 8), "/w=="),
    ("getDateValue", (0, 9), 3),
    ("getDateValue", (1, 9), kd.MISSING_DATE),
    ("getTimeValue", (0, 10), 4),
    ("getTimeValueAsString", (1, 10), str(kd.MISSING_TIME)),
    ("getDatetimeValue", (0, 11), 5),
    ("getDatetimeValueAsString", (0, 11), "5"),
]


@pytest.mark.parametrize("method,args,answer", CELLS, ids=["%s%r" % (c[0], c[1]) for c in CELLS])
def test_cells(table, method, args, answer):
    got = getattr(table, method)(*args)
    assert type(got) is type(answer) and got == answer
    if isinstance(answer, float):
        assert math.copysign(1, got) == math.copysign(1, answer)
    assert table.getLastErrorMessage() == ""


def test_cell_failures_answer_the_client_s_value_and_text(table):
    assert table.getStringValue(2, 5) is None
    assert table.getLastErrorMessage() == "The row is out of range for column 5; rows run from 0 to 1."
    assert table.getInt32Value(0, 3) == 0
    assert table.getLastErrorMessage() == "Row 0: the cell's column is of another type than the getter reads."
    assert table.getInt32ArrayValue(0, 1, 3) == 0
    assert table.getLastErrorMessage() == "The element is out of range for column 1; elements run from 0 to 2."
    assert table.getDoubleArrayValue(0, 3, 0) == -0.0 and table.getLastErrorMessage() == ""
    assert table.getInt64ArrayValueAsString(0, 2, 0) == str(2**62)


def test_attributes(table):
    keys = []
    while (k := table.getNextAttributeKey()) is not None:
        keys.append((k, table.getAttributeType(k), table.getAttributeNItems(k)))
    assert keys == [("ia", "int32-array", 2), ("la", "int64-array", 2), ("da", "double-array", 2),
                    ("sa", "string", 1)]
    assert table.getNextAttributeKey() is None  # and ever after
    assert table.getInt32ArrayAttributeItem("ia", 1) == -2
    assert table.getInt64ArrayAttributeItem("la", 0) == 2**40
    assert table.getInt64ArrayAttributeItemAsString("la", 1) == "-1"
    assert table.getDoubleArrayAttributeItem("da", 1) == INF
    assert table.getStringAttribute("sa") == "caf\u00e9"
    assert table.getStringAttribute("ia") is None
    assert table.getLastErrorMessage() == "The table attribute ia is of another type."
    assert table.getAttributeType("nope") == "unknown"
    assert table.getLastErrorMessage() == "The table attribute nope is missing."
    assert table.getAttributeType(None) == "unknown"
    # column attributes
    assert [table.getNextColumnAttributeKey(0), table.getNextColumnAttributeKey(0),
            table.getNextColumnAttributeKey(0)] == ["w", "note", None]
    assert table.getNextColumnAttributeKey(3) == "scale"
    assert (table.getColumnAttributeType(0, "w"), table.getColumnAttributeNItems(0, "w")) == ("int32-array", 2)
    assert table.getColumnInt32ArrayAttributeItem(0, "w", 1) == 6
    assert table.getColumnStringAttribute(0, "note") == "ints"
    assert table.getColumnDoubleArrayAttributeItem(3, "scale", 1) == 2.0
    assert table.getColumnInt64ArrayAttributeItemAsString(3, "big", 0) == str(2**40)
    assert table.getColumnInt64Attribute(3, "big") == 2**40
    assert table.getColumnInt64AttributeAsString(3, "big") == str(2**40)
    assert table.getColumnDoubleAttribute(3, "big") == 0.0
    assert table.getLastErrorMessage() != ""
    assert table.getColumnInt32Attribute(1, "w") == 0
    assert table.getLastErrorMessage() != ""


# method, arguments, exception, its text
ARGUMENT_FAILURES = [
    ("getColumnName", (1.0,), TypeError, "in method 'VL_KIVTable_getColumnName', argument 2 of type 'int64_t'"),
    ("getColumnName", (2**63,), OverflowError,
     "in method 'VL_KIVTable_getColumnName', argument 2 of type 'int64_t'"),
    ("getAttributeType", (b"ia",), TypeError,
     "in method 'VL_KIVTable_getAttributeType', argument 2 of type 'char *'"),
    ("getStringValue", (0, "5"), TypeError, "in method 'VL_KIVTable_getStringValue', argument 3 of type 'int64_t'"),
    ("getColumnInt32ArrayAttributeItem", (0, "w", None), TypeError,
     "in method 'VL_KIVTable_getColumnInt32ArrayAttributeItem', argument 4 of type 'int64_t'"),
    ("getNRows", (1,), TypeError, "VL_KIVTable_getNRows takes no arguments"),
    ("getStringValue", (0,), TypeError, "VL_KIVTable_getStringValue() takes exactly 2 arguments (1 given)"),
    ("toTuples", (None, None, None), TypeError, "VL_KIVTable_toTuples() takes exactly 4 arguments (3 given)"),
    ("toTuples", (b"strict", None, None, None), TypeError,
     "in method 'VL_KIVTable_toTuples', argument 2 of type 'char *'"),
]


@pytest.mark.parametrize("method,args,error,text", ARGUMENT_FAILURES,
                         ids=["%s%r" % (c[0], c[1]) for c in ARGUMENT_FAILURES])
def test_argument_failures(table, method, args, error, text):
    with pytest.raises(error) as e:
        getattr(table, method)(*args)
    assert str(e.value) == text


def test_a_table_object_without_table(velm, monkeypatch):
    t = velm.VL_KIVTable()
    assert (t.getNRows(), t.getNColumns(), t.getName(), t.isNULL()) == (0, 0, None, 0)
    assert t.toTuples(None, 1, 2, 3) == []
    assert "pandas" in sys.modules
    # pandas is imported for an empty table too
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError):
        t.toTuples(None, 1, 2, 3)
    t.destroy()
    monkeypatch.undo()
    assert (t.isNULL(), t.getNRows(), t.toTuples(None, 1, 2, 3)) == (1, 0, [])
    # an object whose initialiser never ran has no record to convert
    with pytest.raises(TypeError) as e:
        velm.VL_KIVTable.__new__(velm.VL_KIVTable).toTuples(None, 1, 2, 3)
    assert str(e.value) == "in method 'VL_KIVTable_toTuples', argument 1 of type 'struct KIVTable *'"


def test_the_binary_cell_pointer_lives_on_its_table(velm, kernel):
    table = kd.table_of(velm, TABLE)
    assert table.getBinaryValue(0, 3) is None
    assert table.getLastErrorMessage() != ""
    p = table.getBinaryValue(0, 7)
    assert (type(p).__name__, p.thisown, repr(p).startswith("<Swig Object of type 'void *' at ")) == \
        ("SwigPyObject", False, True)
    assert table.getBinaryValue(0, 7) == p and table.getBinaryNBytes(0, 7) == 4
    pools = kernel.live()["pools"]
    del table
    assert kernel.live()["pools"] == pools and int(p) != 0
    del p
    assert kernel.live()["pools"] < pools
    # destroying the table clears its pointers
    t = kd.table_of(velm, TABLE)
    p = t.getBinaryValue(0, 8)
    t.destroy()
    assert int(p) == 0


def nat():
    import pandas

    return pandas.NaT


def test_to_tuples_converts_every_column_type(table):
    rows = table.toTuples(None, kd.datetime, kd.date, kd.time)
    assert rows[0] == (-1, 1, 2, 3, 2**62, -0.0, "ab", "h\u00e9", "  7", b"\x01\x00\x00\x00", b"\xff",
                       ("date", 3), ("time", 4), ("datetime", 5))
    assert math.copysign(1, rows[0][5]) == -1
    assert rows[1][:10] == (2**31 - 1, 0, 0, -7, -2**63, None, "", "", "", b"\x00\x00\x00\x00")
    assert rows[1][10] == b"" and all(x is nat() for x in rows[1][11:])
    assert [len(r) for r in rows] == [14, 14]


def test_to_tuples_holds_its_own_references(velm):
    n = 300
    t = kd.table_of(velm, Table("t", [Column("d", kd.DATE), Column("x", kd.DBL)],
                                [[kd.MISSING_DATE, NAN]] * n))
    missing = nat()
    refs = sys.getrefcount(missing)
    rows = t.toTuples(None, 1, 2, 3)  # nothing to call
    each = all(r[0] is missing and r[1] is None for r in rows)
    assert each and sys.getrefcount(missing) == refs + n
    del rows
    assert sys.getrefcount(missing) == refs


# the bytes of a cell, the handler, the result or the exception
DECODING = [
    ("valid", b"h\xc3\xa9", None, "h\u00e9"),
    ("strict", b"a\xff", None, UnicodeDecodeError),
    ("replace", b"a\xff", "replace", "a\ufffd"),
    ("surrogateescape", b"a\xff", "surrogateescape", "a\udcff"),
]


@pytest.mark.parametrize("cell,errors,expected", [c[1:] for c in DECODING], ids=[c[0] for c in DECODING])
def test_to_tuples_decoding(velm, cell, errors, expected):
    t = kd.table_of(velm, Table("t", [Column("s", kd.VARCHAR), Column("c", kd.CHAR, width=4)],
                                [[cell, cell.ljust(4)]]))
    if isinstance(expected, type):
        with pytest.raises(expected):
            t.toTuples(errors, None, None, None)
    else:
        assert t.toTuples(errors, None, None, None) == [(expected, expected)]


def test_to_tuples_failures_and_odd_columns(velm):
    t = kd.table_of(velm, Table("t", [Column("d", kd.DATE)], [[1], [2]]))

    class Boom(Exception):
        pass

    def boom(n):
        raise Boom(n)

    with pytest.raises(Boom):
        t.toTuples(None, None, boom, None)
    with pytest.raises(TypeError):
        t.toTuples(None, None, "not callable", None)
    # a type this conversion does not convert fills its places with None
    t = kd.table_of(velm, Table("t", [Column("q", 11, width=8, vec_length=2), Column("i", kd.INT)],
                                [[bytes(8), 4]]))
    assert t.toTuples(None, None, None, None) == [(None, None, 4)]


def test_a_data_frame_of_the_tuples(velm):
    import pandas

    epoch = dt.datetime(1970, 1, 1)
    t = kd.table_of(velm, Table("t", [Column("n", kd.INT), Column("x", kd.DBL), Column("s", kd.VARCHAR),
                                      Column("d", kd.DATE), Column("ts", kd.DATETIME)],
                                [[1, 1.5, "a", 0, 86400 * 10**6], [2, NAN, None, kd.MISSING_DATE,
                                                                   kd.MISSING_TIME]]))
    frame = pandas.DataFrame(
        t.toTuples(None, lambda us: epoch + dt.timedelta(microseconds=us),
                   lambda days: epoch + dt.timedelta(days=days), None),
        columns=[t.getColumnName(i) for i in range(t.getNColumns())])
    assert [str(x) for x in frame.dtypes] == ["int64", "float64", "object", "datetime64[ns]", "datetime64[ns]"]
    assert math.isnan(frame["x"][1]) and frame["d"][1] is pandas.NaT and frame["ts"][1] is pandas.NaT
    assert frame["ts"][0] == pandas.Timestamp("1970-01-02")


@pytest.mark.nokernel
def test_the_python_demo_shows_a_data_frame():
    demo = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "platform", "demo", "demo_pandas.py")
    r = subprocess.run([sys.executable, demo], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.splitlines()[-1].startswith("demo_pandas: all ")
    assert "day datetime64[ns], stamp datetime64[ns], at timedelta64[ns]" in r.stdout
