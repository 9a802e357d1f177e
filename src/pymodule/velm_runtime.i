/* The binding's layer over SWIG's Python runtime (SWIG 4.1.x, builtin
 * types, C mode): what the generated module does differently from SWIG's
 * own runtime, and the glue to the lifetime registry (velm_lifetime.h).
 *
 * The code below lands after SWIG's runtime and before every wrapper, so a
 * macro defined here redirects the wrappers' calls of a runtime function to
 * ours while the runtime itself keeps the original. Each redirection names
 * what it changes:
 *
 *  - PyArg_UnpackTuple: arguments are unpacked with a format of n "O", a
 *    colon and the wrapper's name, so that a wrong count gives the
 *    interpreter's own text ("X() takes exactly 2 arguments (1 given)").
 *  - SWIG_Python_CheckNoKeywords: constructors ignore keyword arguments.
 *  - SWIG_Python_ConvertPtrAndOwn: an object whose initialiser never ran
 *    (no pointer type) converts to nothing; SWIG would dereference it.
 *  - SWIG_Python_NewPointerObj: every binding object that gets a record is
 *    tracked by the registry.
 *  - SwigPyBuiltin_destructor_closure: the release of a binding object also
 *    forgets it in the registry and releases its chained object.
 *  - PyModule_Create: "SWIG_PyInstanceMethod_New" takes its one argument
 *    directly.
 *
 * The parts that must wait for the type objects (the base type's
 * descriptors, comparison and release, the metatype's doc, type texts, the
 * kinds' table) are done at the end of the initialisation (velm_init.i).
 */

%runtime %{
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velm_lifetime.h"

/* ----------------------------------------------------------- the kinds */

/* Pointer types of the client kinds and their registry kinds; filled at
 * initialisation, one entry per binding type. */
#define VELM_MAX_KINDS 16
static struct {
  swig_type_info *ty;
  const VelmKind *kind;
} velm_kinds[VELM_MAX_KINDS];
static int velm_nkinds;

static void velm_register_kind(swig_type_info *ty, const VelmKind *kind) {
  if (velm_nkinds < VELM_MAX_KINDS) {
    velm_kinds[velm_nkinds].ty = ty;
    velm_kinds[velm_nkinds].kind = kind;
    velm_nkinds++;
  }
}

static const VelmKind *velm_kind_of(const swig_type_info *ty) {
  int i;
  for (i = 0; ty && i < velm_nkinds; ++i)
    if (velm_kinds[i].ty == ty) return velm_kinds[i].kind;
  return NULL;
}

/* ------------------------------------------------ registry object access */

static void *velm_obj_record(PyObject *o) { return ((SwigPyObject *)o)->ptr; }
static int velm_obj_owned(PyObject *o) { return ((SwigPyObject *)o)->own != 0; }
static void velm_obj_clear(PyObject *o) {
  ((SwigPyObject *)o)->ptr = NULL;
  ((SwigPyObject *)o)->own = 0;
}
static const VelmObjectOps velm_object_ops = {velm_obj_record, velm_obj_owned, velm_obj_clear};

/* ------------------------------------------------------ argument counts */

static int velm_UnpackTuple(PyObject *args, const char *name, Py_ssize_t min, Py_ssize_t max, ...) {
  char fmt[256];
  size_t n = 0, nameL = strlen(name);
  Py_ssize_t i;
  va_list va;
  int ok;
  if (min < 0 || max < min || (size_t)max + nameL + 3 > sizeof fmt) {
    PyErr_Format(PyExc_SystemError, "%s: bad argument count", name);
    return 0;
  }
  for (i = 0; i < max; ++i) {
    if (i == min) fmt[n++] = '|';
    fmt[n++] = 'O';
  }
  fmt[n++] = ':';
  memcpy(fmt + n, name, nameL + 1);
  va_start(va, max);
  ok = PyArg_VaParse(args, fmt, va);
  va_end(va);
  return ok;
}
#define PyArg_UnpackTuple velm_UnpackTuple

#define SWIG_Python_CheckNoKeywords(kwargs, name) ((void)(kwargs), 1)

/* ------------------------------------------------- pointer conversions */

static int velm_ConvertPtrAndOwn(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own) {
  if (obj && obj != Py_None) {
    SwigPyObject *s = SWIG_Python_GetSwigThis(obj);
    for (; s; s = (SwigPyObject *)s->next)
      if (!s->ty) {
        if (own) *own = 0;
        return SWIG_ERROR;
      }
  }
  return SWIG_Python_ConvertPtrAndOwn(obj, ptr, ty, flags, own);
}
#define SWIG_Python_ConvertPtrAndOwn velm_ConvertPtrAndOwn

static PyObject *velm_NewPointerObj(PyObject *self, void *ptr, swig_type_info *type, int flags) {
  PyObject *o = SWIG_Python_NewPointerObj(self, ptr, type, flags);
  const VelmKind *kind = velm_kind_of(type);
  if (o && o != Py_None && kind) velm_track(o, ptr, kind);
  return o;
}
#define SWIG_Python_NewPointerObj velm_NewPointerObj

/* ------------------------------------------------------------- texts */

/* A "char *" argument: SWIG_OK with a heap copy of its UTF-8 form (null
 * for None) in *out, the caller frees it; SWIG_TypeError for anything but
 * str and None and for a str without UTF-8 form (a lone surrogate);
 * SWIG_MemoryError. */
static int velm_text_arg(PyObject *obj, char **out) {
  const char *utf8;
  Py_ssize_t len;
  char *copy;
  *out = NULL;
  if (obj == Py_None) return SWIG_OK;
  if (!PyUnicode_Check(obj)) return SWIG_TypeError;
  utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  if (!utf8) {
    PyErr_Clear();
    return SWIG_TypeError;
  }
  copy = (char *)malloc((size_t)len + 1);
  if (!copy) return SWIG_MemoryError;
  memcpy(copy, utf8, (size_t)len + 1);
  *out = copy;
  return SWIG_OK;
}

/* A text of the client: None for null, else a str of the bytes up to the
 * first NUL, whatever their number; bytes that are not UTF-8 become
 * U+DC80..U+DCFF. */
static PyObject *velm_text(const char *text) {
  if (!text) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
}

/* ------------------------------------------------------- construction */

/* A creator gave no record: the client's text is in the error record, or
 * went to standard error. */
static void velm_creation_failed(const char *type_name) {
  if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "%s could not be created", type_name);
}

/* Before an initialised object takes its new record, the one it wraps goes
 * the way its release would take it: destroyed when owned, left to its
 * owner otherwise. */
static void velm_reinit(PyObject *self) {
  SwigPyObject *s = (SwigPyObject *)self;
  const VelmKind *kind;
  if (!s->ptr) return;
  kind = velm_kind_of(s->ty);
  if (s->own && kind)
    velm_release(s->ptr, kind);
  else
    velm_forget(self);
  s->ptr = NULL;
  s->own = 0;
}

/* After destroy(): no record, not owned. */
static void velm_clear(PyObject *self) { velm_obj_clear(self); }

/* ------------------------------------------------------------ release */

static void velm_destructor_closure(SwigPyWrapperFunction wrapper, const char *wrapper_name, PyObject *a) {
  SwigPyObject *sobj = (SwigPyObject *)a;
  Py_CLEAR(sobj->dict);
  if (sobj->own) {
    PyObject *type = NULL, *value = NULL, *traceback = NULL, *o;
    PyErr_Fetch(&type, &value, &traceback);
    o = wrapper(a, NULL);
    if (!o) {
      PyObject *context = PyUnicode_FromString(wrapper_name);
      PyErr_WriteUnraisable(context);
      Py_XDECREF(context);
    }
    Py_XDECREF(o);
    PyErr_Restore(type, value, traceback);
  }
  velm_forget(a);
  Py_CLEAR(sobj->next);
  if (PyType_IS_GC(Py_TYPE(a)))
    PyObject_GC_Del(a);
  else
    PyObject_Del(a);
}
#define SwigPyBuiltin_destructor_closure velm_destructor_closure

/* ---------------------------------------------------------- base type */

/* Plain pointer objects have no destroy operation. SWIG's release drops
 * a reference to its registry capsule for an owned one, which it took only
 * when it made the object owned: an object owned later (thisown) would
 * take the capsule's last reference. The leak line is printed here and the
 * object released as a borrowed one. */
static destructor velm_swig_plain_dealloc;
static void velm_plain_dealloc(PyObject *v) {
  SwigPyObject *sobj = (SwigPyObject *)v;
  if (sobj->own == SWIG_POINTER_OWN) {
    SwigPyClientData *data = sobj->ty ? (SwigPyClientData *)sobj->ty->clientdata : NULL;
    if (!data || !data->destroy) {
      const char *name = SWIG_TypePrettyName(sobj->ty);
      printf("swig/python detected a memory leak of type '%s', no destructor found.\n", name ? name : "unknown");
      fflush(stdout);
      sobj->own = 0;
    }
  }
  velm_forget(v); /* a tracked pointer into a record */
  velm_swig_plain_dealloc(v);
}

/* == and != between two pointer objects compare their records; anything
 * else is left to the interpreter. */
static PyObject *velm_plain_richcompare(PyObject *v, PyObject *w, int op) {
  if ((op != Py_EQ && op != Py_NE) || !SwigPyObject_Check(v) || !SwigPyObject_Check(w)) Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong((((SwigPyObject *)v)->ptr == ((SwigPyObject *)w)->ptr) == (op == Py_EQ));
}
static PyObject *velm_plain_eq(PyObject *v, PyObject *w) { return velm_plain_richcompare(v, w, Py_EQ); }
static PyObject *velm_plain_ne(PyObject *v, PyObject *w) { return velm_plain_richcompare(v, w, Py_NE); }

/* append(obj): obj goes first in the chain, taking the rest after it. An
 * object already in the chain is refused: a cycle would make every walk
 * of the chain (representation, conversion) endless. The chain obj had
 * before is released; SWIG would keep its reference. */
static PyObject *velm_plain_append(PyObject *v, PyObject *next) {
  SwigPyObject *sobj = (SwigPyObject *)v, *s;
  PyObject *old;
  if (!SwigPyObject_Check(next)) {
    PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
    return NULL;
  }
  for (s = sobj; s; s = (SwigPyObject *)s->next)
    if ((PyObject *)s == next) {
      PyErr_SetString(PyExc_ValueError, "Attempt to append an object already in the chain");
      return NULL;
    }
  old = ((SwigPyObject *)next)->next;
  ((SwigPyObject *)next)->next = sobj->next;
  Py_INCREF(next);
  sobj->next = next;
  Py_XDECREF(old);
  Py_RETURN_NONE;
}

static PyMethodDef velm_plain_methods[] = {
  {"__eq__", velm_plain_eq, METH_O, "Return self==value."},
  {"__ne__", velm_plain_ne, METH_O, "Return self!=value."},
  {"append", velm_plain_append, METH_O, "appends another 'this' object"},
  {NULL, NULL, 0, NULL}
};

/* "thisown" takes an assignment; SWIG's setter would pass the missing
 * value of a deletion on as an object. */
static int velm_thisown_set(PyObject *obj, PyObject *value, void *closure) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete attribute 'thisown'");
    return -1;
  }
  return SwigPyBuiltin_SetterClosure(obj, value, closure);
}

/* The base type, when this module made it: "this" and "thisown" on plain
 * pointer objects too, a comparison that checks both operands, the
 * release and append above, and its own __repr__ method. A base type of
 * another module is left as it is. */
static int velm_fix_base_type(PyTypeObject *base, PyObject *this_descr, PyObject *thisown_descr) {
  PyMethodDef *m;
  if (base != SwigPyObject_TypeOnce()) return 0;
  if (base->tp_dealloc != velm_plain_dealloc) {
    velm_swig_plain_dealloc = base->tp_dealloc;
    base->tp_dealloc = velm_plain_dealloc;
  }
  base->tp_richcompare = velm_plain_richcompare;
  for (m = velm_plain_methods; m->ml_name; ++m) {
    PyObject *descr = PyDescr_NewMethod(base, m);
    if (!descr || PyDict_SetItemString(base->tp_dict, m->ml_name, descr) < 0) {
      Py_XDECREF(descr);
      return -1;
    }
    Py_DECREF(descr);
  }
  /* the interpreter keeps its slot wrapper over a method of the same
   * name: the method, with its doc, goes in its place */
  for (m = base->tp_methods; m && m->ml_name; ++m) {
    PyObject *descr;
    if (strcmp(m->ml_name, "__repr__") != 0) continue;
    descr = PyDescr_NewMethod(base, m);
    if (!descr || PyDict_SetItemString(base->tp_dict, m->ml_name, descr) < 0) {
      Py_XDECREF(descr);
      return -1;
    }
    Py_DECREF(descr);
  }
  if (PyDict_SetItemString(base->tp_dict, "this", this_descr) < 0 ||
      PyDict_SetItemString(base->tp_dict, "thisown", thisown_descr) < 0)
    return -1;
  PyType_Modified(base);
  return 0;
}

/* ----------------------------------------------------------- metatype */

/* SWIG's metatype is a class derived from type with the restricted class
 * attribute assignment; like a class made by type() it has no doc. */
static int velm_fix_metatype(PyTypeObject *metatype) {
  metatype->tp_doc = NULL; /* a static type's doc is read from here */
  if (PyDict_SetItemString(metatype->tp_dict, "__doc__", Py_None) < 0) return -1;
  PyType_Modified(metatype);
  return 0;
}

/* ------------------------------------------------------------- module */

static PyObject *velm_instance_method(PyObject *self, PyObject *func) {
  (void)self;
  return PyInstanceMethod_New(func);
}

static PyObject *velm_module_create(struct PyModuleDef *def) {
  PyMethodDef *m;
  for (m = def->m_methods; m && m->ml_name; ++m)
    if (m->ml_meth == velm_instance_method) m->ml_flags = METH_O;
  return PyModule_Create2(def, PYTHON_API_VERSION);
}
#undef PyModule_Create
#define PyModule_Create(def) velm_module_create(def)
%}

/* The module's marker function: nothing calls it. */
%{
SWIGEXPORT int _py37velm(void) { return 0; }
%}
