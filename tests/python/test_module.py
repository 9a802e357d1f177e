"""The module: its functions and types, the metatype, the base type, the
SWIG type registry, and what importing does (nothing to the kernel)."""

import ctypes
import sys

import pytest

TYPES = [
    "VL_KIVConnection", "VL_KIVRequest", "VL_KIVMessage", "VL_KIVResponse", "VL_KIVValue",
    "VL_KIVValueList", "VL_KIVTable", "VL_KIVFormatter", "VL_KIVConnectionEventWatcher",
    "VL_KIVDataBuffer", "VL_KIVError",
]


def test_all_lists_the_functions_then_the_types_in_registration_order(velm):
    assert velm.__all__ == ["SWIG_PyInstanceMethod_New", "InitializeVX"] + TYPES
    assert set(velm.__all__) <= set(dir(velm))
    assert velm.__name__ == "_py37velm"
    assert velm.__doc__ is None
    assert velm.SWIG_PyInstanceMethod_New.__doc__ is None and velm.InitializeVX.__doc__ is None


@pytest.mark.parametrize("name", TYPES)
def test_every_type_has_the_shape_of_a_builtin_swig_type(velm, name):
    t = getattr(velm, name)
    kind = name[3:]
    base = t.__base__
    assert t.__name__ == name and t.__module__ == "py37velm"
    assert repr(t) == "<class 'py37velm.%s'>" % name
    assert t.__doc__ == "::" + kind
    assert t.__bases__ == (base,) and base.__name__ == "SwigPyObject"
    assert t.__mro__ == (t, base, object)
    assert type(t).__name__ == "SwigPyObjectType" and type(t).__bases__ == (type,)
    assert type(t).__doc__ is None
    assert t.__basicsize__ == base.__basicsize__
    assert t.__dict__["__dict__"].__doc__ == kind + ".__dict__"
    assert t.__dict__["this"] is base.__dict__["this"]
    assert t.__dict__["thisown"] is base.__dict__["thisown"]
    assert t.__hash__ is None
    for meth in ("destroy", "getTypeName", "getSOptions", "getLastErrorMessage"):
        assert t.__dict__[meth].__doc__ is None, meth


def test_method_tables_keep_the_order_of_their_types(velm):
    def methods(t):
        return [k for k, v in t.__dict__.items() if type(v).__name__ == "method_descriptor"]

    assert methods(velm.VL_KIVError) == ["destroy", "getTypeName", "getSOptions", "isNULL", "getLastErrorMessage"]
    assert methods(velm.VL_KIVConnection)[:4] == ["getTypeName", "getSOptions", "destroy", "isNULL"]
    assert methods(velm.VL_KIVMessage)[:4] == ["destroy", "getTypeName", "getSOptions", "isNULL"]
    # the watcher and the data buffer have no isNULL
    assert "isNULL" not in methods(velm.VL_KIVConnectionEventWatcher)
    assert "isNULL" not in methods(velm.VL_KIVDataBuffer)


def test_the_base_type(velm):
    base = velm.VL_KIVError.__base__
    assert base.__doc__ == "Swig object carries a C/C++ instance pointer"
    assert base.__hash__ is None
    docs = {name: base.__dict__[name].__doc__ for name in ("disown", "acquire", "own", "append", "next", "__repr__")}
    assert docs == {
        "disown": "releases ownership of the pointer",
        "acquire": "acquires ownership of the pointer",
        "own": "returns/sets ownership of the pointer",
        "append": "appends another 'this' object",
        "next": "returns the next 'this' object",
        "__repr__": "returns object representation",
    }
    # plain pointer objects have "this" and "thisown" too
    h = velm.InitializeVX(None)
    assert type(h) is base
    assert h.this is h and h.thisown is False
    with pytest.raises(TypeError):
        base()


def test_class_attributes_cannot_be_added_or_replaced(velm):
    c = velm.VL_KIVConnection
    with pytest.raises(AttributeError) as e:
        c.colour = 1
    assert str(e.value) == "type 'py37velm.VL_KIVConnection' has no attribute 'colour'"
    with pytest.raises(AttributeError) as e:
        c.destroy = None
    assert str(e.value) == "cannot modify read-only attribute 'py37velm.VL_KIVConnection.destroy'"
    # the type names are cut at 50 characters, the attribute at 400
    with pytest.raises(AttributeError) as e:
        setattr(velm.VL_KIVConnectionEventWatcher, "x" * 500, 1)
    assert str(e.value) == "type '%s' has no attribute '%s'" % ("py37velm.VL_KIVConnectionEventWatcher"[:50], "x" * 400)
    assert not hasattr(c, "colour")


def test_instances_take_attributes_and_subclasses_pass_for_their_base(velm):
    class Noted(velm.VL_KIVError):
        pass

    e = Noted("")
    e.note = "kept"
    assert e.__dict__ == {"note": "kept"} and e.note == "kept"
    f = velm.VL_KIVFormatter(None, e)
    assert e.getLastErrorMessage() == "" and f.getTypeName() == "formatter"


def test_instance_method_wrapper(velm):
    m = velm.SWIG_PyInstanceMethod_New(len)
    assert type(m).__name__ == "instancemethod" and m.__func__ is len

    class Holder:
        answer = velm.SWIG_PyInstanceMethod_New(lambda self: (self, 42))

    h = Holder()
    assert h.answer() == (h, 42)
    with pytest.raises(TypeError):
        velm.SWIG_PyInstanceMethod_New()
    with pytest.raises(TypeError):
        velm.SWIG_PyInstanceMethod_New(len, len)


def test_initialize_vx_answers_a_new_borrowed_object_over_one_handle(velm):
    h1, h2 = velm.InitializeVX(None), velm.InitializeVX("ignored")
    assert h1 is not h2 and h1 == h2 and int(h1) == int(h2) != 0
    assert h1.thisown is False
    assert repr(h1) == "<Swig Object of type 'void *' at 0x%x>" % id(h1)
    for bad in (1, b"/x", 1.5):
        with pytest.raises(TypeError) as e:
            velm.InitializeVX(bad)
        assert str(e.value) == "in method 'InitializeVX', argument 1 of type 'char *'"
    with pytest.raises(TypeError) as e:
        velm.InitializeVX()
    assert str(e.value) == "InitializeVX() takes exactly 1 argument (0 given)"


class TypeInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p), ("dcast", ctypes.c_void_p),
                ("cast", ctypes.c_void_p), ("clientdata", ctypes.c_void_p), ("owndata", ctypes.c_int)]


class ModuleInfo(ctypes.Structure):
    _fields_ = [("types", ctypes.POINTER(ctypes.POINTER(TypeInfo))), ("size", ctypes.c_size_t),
                ("next", ctypes.c_void_p), ("type_initial", ctypes.c_void_p),
                ("cast_initial", ctypes.c_void_p), ("clientdata", ctypes.c_void_p)]


def test_the_registry_holds_the_module_pointer_types(velm):
    capsule = sys.modules["swig_runtime_data4"].type_pointer_capsule
    api = ctypes.pythonapi
    api.PyCapsule_GetName.restype = ctypes.c_char_p
    api.PyCapsule_GetName.argtypes = [ctypes.py_object]
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    name = api.PyCapsule_GetName(capsule)
    assert name == b"swig_runtime_data4.type_pointer_capsule"
    module = ModuleInfo.from_address(api.PyCapsule_GetPointer(capsule, name))
    table = [(module.types[i].contents.name.decode(), module.types[i].contents.str.decode(),
              bool(module.types[i].contents.clientdata)) for i in range(module.size)]
    kinds = sorted(t[3:] for t in TYPES)
    assert table == [("_p_" + k, "struct %s *|%s *" % (k, k), True) for k in kinds] + [
        ("_p_SwigPyObject", "SwigPyObject *", True),
        ("_p_char", "char *", False),
        ("_p_int", "int *|int32_t *", False),
        ("_p_long_long", "int64_t *|long long *", False),
        ("_p_void", "VXHndlp|void *", False),
    ]


def test_the_module_file_exports_its_marker_function(velm):
    marker = ctypes.PyDLL(velm.__file__)._py37velm
    marker.restype = ctypes.c_int
    assert marker() == 0


@pytest.mark.nokernel
def test_importing_boots_nothing_and_the_first_initialize_vx_boots(child):
    r = child(
        "import ctypes, os\n"
        "import _py37velm as m\n"
        "k = ctypes.CDLL(os.path.join(os.environ['VXPATH'], 'vxmk.so'))\n"
        "k.vxstandin_boot_count.restype = ctypes.c_long\n"
        "print(k.vxstandin_boot_count())\n"
        "h = m.InitializeVX(None)\n"
        "print(k.vxstandin_boot_count(), h is not None)\n"
        "m.InitializeVX(None)\n"
        "print(k.vxstandin_boot_count())\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "0\n1 True\n1\n"


@pytest.mark.nokernel
def test_an_owned_plain_object_reports_the_leak_on_standard_output(child):
    # C stdio, not sys.stdout; the registry capsule keeps its references
    r = child(
        "import sys, _py37velm as m\n"
        "capsule = sys.modules['swig_runtime_data4'].type_pointer_capsule\n"
        "refs = sys.getrefcount(capsule)\n"
        "h = m.InitializeVX(None)\n"
        "h.thisown = True\n"
        "assert h.own() is True\n"
        "del h\n"
        "sys.stdout.write('after %d\\n' % (sys.getrefcount(capsule) - refs))\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "swig/python detected a memory leak of type 'void *', no destructor found.\nafter 0\n"


# A registry of another SWIG module whose base type has another size: the
# import must refuse to mix the two.
FOREIGN_REGISTRY = r"""
import ctypes, sys, types

class TypeInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p), ("dcast", ctypes.c_void_p),
                ("cast", ctypes.c_void_p), ("clientdata", ctypes.c_void_p), ("owndata", ctypes.c_int)]

class ClientData(ctypes.Structure):
    _fields_ = [("klass", ctypes.c_void_p), ("newraw", ctypes.c_void_p), ("newargs", ctypes.c_void_p),
                ("destroy", ctypes.c_void_p), ("delargs", ctypes.c_int), ("implicitconv", ctypes.c_int),
                ("pytype", ctypes.c_void_p)]

class ModuleInfo(ctypes.Structure):
    pass

ModuleInfo._fields_ = [("types", ctypes.POINTER(ctypes.POINTER(TypeInfo))), ("size", ctypes.c_size_t),
                       ("next", ctypes.POINTER(ModuleInfo)), ("type_initial", ctypes.c_void_p),
                       ("cast_initial", ctypes.c_void_p), ("clientdata", ctypes.c_void_p)]

cd = ClientData(pytype=id(object))
ti = TypeInfo(b"_p_SwigPyObject", b"SwigPyObject *", None, None, ctypes.addressof(cd), 0)
table = (ctypes.POINTER(TypeInfo) * 2)(ctypes.pointer(ti), None)
mi = ModuleInfo(table, 1)
mi.next = ctypes.pointer(mi)
name = ctypes.create_string_buffer(b"swig_runtime_data4.type_pointer_capsule")
new = ctypes.pythonapi.PyCapsule_New
new.restype = ctypes.py_object
new.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
holder = types.ModuleType("swig_runtime_data4")
holder.type_pointer_capsule = new(ctypes.addressof(mi), ctypes.addressof(name), None)
sys.modules["swig_runtime_data4"] = holder
try:
    import _py37velm
except RuntimeError as e:
    print("RuntimeError:", e)
else:
    print("imported")
"""


@pytest.mark.nokernel
def test_a_base_type_of_another_size_in_the_registry_refuses_the_import(child):
    r = child(FOREIGN_REGISTRY)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "RuntimeError: Import error: attempted to load two incompatible swig-generated modules.\n"
