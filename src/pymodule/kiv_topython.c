/* A result value, with everything nested in it, to Python objects. */
/* Python.h first: it sets what the system headers declare */
#include "kivconvert.h"

#include <string.h>

/* The nine objects of the call, handed unchanged to every nested value. */
typedef struct ConvertArgs {
    PyObject* soptions;
    const char* errors;
    PyObject* connection;
    PyObject* ktb2tabular;
    PyObject* datetime;
    PyObject* date;
    PyObject* time;
} ConvertArgs;

static KIVTableWrapper g_wrap_table;

void KIVConvert_SetTableWrapper(KIVTableWrapper wrap) { g_wrap_table = wrap; }

static PyObject* convert(KIVValue* v, const ConvertArgs* a);

/* A value that cannot be read: null, or without a value record. */
static void raise_unreadable(KIVValue* v) {
    if (!v) {
        PyErr_SetString(PyExc_ValueError, "Object has already been destroyed");
        return;
    }
    /* a getter renders the client's text for a missing record; a record
     * without a journal (the binding's empty value) renders none */
    (void)kivValueGetType(v);
    const char* text = kivValueGetLastErrorMessage(v);
    PyErr_SetString(PyExc_ValueError, (text && text[0]) ? text : "The value has no value record");
}

static PyObject* decode_text(const char* s, const char* errors) {
    if (!s) return PyUnicode_FromStringAndSize(NULL, 0);
    return PyUnicode_DecodeUTF8(s, (Py_ssize_t)strlen(s), errors);
}

static PyObject* call_with_number(PyObject* fn, long long n) {
    PyObject* arg = PyLong_FromLongLong(n);
    if (!arg) return NULL;
    PyObject* r = PyObject_CallOneArg(fn, arg);
    Py_DECREF(arg);
    return r;
}

static PyObject* convert_blob(const VXKalValue* r, PyObject* blob) {
    /* null data has no bytes, whatever the size says */
    uint64_t n = r->blob_data ? r->blob_size : 0;
    if (n > (uint64_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject* bytes = PyBytes_FromStringAndSize(n ? (const char*)r->blob_data : NULL, (Py_ssize_t)n);
    if (!bytes) return NULL;
    PyObject* out = PyObject_CallOneArg(blob, bytes);
    Py_DECREF(bytes);
    return out;
}

static PyObject* convert_table(KIVValue* v, const ConvertArgs* a) {
    KIVTable* t = kivValueGetTable(v);
    PyObject* table;
    if (!t) {
        /* the client's text stays in the value's message */
        table = Py_NewRef(Py_None);
    } else if (!g_wrap_table) {
        kivTableDestroy(t);
        PyErr_SetString(PyExc_SystemError, "toPython: no table type to wrap a table value");
        return NULL;
    } else if (!(table = g_wrap_table(t))) {
        kivTableDestroy(t);
        return NULL;
    }
    PyObject* args[3] = {table, a->soptions, a->connection};
    PyObject* out = PyObject_Vectorcall(a->ktb2tabular, args, 3, NULL);
    /* unless ktb2tabular kept it, this destroys the table */
    Py_DECREF(table);
    return out;
}

/* The item's value object, or null with MemoryError; i fits int32 (the
 * caller checked the count). */
static KIVValue* item_of(KIVValue* v, int64_t i) {
    KIVValue* item = kivValueGetListItem(v, (int32_t)i);
    if (!item) PyErr_NoMemory();
    return item;
}

/* Converts an item and gives its value object back to the pool at once,
 * so converting the same list again does not grow it. */
static PyObject* convert_item(KIVValue* item, const ConvertArgs* a) {
    PyObject* o = convert(item, a);
    kivValueDestroy(item);
    return o;
}

static PyObject* convert_list(KIVValue* v, const ConvertArgs* a) {
    int64_t n = kivValueGetListNItems(v);
    /* the client reaches items by an int32 index */
    if (n > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "a list value of %lld items is too long", (long long)n);
        return NULL;
    }
    if (n < 0) n = 0;
    if (Py_EnterRecursiveCall(" while converting a list value")) return NULL;
    PyObject* out = NULL;
    if (!kivValueHasKeys(v)) {
        PyObject* list = PyList_New((Py_ssize_t)n);
        if (!list) goto done;
        /* the callables run Python code: nothing of it may reach the list
         * (through the collector) while it has empty slots */
        PyObject_GC_UnTrack(list);
        for (int64_t i = 0; i < n; ++i) {
            KIVValue* item = item_of(v, i);
            PyObject* o = item ? convert_item(item, a) : NULL;
            if (!o) {
                Py_DECREF(list);
                goto done;
            }
            PyList_SET_ITEM(list, (Py_ssize_t)i, o);
            if (PyErr_Occurred()) {
                Py_DECREF(list);
                goto done;
            }
        }
        PyObject_GC_Track(list);
        out = list;
    } else {
        PyObject* dict = PyDict_New();
        if (!dict) goto done;
        for (int64_t i = 0; i < n; ++i) {
            KIVValue* item = item_of(v, i);
            if (!item) {
                Py_DECREF(dict);
                goto done;
            }
            PyObject* key = decode_text(kivValueGetKey(item), a->errors);
            if (!key) {
                kivValueDestroy(item);
                Py_DECREF(dict);
                goto done;
            }
            PyObject* o = convert_item(item, a);
            int bad = !o || PyDict_SetItem(dict, key, o) != 0;
            Py_DECREF(key);
            Py_XDECREF(o);
            if (bad || PyErr_Occurred()) {
                Py_DECREF(dict);
                goto done;
            }
        }
        out = dict;
    }
done:
    Py_LeaveRecursiveCall();
    return out;
}

static PyObject* convert(KIVValue* v, const ConvertArgs* a) {
    /* the package and its blob type are looked up for every value, so a
     * missing package fails even a plain number */
    PyObject* velm = PyImport_ImportModule("velm");
    if (!velm) return NULL;
    PyObject* blob = PyObject_GetAttrString(velm, "blob");
    Py_DECREF(velm);
    if (!blob) return NULL;

    PyObject* out = NULL;
    const VXKalValue* r = v ? v->kal_value : NULL;
    if (!r) {
        raise_unreadable(v);
        Py_DECREF(blob);
        return NULL;
    }
    switch (r->type) {
    case VXKAL_VALUE_TYPE_NIL:
        out = Py_NewRef(Py_None);
        break;
    case VXKAL_VALUE_TYPE_INT32:
        out = PyLong_FromLong((int32_t)(uint32_t)(uint64_t)r->int64_value);
        break;
    case VXKAL_VALUE_TYPE_INT64:
        out = PyLong_FromLongLong(r->int64_value);
        break;
    case VXKAL_VALUE_TYPE_DOUBLE:
        out = PyFloat_FromDouble(r->double_value);
        break;
    case VXKAL_VALUE_TYPE_STRING:
        out = decode_text(r->string_value, a->errors);
        break;
    case VXKAL_VALUE_TYPE_BOOLEAN:
        out = PyBool_FromLong(((uint64_t)r->int64_value & 0xFFu) != 0);
        break;
    case VXKAL_VALUE_TYPE_TABLE:
        out = convert_table(v, a);
        break;
    case VXKAL_VALUE_TYPE_ITEMS:
    case VXKAL_VALUE_TYPE_LIST:
        out = convert_list(v, a);
        break;
    case VXKAL_VALUE_TYPE_BLOB:
        out = convert_blob(r, blob);
        break;
    case VXKAL_VALUE_TYPE_DATE:
        out = call_with_number(a->date, (int32_t)(uint32_t)(uint64_t)r->int64_value);
        break;
    case VXKAL_VALUE_TYPE_TIME:
        out = call_with_number(a->time, r->int64_value);
        break;
    case VXKAL_VALUE_TYPE_DATETIME:
        out = call_with_number(a->datetime, r->int64_value);
        break;
    default:
        PyErr_Format(PyExc_TypeError, "Unrecognized data type: %d", (int)r->type);
        break;
    }
    Py_DECREF(blob);
    return out;
}

PyObject* KIVValue_toPython(KIVValue* value, PyObject* pyself, PyObject* soptions, const char* errors,
                            PyObject* connection, PyObject* ktb2tabular, PyObject* b64decode,
                            PyObject* kiv2python_datetime, PyObject* kiv2python_date,
                            PyObject* kiv2python_time) {
    if (!pyself || !soptions || !connection || !ktb2tabular || !b64decode || !kiv2python_datetime ||
        !kiv2python_date || !kiv2python_time) {
        PyErr_BadInternalCall();
        return NULL;
    }
    const ConvertArgs a = {soptions, errors, connection, ktb2tabular, kiv2python_datetime, kiv2python_date,
                           kiv2python_time};
    return convert(value, &a);
}
