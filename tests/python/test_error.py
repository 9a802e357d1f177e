"""The error record type VL_KIVError."""

import pytest


def test_a_new_error_record(velm):
    for soptions in (None, "", "   "):
        e = velm.VL_KIVError(soptions)
        assert (e.getLastErrorMessage(), e.getTypeName(), e.isNULL(), e.getSOptions()) == ("", "error", 0, "")
    assert velm.VL_KIVError("locale=en_US  ").getSOptions() == "locale=en_US"


def test_a_failed_creator_fills_the_record_and_the_next_one_empties_it(velm, closed_port):
    e = velm.VL_KIVError(None)
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection("127.0.0.1", closed_port, "tester", None, None, e)
    text = "Could not connect to 127.0.0.1 on port %d." % closed_port
    assert e.getLastErrorMessage() == text
    assert e.getLastErrorMessage() == text  # reading keeps it
    assert e.isNULL() == 0
    assert e.getLastErrorMessage() == ""  # isNULL empties it
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection("127.0.0.1", closed_port, "tester", None, None, e)
    velm.VL_KIVValueList(1, None, e)
    assert e.getLastErrorMessage() == ""


def test_a_destroyed_error_record(velm, closed_port, capsys):
    e = velm.VL_KIVError(None)
    e.destroy()
    assert (e.getLastErrorMessage(), e.getTypeName(), e.isNULL(), e.getSOptions()) == (
        "Object has already been destroyed", "none", 1, "")
    # passed on, it is no record: the creator's text goes to standard error
    with pytest.raises(RuntimeError):
        velm.VL_KIVConnection("127.0.0.1", closed_port, "tester", None, None, e)
    assert capsys.readouterr().err == "Could not connect to 127.0.0.1 on port %d.\n" % closed_port
    assert e.getLastErrorMessage() == "Object has already been destroyed"


def test_argument_failures(velm):
    with pytest.raises(TypeError) as x:
        velm.VL_KIVError(1)
    assert str(x.value) == "in method 'new_VL_KIVError', argument 1 of type 'char *'"
    with pytest.raises(TypeError) as x:
        velm.VL_KIVError()
    assert str(x.value) == "new_VL_KIVError() takes exactly 1 argument (0 given)"
    e = velm.VL_KIVError(None)
    with pytest.raises(TypeError) as x:
        e.isNULL(1)
    assert str(x.value) == "VL_KIVError_isNULL takes no arguments"
