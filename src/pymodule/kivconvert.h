/* Results and tables to Python in one call: the two conversions that the
 * binding's method wrappers VL_KIVValue.toPython and VL_KIVTable.toTuples
 * call. Both read client records directly (the value's protocol record,
 * the table's records of the table-format library) and build Python
 * objects through CPython's C API.
 *
 * Conventions for both entry points:
 *
 *  - The caller holds the interpreter lock for the whole call; the
 *    conversions never release it, also while the caller's callables run.
 *  - Result: a new reference, or null with a Python exception set. Nothing
 *    partial is ever returned: on failure everything built is released.
 *  - Python object arguments are borrowed: the conversions take no
 *    reference they keep, and none of them may be null (a null one raises
 *    SystemError before anything is read). They are used as they are:
 *    a callable that is not callable raises the interpreter's TypeError
 *    when it is first needed, not before.
 *  - `errors` is the name of a codec error handler ("strict", "replace",
 *    "surrogateescape", ...) as NUL-terminated UTF-8, or null for strict.
 *    It is read during the call only; the wrapper frees its copy after.
 *  - The record (value or table) must stay alive and undestroyed for the
 *    whole call. The callables run inside the call: the wrapper keeps its
 *    Python object alive, and must not let a callable's explicit destroy()
 *    release the record while a conversion walks it.
 *
 * Include this header before any system header: it includes Python.h,
 * which sets what they declare.
 */
#ifndef PYMODULE_KIVCONVERT_H
#define PYMODULE_KIVCONVERT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "vxkiv/kivtable.h"
#include "vxkiv/kivvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps a table object that kivValueGetTable made as a VL_KIVTable that
 * Python owns (dropping the last reference runs kivTableDestroy). On
 * failure it answers null with an exception set and has taken nothing:
 * the conversion then destroys the table itself. */
typedef PyObject* (*KIVTableWrapper)(KIVTable* table);

/* Sets the wrapper that toPython uses for table values; the module's
 * initialisation calls it once, before any conversion. Without one, a
 * table value raises SystemError (after releasing the table). */
void KIVConvert_SetTableWrapper(KIVTableWrapper wrap);

/* The value with everything nested in it, by its record's type: None,
 * int, float, str, bool, a list, or a dict for a list whose first item has
 * a key; blobs through velm.blob(bytes), dates, times and datetimes
 * through the three callables with the number, tables through
 * ktb2tabular(table, soptions, connection), where table is the wrapped
 * table object, or None when the client cannot make the table. The
 * package velm is imported and its `blob` looked up for every value and
 * every nested value. `pyself` and `b64decode` are accepted and never
 * used or called.
 *
 * Exceptions besides those of the imports and callables: TypeError
 * "Unrecognized data type: %d"; UnicodeDecodeError (or the handler's own)
 * for texts and keys; ValueError "Object has already been destroyed" for a
 * null value, and the client's text for a value without a value record;
 * MemoryError when an item's value object cannot be made; RecursionError
 * for lists nested deeper than the interpreter's recursion limit. */
PyObject* KIVValue_toPython(KIVValue* value, PyObject* pyself, PyObject* soptions, const char* errors,
                            PyObject* connection, PyObject* ktb2tabular, PyObject* b64decode,
                            PyObject* kiv2python_datetime, PyObject* kiv2python_date,
                            PyObject* kiv2python_time);

/* A list with one tuple per row of the table, cells converted by column
 * type: ints, floats (None for NaN), str for text cells (trailing blanks
 * removed), bytes for binary cells, and dates, times and datetimes through
 * the three callables, pandas.NaT for missing ones. pandas is imported on
 * every call, an empty table included. A null table, a table object
 * without a table, or no rows or columns give [].
 *
 * Every tuple has the same width: column after column, each column takes
 * as many items as its vecLength (none when it is 0 or less). A text or
 * binary column fills its first item and None the rest; a column of an
 * unknown type fills None. No item is ever left empty.
 *
 * Exceptions besides those of the import, the decoding and the callables:
 * RuntimeError when the table hands out fewer rows than it counts (naming
 * both counts), when it has no column records or a row has no buffer, or
 * when a text, binary or unknown column counts more elements than its
 * field has bytes (and more than one);
 * MemoryError when the list or a tuple cannot be made. */
PyObject* KIVTable_toTuples(KIVTable* self, const char* errors, PyObject* kiv2python_datetime,
                            PyObject* kiv2python_date, PyObject* kiv2python_time);

#ifdef __cplusplus
}
#endif

#endif
