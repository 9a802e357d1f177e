/* VL_KIVValue: one result value, or one item of a list (vxkiv/kivvalue.h).
 *
 * Objects made here live on this value: the view of getList (owned) and
 * the items of getListItem (borrowed) in its pool, the table of getTable
 * (owned) shares its journal, the blob pointer points into its record.
 * Each keeps the value alive and goes when the value is destroyed.
 *
 * toPython converts the value in one call (kivconvert.h). The callables
 * run inside it, so the value, and every record it lives on, stays pinned
 * meanwhile: a destroy() of one of them waits until the conversion is
 * done (velm_pin). A table value met on the way is wrapped as an owned
 * VL_KIVTable that lives on the value being converted (velm_wrap_table,
 * registered at initialisation). */
%{
#include "kivconvert.h"
#include "vxkiv/kivtable.h"
#include "vxkiv/kivvalue.h"

/* The value whose toPython runs innermost, and the record it converts;
 * null outside a conversion. */
static PyObject *velm_converting;
static KIVValue *velm_converting_record;

/* The conversion's table wrapper: an owned VL_KIVTable, living on the
 * value being converted. A callable may have re-initialised that value
 * meanwhile: its old record no longer has a wrapper the table could live
 * on, and a table that outlived it would write through a journal that
 * is gone, so no table is handed out then. */
static PyObject *velm_wrap_table(KIVTable *table) {
  PyObject *o;
  if (!velm_converting || velm_tracked_record(velm_converting) != velm_converting_record) {
    PyErr_SetString(PyExc_ValueError, "Object has already been destroyed");
    return NULL;
  }
  o = SWIG_Python_NewPointerObj(NULL, table, SWIGTYPE_p_KIVTable, SWIG_POINTER_OWN);
  if (o && o != Py_None) velm_depend(o, velm_converting);
  return o;
}
%}

/* typemaps go before the type: its methods take those in force there */
%newobject KIVValue::getList;
%newobject KIVValue::getTable;
VELM_DEPENDENT(KIVValueList, getList, self)
VELM_DEPENDENT(KIVValue, getListItem, self)
VELM_DEPENDENT(KIVTable, getTable, self)
VELM_DEPENDENT(void, getBlob, self)

VELM_TYPE(KIVValue, kivValueDestroy)

/* The conversion's own name is taken by kivconvert.h. */
%rename(toPython) KIVValue::velm_toPython;
%exception KIVValue::velm_toPython %{
  {
    PyObject *outer = velm_converting;
    KIVValue *outer_record = velm_converting_record;
    VelmPin *pin = velm_pin(self);
    if (!pin) SWIG_fail;
    velm_converting = self;
    velm_converting_record = arg1;
    $action
    velm_converting = outer;
    velm_converting_record = outer_record;
    velm_unpin(pin);
  }
  if (!result) SWIG_fail;
%}

%extend KIVValue {
  VELM_EMPTY_CONSTRUCTOR(KIVValue)
  VELM_DESTROY(KIVValue)
  const char *getTypeName() { return kivValueGetTypeName($self); }
  const char *getSOptions() { return kivValueGetSOptions($self); }
  int32_t isNULL() { return kivValueIsNULL($self); }
  int32_t hasKeys() { return kivValueHasKeys($self); }
  const char *getType() { return kivValueGetType($self); }
  const char *getKey() { return kivValueGetKey($self); }
  int32_t getInt32() { return kivValueGetInt32($self); }
  int32_t getDate() { return kivValueGetDate($self); }
  int64_t getInt64() { return kivValueGetInt64($self); }
  const char *getInt64AsString() { return kivValueGetInt64AsString($self); }
  int64_t getTime() { return kivValueGetTime($self); }
  const char *getTimeAsString() { return kivValueGetTimeAsString($self); }
  int64_t getDateTime() { return kivValueGetDateTime($self); }
  const char *getDateTimeAsString() { return kivValueGetDateTimeAsString($self); }
  double getDouble() { return kivValueGetDouble($self); }
  const char *getString() { return kivValueGetString($self); }
  int32_t getBoolean() { return kivValueGetBoolean($self); }
  void *getBlob() { return (void *)kivValueGetBlob($self); }
  int64_t blobNBytes() { return kivValueGetBlobNBytes($self); }
  const char *getBlobBase64() { return kivValueGetBlobBase64($self); }
  KIVValueList *getList() { return kivValueGetList($self); }
  KIVValue *getListItem(int32_t i) { return kivValueGetListItem($self, i); }
  int64_t getListNItems() { return kivValueGetListNItems($self); }
  KIVTable *getTable() { return kivValueGetTable($self); }
  const char *getLastErrorMessage() { return kivValueGetLastErrorMessage($self); }
  PyObject *velm_toPython(PyObject *pyself, PyObject *soptions, char *errors, PyObject *connection,
                          PyObject *ktb2tabular, PyObject *b64decode, PyObject *kiv2python_datetime,
                          PyObject *kiv2python_date, PyObject *kiv2python_time) {
    return KIVValue_toPython($self, pyself, soptions, errors, connection, ktb2tabular, b64decode,
                             kiv2python_datetime, kiv2python_date, kiv2python_time);
  }
}
