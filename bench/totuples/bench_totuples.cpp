// toTuples against struct.iter_unpack, in the same interpreter in the same
// run: a table of 1,000,000 rows (by default) made through the table
// library on the stand-in kernel, and the same row bytes, copied out of
// the library's row buffers, unpacked by `list(struct.iter_unpack(...))`.
// Both build one tuple per row; the times are the median of the runs
// (interleaved), each building the whole list; releasing it is not timed.
//
// Rows:
//   numbers    int32, int64 and two doubles: like with like.
//   8 columns  the numbers, two CHAR texts, a date and a datetime; dates
//              go through `int` as the callable, so both sides make ints
//              of them. Not quite like with like: toTuples makes str
//              without trailing blanks where iter_unpack hands out the
//              cell's bytes as they are.
//   8 columns, dates through a Python function (lambda n: n): the cost of
//              a caller's converter, for comparison; the baseline is the
//              same unpack.
//
//   totuples_bench [rows, default 1000000] [runs, default 5]
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivconvert.h"
#include "ktbblob.h"
#include "vxkiv/kivinit.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Col {
    const char* name;
    int32_t type;
    int64_t width;
};

// Deterministic cell values.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

void fail(const char* what) {
    fprintf(stderr, "totuples_bench: %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    exit(1);
}

// A table of `rows` rows of these columns, as a TABLE value's blob.
std::vector<uint8_t> makeBlob(const std::vector<Col>& cols, int64_t rows) {
    KtbBlobWriter* w = ktb_blob_begin("bench", nullptr, nullptr, cols.size(), uint64_t(rows));
    if (!w) fail("no writer");
    for (const Col& c : cols) {
        KtbBlobColumn kc{c.name, nullptr, nullptr, c.type, c.width, 1, -1, nullptr, 0};
        if (ktb_blob_column(w, &kc) != VX_OK) fail("column refused");
    }
    ktb_blob_table_attrs(w, nullptr, 0);
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    char cell[64];
    for (int64_t r = 0; r < rows; ++r) {
        uint64_t h = mix(uint64_t(r) + 1);
        for (size_t c = 0; c < cols.size(); ++c) {
            const Col& col = cols[c];
            uint64_t v = mix(h + c);
            switch (col.type) {
            case VXKTB_COL_INT: {
                int32_t x = int32_t(v % 2000000) - 1000000;
                memcpy(cell, &x, 4);
                break;
            }
            case VXKTB_COL_DATE: {
                int32_t x = int32_t(v % 40000);
                memcpy(cell, &x, 4);
                break;
            }
            case VXKTB_COL_INT64:
            case VXKTB_COL_DATETIME: {
                int64_t x = int64_t(v >> 8);
                memcpy(cell, &x, 8);
                break;
            }
            case VXKTB_COL_DBL: {
                double x = double(v >> 11) / 1e6;
                memcpy(cell, &x, 8);
                break;
            }
            default: {  // CHAR: a word and a number, padded with blanks
                memset(cell, ' ', size_t(col.width));
                int n = snprintf(cell, size_t(col.width) + 1, "%s%u", kWords[v % 8], unsigned(v % 1000));
                if (n < col.width) cell[n] = ' ';
                break;
            }
            }
            if (ktb_blob_fixed(w, cell, size_t(col.width)) != VX_OK) fail("cell refused");
        }
    }
    uint8_t* blob = nullptr;
    size_t blobL = 0;
    if (ktb_blob_finish(w, &blob, &blobL) != VX_OK) fail("blob not finished");
    std::vector<uint8_t> out(blob, blob + blobL);
    free(blob);
    return out;
}

// The table object of a blob, through a value as a response holds one.
struct Table {
    KIVValueList* list = nullptr;
    KIVValue* value = nullptr;
    KIVTable* t = nullptr;

    explicit Table(const std::vector<uint8_t>& blob) {
        list = kivValueListCreate(1, nullptr);
        if (!list || kivValueListSetBlob(list, 0, nullptr, blob.data(), int64_t(blob.size())) != 0)
            fail("no value list");
        list->kal_value[0]->type = VXKAL_VALUE_TYPE_TABLE;
        value = kivValueListGetItem(list, 0);
        t = kivValueGetTable(value);
        if (!t) fail("the library refused the table");
    }
    ~Table() {
        kivTableDestroy(t);
        kivValueDestroy(value);
        kivValueListDestroy(list);
    }
};

// The struct format of the table's rows (explicit padding, no alignment)
// and its row bytes, copied out of the library's row buffers.
PyObject* rowBytes(KIVTable* kt, std::string* format) {
    VXKTB_TABLE* t = kt->ktb_table;
    std::vector<const VXKTB_COLUMN*> cols;
    for (int64_t c = 0; c < t->ncols; ++c) cols.push_back(&t->cols[c]);
    std::sort(cols.begin(), cols.end(), [](auto a, auto b) { return a->offset < b->offset; });
    std::string fmt = "<";
    int64_t at = 0;
    for (const VXKTB_COLUMN* c : cols) {
        if (c->offset > at) fmt += std::to_string(c->offset - at) + "x";
        switch (c->type) {
        case VXKTB_COL_INT:
        case VXKTB_COL_DATE: fmt += "i"; at = c->offset + 4; break;
        case VXKTB_COL_INT64:
        case VXKTB_COL_DATETIME: fmt += "q"; at = c->offset + 8; break;
        case VXKTB_COL_DBL: fmt += "d"; at = c->offset + 8; break;
        default: fmt += std::to_string(c->width) + "s"; at = c->offset + c->width + 1; break;  // and its terminator
        }
        if (c->type == VXKTB_COL_CHAR) fmt += "x";
    }
    int64_t stride = (at + 7) & ~int64_t(7);  // rows of whole 8-byte words
    if (stride > at) fmt += std::to_string(stride - at) + "x";
    *format = fmt;
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(stride * t->nrows));
    if (!bytes) fail("no memory for the row bytes");
    char* out = PyBytes_AS_STRING(bytes);
    int64_t n = 0;
    for (VXKTB_ROW* r = t->FactoryPtr->GetRow(t, -1, 1); r; r = t->FactoryPtr->GetRow(t, -1, 0), ++n)
        memcpy(out + n * stride, r->buffer, size_t(stride));
    if (n != t->nrows) fail("rows missing");
    return bytes;
}

// Seconds to build one list with `build` (a new reference), released
// after the clock stops.
double timeOnce(const std::function<PyObject*()>& build) {
    auto start = Clock::now();
    PyObject* list = build();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!list) fail("a conversion failed");
    Py_DECREF(list);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Row {
    std::string name;
    double ours, base;
};

}  // namespace

int main(int argc, char** argv) {
    int64_t rows = argc > 1 ? atoll(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (rows <= 0) rows = 1000000;
    if (runs <= 0) runs = 5;
    setenv("VXPATH", VX_BENCH_LIB_DIR, 0);
    if (!InitializeVX(nullptr)) fail("the client did not start");

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.use_environment = 0;
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) fail("no interpreter");
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* ns = PyModule_GetDict(main);
    PyObject* r = PyRun_String(
        "import struct, pandas\n"
        "def baseline(fmt, data):\n"
        "    return list(struct.iter_unpack(fmt, data))\n"
        "def same_day(n):\n"
        "    return n\n"
        "def agree(ours, theirs):\n"
        "    plain = lambda y: y.rstrip(b' ').decode() if isinstance(y, bytes) else y\n"
        "    return all(a == tuple(plain(y) for y in b) for a, b in zip(ours[:1000], theirs[:1000]))\n",
        Py_file_input, ns, ns);
    if (!r) fail("setting up the interpreter");
    Py_DECREF(r);
    PyObject* baseline = PyDict_GetItemString(ns, "baseline");
    PyObject* asInt = (PyObject*)&PyLong_Type;
    PyObject* pyFn = PyDict_GetItemString(ns, "same_day");

    const std::vector<Col> numbers = {
        {"id", VXKTB_COL_INT, 4}, {"n", VXKTB_COL_INT64, 8}, {"x", VXKTB_COL_DBL, 8}, {"y", VXKTB_COL_DBL, 8}};
    std::vector<Col> eight = numbers;
    eight.push_back({"code", VXKTB_COL_CHAR, 8});
    eight.push_back({"name", VXKTB_COL_CHAR, 16});
    eight.push_back({"day", VXKTB_COL_DATE, 4});
    eight.push_back({"stamp", VXKTB_COL_DATETIME, 8});

    printf("building %lld rows ...\n", (long long)rows);
    fflush(stdout);
    std::vector<Row> out;
    {
        Table num(makeBlob(numbers, rows));
        std::string fmt;
        PyObject* data = rowBytes(num.t, &fmt);
        PyObject* pyfmt = PyUnicode_FromString(fmt.c_str());
        // like with like: the very same tuples
        PyObject* a = KIVTable_toTuples(num.t, nullptr, asInt, asInt, asInt);
        PyObject* b = PyObject_CallFunctionObjArgs(baseline, pyfmt, data, nullptr);
        if (!a || !b || PyObject_RichCompareBool(a, b, Py_EQ) != 1) fail("the numbers differ from struct's");
        Py_DECREF(a);
        Py_DECREF(b);
        std::vector<double> ours, base;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(timeOnce([&] { return KIVTable_toTuples(num.t, nullptr, asInt, asInt, asInt); }));
            base.push_back(timeOnce([&] { return PyObject_CallFunctionObjArgs(baseline, pyfmt, data, nullptr); }));
        }
        out.push_back({"numbers (int32, int64, 2 doubles)", median(ours), median(base)});
        Py_DECREF(pyfmt);
        Py_DECREF(data);
    }
    {
        Table all(makeBlob(eight, rows));
        std::string fmt;
        PyObject* data = rowBytes(all.t, &fmt);
        PyObject* pyfmt = PyUnicode_FromString(fmt.c_str());
        // the same values, texts without their trailing blanks
        PyObject* a = KIVTable_toTuples(all.t, nullptr, asInt, asInt, asInt);
        PyObject* b = PyObject_CallFunctionObjArgs(baseline, pyfmt, data, nullptr);
        PyObject* agree = PyDict_GetItemString(ns, "agree");
        PyObject* ok = a && b ? PyObject_CallFunctionObjArgs(agree, a, b, nullptr) : nullptr;
        if (ok != Py_True) fail("the 8 columns differ from struct's");
        Py_DECREF(ok);
        Py_DECREF(a);
        Py_DECREF(b);
        std::vector<double> ours, fn, base;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(timeOnce([&] { return KIVTable_toTuples(all.t, nullptr, asInt, asInt, asInt); }));
            base.push_back(timeOnce([&] { return PyObject_CallFunctionObjArgs(baseline, pyfmt, data, nullptr); }));
            fn.push_back(timeOnce([&] { return KIVTable_toTuples(all.t, nullptr, pyFn, pyFn, pyFn); }));
        }
        out.push_back({"8 columns, dates through int", median(ours), median(base)});
        out.push_back({"8 columns, dates through a Python function", median(fn), median(base)});
        Py_DECREF(pyfmt);
        Py_DECREF(data);
    }
    printf("%-44s %12s %16s %7s\n", "row", "toTuples ms", "iter_unpack ms", "ratio");
    for (const Row& row : out)
        printf("%-44s %12.1f %16.1f %7.2f\n", row.name.c_str(), row.ours * 1e3, row.base * 1e3, row.ours / row.base);
    printf("ratio: toTuples time over struct.iter_unpack time, median of %d runs of %lld rows (target: 1.5 or less)\n",
           runs, (long long)rows);
    printf("8 columns: toTuples makes str without trailing blanks where iter_unpack gives the cell's bytes\n");
    return 0;
}
