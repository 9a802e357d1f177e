"""The scripted test server (kal_test_server.py) as a child process of a
Python test: started on an ephemeral loopback port, stopped and reaped when
the test is done. It watches its standard input, so it also ends when the
test process dies.

    with ServerProcess("--password", "secret") as server:
        connect to ("127.0.0.1", server.port) ...
"""

import os
import selectors
import subprocess

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kal_test_server.py")
PYTHON = "/usr/bin/python3"


class ServerProcess:
    def __init__(self, *options, start_timeout=20.0):
        self.options = list(options)
        self.start_timeout = start_timeout
        self.proc = None
        self.port = None

    def start(self):
        self.proc = subprocess.Popen(
            [PYTHON, "-B", "-u", SERVER, "--port", "0", "--watch-stdin"] + self.options,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        ready = sel.select(self.start_timeout)
        sel.close()
        line = self.proc.stdout.readline().decode() if ready else ""
        self.proc.stdout.close()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the test server did not start")
        self.port = int(line.split()[1])
        return self

    def stop(self):
        """Ends the server and reaps it; its exit status (None when never
        started)."""
        if self.proc is None:
            return None
        proc, self.proc, self.port = self.proc, None, None
        proc.stdin.close()
        try:
            return proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            return proc.wait(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
