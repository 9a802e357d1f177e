"""The formatter type: the four formatting methods with and without a
format, texts given back to the kernel, client failures and argument
failures."""

import pytest

from kivroad import argument_message

VXSI_BLOCK = 1  # pool allocations (platform/vxmk/vxstandin.h)


@pytest.fixture
def fmt(velm):
    f = velm.VL_KIVFormatter(None, None)
    yield f
    f.destroy()


# method, value, format, width, text
FORMATS = [
    ("formatDouble", 3.5, None, 0, "3.5"),
    ("formatDouble", 1, None, 8, "1"),  # an int passes as a double
    ("formatDouble", 3.14159, "F10.2", 0, "3.14"),
    ("formatDouble", 1234567.891, "COMMA12.2", 0, "1,234,567.89"),
    ("formatInt32", 123456789, None, 0, "1.2346E8"),  # BEST8. by default
    ("formatInt32", -2**31, "BEST12.", 0, "-2147483648"),
    ("formatInt32", 123456789, "BEST.", 20, "123456789"),  # the width fills in
    ("formatInt64", -1234567, None, -5, "-1234567"),
    ("formatInt64", 2**53 + 1, "BEST20.", 0, "9007199254740992"),
    ("formatString", "abc   ", "$10.", 0, "abc"),
    ("formatString", "\u00e9t\u00e9 ", None, 0, "\u00e9t\u00e9"),
]


@pytest.mark.parametrize("method,value,format,width,text", FORMATS, ids=["%s %r" % (f[0], f[2]) for f in FORMATS])
def test_formats(fmt, method, value, format, width, text):
    got = getattr(fmt, method)(value, format, width)
    assert got == text and type(got) is str
    assert fmt.getLastErrorMessage() == ""


def test_formatted_texts_go_back_to_the_kernel(fmt, kernel):
    calls = [lambda: fmt.formatDouble(2.5, "F8.3", 0), lambda: fmt.formatInt32(7, None, 0),
             lambda: fmt.formatInt64(2**40, None, 0), lambda: fmt.formatString("x", None, 0)]
    for call in calls:
        call()
    blocks = kernel.image.vxstandin_live(VXSI_BLOCK)
    for _ in range(50):
        for call in calls:
            call()
    assert kernel.image.vxstandin_live(VXSI_BLOCK) == blocks


def test_client_failures_give_none_and_a_text(velm, fmt):
    assert fmt.formatDouble(1, "DOLLAR8.", 0) is None
    assert fmt.getLastErrorMessage() == "The format DOLLAR8. could not be prepared."
    assert fmt.formatString(None, "$.", 0) is None
    assert fmt.getLastErrorMessage() == "The value to format is missing."
    assert fmt.formatInt32(1, None, 0) == "1" and fmt.getLastErrorMessage() == ""
    gone = velm.VL_KIVFormatter(None, None)
    gone.destroy()
    assert gone.formatDouble(1.0, None, 0) is None and gone.isNULL() == 1
    assert gone.getLastErrorMessage() == "Object has already been destroyed"


# method, arguments, exception, argument number, declared type
ARGUMENT_FAILURES = [
    ("formatInt32", (2**31, None, 8), OverflowError, 2, "int32_t"),
    ("formatInt32", (1.0, None, 8), TypeError, 2, "int32_t"),
    ("formatInt64", (2**63, None, 8), OverflowError, 2, "int64_t"),
    ("formatDouble", (10**400, None, 8), TypeError, 2, "double"),
    ("formatDouble", (1.0, b"F8.", 8), TypeError, 3, "char *"),
    ("formatString", (b"x", None, 8), TypeError, 2, "char *"),
    ("formatString", ("x", None, 2**31), OverflowError, 4, "int32_t"),
]


@pytest.mark.parametrize("method,args,error,n,declared", ARGUMENT_FAILURES,
                         ids=["%s %d" % (a[0], a[3]) for a in ARGUMENT_FAILURES])
def test_argument_failures(fmt, method, args, error, n, declared):
    with pytest.raises(error) as e:
        getattr(fmt, method)(*args)
    assert str(e.value) == argument_message("VL_KIVFormatter_" + method, n, declared)
