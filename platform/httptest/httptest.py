#!/usr/bin/python3
"""HTTP/1.1 test server of the registry and cluster clients' tests.

Test support, not a deliverable; standard library only, run with Debian's
system python3.

  httptest.py serve --record FILE --script FILE [--tls CERT KEY] [--role FILE]...
      Listens on 127.0.0.1 (and on ::1 at the same port where the system
      has it), port chosen by the system, and prints "PORT <n>" once ready.
      Every request is appended to the record file as one JSON line
      {"method", "target" (raw), "version", "headers" (raw lines in order),
      "body_hex"} once it has been read whole (Content-Length or chunked),
      before it is answered. Each connection carries one exchange. The
      server ends on SIGTERM, SIGINT, or when its standard input closes.

  httptest.py certs DIR
      Makes throw-away certificates with the openssl command: ca.pem (a
      test authority), server.pem and server.key (signed by it, for
      IP:127.0.0.1, IP:::1 and DNS:localhost), other-ca.pem (an unrelated
      authority) and wrong-name.pem / wrong-name.key (signed by ca.pem, for
      DNS:other.invalid only).

The script file is JSON, read anew for each request:
  {"routes": [ROUTE, ...], "default": ANSWER}
A ROUTE is {"method": "GET" or "*", "target": "/exact" or "prefix": "/p",
"answers": [ANSWER, ...]}: the first route that matches answers; its answers
are used in turn, the last one again and again. An ANSWER:
  "status" (default 200), "reason" (default "OK"),
  "headers": raw header lines, written byte for byte (UTF-8 text, or
             "hex:..." for exact bytes),
  "body": text, or "body_hex": bytes,
  "pieces": n        the body written in n pieces, flushed one by one,
  "chunked": true    the body sent with chunked transfer encoding,
  "length": false    no Content-Length added (it is added otherwise unless
                     the headers have one or the answer is chunked),
  "hold_ms": n       wait n ms (at most 60000) before answering,
  "interim": [{"status", "reason", "headers"}, ...]
                     interim (1xx) answers written before this one, each
                     with its own header lines and no body,
  "close": true      close the connection without an answer,
  "raw": [hex, ...]  instead of an answer: these bytes exactly, written
                     once the request has been read, each string flushed
                     apart after a short pause so that they arrive in
                     separate reads; then the connection closes,
  "linger_ms": n     with "raw": the connection stays open after the last
                     bytes until the client closes it or n ms (at most
                     60000) have passed.
"Connection: close" is added unless the headers have a Connection line.
Without a matching route or default the answer is 404 with no body.

  --role FILE (serve, may be repeated): a Python file loaded as a module
      that plays a server's part. For a request that no route matches, each
      role's answer(script, method, target, headers, body) is asked in turn
      (script: the script as read for the request; headers: raw lines as
      bytes; body: bytes); the first ANSWER it returns is used, None passes
      on to the next role and then to "default". A role keeps its own state
      for the life of the server and must be safe across threads.
"""

import json
import os
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

MAX_HEAD = 65536
MAX_BODY = 64 * 1024 * 1024
MAX_HOLD_MS = 60000


class Closed(Exception):
    pass


class Reader:
    """Buffered reads from a socket (plain or TLS)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buf += data

    def until(self, mark, limit):
        while mark not in self.buf:
            if len(self.buf) > limit:
                raise Closed()
            self.fill()
        i = self.buf.index(mark) + len(mark)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def exactly(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


def header_value(lines, name):
    for line in lines:
        k, _, v = line.partition(b":")
        if k.strip().lower() == name:
            return v.strip()
    return None


def read_body(reader, lines):
    te = header_value(lines, b"transfer-encoding")
    if te is not None and te.lower() == b"chunked":
        body = b""
        while True:
            size_line = reader.until(b"\r\n", 1024)
            size = int(size_line.split(b";")[0].strip(), 16)
            if size == 0:
                reader.until(b"\r\n", MAX_HEAD)  # the trailer's end (no trailer lines expected)
                return body
            if len(body) + size > MAX_BODY:
                raise Closed()
            body += reader.exactly(size)
            reader.exactly(2)
    length = header_value(lines, b"content-length")
    if length is None:
        return b""
    n = int(length)
    if n < 0 or n > MAX_BODY:
        raise Closed()
    return reader.exactly(n)


def as_bytes(text):
    if text.startswith("hex:"):
        return bytes.fromhex(text[4:])
    return text.encode("utf-8")


class Server:
    def __init__(self, record, script, roles=()):
        self.record = record
        self.script = script
        self.lock = threading.Lock()
        self.turns = {}
        self.roles = list(roles)

    def log(self, method, target, version, lines, body):
        entry = {
            "method": method.decode("latin-1"),
            "target": target.decode("latin-1"),
            "version": version.decode("latin-1"),
            "headers": [line.decode("latin-1") for line in lines],
            "body_hex": body.hex(),
        }
        with self.lock:
            with open(self.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def answer_for(self, method, target, lines=(), body=b""):
        try:
            with open(self.script, encoding="utf-8") as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        m = method.decode("latin-1")
        t = target.decode("latin-1")
        for i, route in enumerate(script.get("routes", [])):
            if route.get("method", "*") not in ("*", m):
                continue
            if "target" in route and route["target"] != t:
                continue
            if "prefix" in route and not t.startswith(route["prefix"]):
                continue
            answers = route.get("answers") or [{}]
            with self.lock:
                turn = self.turns.get(i, 0)
                self.turns[i] = turn + 1
            return answers[min(turn, len(answers) - 1)]
        for role in self.roles:
            a = role.answer(script, m, t, list(lines), body)
            if a is not None:
                return a
        return script.get("default", {"status": 404, "reason": "Not Found"})

    def exchange(self, sock):
        reader = Reader(sock)
        head = reader.until(b"\r\n\r\n", MAX_HEAD)
        request_line, *lines = head[:-4].split(b"\r\n")
        parts = request_line.split(b" ")
        if len(parts) != 3:
            raise Closed()
        method, target, version = parts
        expect = header_value(lines, b"expect")
        if expect is not None and expect.lower() == b"100-continue":
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = read_body(reader, lines)
        self.log(method, target, version, lines, body)
        self.respond(sock, self.answer_for(method, target, lines, body))

    def respond(self, sock, a):
        hold = min(int(a.get("hold_ms", 0)), MAX_HOLD_MS)
        if hold > 0:
            time.sleep(hold / 1000.0)
        if a.get("close"):
            return
        if "raw" in a:
            self.respond_raw(sock, a)
            return
        for i in a.get("interim", []):
            head = "HTTP/1.1 %d %s\r\n" % (int(i.get("status", 103)), i.get("reason", "Early Hints"))
            lines = b"".join(as_bytes(h) + b"\r\n" for h in i.get("headers", []))
            sock.sendall(head.encode("latin-1") + lines + b"\r\n")
        if "body_hex" in a:
            body = bytes.fromhex(a["body_hex"])
        else:
            body = a.get("body", "").encode("utf-8")
        headers = [as_bytes(h) for h in a.get("headers", [])]
        names = [h.partition(b":")[0].strip().lower() for h in headers]
        chunked = bool(a.get("chunked"))
        if chunked and b"transfer-encoding" not in names:
            headers.append(b"Transfer-Encoding: chunked")
        if not chunked and a.get("length", True) and b"content-length" not in names:
            headers.append(b"Content-Length: %d" % len(body))
        if b"connection" not in names:
            headers.append(b"Connection: close")
        status = "HTTP/1.1 %d %s\r\n" % (int(a.get("status", 200)), a.get("reason", "OK"))
        sock.sendall(status.encode("latin-1") + b"".join(h + b"\r\n" for h in headers) + b"\r\n")
        pieces = max(1, int(a.get("pieces", 1)))
        step = max(1, -(-len(body) // pieces))
        for i in range(0, len(body), step):
            piece = body[i:i + step]
            if chunked:
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            sock.sendall(piece)
            if pieces > 1:
                time.sleep(0.02)  # so that the pieces arrive apart
        if chunked:
            sock.sendall(b"0\r\n\r\n")

    def respond_raw(self, sock, a):
        # each piece its own segment, not held back to join the next one
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i, piece in enumerate(a["raw"]):
            if i:
                time.sleep(0.05)  # so that the pieces arrive apart
            sock.sendall(bytes.fromhex(piece))
        linger = min(int(a.get("linger_ms", 0)), MAX_HOLD_MS)
        if linger > 0:
            # a peer of another protocol that waits for the client: until
            # the client closes (or sends anything) or the time is up
            select.select([sock], [], [], linger / 1000.0)


def make_handler(server, tls):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            try:
                sock.settimeout(30)
                if tls is not None:
                    sock = tls.wrap_socket(sock, server_side=True)
                server.exchange(sock)
            except (Closed, OSError, ssl.SSLError, ValueError):
                pass  # a client that gave up, refused our certificate or spoke no HTTP
            finally:
                try:
                    if tls is not None and sock is not self.request:
                        sock.unwrap()
                except (OSError, ssl.SSLError, ValueError):
                    pass

    return Handler


class V4Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False


class V6Server(V4Server):
    address_family = socket.AF_INET6


def load_role(path):
    import importlib.util
    name = "httptest_role_%s" % os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def serve(record, script, tls_files, role_files=()):
    tls = None
    if tls_files:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(tls_files[0], tls_files[1])
    state = Server(record, script, [load_role(f) for f in role_files])
    handler = make_handler(state, tls)
    servers = []
    for _ in range(20):
        v4 = V4Server(("127.0.0.1", 0), handler)
        port = v4.server_address[1]
        try:
            v6 = V6Server(("::1", port), handler)
        except OSError as e:
            if e.errno in (getattr(os, "EADDRNOTAVAIL", 99), 97, 99):  # no IPv6 loopback here
                servers = [v4]
                break
            v4.server_close()  # the port is taken on ::1: another one
            continue
        servers = [v4, v6]
        break
    if not servers:
        sys.exit("httptest: no port free on both loopbacks")
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("PORT %d" % servers[0].server_address[1], flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    def watch_stdin():
        try:
            while not done.is_set():
                r, _, _ = select.select([sys.stdin], [], [], 0.5)
                if r and not os.read(sys.stdin.fileno(), 4096):
                    break
        except (OSError, ValueError):
            pass
        done.set()

    if not sys.stdin.isatty():
        threading.Thread(target=watch_stdin, daemon=True).start()
    while not done.wait(0.1):
        pass
    for s in servers:
        s.shutdown()
        s.server_close()


def openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def authority(name, out, cwd):
    key = out.replace(".pem", ".key")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", out, "-days", "2", "-subj", "/CN=%s" % name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def leaf(name, san, ca, cwd):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=%s" % name, cwd=cwd)
    with open(os.path.join(cwd, name + ".ext"), "w", encoding="ascii") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca, "-CAkey", ca.replace(".pem", ".key"),
            "-set_serial", str(int(time.time() * 1000)), "-days", "2", "-out", name + ".pem",
            "-extfile", name + ".ext", cwd=cwd)


def certs(directory):
    os.makedirs(directory, exist_ok=True)
    authority("vx test CA", "ca.pem", directory)
    authority("vx unrelated CA", "other-ca.pem", directory)
    leaf("server", "IP:127.0.0.1,IP:::1,DNS:localhost", "ca.pem", directory)
    leaf("wrong-name", "DNS:other.invalid", "ca.pem", directory)


def main(argv):
    if len(argv) >= 2 and argv[1] == "certs" and len(argv) == 3:
        certs(argv[2])
        return 0
    if len(argv) >= 2 and argv[1] == "serve":
        args = argv[2:]
        record = script = None
        tls_files = None
        role_files = []
        i = 0
        while i < len(args):
            if args[i] == "--record" and i + 1 < len(args):
                record = args[i + 1]
                i += 2
            elif args[i] == "--script" and i + 1 < len(args):
                script = args[i + 1]
                i += 2
            elif args[i] == "--tls" and i + 2 < len(args):
                tls_files = (args[i + 1], args[i + 2])
                i += 3
            elif args[i] == "--role" and i + 1 < len(args):
                role_files.append(args[i + 1])
                i += 2
            else:
                break
        if record and script and i == len(args):
            serve(record, script, tls_files, role_files)
            return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
