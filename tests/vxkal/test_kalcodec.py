#!/usr/bin/python3
"""The Python codec of the test server against the golden vectors that the
C codec is checked against too (golden.txt, codec_test.cpp builds the same
records), its decoders against bodies that break the format, the script
conversions of the server, and the server as a child process of a Python
test. Standard library only."""

import base64
import json
import os
import socket
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "kaltest"))
import kalcodec as kc  # noqa: E402
import kal_test_server as srv  # noqa: E402
import kalserver  # noqa: E402

V = kc.Value


def load_golden():
    out = {}
    with open(os.path.join(HERE, "golden.txt")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, hexdata = line.split()
                out[name] = bytes.fromhex(hexdata)
    return out


def table_all_kinds():
    C = kc.Column
    cols = [
        C("i", kc.COL_INT, format="F8.", attrs=[kc.Attr.ints("one", [7]), kc.Attr.ints("three", [1, 2, 3])]),
        C("iv", kc.COL_INT, vec_length=3, label="Vector"),
        C("l", kc.COL_INT64, attrs=[kc.Attr.int64s("big", [1 << 40]), kc.Attr.int64s("pair", [-1, 1])]),
        C("d", kc.COL_DBL, vec_length=2, attrs=[kc.Attr.doubles("ratio", [0.5])]),
        C("c", kc.COL_CHAR, width=8, attrs=[kc.Attr.text("note", "hello", kc.COL_CHAR)]),
        C("vc", kc.COL_VARCHAR, attrs=[kc.Attr.text("desc", "a varchar")]),
        C("ds", kc.COL_DECSEXT, width=6),
        C("b", kc.COL_BINARY, width=3),
        C("vb", kc.COL_VARBINARY),
        C("dt", kc.COL_DATE),
        C("tm", kc.COL_TIME),
        C("dtm", kc.COL_DATETIME),
        C("q", 11, width=4, attrs=[kc.Attr("odd", 13, b"\x01\x02")]),
    ]
    nan = kc.bits_double(0x7FF8000000000000)
    rows = [
        [1, [1, 2, 3], -1, [0.5, -0.0], "ab", "h\u00e9llo", "12.50", b"\x00\x01\x02", b"\xff\x00",
         -2147483648, 0, 86400000000, b"\xde\xad\xbe\xef"],
        [-7, [0, 0, 0], 1 << 62, [nan, float("inf")], "", None, "-1", b"", ("null", 5),
         0, -9223372036854775808, 1, None],
    ]
    return kc.Table("cars", cols, rows, label="Cars", title="All kinds",
                    attrs=[kc.Attr.text("origin", "test"), kc.Attr.ints("version", [2])])


def golden_records():
    """name -> (encoder, record), the same records as codec_test.cpp."""
    scalars = kc.Request("builtins.echo", [
        V(kc.VT_INT32, "i32", -5),
        V(kc.VT_INT64, "i64", (1 << 40) + 7),
        V(kc.VT_DOUBLE, "dbl", 1.5),
        V(kc.VT_DOUBLE, "nan", bits=0xFFFFFE0000000000),
        V(kc.VT_DOUBLE, "ninf", float("-inf")),
        V(kc.VT_STRING, "s", "h\u00e9llo"),
        V(kc.VT_STRING, "snull", None),
        V(kc.VT_BOOLEAN, "b", 256),
        V(kc.VT_DATE, "d", -2147483648),
        V(kc.VT_TIME, "t", 43200000000),
        V(kc.VT_DATETIME, "dt", -9223372036854775808),
        V(kc.VT_NIL, "n"),
        V(6, "u6"),
        V(-3, None),
        V(17, "u17"),
        V(kc.VT_BLOB, "bl", b"\x01\x00\x02"),
        V(kc.VT_BLOB, "bnull", None, size=5),
    ])
    nested = kc.Request("table.loadTable", [
        V(kc.VT_LIST, "vars", [V(kc.VT_STRING, "type", "num"), V(kc.VT_STRING, "name", "x")]),
        V(kc.VT_LIST, None, [V(kc.VT_INT64, None, 1), V(kc.VT_INT64, None, 2),
                             V(kc.VT_LIST, None, [V(kc.VT_INT64, None, 3)])]),
        V(kc.VT_ITEMS, "it", []),
        V(kc.VT_LIST, "empty", []),
    ], log_level=3, session="s-1", seq=42, ts=-1)
    table = table_all_kinds().encode()
    full = kc.Response(
        logs=[(0, "all"), (1, "trace"), (2, "debug"), (3, "info"), (4, "warn"), (5, "error"),
              (6, "fatal"), (7, "level 7"), (-1, "level -1"), (3, None)],
        results=[V(kc.VT_INT64, "rows", 3), V(kc.VT_TABLE, "t", table), V(kc.VT_STRING, "k", "v")],
        updateflags=0x1FF,
        disposition=kc.Disposition(2, 16, "Status text.", "Debug text.", 0x89FFF80B),
        performance=kc.Performance(
            elapsed_time=1.25, cpu_user_time=0.5, cpu_system_time=0.25, data_movement_time=0.125,
            **{name: i + 1 for i, name in enumerate(kc.PERF_INTS)}))
    return {
        "response_int32": (kc.encode_response, kc.Response(results=[V(kc.VT_INT32, "a", -5)])),
        "response_empty": (kc.encode_response, kc.Response()),
        "request_scalars": (kc.encode_request, scalars),
        "request_nested": (kc.encode_request, nested),
        "response_full": (kc.encode_response, full),
        "table_all_kinds": (lambda t: t.encode(), table_all_kinds()),
        "hello": (kc.encode_hello, kc.Hello("user", "{QOR002}2a2d", ["a1", "a2"], None,
                                             "en_US_with_a_long_tail", 4, ["127.0.0.2", "localhost"], 1)),
        "welcome": (lambda w: kc.encode_welcome(*w), (0, "sid-1", "user")),
        "control": (lambda c: kc.encode_control(*c), (kc.CONTROL_STOP_ACTION, (1, 2, 3, 4, 5, 6))),
    }


DECODERS = {"response": kc.decode_response, "request": kc.decode_request, "hello": kc.decode_hello,
            "welcome": kc.decode_welcome, "control": kc.decode_control}


def decoder_of(name):
    return DECODERS.get(name.split("_")[0])


class GoldenVectors(unittest.TestCase):
    def test_encoders_write_the_golden_bytes(self):
        golden = load_golden()
        records = golden_records()
        self.assertEqual(set(golden), set(records))
        for name, (encode, rec) in records.items():
            with self.subTest(name=name):
                self.assertEqual(encode(rec).hex(), golden[name].hex())

    def test_decoders_read_back_what_encodes_to_the_same_bytes(self):
        golden = load_golden()
        reencode = {"response": kc.encode_response, "request": kc.encode_request,
                    "hello": kc.encode_hello}
        for name, data in golden.items():
            kind = name.split("_")[0]
            if kind in reencode:
                with self.subTest(name=name):
                    self.assertEqual(reencode[kind](DECODERS[kind](data)), data)

    def test_first_vector_follows_the_documented_layout(self):
        # written out by hand from the format description
        expect = ("00000000" "0000000000000000" "0000000000000000" "0100000000000000"
                  "01000000" "01000000" "61" "fbffffffffffffff")
        self.assertEqual(load_golden()["response_int32"].hex(), expect)

    def test_decoded_fields(self):
        g = load_golden()
        q = kc.decode_request(g["request_scalars"])
        by_key = {p.key: p for p in q.params}
        self.assertEqual(by_key["nan"].bits, 0xFFFFFE0000000000)
        self.assertEqual(by_key["bnull"].value, None)
        self.assertEqual(by_key["bnull"].size, 5)
        self.assertEqual(by_key["s"].value, "h\u00e9llo")
        self.assertEqual([p.type for p in q.params if p.key in ("u6", None, "u17")], [6, -3, 17])
        p = kc.decode_response(g["response_full"])
        self.assertEqual(p.disposition.code, 0x89FFF80B)
        self.assertEqual(p.logs[-1], (3, None))
        self.assertEqual(p.performance.rows_written, 10)
        self.assertTrue(kc.table_header_ok(p.results[1].value))
        h = kc.decode_hello(g["hello"])
        self.assertEqual(h.locale, "en_US_with_a_lo")


def walk_table(blob):
    """Reads a table blob by the grammar of vxext/vxktb_blob.h alone, as
    vxktb will: (name, label, title, columns, table attrs, rows)."""
    r = kc.Reader(blob)
    if r.take(4) != b"KTB1" or r.u64() != len(blob):
        raise kc.CodecError("header")

    def attrs():
        return [(r.str(), r.i32(), r.take(r.u64())) for _ in range(r.u64())]

    name, label, title = r.str(), r.str(), r.str()
    ncols, nrows = r.u64(), r.u64()
    cols = []
    for _ in range(ncols):
        c = dict(name=r.str(), label=r.str(), format=r.str(), type=r.i32(), width=r.i64(),
                 vec=r.i64(), max=r.i64())
        c["attrs"] = attrs()
        cols.append(c)
    tattrs = attrs()
    rows = []
    for _ in range(nrows):
        row = []
        for c in cols:
            if c["type"] in (kc.COL_VARCHAR, kc.COL_VARBINARY):
                cell = []
                for _ in range(c["vec"]):
                    null, n = r.u8(), r.u64()
                    cell.append(("null", n) if null else r.take(n))
                row.append(cell)
            else:
                row.append(r.take(c["width"]))
        rows.append(row)
    r.end()
    return name, label, title, cols, tattrs, rows


class TableBlob(unittest.TestCase):
    def test_the_golden_table_reads_by_the_documented_grammar(self):
        name, label, title, cols, tattrs, rows = walk_table(load_golden()["table_all_kinds"])
        self.assertEqual((name, label, title), ("cars", "Cars", "All kinds"))
        self.assertEqual(len(cols), 13)
        self.assertEqual(len(rows), 2)
        by = {c["name"]: c for c in cols}
        self.assertEqual((by["iv"]["width"], by["iv"]["vec"]), (12, 3))
        self.assertEqual(by["d"]["width"], 16)
        self.assertEqual(by["vc"]["max"], 6)
        self.assertEqual(by["vb"]["max"], 2)
        self.assertEqual([a[0] for a in by["i"]["attrs"]], ["one", "three"])
        self.assertEqual(len(by["i"]["attrs"][1][2]), 12)
        self.assertEqual([a[0] for a in tattrs], ["origin", "version"])
        self.assertEqual(rows[0][4], b"ab      ")
        self.assertEqual(rows[0][5], ["h\u00e9llo".encode()])
        self.assertEqual(rows[1][5], [("null", 0)])
        self.assertEqual(rows[1][8], [("null", 5)])
        self.assertEqual(rows[1][7], bytes(3))
        self.assertEqual(struct.unpack("<2d", rows[0][3])[0], 0.5)


class Refusals(unittest.TestCase):
    def test_every_cut_of_a_body_is_refused(self):
        g = load_golden()
        for name in ("request_scalars", "request_nested", "response_full", "hello", "welcome", "control"):
            data, decode = g[name], decoder_of(name)
            for n in range(len(data)):
                with self.assertRaises(kc.CodecError, msg="%s cut to %d" % (name, n)):
                    decode(data[:n])
            with self.assertRaises(kc.CodecError):
                decode(data + b"\0")

    def test_broken_bodies(self):
        def response_with(value_bytes):
            return struct.pack("<IqQQ", 0, 0, 0, 1) + value_bytes
        cases = {
            "unknown parts": struct.pack("<IqQQ", 4, 0, 0, 0),
            "count past the body": struct.pack("<IqQQ", 0, 0, 1 << 60, 0),
            "blob null flag 2": response_with(struct.pack("<II", kc.VT_BLOB, kc.NULL_STR) + b"\x02" + bytes(8)),
            "table of another length": response_with(
                struct.pack("<II", kc.VT_TABLE, kc.NULL_STR) + b"\0" + struct.pack("<Q", 12)
                + b"KTB1" + struct.pack("<Q", 13)),
            "table without its magic": response_with(
                struct.pack("<II", kc.VT_TABLE, kc.NULL_STR) + b"\0" + struct.pack("<Q", 12)
                + b"KTB2" + struct.pack("<Q", 12)),
        }
        for name, body in cases.items():
            with self.subTest(name=name), self.assertRaises(kc.CodecError):
                kc.decode_response(body)

    def test_nesting_depth(self):
        def nested(depth):
            v = V(kc.VT_INT32, None, 1)
            for _ in range(depth - 1):
                v = V(kc.VT_LIST, None, [v])
            return kc.Response(results=[v])
        body = kc.encode_response(nested(kc.MAX_DEPTH))
        self.assertEqual(kc.encode_response(kc.decode_response(body)), body)
        with self.assertRaises(kc.CodecError):
            kc.encode_response(nested(kc.MAX_DEPTH + 1))
        # a deeper body made by hand is refused by the decoder as well
        deep = b"".join(struct.pack("<IIQ", kc.VT_LIST, kc.NULL_STR, 1) for _ in range(kc.MAX_DEPTH)) \
            + struct.pack("<II", kc.VT_NIL, kc.NULL_STR)
        with self.assertRaises(kc.CodecError):
            kc.decode_response(struct.pack("<IqQQ", 0, 0, 0, 1) + deep)


class ServerConversions(unittest.TestCase):
    def test_ring_password(self):
        # what the stand-in identity ring makes of "pw" (idring_test.cpp)
        self.assertEqual(srv.decode_ring_password("{QOR002}2a2d"), "pw")
        self.assertIsNone(srv.decode_ring_password("{QOR002}"))
        self.assertIsNone(srv.decode_ring_password("{QOR002}zz"))
        self.assertIsNone(srv.decode_ring_password("plain"))

    def test_script_table_matches_the_codec_table(self):
        desc = {
            "name": "cars", "label": "Cars", "title": "All kinds",
            "columns": [
                {"name": "i", "type": "int", "format": "F8.",
                 "attrs": [{"key": "one", "type": "int", "value": [7]},
                           {"key": "three", "type": "int", "value": [1, 2, 3]}]},
                {"name": "iv", "type": "int", "vecLength": 3, "label": "Vector"},
                {"name": "l", "type": "int64", "attrs": [{"key": "big", "type": "int64", "value": [1 << 40]},
                                                         {"key": "pair", "type": "int64", "value": [-1, 1]}]},
                {"name": "d", "type": "double", "vecLength": 2,
                 "attrs": [{"key": "ratio", "type": "double", "value": [0.5]}]},
                {"name": "c", "type": "char", "width": 8, "attrs": [{"key": "note", "type": "char", "value": "hello"}]},
                {"name": "vc", "type": "varchar", "attrs": [{"key": "desc", "type": "varchar", "value": "a varchar"}]},
                {"name": "ds", "type": "decsext", "width": 6},
                {"name": "b", "type": "binary", "width": 3},
                {"name": "vb", "type": "varbinary"},
                {"name": "dt", "type": "date"},
                {"name": "tm", "type": "time"},
                {"name": "dtm", "type": "datetime"},
                {"name": "q", "type": 11, "width": 4,
                 "attrs": [{"key": "odd", "type": 13, "value": {"b64": base64.b64encode(b"\x01\x02").decode()}}]},
            ],
            "rows": [
                [1, [1, 2, 3], -1, [0.5, -0.0], "ab", "h\u00e9llo", "12.50", "AAEC", "/wA=",
                 -2147483648, 0, 86400000000, "3q2+7w=="],
                [-7, [0, 0, 0], 1 << 62, ["bits:0x7ff8000000000000", "inf"], "", None, "-1", "",
                 {"null": 5}, 0, -9223372036854775808, 1, None],
            ],
            "attrs": [{"key": "origin", "value": "test"}, {"key": "version", "type": "int", "value": 2}],
        }
        table = srv.table_from_json(json.loads(json.dumps(desc)))
        self.assertEqual(table.encode(), load_golden()["table_all_kinds"])

    def test_script_values(self):
        v = srv.value_from_json({"type": "double", "key": "x", "value": "bits:0xfffffe0000000000"})
        self.assertEqual(v.double_bits(), 0xFFFFFE0000000000)
        self.assertEqual(srv.value_from_json({"type": "raw:17"}).type, 17)
        b = srv.value_from_json({"type": "blob", "value": None, "size": 4})
        self.assertEqual((b.value, b.blob_size()), (None, 4))
        resp = srv.response_from_json({"results": "$recorded", "disposition": {"severity": 1}},
                                      [V(kc.VT_INT32, "r", 1)])
        self.assertEqual([r.key for r in resp.results], ["r"])
        self.assertEqual(resp.disposition.severity, 1)


class ServerProcess(unittest.TestCase):
    def login(self, port, password):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(kc.frame(kc.MSG_IDENT, kc.TAG_IDENT, kc.encode_hello(kc.Hello("u", password))))
        _, _, _, body = kc.read_frame(sock)
        return sock, kc.decode_welcome(body)

    def test_a_python_test_starts_talks_to_and_stops_the_server(self):
        with kalserver.ServerProcess("--password", "pw") as server:
            proc = server.proc
            sock, (status, session, user) = self.login(server.port, "{QOR002}2a2d")
            self.assertEqual((status, user), (0, "u"))
            sock.sendall(kc.frame(kc.MSG_REQUEST, kc.TAG_CLIENT, kc.encode_request(
                kc.Request("builtins.echo", [V(kc.VT_INT32, "x", 7)]))))
            _, _, _, body = kc.read_frame(sock)
            reply = kc.decode_response(body)
            self.assertEqual([(v.key, v.value) for v in reply.results], [("x", 7)])
            sock.close()
            sock, (status, _, _) = self.login(server.port, "wrong")
            self.assertEqual(status, kc.STS_LOGIN_REFUSED)
            self.assertIsNone(kc.read_frame(sock), "a refused login is closed")
            sock.close()
        self.assertIsNotNone(proc.returncode, "reaped")


if __name__ == "__main__":
    unittest.main()
