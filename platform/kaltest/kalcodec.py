"""Codec of the client protocol the stand-in "vxkal" speaks, and the table
blob of vxext/vxktb_blob.h: the same formats as platform/vxkal/kal_codec.h,
written once more in Python for the test server and for tests. Standard
library only. Golden vectors (tests/vxkal/golden.txt) keep the two in step.

Records:
  Value(type, key, value, size)  type: a VT_* number (any int);
      ints for the integer kinds, float for DOUBLE (`bits` keeps the exact
      bit pattern of a decoded double), str or None for STRING, bytes or
      None for BLOB and TABLE (`size`: the size of a null blob), a list of
      Value for LIST and ITEMS, None for NIL and unknown numbers.
  Request(action, params, log_level, session, seq, ts)
  Response(logs, results, updateflags, disposition, performance)
      logs: [(level, text)], disposition: Disposition or None,
      performance: Performance or None.
  Table(...) with Column(...) and Attr(...): encode_table() makes a blob.
"""

import struct

MAGIC = b"VXK1"
HEADER = struct.Struct("<4sIIIQ")
NULL_STR = 0xFFFFFFFF
MAX_DEPTH = 64
MAX_BODY = 1 << 30

# message types and tags
MSG_RESPONSE0, MSG_IDENT, MSG_REQUEST, MSG_RESPONSE, MSG_USER = 0, 1, 2, 3, 100
TAG_CLIENT0, TAG_IDENT, TAG_CLIENT, TAG_CONTROL, TAG_DATA = 0, 1, 2, 3, 4
CONTROL_STOP_ACTION = 2

# statuses
STS_LOCALE_REFUSED = 0x803FE819
STS_LOGIN_REFUSED = 0x90BFC0C3
STS_SESSION_UNKNOWN = 0x90BFC0C4

# value types
VT_NIL, VT_INT32, VT_INT64, VT_DOUBLE, VT_STRING, VT_BOOLEAN = 0, 1, 2, 3, 4, 5
VT_TABLE, VT_ITEMS, VT_LIST, VT_BLOB = 7, 9, 11, 13
VT_DATE, VT_TIME, VT_DATETIME = 14, 15, 16
WORD_TYPES = (VT_INT32, VT_INT64, VT_BOOLEAN, VT_DATE, VT_TIME, VT_DATETIME)
BLOB_TYPES = (VT_BLOB, VT_TABLE)
LIST_TYPES = (VT_LIST, VT_ITEMS)

# table column types
COL_INT, COL_INT64, COL_DBL, COL_CHAR, COL_VARCHAR, COL_DECSEXT = 0, 1, 2, 3, 4, 5
COL_BINARY, COL_VARBINARY, COL_DATE, COL_TIME, COL_DATETIME = 6, 7, 8, 9, 10
KTB_MAGIC = b"KTB1"


class CodecError(ValueError):
    """A body that does not follow the format, or a record that cannot be
    encoded."""


def _i(v, bits):
    """v as an unsigned integer of `bits` bits (two's complement)."""
    return int(v) & ((1 << bits) - 1)


def to_signed(v, bits):
    return v - (1 << bits) if v >> (bits - 1) else v


def double_bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def bits_double(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


# ---------------------------------------------------------------- writing

class Writer:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b += struct.pack("<B", _i(v, 8))

    def u32(self, v):
        self.b += struct.pack("<I", _i(v, 32))

    def u64(self, v):
        self.b += struct.pack("<Q", _i(v, 64))

    i32 = u32
    i64 = u64

    def f64(self, d):
        self.u64(double_bits(d))

    def raw(self, data):
        self.b += data

    def str(self, s):
        if s is None:
            self.u32(NULL_STR)
            return
        data = s.encode("utf-8", "surrogateescape") if isinstance(s, str) else bytes(s)
        if len(data) >= NULL_STR:
            raise CodecError("text too long")
        self.u32(len(data))
        self.b += data

    def bytes(self):
        return bytes(self.b)


class Reader:
    def __init__(self, data):
        self.d = memoryview(bytes(data))
        self.at = 0

    def left(self):
        return len(self.d) - self.at

    def take(self, n):
        if n > self.left():
            raise CodecError("body too short")
        v = self.d[self.at:self.at + n]
        self.at += n
        return bytes(v)

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def i32(self):
        return to_signed(self.u32(), 32)

    def i64(self):
        return to_signed(self.u64(), 64)

    def str(self):
        n = self.u32()
        if n == NULL_STR:
            return None
        return self.take(n).decode("utf-8", "surrogateescape")

    def count(self, min_size):
        n = self.u64()
        if n > self.left() // min_size:
            raise CodecError("count larger than the body")
        return n

    def end(self):
        if self.left():
            raise CodecError("bytes after the record")


# ----------------------------------------------------------------- values

class Value:
    __slots__ = ("type", "key", "value", "size", "bits")

    def __init__(self, type, key=None, value=None, size=None, bits=None):
        self.type = type
        self.key = key
        self.value = value
        self.size = size
        self.bits = bits

    def __repr__(self):
        return "Value(%r, %r, %r)" % (self.type, self.key, self.value)

    def __eq__(self, other):
        if not isinstance(other, Value):
            return NotImplemented
        if self.type != other.type or self.key != other.key:
            return False
        if self.type == VT_DOUBLE:
            return self.double_bits() == other.double_bits()
        if self.type in BLOB_TYPES:
            return self.value == other.value and self.blob_size() == other.blob_size()
        if self.type in WORD_TYPES + (VT_STRING,) + LIST_TYPES:
            return self.value == other.value
        return True

    def double_bits(self):
        return self.bits if self.bits is not None else double_bits(float(self.value))

    def blob_size(self):
        if self.value is not None:
            return len(self.value)
        return self.size or 0


def put_value(w, v, depth=1):
    if depth > MAX_DEPTH:
        raise CodecError("values nested too deep")
    w.u32(v.type)
    w.str(v.key)
    t = v.type
    if t in WORD_TYPES:
        w.i64(v.value)
    elif t == VT_DOUBLE:
        w.u64(v.double_bits())
    elif t == VT_STRING:
        w.str(v.value)
    elif t in BLOB_TYPES:
        if v.value is None:
            w.u8(1)
            w.u64(v.size or 0)
        else:
            w.u8(0)
            w.u64(len(v.value))
            w.raw(v.value)
    elif t in LIST_TYPES:
        items = v.value or []
        w.u64(len(items))
        for item in items:
            put_value(w, item, depth + 1)


def get_value(r, depth=1):
    if depth > MAX_DEPTH:
        raise CodecError("values nested too deep")
    t = r.i32()
    key = r.str()
    v = Value(t, key)
    if t in WORD_TYPES:
        v.value = r.i64()
    elif t == VT_DOUBLE:
        v.bits = r.u64()
        v.value = bits_double(v.bits)
    elif t == VT_STRING:
        v.value = r.str()
    elif t in BLOB_TYPES:
        is_null = r.u8()
        size = r.u64()
        if is_null > 1:
            raise CodecError("blob null flag neither 0 nor 1")
        if is_null:
            v.size = size
        else:
            v.value = r.take(size)
            if t == VT_TABLE and not table_header_ok(v.value):
                raise CodecError("table blob of another length")
    elif t in LIST_TYPES:
        n = r.count(8)
        v.value = [get_value(r, depth + 1) for _ in range(n)]
    return v


def table_header_ok(blob):
    return (len(blob) >= 12 and blob[:4] == KTB_MAGIC
            and struct.unpack("<Q", blob[4:12])[0] == len(blob))


# -------------------------------------------------- requests and responses

class Request:
    def __init__(self, action, params=(), log_level=0, session=None, seq=0, ts=0):
        self.action = action
        self.params = list(params)
        self.log_level = log_level
        self.session = session
        self.seq = seq
        self.ts = ts


def encode_request(q):
    w = Writer()
    w.str(q.action)
    w.u64(len(q.params))
    for p in q.params:
        put_value(w, p)
    w.i32(q.log_level)
    w.str(q.session)
    w.i64(q.seq)
    w.i64(q.ts)
    return w.bytes()


def decode_request(body):
    r = Reader(body)
    action = r.str()
    n = r.count(8)
    params = [get_value(r) for _ in range(n)]
    q = Request(action, params, r.i32(), r.str(), r.i64(), r.i64())
    r.end()
    return q


class Disposition:
    def __init__(self, severity=0, reason=0, status=None, debug=None, code=0):
        self.severity = severity
        self.reason = reason
        self.status = status
        self.debug = debug
        self.code = code


PERF_DOUBLES = ("elapsed_time", "cpu_user_time", "cpu_system_time", "data_movement_time")
PERF_INTS = ("system_total_memory", "system_nodes", "system_cores", "memory", "memory_os",
             "memory_system", "memory_quota", "data_movement_bytes", "rows_read", "rows_written")


class Performance:
    def __init__(self, **figures):
        for name in PERF_DOUBLES:
            setattr(self, name, float(figures.pop(name, 0.0)))
        for name in PERF_INTS:
            setattr(self, name, int(figures.pop(name, 0)))
        if figures:
            raise CodecError("unknown performance figures: %s" % ", ".join(sorted(figures)))


class Response:
    def __init__(self, logs=(), results=(), updateflags=0, disposition=None, performance=None):
        self.logs = list(logs)
        self.results = list(results)
        self.updateflags = updateflags
        self.disposition = disposition
        self.performance = performance


def encode_response(p):
    w = Writer()
    w.u32((1 if p.disposition else 0) | (2 if p.performance else 0))
    w.i64(p.updateflags)
    w.u64(len(p.logs))
    for level, text in p.logs:
        w.i32(level)
        w.str(text)
    w.u64(len(p.results))
    for v in p.results:
        put_value(w, v)
    d = p.disposition
    if d:
        w.i32(d.severity)
        w.i32(d.reason)
        w.str(d.status)
        w.str(d.debug)
        w.u32(d.code)
    f = p.performance
    if f:
        for name in PERF_DOUBLES:
            w.f64(getattr(f, name))
        for name in PERF_INTS:
            w.i64(getattr(f, name))
    return w.bytes()


def decode_response(body):
    r = Reader(body)
    parts = r.u32()
    if parts & ~3:
        raise CodecError("unknown parts")
    p = Response(updateflags=r.i64())
    for _ in range(r.count(8)):
        level = r.i32()
        p.logs.append((level, r.str()))
    p.results = [get_value(r) for _ in range(r.count(8))]
    if parts & 1:
        p.disposition = Disposition(r.i32(), r.i32(), r.str(), r.str(), r.u32())
    if parts & 2:
        figures = {name: bits_double(r.u64()) for name in PERF_DOUBLES}
        figures.update({name: r.i64() for name in PERF_INTS})
        p.performance = Performance(**figures)
    r.end()
    return p


# ------------------------------------------------------- login and control

class Hello:
    def __init__(self, userid=None, password=None, authinfos=(), uuid=None, locale=None,
                 nodes=0, hosts=(), host_index=0):
        self.userid = userid
        self.password = password
        self.authinfos = list(authinfos)
        self.uuid = uuid
        self.locale = locale
        self.nodes = nodes
        self.hosts = list(hosts)
        self.host_index = host_index


def encode_hello(h):
    w = Writer()
    w.str(h.userid)
    w.str(h.password)
    w.u32(len(h.authinfos))
    for a in h.authinfos:
        w.str(a)
    w.str(h.uuid)
    # at most 15 bytes of the locale travel, as the client's field holds
    w.str(h.locale.encode("utf-8", "surrogateescape")[:15] if h.locale is not None else None)
    w.i64(h.nodes)
    w.u32(len(h.hosts))
    for a in h.hosts:
        w.str(a)
    w.u32(h.host_index)
    return w.bytes()


def decode_hello(body):
    r = Reader(body)
    h = Hello(r.str(), r.str())
    h.authinfos = [r.str() for _ in range(r.u32())]
    h.uuid = r.str()
    h.locale = r.str()
    h.nodes = r.i64()
    h.hosts = [r.str() for _ in range(r.u32())]
    h.host_index = r.u32()
    r.end()
    return h


def encode_welcome(status, session, user):
    w = Writer()
    w.u32(status)
    w.str(session)
    w.str(user)
    return w.bytes()


def decode_welcome(body):
    r = Reader(body)
    out = (r.u32(), r.str(), r.str())
    r.end()
    return out


def encode_control(code, args=(0, 0, 0, 0, 0, 0)):
    w = Writer()
    w.i32(code)
    for a in args:
        w.i64(a)
    return w.bytes()


def decode_control(body):
    r = Reader(body)
    code = r.i32()
    args = [r.i64() for _ in range(6)]
    r.end()
    return code, args


# ---------------------------------------------------------------- frames

def frame(type, tag, body=b"", flags=0):
    if len(body) > MAX_BODY:
        raise CodecError("body too large")
    return HEADER.pack(MAGIC, _i(type, 32), _i(tag, 32), _i(flags, 32), len(body)) + body


def read_exact(sock, n):
    """n bytes from a socket, or None at the end of the stream."""
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def read_frame(sock):
    """(type, tag, flags, body) of the next frame, or None at the end."""
    head = read_exact(sock, HEADER.size)
    if head is None:
        return None
    magic, type, tag, flags, n = HEADER.unpack(head)
    if magic != MAGIC or n > MAX_BODY:
        raise CodecError("not a frame of this protocol")
    body = read_exact(sock, n) if n else b""
    if body is None:
        return None
    return type, tag, flags, body


# ------------------------------------------------------------ table blobs

ELEM_SIZE = {COL_INT: 4, COL_DATE: 4, COL_INT64: 8, COL_DBL: 8, COL_TIME: 8, COL_DATETIME: 8}
VARYING = (COL_VARCHAR, COL_VARBINARY)


class Attr:
    def __init__(self, key, type, data):
        self.key = key
        self.type = type
        self.data = bytes(data)

    @staticmethod
    def ints(key, values):
        return Attr(key, COL_INT, b"".join(struct.pack("<i", v) for v in values))

    @staticmethod
    def int64s(key, values):
        return Attr(key, COL_INT64, b"".join(struct.pack("<q", v) for v in values))

    @staticmethod
    def doubles(key, values):
        return Attr(key, COL_DBL, b"".join(struct.pack("<d", v) for v in values))

    @staticmethod
    def text(key, s, type=COL_VARCHAR):
        return Attr(key, type, s.encode("utf-8"))


class Column:
    """A column; `width` and `max_written` default to what the type and the
    cells make them (vecLength times the element size for numeric kinds,
    the longest element for varying ones)."""

    def __init__(self, name, type, width=None, vec_length=1, label=None, format=None,
                 max_written=None, attrs=()):
        self.name = name
        self.type = type
        self.vec_length = vec_length
        if width is None:
            width = ELEM_SIZE.get(type, 0) * vec_length if type in ELEM_SIZE else (
                16 if type in VARYING else 0)
        self.width = width
        self.label = label
        self.format = format
        self.max_written = max_written
        self.attrs = list(attrs)


def _fixed_cell(col, cell):
    """The width bytes of a fixed cell from a Python value."""
    t, n = col.type, col.vec_length
    if isinstance(cell, (bytes, bytearray)):
        data = bytes(cell)
    elif t in ELEM_SIZE:
        items = cell if isinstance(cell, (list, tuple)) else [cell]
        if len(items) != n:
            raise CodecError("column %s wants %d elements" % (col.name, n))
        fmt = {4: "<i", 8: "<q"}[ELEM_SIZE[t]]
        parts = []
        for x in items:
            if t == COL_DBL:
                parts.append(struct.pack("<d", float(x)))
            else:
                parts.append(struct.pack(fmt, x))
        data = b"".join(parts)
    elif t in (COL_CHAR, COL_DECSEXT):
        data = (cell or "").encode("utf-8")[:col.width]
        data += b" " * (col.width - len(data))
    elif cell is None:
        data = bytes(col.width)
    else:
        raise CodecError("column %s: cell of bytes expected" % col.name)
    if t == COL_BINARY and len(data) < col.width:
        data += bytes(col.width - len(data))
    if len(data) != col.width:
        raise CodecError("column %s: cell of %d bytes, width %d" % (col.name, len(data), col.width))
    return data


def _varying_elems(col, cell):
    """[(bytes or None, len)] of a varying cell: a text, bytes, None, a
    ("null", len) pair, or a list of those for vector cells."""
    items = cell if isinstance(cell, list) else [cell]
    if len(items) != col.vec_length:
        raise CodecError("column %s wants %d elements" % (col.name, col.vec_length))
    out = []
    for x in items:
        if x is None:
            out.append((None, 0))
        elif isinstance(x, tuple):
            out.append((None, int(x[1])))
        elif isinstance(x, str):
            data = x.encode("utf-8", "surrogateescape")
            out.append((data, len(data)))
        else:
            out.append((bytes(x), len(x)))
    return out


def _put_attrs(w, attrs):
    w.u64(len(attrs))
    for a in attrs:
        w.str(a.key)
        w.i32(a.type)
        w.u64(len(a.data))
        w.raw(a.data)


class Table:
    def __init__(self, name=None, columns=(), rows=(), label=None, title=None, attrs=()):
        self.name = name
        self.label = label
        self.title = title
        self.columns = list(columns)
        self.rows = [list(r) for r in rows]
        self.attrs = list(attrs)

    def encode(self):
        cols = self.columns
        cells = []
        longest = [0] * len(cols)
        for row in self.rows:
            if len(row) != len(cols):
                raise CodecError("row of %d cells for %d columns" % (len(row), len(cols)))
            for c, (col, cell) in enumerate(zip(cols, row)):
                if col.type in VARYING:
                    elems = _varying_elems(col, cell)
                    for data, n in elems:
                        if data is not None:
                            longest[c] = max(longest[c], n)
                    cells.append(elems)
                else:
                    cells.append(_fixed_cell(col, cell))
        w = Writer()
        w.raw(KTB_MAGIC)
        w.u64(0)  # totalLen, set below
        w.str(self.name)
        w.str(self.label)
        w.str(self.title)
        w.u64(len(cols))
        w.u64(len(self.rows))
        for c, col in enumerate(cols):
            if col.width < 0 or col.vec_length < 0:
                raise CodecError("column %s: negative width or vecLength" % col.name)
            if col.type in ELEM_SIZE and col.width != ELEM_SIZE[col.type] * col.vec_length:
                raise CodecError("column %s: width does not match its elements" % col.name)
            w.str(col.name)
            w.str(col.label)
            w.str(col.format)
            w.i32(col.type)
            w.i64(col.width)
            w.i64(col.vec_length)
            w.i64(longest[c] if col.max_written is None else col.max_written)
            _put_attrs(w, col.attrs)
        _put_attrs(w, self.attrs)
        for cell in cells:
            if isinstance(cell, list):
                for data, n in cell:
                    w.u8(1 if data is None else 0)
                    w.u64(n)
                    if data is not None:
                        w.raw(data)
            else:
                w.raw(cell)
        blob = bytearray(w.bytes())
        blob[4:12] = struct.pack("<Q", len(blob))
        return bytes(blob)

