"""The connection type: its method table, wraptext, options and state,
copy, close and stopAction, and the argument failures of its methods."""

import gc

import pytest

from kivroad import argument_message, connect, methods, sx

KIVSTS_MISSING = 0x89fff80b
KIVSTS_NO_OPTION = 0x89fff828
KIVSTS_OPTION_TYPE = 0x89fff829
KIVSTS_NOT_CONNECTED = 0x89fff838
VXSI_BLOCK = 1  # pool allocations (platform/vxmk/vxstandin.h)


@pytest.fixture
def conn(velm, server):
    c = connect(velm, server)
    yield c
    c.destroy()


def test_method_tables(velm):
    assert methods(velm.VL_KIVConnection) == [
        "getTypeName", "getSOptions", "destroy", "isNULL", "isConnected", "hasPendingResponses",
        "setZeroIndexedParameters", "copy", "getHostname", "getUsername", "getPort", "getSession", "receive",
        "close", "invoke", "upload", "stopAction", "getOptionType", "setBooleanOption", "getBooleanOption",
        "setInt32Option", "getInt32Option", "setInt64Option", "setInt64OptionFromString", "getInt64Option",
        "setStringOption", "getStringOption", "setDoubleOption", "getDoubleOption", "enableDataMessages",
        "disableDataMessages", "getLastErrorMessage", "wraptext"]
    assert methods(velm.VL_KIVRequest) == [
        "getTypeName", "getSOptions", "destroy", "isNULL", "getActionName", "getNParameters", "getParameters",
        "getLastErrorMessage"]
    assert methods(velm.VL_KIVMessage) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "getTag", "getType", "getFlags", "toResponse",
        "toRequest", "getLastErrorMessage"]
    assert methods(velm.VL_KIVResponse) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "getNMessages", "getNextMessage", "getMessageLevel",
        "getNUpdateFlags", "getNextUpdateFlag", "getNResults", "getNextResult", "hasDisposition",
        "getDispositionSeverity", "getDispositionReason", "getDispositionStatus", "getDispositionDebug",
        "getDispositionStatusCode", "getElapsedTime", "getDataMovementTime", "getDataMovementBytes",
        "getRowsRead", "getRowsWritten", "getCPUUserTime", "getCPUSystemTime", "getSystemTotalMemory",
        "getSystemNodes", "getSystemCores", "getMemory", "getMemoryOS", "getMemorySystem", "getMemoryQuota",
        "getLastErrorMessage"]
    assert methods(velm.VL_KIVFormatter) == [
        "destroy", "getTypeName", "getSOptions", "isNULL", "formatDouble", "formatInt32", "formatInt64",
        "formatString", "getLastErrorMessage"]
    assert methods(velm.VL_KIVConnectionEventWatcher) == [
        "destroy", "getTypeName", "getSOptions", "addConnection", "wait", "getLastErrorMessage"]
    assert methods(velm.VL_KIVDataBuffer) == [
        "destroy", "getTypeName", "getSOptions", "setString", "setFixedString", "setBinary",
        "setFixedBinaryFromBase64", "setFixedBinary", "setBinaryFromBase64", "setDouble", "setInt32", "setInt64",
        "setInt64FromString", "send", "getLastErrorMessage"]


# ------------------------------------------------------------------ wraptext

# text, width, indent, nextindent, pieces
WRAPS = [
    ("fits", "0123456789", 80, "> ", "..", ["> ", "0123456789"]),
    ("fits exactly", "abc de", 8, "> ", "", ["> ", "abc de"]),
    ("not re-flowed when it fits", "a\nb  c", 80, "", "  ", ["", "a\nb  c"]),
    ("greedy", "aaaa bbbbb cc", 10, "", "  ", ["", "aaaa", " ", "bbbbb", "\n", "  ", "cc"]),
    ("second line one over", "aaaaaaaaa bbbbb ccc", 10, "", "  ",
     ["", "aaaaaaaaa", "\n", "  ", "bbbbb", " ", "ccc"]),
    ("line end separates", "a\nb", 1, "", "", ["", "a", "\n", "", "b"]),
    ("negative width", "a b c " * 40, -1, "x", "y", ["x", "a b c " * 40]),
    ("the lowest width", "a b c " * 40, -2**31, "x", "y", ["x", "a b c " * 40]),
    ("indent wider than width", "a b c d", 2, "----", "", ["----", "a b c d"]),
    ("all None", None, 7, None, None, ["", ""]),
    ("None text", None, 0, "ab", "cd", ["ab", ""]),
    ("first word too long", "abcdefghijkl mn op", 5, "", "", ["", "abcdefghijkl", "\n", "", "mn", " ", "op"]),
    ("long word after indent", "abcdefghijkl mn", 5, ">>", "  ", [">>", "abcdefghijkl", "\n", "  ", "mn"]),
    ("an empty word is placed", "a  b", 1, "", "", ["", "a", "\n", "", "", " ", "b"]),
    ("lengths count bytes", "\u00e9\u00e9\u00e9 \u00e9\u00e9", 8, "", "", ["", "\u00e9\u00e9\u00e9", "\n", "", "\u00e9\u00e9"]),
    ("the same bytes fit", "\u00e9\u00e9\u00e9 \u00e9\u00e9", 11, "", "",
     ["", "\u00e9\u00e9\u00e9 \u00e9\u00e9"]),
    ("four-byte characters", "\U0001F600 \U0001F600 x", 9, "", "-", ["", "\U0001F600", " ", "\U0001F600", "\n", "-", "x"]),
    ("None nextindent", "aa bb", 3, "", None, ["", "aa", "\n", "", "bb"]),
]


@pytest.mark.parametrize("text,width,indent,nextindent,pieces", [w[1:] for w in WRAPS], ids=[w[0] for w in WRAPS])
def test_wraptext(conn, text, width, indent, nextindent, pieces):
    got = conn.wraptext(text, width, indent, nextindent)
    assert got == pieces
    assert all(type(p) is str for p in got)


def test_wraptext_arguments(conn):
    with pytest.raises(TypeError) as e:
        conn.wraptext("x", 1.5, "", "")
    assert str(e.value) == argument_message("VL_KIVConnection_wraptext", 3, "int")
    with pytest.raises(OverflowError) as e:
        conn.wraptext("x", 2**31, "", "")
    assert str(e.value) == argument_message("VL_KIVConnection_wraptext", 3, "int")
    for n, args in ((2, (b"x", 1, "", "")), (4, ("x", 1, 1, "")), (5, ("x", 1, "", "\udcff"))):
        with pytest.raises(TypeError) as e:
            conn.wraptext(*args)
        assert str(e.value) == argument_message("VL_KIVConnection_wraptext", n, "char *")


def test_wraptext_on_a_destroyed_connection(velm, server):
    c = connect(velm, server)
    c.destroy()
    # the room test needs no connection; splitting does
    assert c.wraptext("short", 10, "", "") == ["", "short"]
    with pytest.raises(ValueError) as e:
        c.wraptext("a b c d e", 3, "", "")
    assert str(e.value) == "An error occurred while creating lists"


def test_wraptext_when_a_string_object_cannot_be_made(conn, kernel):
    """Every allocation of the call fails in turn: each failure raises
    ValueError and releases the objects already made (the live counters
    are checked after the test)."""
    failures = 0
    for n in range(1, 50):
        kernel.image.vxstandin_fail_nth(VXSI_BLOCK, n)
        try:
            got = conn.wraptext("aa bb cc", 2, "", "")
        except ValueError as e:
            assert str(e) == "An error occurred while creating lists"
            failures += 1
            continue
        finally:
            kernel.image.vxstandin_fail_nth(VXSI_BLOCK, 0)
        assert got == ["", "aa", "\n", "", "bb", "\n", "", "cc"]
        break
    else:
        pytest.fail("wraptext never got all its objects")
    assert failures >= 4  # four objects at least


def test_wraptext_leaves_nothing_in_the_pool(conn, kernel):
    conn.wraptext("aa bb cc dd", 5, "", "")
    before = kernel.image.vxstandin_live(VXSI_BLOCK)
    for _ in range(20):
        conn.wraptext("aa bb cc dd", 5, "", "")
    assert kernel.image.vxstandin_live(VXSI_BLOCK) == before


# --------------------------------------------------------- options and state

def test_state_of_an_open_connection(conn, server):
    assert (conn.isNULL(), conn.isConnected(), conn.hasPendingResponses()) == (0, 1, 0)
    assert conn.getTypeName() == "connection"
    assert (conn.getHostname(), conn.getPort(), conn.getUsername()) == ("127.0.0.1", server.port, "tester")
    assert conn.getSession()
    assert conn.receive() is None  # nothing pending
    assert conn.setZeroIndexedParameters() is None


def test_option_round_trips(conn):
    for name in ("print_messages", "trace_actions", "trace_ui_actions"):
        assert conn.getOptionType(name) == "boolean"
        assert conn.setBooleanOption(name, 1) == 0
        assert conn.getBooleanOption(name) == 1
        assert conn.setBooleanOption(name, False) == 0
        assert conn.getBooleanOption(name) == 0
    assert conn.setBooleanOption("print_messages", 7) == 0
    assert conn.getBooleanOption("print_messages") == 1
    assert conn.getOptionType("nothing") == "none"
    assert conn.enableDataMessages() == 0
    assert conn.disableDataMessages() == 0


# method, arguments, answer, the option named in the message
OPTION_FAILURES = [
    ("setInt32Option", ("print_messages", 1), sx(KIVSTS_OPTION_TYPE), True),
    ("getInt32Option", ("print_messages",), -666, True),
    ("setInt64Option", ("trace_actions", 2**40), sx(KIVSTS_OPTION_TYPE), True),
    ("setInt64OptionFromString", ("trace_actions", " 12 "), sx(KIVSTS_OPTION_TYPE), True),
    ("getInt64Option", ("trace_actions",), -666, True),
    ("setDoubleOption", ("trace_ui_actions", 3), sx(KIVSTS_OPTION_TYPE), True),
    ("getDoubleOption", ("trace_ui_actions",), -666.0, False),
    ("setStringOption", ("print_messages", "x"), sx(KIVSTS_OPTION_TYPE), True),
    ("getStringOption", ("print_messages",), None, True),
    ("getBooleanOption", ("nothing",), sx(KIVSTS_NO_OPTION), True),
    ("setBooleanOption", ("nothing", 1), sx(KIVSTS_NO_OPTION), True),
]


@pytest.mark.parametrize("method,args,answer,named", OPTION_FAILURES, ids=[o[0] for o in OPTION_FAILURES])
def test_option_failures_come_back_as_answers(conn, method, args, answer, named):
    got = getattr(conn, method)(*args)
    assert got == answer and type(got) is type(answer)
    text = conn.getLastErrorMessage()
    assert (args[0] in text) if named else text == ""


def test_close_stop_and_copy(velm, conn, capsys):
    assert conn.stopAction() == 0
    copy = conn.copy()
    assert copy is not None and copy.thisown and copy != conn
    assert copy.isConnected() == 1 and copy.getSession() != conn.getSession()
    assert conn.close() == 0
    assert conn.isConnected() == 0
    assert conn.stopAction() == sx(KIVSTS_NOT_CONNECTED) == -1979713480
    assert conn.close() == 0  # not connected: nothing to do
    assert copy.isConnected() == 1
    copy.destroy()
    assert capsys.readouterr().err == ""


def test_copy_that_cannot_connect(velm, own_server, capsys):
    c = connect(velm, own_server)
    port = own_server.port
    own_server.stop()
    # the copy has no error record: its text goes to the journal
    assert c.copy() is None
    assert capsys.readouterr().err == "Could not connect to 127.0.0.1 on port %d.\n" % port
    c.destroy()


def test_a_destroyed_connection(velm, server):
    c = connect(velm, server)
    c.destroy()
    assert (c.isNULL(), c.isConnected(), c.getPort(), c.getHostname()) == (1, 0, -1, None)
    assert c.close() == sx(KIVSTS_MISSING)
    assert c.receive() is None and c.copy() is None
    assert c.getLastErrorMessage() == "Object has already been destroyed"


# method, arguments, argument number, declared type, exception
ARGUMENT_FAILURES = [
    ("close", (1,), None, None, TypeError),
    ("invoke", ("a",), None, None, TypeError),
    ("invoke", ("a", 1), 3, "KIVValueList *", TypeError),
    ("upload", (None, object()), 3, "KIVValueList *", TypeError),
    ("getInt32Option", (b"x",), 2, "char *", TypeError),
    ("setInt32Option", ("x", 2**31), 3, "int32_t", OverflowError),
    ("setInt32Option", ("x", 1.0), 3, "int32_t", TypeError),
    ("setInt64Option", ("x", 2**63), 3, "int64_t", OverflowError),
    ("setDoubleOption", ("x", 10**400), 3, "double", TypeError),
    ("setBooleanOption", ("x", "1"), 3, "int32_t", TypeError),
]


@pytest.mark.parametrize("method,args,n,declared,error", ARGUMENT_FAILURES,
                         ids=["%s %r" % (a[0], a[1]) for a in ARGUMENT_FAILURES])
def test_argument_failures(velm, conn, method, args, n, declared, error):
    with pytest.raises(error) as e:
        getattr(conn, method)(*args)
    if n is None:
        expected = {"close": "VL_KIVConnection_close takes no arguments",
                    "invoke": "VL_KIVConnection_invoke() takes exactly 2 arguments (1 given)"}[method]
    else:
        expected = argument_message("VL_KIVConnection_" + method, n, declared)
    assert str(e.value) == expected
    assert conn.hasPendingResponses() == 0  # nothing was sent


def test_invoke_with_a_connection_as_its_list_and_keywords(velm, conn):
    with pytest.raises(TypeError) as e:
        conn.invoke("builtins.echo", conn)
    assert str(e.value) == argument_message("VL_KIVConnection_invoke", 3, "KIVValueList *")
    with pytest.raises(TypeError):
        conn.invoke(action_name="builtins.echo", params=None)
    gc.collect()
