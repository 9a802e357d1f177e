#!/usr/bin/python3
"""The demo's Python part: the client's main job as a user writes it.

    demo_pandas.py [build-dir]

It starts the scripted test server (platform/kaltest) on a loopback port,
then does what a user's script does: it imports _py37velm from the build
directory's lib/ (default: build/ of the tree), connects, invokes an action
that answers with a table of a few thousand rows, turns the table into
row tuples with toTuples and shows the first rows as a pandas DataFrame,
with the column types pandas gives them. As in vxdemo, each step prints
one line ending in "ok" or "FAILED (why)", then a summary; the exit
status is 1 when a step failed.
"""

import datetime
import json
import os
import select
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "platform", "kaltest", "kal_test_server.py")
ROWS = 3000

steps = 0
failed = 0


def verdict(ok, why=None):
    global steps, failed
    steps += 1
    if ok:
        print(" ok", flush=True)
    else:
        failed += 1
        print(" FAILED (%s)" % why, flush=True)
    return ok


def start_server():
    """The test server on an ephemeral loopback port; it ends when its
    standard input closes."""
    proc = subprocess.Popen(["/usr/bin/python3", "-B", "-u", SERVER, "--port", "0", "--watch-stdin"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready, _, _ = select.select([proc.stdout], [], [], 20)
    line = proc.stdout.readline().decode() if ready else ""
    port = int(line.split()[1]) if line.startswith("PORT ") else 0
    return proc, port


def stop_server(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)
    proc.stdout.close()
    return proc.returncode is not None


def table_script(n):
    """What the test server is told to answer: one response whose result
    is a table of n orders, with a missing value here and there. Dates
    count days and datetimes microseconds from 1970-01-01, times
    microseconds from midnight (the demo's own convention)."""
    cities = ["Oslo", "Bergen", "Trondheim", "Stavanger", "Troms\u00f8"]
    rows = []
    for i in range(n):
        day = 19000 + i % 365
        rows.append([
            i + 1,
            cities[i % len(cities)],
            "nan" if i % 7 == 3 else round(10 + (i * 37 % 1000) / 8, 2),
            -2**31 if i % 11 == 5 else day,
            -2**63 if i % 13 == 6 else (day * 86400 + 3600 + i * 61) * 10**6,
            -2**63 if i % 17 == 2 else (8 * 3600 + i * 7) * 10**6,
        ])
    table = {"name": "ORDERS", "columns": [
        {"name": "id", "type": "int64"}, {"name": "city", "type": "varchar"},
        {"name": "amount", "type": "double"}, {"name": "day", "type": "date"},
        {"name": "stamp", "type": "datetime"}, {"name": "at", "type": "time"}], "rows": rows}
    return json.dumps([{"response": {"results": [{"type": "table", "key": "orders", "value": table}],
                                     "disposition": {}}}])


# ----------------------------------------------------------- the user's job

EPOCH = datetime.datetime(1970, 1, 1)


def to_date(days):
    return EPOCH + datetime.timedelta(days=days)


def to_datetime(microseconds):
    return EPOCH + datetime.timedelta(microseconds=microseconds)


def to_time(microseconds):
    return datetime.timedelta(microseconds=microseconds)


def main_job(velm, pandas, port, script):
    """Connect, invoke, receive, convert: the frame of the table result."""
    error = velm.VL_KIVError(None)
    try:
        conn = velm.VL_KIVConnection("127.0.0.1", port, "demo", None, None, error)
    except RuntimeError:
        conn = None
    print("Opened a connection from Python%s:" % (", session " + conn.getSession() if conn else ""), end="")
    if not verdict(conn is not None, error.getLastErrorMessage()):
        return None
    params = velm.VL_KIVValueList(1, None, None)
    params.setString(0, "steps", script)
    status = conn.invoke("test.script", params)
    print("Invoked \"test.script\", which answers with a table of %d rows:" % ROWS, end="")
    if not verdict(status == 0, conn.getLastErrorMessage()):
        return None

    frame = None
    while conn.hasPendingResponses():
        message = conn.receive()
        response = message.toResponse(conn) if message is not None else None
        if response is None:
            print("Received a response:", end="")
            verdict(False, conn.getLastErrorMessage())
            break
        value = response.getNextResult()
        while value is not None:
            table = value.getTable() if value.getType() == "table" else None
            if table is not None:
                started = time.perf_counter()
                rows = table.toTuples(None, to_datetime, to_date, to_time)
                took = time.perf_counter() - started
                print("Turned the table \"%s\" into %d tuples with toTuples in %.1f ms:"
                      % (table.getName(), len(rows), took * 1000), end="")
                verdict(len(rows) == table.getNRows() == ROWS, "not every row")
                names = [table.getColumnName(i) for i in range(table.getNColumns())]
                frame = pandas.DataFrame(rows, columns=names)
            value = response.getNextResult()
    conn.close()
    conn.destroy()
    return frame


# ---------------------------------------------------------------- the demo

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VX_BUILD_DIR", "build")
    if not os.path.isabs(build):
        build = os.path.join(ROOT, build)
    lib = os.path.join(build, "lib")

    proc, port = start_server()
    print("Started the scripted test server for Python on 127.0.0.1 port %d:" % port, end="")
    if not verdict(port > 0, "no port reported"):
        stop_server(proc)
        return summary()

    # where the module and the kernel's extensions are installed
    sys.path.insert(0, lib)
    os.environ.setdefault("VXPATH", lib)
    try:
        import pandas
        import _py37velm as velm
        handle = velm.InitializeVX(None)
        why = "no kernel handle"
    except ImportError as e:
        velm, handle, why = None, None, str(e)
    print("Imported _py37velm and pandas %s, started the client:" % (pandas.__version__ if velm else "?"), end="")
    frame = None
    if verdict(handle is not None, why):
        frame = main_job(velm, pandas, port, table_script(ROWS))

    if frame is not None:
        with pandas.option_context("display.width", 120, "display.max_columns", 10):
            print("The first rows as a pandas DataFrame:")
            print(frame.head(8).to_string())
            print("Column types:", ", ".join("%s %s" % (name, dtype) for name, dtype in frame.dtypes.items()))
        kinds = "".join(dtype.kind for dtype in frame.dtypes)
        missing = (frame["amount"].isna().sum(), frame["day"].isna().sum(), frame["stamp"].isna().sum(),
                   frame["at"].isna().sum())
        print("pandas made dates and datetimes datetime64, times timedelta64, and counts %d, %d, %d and %d "
              "missing amounts, days, stamps and times (NaN, NaT):" % missing, end="")
        verdict(kinds == "iOfMMm" and all(missing), "column kinds %s" % kinds)

    stopped = stop_server(proc)
    print("Stopped the test server:", end="")
    verdict(stopped, "it did not end")
    return summary()


def summary():
    if failed:
        print("demo_pandas: %d of %d steps FAILED" % (failed, steps))
    else:
        print("demo_pandas: all %d steps worked" % steps)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
