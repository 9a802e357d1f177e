"""Fixtures of the binding's suites.

The module and the stand-ins come from the build directory named by
VX_BUILD_DIR (tools/test.sh sets it): the module _py37velm.so and the
stand-in kernel with its extensions in its lib/ directory, which is also
the kernel's search path (VXPATH). Without VX_BUILD_DIR every test is
skipped.

A build with the sanitizers (VX_SANITIZE) has an instrumented module that
the uninstrumented interpreter can load only with the sanitizer runtime
loaded first: the run then starts itself again with the runtime preloaded.

Every test boots the stand-in kernel (once per process) and leaves its
live-object counters as it found them. Tests that must see a process
without a kernel, or the import itself, run a child interpreter.
"""

import ctypes
import faulthandler
import gc
import os
import select
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VX_BUILD_DIR") or None
if BUILD and not os.path.isabs(BUILD):
    BUILD = os.path.join(ROOT, BUILD)
LIB = os.path.join(BUILD, "lib") if BUILD else None
MODULE = os.path.join(LIB, "_py37velm.so") if LIB else None
KERNEL = os.path.join(LIB, "vxmk.so") if LIB else None
KAL_SERVER = os.path.join(ROOT, "platform", "kaltest", "kal_test_server.py")

SKIP_REASON = "VX_BUILD_DIR is not set: it names the build directory whose lib/ holds _py37velm.so and the stand-ins"

# The kernel's live-object kinds (platform/vxmk/vxstandin.h, VXSI_KIND_COUNT).
KINDS = 11

if LIB:
    os.environ["VXPATH"] = LIB
    if LIB not in sys.path:
        sys.path.insert(0, LIB)


def _sanitized():
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            return any(line.strip() == "VX_SANITIZE:BOOL=ON" for line in f)
    except OSError:
        return False


def _asan_runtime():
    """The sanitizer runtime the module needs, as the loader resolves it."""
    out = subprocess.run(["ldd", MODULE], capture_output=True, text=True, timeout=30).stdout
    for line in out.splitlines():
        if "libasan" in line and "=>" in line:
            return line.split("=>")[1].split()[0]
    return None


def pytest_configure(config):
    global WATCHDOG_STREAM
    config.addinivalue_line("markers", "nokernel: the test boots no kernel in this process")
    # the run's own standard error, which the output capture leaves alone
    try:
        WATCHDOG_STREAM = os.fdopen(os.dup(sys.stderr.fileno()), "w")
    except (AttributeError, OSError, ValueError):
        WATCHDOG_STREAM = None
    if not BUILD or not _sanitized() or os.environ.get("VX_PYTEST_PRELOADED"):
        return
    runtime = _asan_runtime()
    if not runtime:
        return
    env = dict(os.environ)
    env["LD_PRELOAD"] = (runtime + " " + env.get("LD_PRELOAD", "")).strip()
    # the interpreter's own allocations are not this project's leaks
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "")
    env["PYTHONMALLOC"] = "malloc"
    env["VX_PYTEST_PRELOADED"] = "1"
    capman = config.pluginmanager.getplugin("capturemanager")
    if capman:
        capman.stop_global_capturing()
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(sys.executable, sys.orig_argv, env)


def pytest_collection_modifyitems(config, items):
    if BUILD:
        return
    for item in items:
        item.add_marker(pytest.mark.skip(reason=SKIP_REASON))


@pytest.fixture(scope="session")
def velm():
    """The module under test."""
    import _py37velm

    assert os.path.samefile(_py37velm.__file__, MODULE), _py37velm.__file__
    return _py37velm


class Kernel:
    """The stand-in kernel's test controls (platform/vxmk/vxstandin.h)."""

    def __init__(self):
        self.image = ctypes.CDLL(KERNEL)
        for name in ("vxstandin_live", "vxstandin_boot_count", "vxstandin_live_total"):
            getattr(self.image, name).restype = ctypes.c_long
        self.image.vxstandin_live.argtypes = [ctypes.c_int]
        self.image.vxstandin_kind_name.restype = ctypes.c_char_p
        self.image.vxstandin_kind_name.argtypes = [ctypes.c_int]

    def live(self):
        return {self.image.vxstandin_kind_name(k).decode(): self.image.vxstandin_live(k) for k in range(KINDS)}

    def live_total(self):
        return self.image.vxstandin_live_total()

    def boots(self):
        return self.image.vxstandin_boot_count()


@pytest.fixture(scope="session")
def kernel(velm):
    """The kernel, booted through InitializeVX as the client starts it."""
    assert velm.InitializeVX(None) is not None, "the client did not start"
    k = Kernel()
    # objects the kernel makes once and keeps (the thread's temporary
    # pool, the extensions a creator loads) exist before any count
    velm.VL_KIVError(None).destroy()
    velm.VL_KIVFormatter(None, None).destroy()
    return k


# A test that runs longer than this ends the run with every thread's stack.
# The binding keeps the interpreter lock while the client blocks, so only
# this watchdog, which needs no lock, ends such a hang; pytest-timeout
# (pytest.ini) fails a test that hangs with the lock released, and the run
# goes on. Armed around the whole test, the setup of wider fixtures too.
# (faulthandler keeps one timer: pytest's faulthandler_timeout would
# replace this one.)
TEST_SECONDS = 120
WATCHDOG_STREAM = None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    faulthandler.dump_traceback_later(TEST_SECONDS, exit=True, file=WATCHDOG_STREAM or sys.stderr)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


@pytest.fixture(autouse=True)
def live_objects_unchanged(request):
    """Every test leaves the kernel's live-object counters as it found them."""
    if not BUILD or request.node.get_closest_marker("nokernel"):
        yield
        return
    k = request.getfixturevalue("kernel")
    gc.collect()
    before = k.live()
    yield
    gc.collect()
    assert k.live() == before


@pytest.fixture(scope="session")
def client(velm):
    """The module's own exports (the client API), called with the
    interpreter lock held as the binding calls them."""
    lib = ctypes.PyDLL(velm.__file__)
    for name in ("kivConnectionDestroy", "kivErrorDestroy"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
        getattr(lib, name).restype = None
    for name in ("kivConnectionIsConnected", "kivErrorIsNULL"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
        getattr(lib, name).restype = ctypes.c_int32
    return lib


def _plain_env():
    """The environment of helper processes that load nothing of the build."""
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "PYTHONMALLOC"):
        env.pop(name, None)
    return env


class KalServer:
    """The scripted test server of the client protocol on a loopback port."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-B", "-u", KAL_SERVER, "--port", "0", "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=_plain_env())
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the test server did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
        self.proc.stdout.close()


@pytest.fixture(scope="module")
def server():
    s = KalServer()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def invoked_once(velm, kernel, server):
    """One action has run in this process: the first leaves the temporary
    pool its worker took with the kernel, which keeps it for the next."""
    c = velm.VL_KIVConnection("127.0.0.1", server.port, "tester", None, None, None)
    assert c.invoke("builtins.echo", velm.VL_KIVValueList(0, None, None)) == 0
    # the action ends only when the response with the disposition is
    # decoded: a receive after the last message would wait for ever
    for _ in range(10):
        m = c.receive()
        assert m is not None, c.getLastErrorMessage()
        assert m.toResponse(c) is not None, m.getLastErrorMessage()
        if not c.hasPendingResponses():
            break
    assert c.hasPendingResponses() == 0
    c.destroy()


@pytest.fixture
def own_server():
    """A test server of the test's own, for a test that stops it."""
    s = KalServer()
    yield s
    s.stop()


@pytest.fixture
def served_connection(velm, server, invoked_once):
    """A connection to the module's test server with the option string
    "locale=en_US" (which what it hands out shares), its log lines kept
    off the streams; destroyed after the test, with what lives on it."""
    c = velm.VL_KIVConnection("127.0.0.1", server.port, "tester", None, "locale=en_US", None)
    c.setBooleanOption("print_messages", 0)
    yield c
    c.destroy()


@pytest.fixture(scope="session")
def closed_port():
    """A loopback port on which nothing listens."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_child(code, timeout=60):
    """Runs `code` in a new interpreter that finds the module and the
    stand-ins as this one does; its standard output (file descriptor 1)
    and error, and its status."""
    env = dict(os.environ)
    env["PYTHONPATH"] = LIB
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)


@pytest.fixture
def child():
    return run_child
