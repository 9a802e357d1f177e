// A result table from the wire as toTuples (src/pymodule/kiv_totuples.c)
// walks it, in an interpreter embedded in the target (Debian's, with its
// pandas), against the same table read cell by cell through the client
// API: the input is a TABLE value's blob, made into a table object by the
// client on the stand-in kernel and its table library.
// Property: toTuples gives one tuple per row, each as wide as the columns'
// element counts (none for a count of 0 or less), whose items are, column
// after column:
//  - INT, INT64: each element as an int; DBL: a float (None for a NaN,
//    bit for bit otherwise); DATE, TIME, DATETIME: each element through its
//    callable, pandas.NaT for the type's smallest number;
//  - CHAR, DECSEXT: one str of the field up to its zero byte (never past
//    its width), without a well-formed sequence its width cut short at the
//    end (other bytes stay for the handler) and without trailing 0x20
//    bytes, decoded with the input's error handler;
//    VARCHAR: the element's bytes without trailing 0x20 bytes, decoded so;
//    BINARY: the field's bytes; VARBINARY: the element's (b"" for a null
//    one); then None for the column's other elements;
//  - any other type: None for each element;
//  - a CHAR, DECSEXT, BINARY or unknown column of more elements than its
//    field has bytes (and more than one) raises RuntimeError;
// and a text that the handler refuses raises its UnicodeDecodeError
// instead. The reference reads the cells through the client's getters
// (the DECSEXT field, which no getter reads, from the library's row) and
// decodes with CPython's own decoder.
// The same target walks a result value from the wire with toPython
// (src/pymodule/kiv_topython.c), against a reading of its record by the
// documented mapping: NIL None, INT32 and DATE the low 32 bits (a date
// through its callable), INT64 an int, TIME and DATETIME through their
// callables, DOUBLE a float (bit for bit), STRING its text up to a zero
// byte decoded with the handler, BOOLEAN the low byte not 0, BLOB
// velm.blob of its bytes (none without data), TABLE ktb2tabular with the
// wrapped table or None when the client cannot make it, LIST and ITEMS a
// list, or a dict when the first item has a key (keys decoded, a later
// item of the same key winning), any other type TypeError; the first
// refusal in that order raises its exception.
// Input: byte 0 picks the error handler (its value modulo 3: strict,
// replace, surrogateescape) and, with bit 7, the value road; the rest is
// a table blob, or a value in the client protocol's encoding.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "kal_codec.h"
#include "kiv_internal.h"
#include "kiv_values.h"
#include "kivconvert.h"
#include "vxkiv/kivinit.h"
#include "vxkiv/kivtable.h"
#include "vxkiv/kivvalue.h"
#include "vxstandin.h"

// What the embedded interpreter and the modules it loads keep until the
// process ends (the interpreter is never finalised), and the boot's
// environment blocks.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:bkset_env\nleak:put_assignment\nleak:libpython3\nleak:/usr/lib/python3/dist-packages/\n"
           "leak:libcrypto.so\n";
}

namespace {

vxstandin_api kernel;
PyObject* ns;  // the helpers' namespace
PyObject *fnDatetime, *fnDate, *fnTime, *nat, *fnTabular, *blobType, *soptions, *connection;
VXPoolh valuePool;

const char* const kHandlers[] = {"strict", "replace", "surrogateescape"};

// A new reference released at scope exit.
struct Ref {
    PyObject* p;
    explicit Ref(PyObject* o = nullptr) : p(o) {}
    ~Ref() { Py_XDECREF(p); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

bool same(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (!a || !b || Py_TYPE(a) != Py_TYPE(b)) return false;
    if (PyFloat_Check(a)) {
        const double x = PyFloat_AS_DOUBLE(a), y = PyFloat_AS_DOUBLE(b);
        return memcmp(&x, &y, sizeof x) == 0;
    }
    const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
    FUZZ_CHECK(eq >= 0);
    return eq == 1;
}

// The bytes of a text cell as toTuples decodes them: without a sequence
// cut short at the end, without trailing 0x20 bytes.
std::string textBytes(std::string s, bool cutAtEnd) {
    if (cutAtEnd) {
        // a well-formed sequence (Unicode 3.9, table 3-7) that the end cuts
        // short: its lead and at most two bytes, each in its place's range
        static const struct {
            unsigned char lo0, hi0, lo1, hi1, len;
        } rows[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
                    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
        for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + s.size() - k;
            bool cut = false;
            for (const auto& r : rows) {
                if (p[0] < r.lo0 || p[0] > r.hi0 || k >= r.len) continue;
                cut = k < 2 || (p[1] >= r.lo1 && p[1] <= r.hi1);
                for (size_t j = 2; cut && j < k; ++j) cut = p[j] >= 0x80 && p[j] <= 0xBF;
            }
            if (cut) {
                s.resize(s.size() - k);
                break;
            }
        }
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The decoded text, or null with the decoder's exception set.
PyObject* decode(const std::string& b, const char* errors) {
    return PyUnicode_DecodeUTF8(b.data(), Py_ssize_t(b.size()), errors);
}

PyObject* call(PyObject* fn, long long n) {
    PyObject* r = PyObject_CallFunction(fn, "L", n);
    FUZZ_CHECK(r);
    return r;
}

// The row's expected items through the client's getters; false when a
// text is refused by the handler (its exception set).
bool expectRow(KIVTable* t, int64_t r, const char* errors, std::vector<PyObject*>* items) {
    VXKTB_TABLE* k = t->ktb_table;
    for (int64_t c = 0; c < k->ncols; ++c) {
        const VXKTB_COLUMN* col = &k->cols[c];
        const int64_t n = col->vecLength > 0 ? col->vecLength : 0;
        if (n == 0) continue;
        // the cell's field in the library's row, for what no getter reads whole
        auto field = [&] {
            const VXKTB_ROW* row = k->FactoryPtr->GetRow(k, r, 0);
            FUZZ_CHECK(row && row->buffer);
            return static_cast<const char*>(row->buffer) + col->offset;
        };
        PyObject* first = nullptr;
        switch (col->type) {
            case VXKTB_COL_INT:
                for (int64_t j = 0; j < n; ++j) items->push_back(PyLong_FromLong(kivTableGetCellInt32ArrayValue(t, r, c, j)));
                continue;
            case VXKTB_COL_INT64:
                for (int64_t j = 0; j < n; ++j)
                    items->push_back(PyLong_FromLongLong(kivTableGetCellInt64ArrayValue(t, r, c, j)));
                continue;
            case VXKTB_COL_DBL:
                for (int64_t j = 0; j < n; ++j) {
                    const double v = kivTableGetCellDoubleArrayValue(t, r, c, j);
                    items->push_back(isnan(v) ? Py_NewRef(Py_None) : PyFloat_FromDouble(v));
                }
                continue;
            case VXKTB_COL_DATE:
            case VXKTB_COL_TIME:
            case VXKTB_COL_DATETIME: {
                // the elements of a date, time or datetime cell as the row holds them
                const char* f = field();
                for (int64_t j = 0; j < n; ++j) {
                    if (col->type == VXKTB_COL_DATE) {
                        int32_t v;
                        memcpy(&v, f + 4 * j, 4);
                        FUZZ_CHECK(j > 0 || v == kivTableGetCellDateValue(t, r, c));
                        items->push_back(v == INT32_MIN ? Py_NewRef(nat) : call(fnDate, v));
                    } else {
                        int64_t v;
                        memcpy(&v, f + 8 * j, 8);
                        FUZZ_CHECK(j > 0 || v == (col->type == VXKTB_COL_TIME ? kivTableGetCellTimeValue(t, r, c)
                                                                            : kivTableGetCellDatetimeValue(t, r, c)));
                        items->push_back(v == INT64_MIN ? Py_NewRef(nat)
                                                        : call(col->type == VXKTB_COL_TIME ? fnTime : fnDatetime, v));
                    }
                }
                continue;
            }
            case VXKTB_COL_CHAR: {
                const char* s = kivTableGetCellStringValue(t, r, c);
                FUZZ_CHECK(s);
                first = decode(textBytes(std::string(s, strnlen(s, size_t(col->width > 0 ? col->width : 0))), true),
                               errors);
                if (!first) return false;
                break;
            }
            case VXKTB_COL_DECSEXT: {
                const char* f = field();
                const size_t w = size_t(col->width > 0 ? col->width : 0);
                first = decode(textBytes(std::string(f, strnlen(f, w)), true), errors);
                if (!first) return false;
                break;
            }
            case VXKTB_COL_VARCHAR: {
                // a varying element may hold zero bytes: its length from the row
                VXKTB_VarChar vc;
                memcpy(&vc, field(), sizeof vc);
                const char* s = kivTableGetCellStringValue(t, r, c);
                FUZZ_CHECK(s == vc.string);
                first = decode(textBytes(vc.string && vc.len > 0 ? std::string(vc.string, size_t(vc.len)) : "", false),
                               errors);
                if (!first) return false;
                break;
            }
            case VXKTB_COL_BINARY:
            case VXKTB_COL_VARBINARY: {
                const void* b = kivTableGetCellBinaryValue(t, r, c);
                const int64_t bl = kivTableGetCellBinaryNBytes(t, r, c);
                first = PyBytes_FromStringAndSize(b && bl > 0 ? static_cast<const char*>(b) : nullptr,
                                                  b && bl > 0 ? Py_ssize_t(bl) : 0);
                break;
            }
            default:
                for (int64_t j = 0; j < n; ++j) items->push_back(Py_NewRef(Py_None));
                continue;
        }
        FUZZ_CHECK(first);
        items->push_back(first);
        for (int64_t j = 1; j < n; ++j) items->push_back(Py_NewRef(Py_None));
    }
    return true;
}

// The type of the pending exception, which is cleared.
PyObject* takeError() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return type;
}

void checkTable(KIVTable* t, const char* errors) {
    Ref got(KIVTable_toTuples(t, errors, fnDatetime, fnDate, fnTime));
    Ref gotError(got.p ? nullptr : takeError());
    const int64_t nrows = kivTableGetNRows(t), ncols = kivTableGetNColumns(t);
    if (nrows <= 0 || ncols <= 0) {
        FUZZ_CHECK(got.p && PyList_Check(got.p) && PyList_GET_SIZE(got.p) == 0);
        return;
    }
    // a text, binary or unknown column that counts more elements than
    // its field has bytes (and more than one) is refused
    VXKTB_TABLE* k = t->ktb_table;
    for (int64_t c = 0; c < k->ncols; ++c) {
        const VXKTB_COLUMN* col = &k->cols[c];
        const bool padded = col->type == VXKTB_COL_CHAR || col->type == VXKTB_COL_DECSEXT ||
                            col->type == VXKTB_COL_BINARY || col->type < VXKTB_COL_INT ||
                            col->type > VXKTB_COL_DATETIME;
        if (padded && col->vecLength > 1 && col->vecLength > col->width) {
            FUZZ_CHECK(!got.p && PyErr_GivenExceptionMatches(gotError.p, PyExc_RuntimeError));
            return;
        }
    }
    Ref wantError;
    std::vector<std::vector<PyObject*>> rows;
    bool refused = false;
    for (int64_t r = 0; r < nrows && !refused; ++r) {
        rows.emplace_back();
        if (!expectRow(t, r, errors, &rows.back())) {
            refused = true;
            wantError.p = takeError();
        }
    }
    if (refused) {
        FUZZ_CHECK(!got.p && gotError.p && PyErr_GivenExceptionMatches(gotError.p, wantError.p));
    } else {
        FUZZ_CHECK(got.p && PyList_Check(got.p) && PyList_GET_SIZE(got.p) == nrows);
        for (int64_t r = 0; r < nrows; ++r) {
            PyObject* tuple = PyList_GET_ITEM(got.p, r);
            FUZZ_CHECK(PyTuple_Check(tuple) && PyTuple_GET_SIZE(tuple) == Py_ssize_t(rows[size_t(r)].size()));
            for (size_t i = 0; i < rows[size_t(r)].size(); ++i)
                FUZZ_CHECK(same(PyTuple_GET_ITEM(tuple, Py_ssize_t(i)), rows[size_t(r)][i]));
        }
    }
    for (auto& row : rows)
        for (PyObject* o : row) Py_DECREF(o);
}

// ------------------------------------------------------------- toPython

// A table object as Python owns it: the last reference destroys it.
void dropTable(PyObject* capsule) {
    kivTableDestroy(static_cast<KIVTable*>(PyCapsule_GetPointer(capsule, "fuzz table")));
}
PyObject* wrapTable(KIVTable* t) { return PyCapsule_New(t, "fuzz table", dropTable); }

// Deep equality with floats bit for bit.
bool deepSame(PyObject* a, PyObject* b) {
    if (PyList_Check(a) && PyList_Check(b)) {
        if (PyList_GET_SIZE(a) != PyList_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a); ++i)
            if (!deepSame(PyList_GET_ITEM(a, i), PyList_GET_ITEM(b, i))) return false;
        return true;
    }
    if (PyDict_Check(a) && PyDict_Check(b)) {
        if (PyDict_Size(a) != PyDict_Size(b)) return false;
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(a, &pos, &k, &v)) {
            PyObject* w = PyDict_GetItemWithError(b, k);
            if (!w || !deepSame(v, w)) return false;
        }
        return true;
    }
    return same(a, b);
}

// The record as toPython should make it, or null with its exception.
PyObject* expectValue(VXKalValue* r, KIVValue* parent, const char* errors) {
    auto text = [&](const char* t) {
        return t ? PyUnicode_DecodeUTF8(t, Py_ssize_t(strlen(t)), errors) : PyUnicode_FromString("");
    };
    switch (r->type) {
        case VXKAL_VALUE_TYPE_NIL: return Py_NewRef(Py_None);
        case VXKAL_VALUE_TYPE_INT32: return PyLong_FromLong(int32_t(uint32_t(uint64_t(r->int64_value))));
        case VXKAL_VALUE_TYPE_INT64: return PyLong_FromLongLong(r->int64_value);
        case VXKAL_VALUE_TYPE_DOUBLE: return PyFloat_FromDouble(r->double_value);
        case VXKAL_VALUE_TYPE_STRING: return text(r->string_value);
        case VXKAL_VALUE_TYPE_BOOLEAN: return PyBool_FromLong((uint64_t(r->int64_value) & 0xFF) != 0);
        case VXKAL_VALUE_TYPE_DATE: return call(fnDate, int32_t(uint32_t(uint64_t(r->int64_value))));
        case VXKAL_VALUE_TYPE_TIME: return call(fnTime, r->int64_value);
        case VXKAL_VALUE_TYPE_DATETIME: return call(fnDatetime, r->int64_value);
        case VXKAL_VALUE_TYPE_BLOB: {
            const uint64_t n = r->blob_data ? r->blob_size : 0;
            Ref bytes(PyBytes_FromStringAndSize(n ? static_cast<const char*>(r->blob_data) : nullptr, Py_ssize_t(n)));
            return PyObject_CallOneArg(blobType, bytes.p);
        }
        case VXKAL_VALUE_TYPE_TABLE: {
            // whether the client can make the table, asked of a value of its own
            KIVValue v = *parent;
            v.kal_value = r;
            v.base64 = nullptr;
            KIVTable* t = kivValueGetTable(&v);
            if (t) kivTableDestroy(t);
            return Py_BuildValue("(sO)", "table", t ? Py_True : Py_False);
        }
        case VXKAL_VALUE_TYPE_LIST:
        case VXKAL_VALUE_TYPE_ITEMS: {
            const int64_t n = r->n_list_values > 0 ? r->n_list_values : 0;
            const VXKalValue* first = n ? r->list_values[0] : nullptr;
            if (!(first && first->key && first->key[0])) {
                Ref list(PyList_New(0));
                for (int64_t i = 0; i < n; ++i) {
                    PyObject* o = expectValue(r->list_values[i], parent, errors);
                    if (!o) return nullptr;
                    PyList_Append(list.p, o);
                    Py_DECREF(o);
                }
                return Py_NewRef(list.p);
            }
            Ref dict(PyDict_New());
            for (int64_t i = 0; i < n; ++i) {
                Ref key(text(r->list_values[i]->key));
                if (!key.p) return nullptr;
                PyObject* o = expectValue(r->list_values[i], parent, errors);
                if (!o) return nullptr;
                PyDict_SetItem(dict.p, key.p, o);
                Py_DECREF(o);
            }
            return Py_NewRef(dict.p);
        }
        default:
            PyErr_Format(PyExc_TypeError, "Unrecognized data type: %d", int(r->type));
            return nullptr;
    }
}

// A response body that carries the input as its one result.
void valueRoad(const uint8_t* d, size_t n, const char* errors) {
    std::string body(4 + 8 + 8, '\0');
    body += std::string("\1\0\0\0\0\0\0\0", 8);
    body.append(reinterpret_cast<const char*>(d), n);
    VXKalResponse* resp = nullptr;
    if (kal_decode_response(valuePool, body.data(), body.size(), &resp) != VX_OK) return;
    KIVValue* v = static_cast<KIVValue*>(kivAlloc(valuePool, sizeof(KIVValue), VXM_ZERO_FILL));
    FUZZ_CHECK(v);
    v->kal_value = resp->results[0];
    v->hdr.pool = valuePool;
    v->hdr.objtype = KIV_KIND_VALUE;

    Ref got(KIVValue_toPython(v, Py_None, soptions, errors, connection, fnTabular, Py_None, fnDatetime, fnDate,
                              fnTime));
    Ref gotError(got.p ? nullptr : takeError());
    Ref want(expectValue(v->kal_value, v, errors));
    Ref wantError(want.p ? nullptr : takeError());
    if (want.p)
        FUZZ_CHECK(got.p && deepSame(got.p, want.p));
    else
        FUZZ_CHECK(!got.p && PyErr_GivenExceptionMatches(gotError.p, wantError.p));
    kivValueDestroy(v);
    valuePool->poolReset(valuePool);
    FUZZ_REACHED();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string lib = VX_FUZZ_LIB_DIR;
    setenv("VXPATH", lib.c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    void* mk = dlopen((lib + "/vxmk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mk || vxstandin_bind(mk, &kernel) != 0) abort();
    VXHndlp h = InitializeVX(nullptr);
    if (!h) abort();
    VXPoolh warm = h->xmsPopPool(h);
    if (!warm || h->xmsPushPool(h, warm, 0) != VX_OK) abort();

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.use_environment = 0;
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) abort();
    PyRun_SimpleString("import sys; sys.path.insert(0, '" VX_SOURCE_DIR "/tests/pymodule/py')");
    PyObject* m = PyImport_AddModule("__main__");
    ns = m ? PyModule_GetDict(m) : nullptr;
    // the three callables tag their number, so each item tells which ran
    const char* code =
        "import pandas\n"
        "NaT = pandas.NaT\n"
        "def fn_datetime(n): return ('datetime', n)\n"
        "def fn_date(n): return ('date', n)\n"
        "def fn_time(n): return ('time', n)\n"
        "def fn_tabular(table, soptions, connection): return ('table', table is not None)\n"
        "import velm\n"
        "blob = velm.blob\n"
        "soptions = object()\n"
        "connection = object()\n";
    if (!ns || !PyRun_String(code, Py_file_input, ns, ns)) {
        PyErr_Print();
        abort();
    }
    fnDatetime = PyDict_GetItemString(ns, "fn_datetime");
    fnDate = PyDict_GetItemString(ns, "fn_date");
    fnTime = PyDict_GetItemString(ns, "fn_time");
    nat = PyDict_GetItemString(ns, "NaT");
    fnTabular = PyDict_GetItemString(ns, "fn_tabular");
    blobType = PyDict_GetItemString(ns, "blob");
    soptions = PyDict_GetItemString(ns, "soptions");
    connection = PyDict_GetItemString(ns, "connection");
    if (!fnDatetime || !fnDate || !fnTime || !nat || !fnTabular || !blobType || !soptions || !connection) abort();
    KIVConvert_SetTableWrapper(wrapTable);
    valuePool = h->poolCreate(h, nullptr, nullptr, "fuzz value pool");
    if (!valuePool) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* errors = kHandlers[data[0] % 3];
    const long live = kernel.live_total();
    if (data[0] & 0x80) {
        valueRoad(data + 1, size - 1, errors);
        FUZZ_CHECK(!PyErr_Occurred());
        FUZZ_CHECK(kernel.live_total() == live);
        return 0;
    }
    KIVValueList* list = kivValueListCreate(1, nullptr);
    FUZZ_CHECK(list);
    FUZZ_CHECK(kivValueListSetBlob(list, 0, nullptr, data + 1, int64_t(size - 1)) == 0);
    list->kal_value[0]->type = VXKAL_VALUE_TYPE_TABLE;
    KIVValue* value = kivValueListGetItem(list, 0);
    FUZZ_CHECK(value);
    KIVTable* t = kivValueGetTable(value);
    if (t) {
        checkTable(t, errors);
        kivTableDestroy(t);
        FUZZ_REACHED();
    }
    kivValueDestroy(value);
    kivValueListDestroy(list);
    FUZZ_CHECK(!PyErr_Occurred());
    FUZZ_CHECK(kernel.live_total() == live);
    return 0;
}
