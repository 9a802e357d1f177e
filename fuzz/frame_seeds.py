#!/usr/bin/python3
"""Writes the fuzz targets' seeds, framed the way each target reads its bytes.

Every fuzz target T has a folder fuzz/seeds/T/ of inputs in the exact byte
form T reads: its leading bytes (a chunk size, a count of cuts, a mode, the
arguments of a format, ...) and then its document or stream, as the head
comment of fuzz/fuzz_*.c[pp] describes. tools/fuzz.sh hands each target its
own folder, and first runs the target over those files alone with
VX_FUZZ_REQUIRE_REACH=1: a target none of whose seeds reaches the point
where its main property is checked (FUZZ_REACHED, fuzz/fuzz_reach.h) fails.

Seeds better kept as plain files (an XML or JSON document, a text) live in
fuzz/plain/; the table below frames them for each target that reads them,
and builds the seeds that are messages of a wire (the socket appender's,
the client protocol's) from that wire's rules. The longer lists of
kiv_fuzz_exchange and pyconvert_fuzz_tables live in their own modules
beside this one (kiv_exchange_seeds.py, pyconvert_seeds.py). The framed
files are committed; after changing a plain file, the table or one of those
modules, run

    /usr/bin/python3 fuzz/frame_seeds.py           # writes fuzz/seeds/*/
    /usr/bin/python3 fuzz/frame_seeds.py --check   # fails when one is stale

(tools/fuzz.sh runs the check). Files in a seed folder that the table does
not name (inputs a fuzzer found, kept as they are, or seeds written
directly in their framed form) are left alone. A new target adds its own
folder, with files or with entries here.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "platform", "kaltest")]
import kalcodec as kc  # noqa: E402  (the client protocol's codec, in Python)
import kiv_exchange_seeds  # noqa: E402
import pyconvert_seeds  # noqa: E402


def plain(name):
    with open(os.path.join(HERE, "plain", name), "rb") as f:
        return f.read()


def i64(v):
    return struct.pack("<q", v)


# ------------------------------------------------ the socket appender's wire


def msg(id, body=b"", swap=False):
    """A message: eye "AS" (this machine's order), id, length, body; with
    swap, the other byte order's eye and big-endian numbers."""
    if swap:
        return b"SA" + struct.pack(">Hi", id, len(body)) + body
    return b"AS" + struct.pack("<Hi", id, len(body)) + body


def capability(number, extra=b""):
    return msg(3, struct.pack("<H", number) + extra)


def constant(name, pattern, default=b""):
    return msg(5, name + b"\0" + pattern + b"\0" + default)


def level(lvl, logger):
    return msg(7, bytes([lvl]) + logger)


def activation_seeds():
    """Streams that take a producer's activation to its end (id 8), so that
    the settings, pending names and the event are compared."""
    caps = capability(4, struct.pack("<i", 4096)) + capability(5) + capability(6, b"\x02")
    full = (caps + msg(4) + constant(b"P", b"%S{pid}") + constant(b"E", b"", b"dflt") + constant(b"RT", b"x")
            + msg(6, b"pre ") + level(3, b"fz.lv") + msg(8))
    return [
        ("complete-templated.bin", b"\x02" + full),
        ("complete-clone.bin", b"\x03" + caps + msg(4) + constant(b"C", b"%c %%") + level(2, b"") + msg(8)),
        ("complete-plain.bin", b"\x00" + msg(4) + constant(b"N", b"") + msg(11, b"skipped") + msg(8)),
        # flag bit 2: the harness appends the end
        ("complete-end-added.bin", b"\x06" + caps + msg(4) + constant(b"P", b"%S{pid}") + msg(6, b"x y")),
    ]


def framing_seeds():
    stream = msg(1, b"hello") + msg(10) + msg(12, b"unknown id") + msg(2, b"x" * 300)
    swapped = msg(3, b"\x01\x02", swap=True) + msg(9, b"event", swap=True)
    return [
        ("blocking.bin", b"\x00\x00\x00\x05" + stream),
        ("incremental-cut.bin", b"\x01\x01\x00\x11" + msg(4, b"y" * 600) + msg(5, b"after")),
        ("swapped.bin", b"\x00\x00\x02\x2a" + swapped),
    ]


# ---------------------------------------------------- the client protocol


def kal_seeds():
    V = kc.Value
    params = [V(kc.VT_INT32, "n", 7), V(kc.VT_STRING, "s", "text"), V(kc.VT_DOUBLE, "d", 2.5),
              V(kc.VT_LIST, "l", [V(kc.VT_BOOLEAN, None, 1), V(kc.VT_BLOB, "b", b"\x00\x01")])]
    request = kc.Request("table.fetch", params, log_level=2, session="sess", seq=3, ts=1700000000)
    response = kc.Response(logs=[(1, "note")], results=[V(kc.VT_INT64, "rows", 12)], updateflags=1,
                           disposition=kc.Disposition(0, 0, "OK", None, 0))
    # every field and every kind of value with a value of its own, none
    # zero, so a field the reader skips without storing changes the
    # re-encoding
    table = kc.Table("t", [kc.Column("n", kc.COL_INT)], [[5], [-6]]).encode()
    every = [V(kc.VT_NIL, "nil"), V(kc.VT_INT32, "i32", -7), V(kc.VT_INT64, "i64", (1 << 40) + 3),
             V(kc.VT_DOUBLE, "dbl", -0.125), V(kc.VT_STRING, "str", "na\u00efve"), V(kc.VT_STRING, "nstr", None),
             V(kc.VT_BOOLEAN, "bool", 1), V(kc.VT_DATE, "date", 20240229), V(kc.VT_TIME, "time", 123456789),
             V(kc.VT_DATETIME, "dtm", 1700000000123), V(kc.VT_BLOB, "blob", b"\x00\xff\x10"),
             V(kc.VT_BLOB, "nblob", None, size=9), V(kc.VT_BLOB, "", b""), V(kc.VT_TABLE, "table", table),
             V(kc.VT_TABLE, "ntable", None, size=12), V(42, "unknown"),
             V(kc.VT_LIST, "list", [V(kc.VT_INT32, None, 11),
                                    V(kc.VT_ITEMS, "items", [V(kc.VT_STRING, "deep", "x"), V(kc.VT_INT64, "n", -2)])])]
    full_request = kc.Request("table.load", every, log_level=4, session="sess-2", seq=-5, ts=1700000000456)
    full_response = kc.Response(
        logs=[(3, "warning text"), (-1, ""), (2, None)], results=every, updateflags=0x0102030405060708,
        disposition=kc.Disposition(2, 7, "formatted status", "debug info", 0x803FC003),
        performance=kc.Performance(elapsed_time=1.5, cpu_user_time=0.25, cpu_system_time=0.125,
                                   data_movement_time=0.0625, system_total_memory=1 << 34, system_nodes=3,
                                   system_cores=48, memory=1 << 20, memory_os=1 << 21, memory_system=1 << 22,
                                   memory_quota=1 << 23, data_movement_bytes=4096, rows_read=1000, rows_written=-1))
    # texts that hold a zero byte come back up to it
    zero_texts = kc.Request("act\0ion", [V(kc.VT_STRING, "k\0ey", "v\0alue")], log_level=1, session="s\0", seq=1, ts=2)
    return [
        ("response.bin", b"\x00" + kc.encode_response(response)),
        ("response-every-field.bin", b"\x00" + kc.encode_response(full_response)),
        ("response-empty.bin", b"\x00" + kc.encode_response(kc.Response())),
        ("request.bin", b"\x01" + kc.encode_request(request)),
        ("request-every-field.bin", b"\x01" + kc.encode_request(full_request)),
        ("request-zero-texts.bin", b"\x01" + kc.encode_request(zero_texts)),
        ("welcome.bin", b"\x02" + kc.encode_welcome(0, "5f0c-session", "alice")),
        ("welcome-null-user.bin", b"\x02" + kc.encode_welcome(7, "s", None)),
        ("header.bin", b"\x03" + kc.HEADER.pack(kc.MAGIC, kc.MSG_REQUEST, kc.TAG_CLIENT, 0, 16)),
    ]


# ------------------------------------------------------ formatting engines


def cpr_format(v, flags, s1, s2, cap, fmt):
    """cpr_fuzz_format: the integer argument, or a float given by its IEEE
    bits (the floating argument), flags (bits 0-2: 0 NaN, 1 +inf, 2 -inf;
    bit 3 null text; bit 4 null kernel text), the two "*" values / 2, the
    buffer's size, the format."""
    arg = struct.pack("<d", v) if isinstance(v, float) else i64(v)
    return arg + bytes([flags, s1 & 0xFF, s2 & 0xFF, cap]) + fmt


def cpr_format_seeds():
    rows = [
        ("int", -42 * 1024 - 512, 3, 5, 3, 64, b"a%+08.3dz"),
        ("hex", 0x1F, 3, 5, 3, 64, b"<%#10x|"),
        ("octal", 8, 3, 5, 3, 64, b"%#.2o"),
        ("fixed", 12345.25, 3, 5, 3, 64, b"%-12.3f|"),
        ("exp", -7.0, 3, 5, 3, 64, b"%+.4E"),
        ("general", 2.0**30, 3, 5, 3, 64, b"%#g"),
        ("hexfloat", 3.0, 3, 5, 3, 64, b"%a"),
        ("hexfloat-subnormal", 5e-324, 3, 5, 3, 64, b"%.3A"),
        ("fixed-largest", 1.7976931348623157e308, 3, 5, 3, 255, b"%.2f"),
        # the general form at its edges: exact digits of the smallest and
        # largest values, the exponent threshold on either side, ties
        ("general-subnormal", 5e-324, 3, 5, 3, 64, b"%g"),
        ("general-smallest-normal", 2.2250738585072009e-308, 3, 5, 3, 64, b"%#.17G"),
        ("general-largest", 1.7976931348623157e308, 3, 5, 3, 64, b"%+.12g"),
        ("general-long-fraction", 0.1, 3, 5, 3, 64, b"%#.40g"),
        ("general-third", 1 / 3, 3, 5, 3, 64, b"%-#14.9g|"),
        ("general-rounds-to-exp", 999999.5, 3, 5, 3, 64, b"%g"),
        ("general-alt-rounds-to-exp", 999999.9, 3, 5, 3, 64, b"%#g"),
        ("general-below-exp", 999999.4, 3, 5, 3, 64, b"%#g"),
        ("general-fixed-lowest", 0.0001, 3, 5, 3, 64, b"%g"),
        ("general-exp-highest", 0.0000999999, 3, 5, 3, 64, b"%G"),
        ("general-rounds-to-fixed", 0.00009999996, 3, 5, 3, 64, b"%#g"),
        ("general-tie-even", 0.125, 3, 5, 3, 64, b"%.2g"),
        ("general-tie-odd", 0.375, 3, 5, 3, 64, b"%#.2g"),
        ("general-precision-zero", 150.0, 3, 5, 3, 64, b"%#.0g"),
        ("general-zero-pad", -1234.5678, 3, 5, 3, 64, b"%+012.3g"),
        ("general-negative-zero", -0.0, 3, 5, 3, 64, b"%#g"),
        ("general-long-double", 6.02214076e23, 3, 5, 3, 64, b"% -14LG|"),
        ("zero-negative-star-float", 3.25, 3, -6, 3, 64, b"%0*g|"),
        ("nan", 0, 0, 5, 3, 64, b"%+08.2f"),
        ("inf", 0, 2, 5, 3, 64, b"%12e"),
        ("text", 0, 3, 5, 3, 64, b"%-*.*s|abcdefgh"),
        ("kernel-text", 0, 3, 5, 3, 64, b"[%8.3ls]\xc3\xa9t\xc3\xa9"),
        ("char", 65, 3, 5, 3, 64, b"%-3c|%%"),
        ("kernel-char", 0xE9, 3, 5, 3, 64, b"%lc"),
        ("pointer", 0xAB, 3, 5, 3, 64, b"%#P"),
        ("short-buffer", -1, 3, 5, 3, 4, b"%zu and more"),
        ("negative-star", 42, 3, -7, 3, 64, b"%*d|"),
        # "0" with a negative "*" width: left-justified, blank-padded
        ("zero-negative-star", -42, 3, -5, 3, 64, b"%0*d|"),
        ("zero-star", -42, 3, 5, 3, 64, b"%0*d|"),
        ("zero-negative-star-text", 0, 3, -5, 3, 64, b"%0*s|abcdefgh"),
    ]
    return [(name + ".bin", cpr_format(*r)) for name, *r in rows]


def imc_format(fmt, *args):
    """imc_fuzz_format: the format, a zero byte, 8 bytes per argument."""
    return fmt + b"\0" + b"".join(args)


def imc_text(s):
    return bytes([len(s)]) + s + b"\0" * (7 - len(s))


def imc_format_seeds():
    return [
        ("ints.bin", imc_format(b"int x%d = %+05d; /* %-6i|% d */", i64(-42), i64(7), i64(-2147483648), i64(5))),
        ("alternate.bin", imc_format(b"%#x %#o %X %#08x %.3o", i64(0), i64(0), i64(0xAB), i64(0x1F), i64(8))),
        ("texts.bin", imc_format(b"%s|%.2s|%5s|%-5s|%05s", imc_text(b"abc"), imc_text(b"hello"), imc_text(b"ab"),
                                 imc_text(b"ab"), imc_text(b"ab"))),
        ("null-text.bin", imc_format(b"[%.2s]", bytes([31]) + b"\0" * 7)),
        ("pointers.bin", imc_format(b"%p %.2p %P", i64(0x1F), i64(0x1F), i64(0xAB))),
        ("counts.bin", imc_format(b"abc%n%hn", i64(0), i64(0))),
        ("stars.bin", imc_format(b"%*d|%-*.*u|%.*s", i64(7), i64(-3), i64(-9), i64(4), i64(12345), i64(2),
                                 imc_text(b"xyz"))),
        ("unknown.bin", imc_format(b"%lld %hd %hu %5.-2d %.+3d %% %q %", i64(65537), i64(65537), i64(7), i64(9))),
        # "0" with a negative "*" width: left-justified, blank-padded
        ("zero-negative-star.bin", imc_format(b"[%0*d|%0*x|%0*s|%0*c|%0*d]", i64(-7), i64(-42), i64(-6), i64(0x1F),
                                              i64(-5), imc_text(b"ab"), i64(-3), i64(0x41), i64(6), i64(-42))),
        ("short-text-char.bin", imc_format(b"%hs|%5hc|%-4hs", imc_text(b"abc"), i64(0x41), imc_text(b"xy"))),
    ]


# ------------------------------------------------------------ UTF-8 comparison


def normcompare(nls, a, b, c):
    """text_fuzz_normcompare: NLS on/off, the lengths of the first two
    texts, the three texts."""
    return bytes([nls, len(a), len(b)]) + a + b + c


def normcompare_seeds():
    """Forms that decode to a character but are none (overlong, encoded
    surrogates), beside the character itself, its other case and U+FFFD."""
    rows = [
        ("overlong-two", b"x\xc1\x81y", b"xay", b"xAy"),
        ("overlong-three", b"\xe0\x83\xa9t\xc3\xa9", b"\xc3\xa9t\xc3\x89", b"\xc3\x89T\xe0\x83\xa9"),
        ("overlong-four", b"\xf0\x80\x81\x81", b"\xe0\x81\x81", b"a"),
        ("overlong-nul", b"\xc0\x80 ", b"", b" \xc0\x80"),
        ("surrogate", b"\xed\xa0\x80z", b"\xef\xbf\xbdz", b"\xed\xbf\xbfZ"),
        ("surrogate-pair", b"\xed\xa0\xbd\xed\xb8\x80", b"\xf0\x9f\x98\x80", b"\xed\xa0\xbd"),
    ]
    return [(f"{name}-nls{nls}.bin", normcompare(nls, *r)) for name, *r in rows for nls in (0, 1)]


# ------------------------------------------------------------- JSON edges


def nested(depth, inner=b"1"):
    """depth levels of objects {"a": ...}, the innermost holding inner."""
    return b'{"a":' * (depth - 1) + inner + b"}" * (depth - 1)


def json_edge_seeds():
    """json_fuzz_answers reads the text alone. The nesting limit (512; a
    scalar counts 1), the writer's (256), values one after the other
    (one level more as an array), the planes 16 and beyond, and the
    integers around 2^63, which findInt takes or refuses."""
    high = ('{"\U00100000":"\\udbc0\\udc00","\\udbff\\udfff":"\U0010FFFF",'
            '"both":["\U0010FFFD\\udbff\\udffd","\\udbc0\\udc01\U00100001"]}').encode()
    return [
        ("nesting-512-arrays.json", b"[" * 512 + b"]" * 512),
        ("nesting-513-arrays.json", b"[" * 513 + b"]" * 513),
        ("nesting-512-objects.json", nested(512)),
        ("nesting-513-objects.json", nested(513)),
        ("nesting-256-written.json", nested(256)),
        ("nesting-257-unwritten.json", nested(257)),
        ("nesting-511-then-value.json", b"[" * 511 + b"]" * 511 + b" 1"),
        ("nesting-512-then-value.json", b"[" * 512 + b"]" * 512 + b" 1"),
        ("plane-16.json", high),
        ("beyond-plane-16.json", b'{"a":"\xf4\x90\x80\x80"}'),
        ("integers-64.json", b'{"i63":9223372036854775807,"u63":9223372036854775808,"u64":18446744073709551615,'
                             b'"u65":18446744073709551616,"n63":-9223372036854775808,"n64":-9223372036854775809,'
                             b'"o":{"u":12345678901234567890,"n":-1,"d":1e2}}'),
        ("comments.json", b'/* lead */ {"a": // line\r "b" /* in */, "n": [1, /**/ 2],\n'
                          b'"u":18446744073709551615} // tail'),
        ("concatenated.json", b'1 2{"x":[3]}"s"/*c*/[4] true null\n// end'),
        ("bom-comment.json", b"\xef\xbb\xbf// lead\n[1]"),
        # a comment's end next to its start: /**/, /*/ */, a star run
        ("comment-ends.json", b'/**//*/ */{"a":/*** / **/[1/**/]}//\n'),
    ]


def kube_counter_seeds(answer):
    """kube_fuzz_answers: the answer with other counters. A counter is read
    as a signed 64-bit integer: 2^63 and above, and what is no integer,
    read 0; a negative one is kept, as its unsigned 64 bits."""
    def job(counters, name=b'"job-1"'):
        return (b'{"metadata":{"name":' + name + b'},"status":{"startTime":"2024-05-01T10:00:00Z",' + counters
                + b"}}")
    return [
        ("counters-2p63.json", b"\x00" + job(b'"active":9223372036854775807,"succeeded":9223372036854775808,'
                                             b'"failed":18446744073709551615')),
        ("counters-beyond.json", b"\x00" + job(b'"active":18446744073709551616,"succeeded":1e2,"failed":1.0')),
        ("counters-negative.json", b"\x02\x40\xc0" + job(b'"active":-1,"succeeded":-9223372036854775808,'
                                                           b'"failed":-9223372036854775809')),
        ("counters-other-kinds.json", b"\x00" + job(b'"active":"1","succeeded":true,"failed":null')),
        ("plane-16.json", b"\x01\x80" + job(b'"completionTime":"\\udbff\\udfff\xf4\x80\x80\x80"',
                                             name='"\\udbc0\\udc00\U0010FFFF"'.encode())),
    ]


# ------------------------------------------------------------------ the table


def seeds():
    mixed = plain("mixed.txt")
    options_xml = plain("sa-options.xml")
    job = plain("json-job.json")
    answer = plain("k8s-job-answer.json")
    return {
        "appender_fuzz_framing": framing_seeds(),
        # entry, case flips of its name, the value
        "appender_fuzz_options": [
            ("int.bin", b"\x00\x05" + b"42"),
            ("short.bin", b"\x02\x00" + b"-7"),
            ("bool.bin", b"\x07\xff" + b"yes"),
            ("level.bin", b"\x0a\x02" + b"debug"),
            ("string-quoted.bin", b"\x06\x00" + b"'quoted'"),
            ("dict.bin", b"\x08\x00" + b"tls"),
        ],
        # mode (0 index header, 1 key bytes, 2 any answer), then the text
        "consul_fuzz_answers": [
            ("index-header.txt", b"0" + b"X-Consul-Index: 42"),
            ("key-bytes.txt", b"1" + "grüß dich".encode()),
            ("key-answer.json", b"2" + plain("consul-key-answer.json")),
            ("key-answer-blanks.json", b"2" + b'[{"Key":"k","Value":" aGk= "},{"Key":"m"}]'),
            ("key-null.json", b"2" + b'[{"Key":"k","Value":null},null]'),
        ],
        "cpr_fuzz_format": cpr_format_seeds(),
        # delimiter count (% 6), the delimiters, the text
        "cpr_fuzz_strtok": [("tokens.bin", b"\x02,;" + b"a,b;;c,,d;")],
        # ignore-set size (% 8), the set, the text
        "cpr_fuzz_url": [("url.bin", b"\x03/?=" + b"a b/c?d=%41%2f%zz")],
        "imc_fuzz_format": imc_format_seeds(),
        "imc_fuzz_lines": [("lines.txt", b"first\nsecond\r\n\nlast")],
        "imc_fuzz_options": [("options.txt", b"DUMP o3 verbose dll")],
        # 1 definition; 3 members (declarator, size, offset mode); shuffles; size
        "imc_fuzz_structures": [("structure.bin", bytes([0, 3, 1, 3, 0, 2, 7, 4, 0, 0, 0, 3, 1]))],
        "json_fuzz_answers": [
            ("job.json", job),
            ("job-answer.json", answer),
            ("numbers.json", plain("numbers.json")),
            ("texts.json", plain("texts.json")),
        ] + json_edge_seeds(),
        "kal_fuzz_codec": kal_seeds(),
        "kiv_fuzz_exchange": kiv_exchange_seeds.files(),
        "kiv_fuzz_base64": [
            ("three.txt", b"Zm9vYmFy"),
            ("two.txt", b"Zm9vYmE="),
            ("one.txt", b"Zm9vYg=="),
            ("third-pad.txt", b"QQ=A"),
        ],
        # cuts (% 8), their places, the text
        "kube_fuzz_answers": [
            ("answer.json", b"\x00" + answer),
            ("answer-cut.json", b"\x03\x20\x80\xe0" + answer),
        ] + kube_counter_seeds(answer),
        "kube_fuzz_create": [("job.json", job), ("answer.json", answer)],
        "kube_fuzz_replace": [("definition.yaml", plain("k8s-definition.yaml"))],
        "pyconvert_fuzz_tables": pyconvert_seeds.files(),
        # NLS on/off, buffer size, the text
        "text_fuzz_case": [("mixed.bin", b"\x01\x20" + mixed), ("mixed-short.bin", b"\x00\x08" + mixed)],
        # buffer size (bit 4: SSE2 only), the text
        "text_fuzz_convert": [("mixed.bin", b"\x30" + mixed), ("mixed-small.bin", b"\x07" + mixed)],
        "text_fuzz_decoders": [("mixed.txt", mixed), ("malformed.bin", plain("malformed.bin"))],
        "text_fuzz_legal": [("mixed.txt", mixed), ("malformed.bin", plain("malformed.bin"))],
        # options, buffer size, the text
        "text_fuzz_modified": [("mixed.bin", b"\x00\x40" + mixed)],
        # NLS on/off, the lengths of the first two texts, the three texts
        "text_fuzz_normcompare": [("mixed.bin", b"\x01\x0b\x0b" + mixed)] + normcompare_seeds(),
        "vx4asock_fuzz_activation": activation_seeds(),
        "vx4asock_fuzz_options": [("options.xml", options_xml)],
        # chunk size - 1, the document
        "vxexml_fuzz_parse": [
            ("options.bin", b"\x06" + options_xml),
            ("document.bin", b"\x00" + plain("document.xml")),
        ],
    }


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for target, files in sorted(seeds().items()):
        folder = os.path.join(HERE, "seeds", target)
        for name, data in files:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except FileNotFoundError:
                same = False
            if same:
                continue
            if check:
                stale.append(os.path.relpath(path, ROOT))
                continue
            os.makedirs(folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            print("wrote", os.path.relpath(path, ROOT))
    if stale:
        print("frame_seeds: not as fuzz/frame_seeds.py makes them (run it):", *stale, sep="\n  ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
