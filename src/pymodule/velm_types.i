/* Declared types, argument and result conversions, and the macro that
 * makes one binding type. Included by velm.i before the types.
 *
 * Declared types. The type texts in the argument messages are the types
 * as declared here: "char *", "int32_t", "int", "int64_t", "double",
 * "struct KIVX *" for the object itself and "KIVX *" for a later record
 * argument. SWIG's stdint.i is not used: it would add pointer types of its
 * own to the module's table.
 *
 * Conversions (SWIG's own for numbers and records; ours for texts):
 *  - "char *" argument: str (a heap copy of its UTF-8 form, freed after the
 *    call) or None (null); anything else, bytes included, and a str without
 *    UTF-8 form raise TypeError "in method '<wrapper>', argument <n> of type
 *    'char *'".
 *  - text result: None for null, else a str decoded with "surrogateescape",
 *    of any length.
 */

typedef int int32_t;
typedef long long int64_t;
typedef void *VXHndlp;

%typemap(in, noblock=1) char * (int res = 0, char *buf = 0) {
  res = velm_text_arg($input, &buf);
  if (!SWIG_IsOK(res)) {
    if (res == SWIG_MemoryError) {
      PyErr_NoMemory();
      SWIG_fail;
    }
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  $1 = buf;
}
%typemap(freearg, noblock=1) char * { free(buf$argnum); }

%typemap(out, noblock=1) char *, const char * { $result = velm_text($1); }

/* VELM_TYPE(Kind, destroyfn): the binding type VL_<Kind> over the client
 * kind <Kind>, whose records destroyfn destroys.
 *
 *  - no hash; the __dict__ descriptor documented "<Kind>.__dict__";
 *  - a constructor that gets no record raises (RuntimeError naming the
 *    type, or the creator's own exception); an object initialised again
 *    first lets its old record go as its release would;
 *  - release and destroy() go through the registry (velm_lifetime.h):
 *    the record goes with everything that depends on it, an empty record
 *    back to the heap, and the object is left without record and not
 *    owned.
 *
 * The type's file then declares its constructor and its methods, in the
 * order of the type's method table, in %extend <Kind> { ... }; destroy()
 * is declared there as VELM_DESTROY(Kind). */
%define VELM_TYPE(Kind, destroyfn)
%rename(VL_ ## Kind) Kind;
%feature("python:tp_hash") Kind "PyObject_HashNotImplemented";
%exception Kind::Kind %{
  $action
  if (!result) {
    velm_creation_failed("VL_" #Kind);
    SWIG_fail;
  }
  velm_reinit(self);
%}
%exception Kind::destroy %{
  $action
  velm_clear(self);
%}
%{
static void velm_destroy_ ## Kind(void *record) { destroyfn((Kind *)record); }
static const VelmKind velm_kind_ ## Kind = {#Kind, velm_destroy_ ## Kind};
%}
%init %{
  SwigPyBuiltin__ ## Kind ## _getset[0].doc = (char *)#Kind ".__dict__";
  velm_register_kind(SWIGTYPE_p_ ## Kind, &velm_kind_ ## Kind);
%}
struct Kind {};
%extend Kind {
  ~Kind() { velm_release($self, &velm_kind_ ## Kind); }
}
%enddef

/* destroy(): the record goes at once, owned or not (velm_release). */
%define VELM_DESTROY(Kind)
  void destroy() { velm_release($self, &velm_kind_ ## Kind); }
%enddef

/* Records that methods return. A method returning a record gives a new
 * object each call, tracked by the registry; it is borrowed unless the
 * type's file declares it owned with %newobject <Kind>::<method>.
 *
 * VELM_DEPENDENT(ResultKind, method, parent): the record that `method`
 * returns lives on the record of `parent`, the wrapper's name of a Python
 * object: self, or obj<n> for the n-th Python argument. The result then
 * keeps that object alive, and goes with its record when that record is
 * destroyed (velm_lifetime.h). It applies to every method of that name
 * returning ResultKind *. */
%define VELM_DEPENDENT(ResultKind, method, parent)
%typemap(ret, noblock=1) ResultKind *method { velm_depend($result, parent); }
%enddef

/* The no-argument constructor of a kind whose records the binding makes
 * itself: a zero-filled record on the process heap. */
%define VELM_EMPTY_CONSTRUCTOR(Kind)
  Kind() { return (Kind *)velm_empty_record(sizeof(Kind)); }
%enddef
