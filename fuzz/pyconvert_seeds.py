"""The seeds of pyconvert_fuzz_tables (fuzz/fuzz_pyconvert_tables.cpp), for
fuzz/frame_seeds.py to write: byte 0 the error handler (0 strict, 1
replace, 2 surrogateescape; plus 0x80 for a value), then a table blob or a
value written by the test server's codec (platform/kaltest/kalcodec.py,
which frame_seeds.py puts on the path).
"""

import struct

import kalcodec as kc

C = kc.Column
NAN = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000001))[0]
INT32_MIN, INT64_MIN = -(1 << 31), -(1 << 63)

EVERY_KIND = kc.Table("every kind", [
    C("i", kc.COL_INT, vec_length=2), C("j", kc.COL_INT64), C("d", kc.COL_DBL, vec_length=2),
    C("c", kc.COL_CHAR, width=8), C("s", kc.COL_DECSEXT, width=6), C("v", kc.COL_VARCHAR),
    C("b", kc.COL_BINARY, width=3), C("vb", kc.COL_VARBINARY, vec_length=2), C("dt", kc.COL_DATE),
    C("t", kc.COL_TIME), C("ts", kc.COL_DATETIME), C("none", kc.COL_INT, vec_length=0, width=0),
    C("odd", 42, width=4, vec_length=3),
], rows=[
    [[1, -2], 1 << 40, [1.5, NAN], "caf\u00e9  ", "12.50 ", "text  ", b"\x00\x01\x02", [b"\xff", None],
     20000, 3600_000_000, 1_700_000_000_000_000, [], b"\x01\x02\x03\x04"],
    [[INT32_MIN, 0], -1, [-0.0, 1e300], "abc\u00e9", "", None, b"abc", [("null", 4), b""],
     INT32_MIN, INT64_MIN, INT64_MIN, [], bytes(4)],
])
# a CHAR field whose width cuts its last character, bytes that are no
# UTF-8, and a VARCHAR with a zero byte
ODD_TEXT = kc.Table("odd text", [C("c", kc.COL_CHAR, width=5), C("v", kc.COL_VARCHAR)], rows=[
    [b"ab\xc3\xa9\xc3", b"x\x00y  "],
    [b"abc\xff ", b"\xed\xa0\x80 "],
    [b"a\x00bcd", "  "],
])

# a last column of 2^63-13 elements in cells of 4 bytes is refused for
# itself (RuntimeError), after the one item before it as after the 14 of
# every kind, with which its count would not fit a tuple's width
HUGE = (1 << 63) - 13
MALFORMED_AFTER_FEW = kc.Table("malformed after few", [C("i", kc.COL_INT), C("odd", 42, width=4, vec_length=HUGE)],
                               rows=[[7, b"abcd"]])
MALFORMED_AFTER_MANY = kc.Table("malformed after many",
                                EVERY_KIND.columns[:-1] + [C("odd", 42, width=4, vec_length=HUGE)],
                                rows=EVERY_KIND.rows)

V = kc.Value
VALUE = 0x80


def value(v):
    w = kc.Writer()
    kc.put_value(w, v)
    return w.bytes()


EVERY_VALUE = V(kc.VT_LIST, None, [
    V(kc.VT_NIL, None), V(kc.VT_INT32, None, -5), V(kc.VT_INT64, None, 1 << 40),
    V(kc.VT_DOUBLE, None, bits=0x7FF8000000000001), V(kc.VT_STRING, None, "caf\u00e9"),
    V(kc.VT_BOOLEAN, None, 0x100), V(kc.VT_DATE, None, -1), V(kc.VT_TIME, None, 86399),
    V(kc.VT_DATETIME, None, 1 << 50), V(kc.VT_BLOB, None, b"\x00\xff"), V(kc.VT_BLOB, None, None, size=9),
    V(kc.VT_TABLE, None, EVERY_KIND.encode()),
    V(kc.VT_ITEMS, None, [V(kc.VT_STRING, "k", "v"), V(kc.VT_INT32, "k", 2), V(kc.VT_LIST, "", [])]),
])
ODD_VALUES = V(kc.VT_LIST, "outer", [
    V(kc.VT_STRING, "a", "x"), V(kc.VT_STRING, None, b"\xed\xa0\x80".decode("utf-8", "surrogateescape")),
    V(99, "unknown"),
])

SEEDS = {
    "value-every-type.bin": (VALUE | 2, EVERY_VALUE),
    "value-odd-strict.bin": (VALUE | 0, ODD_VALUES),
    "value-odd-replace.bin": (VALUE | 1, ODD_VALUES),
    "every-kind-replace.bin": (1, EVERY_KIND),
    "every-kind-strict.bin": (0, EVERY_KIND),
    "odd-text-surrogateescape.bin": (2, ODD_TEXT),
    "odd-text-strict.bin": (0, ODD_TEXT),
    "no-rows.bin": (2, kc.Table("empty", [C("i", kc.COL_INT)], rows=[])),
    "malformed-last-column-after-few.bin": (0, MALFORMED_AFTER_FEW),
    "malformed-last-column-after-many.bin": (1, MALFORMED_AFTER_MANY),
}


def files():
    return [(name, bytes([handler]) + (value(data) if handler & VALUE else data.encode()))
            for name, (handler, data) in SEEDS.items()]
