/* VL_KIVTable: a result table (vxkiv/kivtable.h).
 *
 * Texts are copied into a str at once (the client reuses its text
 * fields). The pointer of getBinaryValue points into the table's rows: it
 * keeps the table alive and is cleared when the table is destroyed.
 *
 * toTuples converts every row in one call (kivconvert.h); the table, and
 * every record it lives on, stays pinned while its callables run. */
%{
#include "kivconvert.h"
#include "vxkiv/kivtable.h"
%}

/* typemaps go before the type: its methods take those in force there */
VELM_DEPENDENT(void, getBinaryValue, self)

VELM_TYPE(KIVTable, kivTableDestroy)

/* The conversion's own name is taken by kivconvert.h. */
%rename(toTuples) KIVTable::velm_toTuples;
%exception KIVTable::velm_toTuples %{
  {
    VelmPin *pin = velm_pin(self);
    if (!pin) SWIG_fail;
    $action
    velm_unpin(pin);
  }
  if (!result) SWIG_fail;
%}

%extend KIVTable {
  VELM_EMPTY_CONSTRUCTOR(KIVTable)
  VELM_DESTROY(KIVTable)
  const char *getTypeName() { return kivTableGetTypeName($self); }
  const char *getSOptions() { return kivTableGetSOptions($self); }
  int32_t isNULL() { return kivTableIsNULL($self); }
  const char *getName() { return kivTableGetName($self); }
  const char *getLabel() { return kivTableGetLabel($self); }
  const char *getTitle() { return kivTableGetTitle($self); }
  int64_t getNColumns() { return kivTableGetNColumns($self); }
  int64_t getNRows() { return kivTableGetNRows($self); }
  const char *getColumnName(int64_t i) { return kivTableGetColumnName($self, i); }
  const char *getColumnLabel(int64_t i) { return kivTableGetColumnLabel($self, i); }
  const char *getColumnType(int64_t i) { return kivTableGetColumnType($self, i); }
  int64_t getColumnWidth(int64_t i) { return kivTableGetColumnWidth($self, i); }
  int64_t getColumnArrayNItems(int64_t i) { return kivTableGetColumnArrayNItems($self, i); }
  const char *getColumnFormat(int64_t i) { return kivTableGetColumnFormat($self, i); }
  const char *getStringValue(int64_t row, int64_t col) { return kivTableGetCellStringValue($self, row, col); }
  void *getBinaryValue(int64_t row, int64_t col) { return (void *)kivTableGetCellBinaryValue($self, row, col); }
  int64_t getBinaryNBytes(int64_t row, int64_t col) { return kivTableGetCellBinaryNBytes($self, row, col); }
  const char *getBinaryBase64Value(int64_t row, int64_t col) {
    return kivTableGetCellBinaryBase64Value($self, row, col);
  }
  int32_t getDateValue(int64_t row, int64_t col) { return kivTableGetCellDateValue($self, row, col); }
  int64_t getTimeValue(int64_t row, int64_t col) { return kivTableGetCellTimeValue($self, row, col); }
  const char *getTimeValueAsString(int64_t row, int64_t col) {
    return kivTableGetCellTimeValueAsString($self, row, col);
  }
  int64_t getDatetimeValue(int64_t row, int64_t col) { return kivTableGetCellDatetimeValue($self, row, col); }
  const char *getDatetimeValueAsString(int64_t row, int64_t col) {
    return kivTableGetCellDatetimeValueAsString($self, row, col);
  }
  int64_t getInt64Value(int64_t row, int64_t col) { return kivTableGetCellInt64Value($self, row, col); }
  const char *getInt64ValueAsString(int64_t row, int64_t col) {
    return kivTableGetCellInt64ValueAsString($self, row, col);
  }
  int64_t getInt64ArrayValue(int64_t row, int64_t col, int64_t elem) {
    return kivTableGetCellInt64ArrayValue($self, row, col, elem);
  }
  const char *getInt64ArrayValueAsString(int64_t row, int64_t col, int64_t elem) {
    return kivTableGetCellInt64ArrayValueAsString($self, row, col, elem);
  }
  int32_t getInt32Value(int64_t row, int64_t col) { return kivTableGetCellInt32Value($self, row, col); }
  int32_t getInt32ArrayValue(int64_t row, int64_t col, int64_t elem) {
    return kivTableGetCellInt32ArrayValue($self, row, col, elem);
  }
  double getDoubleValue(int64_t row, int64_t col) { return kivTableGetCellDoubleValue($self, row, col); }
  double getDoubleArrayValue(int64_t row, int64_t col, int64_t elem) {
    return kivTableGetCellDoubleArrayValue($self, row, col, elem);
  }
  const char *getLastErrorMessage() { return kivTableGetLastErrorMessage($self); }
  const char *getNextAttributeKey() { return kivTableGetNextAttributeKey($self); }
  const char *getAttributeType(char *key) { return kivTableGetAttributeType($self, key); }
  int64_t getAttributeNItems(char *key) { return kivTableGetAttributeNItems($self, key); }
  int32_t getInt32Attribute(char *key) { return kivTableGetInt32Attribute($self, key); }
  int32_t getInt32ArrayAttributeItem(char *key, int64_t index) {
    return kivTableGetInt32ArrayAttributeItem($self, key, index);
  }
  int64_t getInt64Attribute(char *key) { return kivTableGetInt64Attribute($self, key); }
  const char *getInt64AttributeAsString(char *key) { return kivTableGetInt64AttributeAsString($self, key); }
  int64_t getInt64ArrayAttributeItem(char *key, int64_t index) {
    return kivTableGetInt64ArrayAttributeItem($self, key, index);
  }
  const char *getInt64ArrayAttributeItemAsString(char *key, int64_t index) {
    return kivTableGetInt64ArrayAttributeItemAsString($self, key, index);
  }
  const char *getStringAttribute(char *key) { return kivTableGetStringAttribute($self, key); }
  double getDoubleAttribute(char *key) { return kivTableGetDoubleAttribute($self, key); }
  double getDoubleArrayAttributeItem(char *key, int64_t index) {
    return kivTableGetDoubleArrayAttributeItem($self, key, index);
  }
  const char *getNextColumnAttributeKey(int64_t i) { return kivTableGetNextColumnAttributeKey($self, i); }
  const char *getColumnAttributeType(int64_t i, char *key) { return kivTableGetColumnAttributeType($self, i, key); }
  int64_t getColumnAttributeNItems(int64_t i, char *key) { return kivTableGetColumnAttributeNItems($self, i, key); }
  int32_t getColumnInt32Attribute(int64_t i, char *key) { return kivTableGetColumnInt32Attribute($self, i, key); }
  int32_t getColumnInt32ArrayAttributeItem(int64_t i, char *key, int64_t index) {
    return kivTableGetColumnInt32ArrayAttributeItem($self, i, key, index);
  }
  int64_t getColumnInt64Attribute(int64_t i, char *key) { return kivTableGetColumnInt64Attribute($self, i, key); }
  const char *getColumnInt64AttributeAsString(int64_t i, char *key) {
    return kivTableGetColumnInt64AttributeAsString($self, i, key);
  }
  int64_t getColumnInt64ArrayAttributeItem(int64_t i, char *key, int64_t index) {
    return kivTableGetColumnInt64ArrayAttributeItem($self, i, key, index);
  }
  const char *getColumnInt64ArrayAttributeItemAsString(int64_t i, char *key, int64_t index) {
    return kivTableGetColumnInt64ArrayAttributeItemAsString($self, i, key, index);
  }
  const char *getColumnStringAttribute(int64_t i, char *key) {
    return kivTableGetColumnStringAttribute($self, i, key);
  }
  double getColumnDoubleAttribute(int64_t i, char *key) { return kivTableGetColumnDoubleAttribute($self, i, key); }
  double getColumnDoubleArrayAttributeItem(int64_t i, char *key, int64_t index) {
    return kivTableGetColumnDoubleArrayAttributeItem($self, i, key, index);
  }
  PyObject *velm_toTuples(char *errors, PyObject *kiv2python_datetime, PyObject *kiv2python_date,
                          PyObject *kiv2python_time) {
    return KIVTable_toTuples($self, errors, kiv2python_datetime, kiv2python_date, kiv2python_time);
  }
}
