/* VL_KIVValueList: a parameter list, or a view over a nested one
 * (vxkiv/kivvalue.h).
 *
 * The setters answer None whatever the client answers: a refused set
 * shows only in getLastErrorMessage. The views of createListAt (borrowed)
 * and the values of getItem (owned) are carved from this list's pool:
 * each keeps the list alive and goes when the list is destroyed. */
%{
#include "vxkiv/kivvalue.h"
%}

/* Typemaps go before the type: its methods take those in force there.
 *
 * setBlob's value: the bytes of a bytes-like object (bytes, bytearray, a
 * contiguous memoryview...), which the client copies during the call;
 * None gives an empty blob. Anything else, str included, would be stored
 * as an empty blob without a word, so it is refused. */
%typemap(in, noblock=1) (const void *blob, int64_t nbytes) (Py_buffer view, int have_view = 0) {
  if ($input == Py_None) {
    $1 = NULL;
    $2 = 0;
  } else if (PyObject_GetBuffer($input, &view, PyBUF_SIMPLE) == 0) {
    have_view = 1;
    $1 = view.buf;
    $2 = (int64_t)view.len;
  } else {
    PyErr_Clear();
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'bytes'");
  }
}
%typemap(freearg, noblock=1) (const void *blob, int64_t nbytes) {
  if (have_view$argnum) PyBuffer_Release(&view$argnum);
}

%newobject KIVValueList::getItem;
VELM_DEPENDENT(KIVValueList, createListAt, self)
VELM_DEPENDENT(KIVValue, getItem, self)

VELM_TYPE(KIVValueList, kivValueListDestroy)

%extend KIVValueList {
  KIVValueList(int32_t length, char *soptions, KIVError *error) {
    return kivValueListCreateWithError(length, soptions, error);
  }
  VELM_DESTROY(KIVValueList)
  const char *getTypeName() { return kivValueListGetTypeName($self); }
  const char *getSOptions() { return kivValueListGetSOptions($self); }
  int32_t isNULL() { return kivValueListIsNULL($self); }
  void setNil(int32_t i, char *key) { (void)kivValueListSetNil($self, i, key); }
  void setInt32(int32_t i, char *key, int32_t value) { (void)kivValueListSetInt32($self, i, key, value); }
  void setInt64(int32_t i, char *key, int64_t value) { (void)kivValueListSetInt64($self, i, key, value); }
  void setInt64FromString(int32_t i, char *key, char *value) {
    (void)kivValueListSetInt64FromString($self, i, key, value);
  }
  void setDate(int32_t i, char *key, int32_t value) { (void)kivValueListSetDate($self, i, key, value); }
  void setTime(int32_t i, char *key, int64_t value) { (void)kivValueListSetTime($self, i, key, value); }
  void setDateTime(int32_t i, char *key, int64_t value) { (void)kivValueListSetDateTime($self, i, key, value); }
  void setDouble(int32_t i, char *key, double value) { (void)kivValueListSetDouble($self, i, key, value); }
  void setString(int32_t i, char *key, char *value) { (void)kivValueListSetString($self, i, key, value); }
  void setBoolean(int32_t i, char *key, int32_t value) { (void)kivValueListSetBoolean($self, i, key, value); }
  void setBlobFromBase64(int32_t i, char *key, char *value) {
    (void)kivValueListSetBlobFromBase64($self, i, key, value);
  }
  void setBlob(int32_t i, char *key, const void *blob, int64_t nbytes) {
    (void)kivValueListSetBlob($self, i, key, blob, nbytes);
  }
  KIVValueList *createListAt(int32_t i, char *key, int32_t length) {
    return kivValueListCreateListAt($self, i, key, length);
  }
  KIVValue *getItem(int32_t i) { return kivValueListGetItem($self, i); }
  const char *getLastErrorMessage() { return kivValueListGetLastErrorMessage($self); }
  int32_t getNItems() { return kivValueListGetNItems($self); }
}
