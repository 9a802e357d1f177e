/* A whole result table to a list of row tuples, in one pass over the rows.
 *
 * The columns are read once into a plan (what each one makes, where its
 * cell is, how many tuple items it fills); the row loop then reads each
 * cell in place in the row buffer and builds the items straight from it,
 * with no call into the client per cell and no copy of any text. */
/* Python.h first: it sets what the system headers declare */
#include "kivconvert.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vxhost/vxzsu8.h"
#include "../vxext/utf8_legal.h"

typedef enum CellKind {
    CELL_INT,
    CELL_INT64,
    CELL_DBL,
    CELL_CHAR, /* CHAR and DECSEXT */
    CELL_VARCHAR,
    CELL_BINARY,
    CELL_VARBINARY,
    CELL_DATE,
    CELL_TIME, /* TIME and DATETIME: 64-bit numbers through a callable */
    CELL_NONE  /* a type this conversion does not know */
} CellKind;

typedef struct ColumnPlan {
    CellKind kind;
    Py_ssize_t items; /* tuple items this column fills: its vecLength, none below 1 */
    int64_t offset;   /* of the cell in the row buffer */
    int64_t width;    /* bytes of a CHAR, DECSEXT or BINARY cell */
    PyObject* fn;     /* the callable of a date, time or datetime column */
} ColumnPlan;

/* The plan of every column and the tuple width; -1 with MemoryError when
 * the plan or the width does not fit, RuntimeError for a column of more
 * elements than its field has bytes. */
static Py_ssize_t make_plan(const VXKTB_COLUMN* cols, int64_t ncols, PyObject* datetime, PyObject* date,
                            PyObject* time, ColumnPlan** out) {
    if ((uint64_t)ncols > (uint64_t)PY_SSIZE_T_MAX / sizeof(ColumnPlan)) {
        PyErr_NoMemory();
        return -1;
    }
    ColumnPlan* plan = (ColumnPlan*)malloc((size_t)ncols * sizeof *plan);
    if (!plan) {
        PyErr_NoMemory();
        return -1;
    }
    Py_ssize_t width = 0;
    int too_wide = 0;
    for (int64_t c = 0; c < ncols; ++c) {
        const VXKTB_COLUMN* col = &cols[c];
        ColumnPlan* p = &plan[c];
        p->offset = col->offset;
        p->width = col->width;
        p->fn = NULL;
        /* a column of no elements fills nothing, whatever its type; its
         * neighbours keep their positions */
        p->items = col->vecLength > 0 ? (Py_ssize_t)col->vecLength : 0;
        switch (col->type) {
        case VXKTB_COL_INT: p->kind = CELL_INT; break;
        case VXKTB_COL_INT64: p->kind = CELL_INT64; break;
        case VXKTB_COL_DBL: p->kind = CELL_DBL; break;
        case VXKTB_COL_CHAR:
        case VXKTB_COL_DECSEXT: p->kind = CELL_CHAR; break;
        case VXKTB_COL_VARCHAR: p->kind = CELL_VARCHAR; break;
        case VXKTB_COL_BINARY: p->kind = CELL_BINARY; break;
        case VXKTB_COL_VARBINARY: p->kind = CELL_VARBINARY; break;
        case VXKTB_COL_DATE:
            p->kind = CELL_DATE;
            p->fn = date;
            break;
        case VXKTB_COL_TIME:
            p->kind = CELL_TIME;
            p->fn = time;
            break;
        case VXKTB_COL_DATETIME:
            p->kind = CELL_TIME;
            p->fn = datetime;
            break;
        default: p->kind = CELL_NONE; break;
        }
        /* a cell that holds one value (or none) pads the rest of its items
         * with None; a count its field cannot back (more elements than
         * bytes) would only make the server's word the size of every
         * tuple */
        if ((p->kind == CELL_CHAR || p->kind == CELL_BINARY || p->kind == CELL_NONE) && p->items > 1 &&
            p->items > p->width) {
            PyErr_Format(PyExc_RuntimeError, "toTuples: column %lld has %lld elements in cells of %lld bytes",
                         (long long)c, (long long)p->items, (long long)p->width);
            free(plan);
            return -1;
        }
        /* a width that does not fit is told only after every column's own
         * rule: a malformed column gets the same error whatever the
         * others add up to */
        if (p->items > PY_SSIZE_T_MAX - width)
            too_wide = 1;
        else
            width += p->items;
    }
    if (too_wide) {
        free(plan);
        PyErr_NoMemory();
        return -1;
    }
    *out = plan;
    return width;
}

/* The first n bytes without a character the field's end cut short: a lead
 * byte and fewer continuation bytes than it needs, each in the range its
 * place allows. Any other byte stays, for the decoder and its error
 * handler to judge. */
static size_t whole_characters(const unsigned char* f, size_t n) {
    size_t lead = n;
    while (lead > 0 && n - lead < 3 && (f[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead == 0) return n;
    const unsigned char b = f[lead - 1];
    const size_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    const size_t have = n - lead + 1;
    if (!need || have >= need) return n;
    if (have > 1) {
        /* the second byte's range narrows after E0, ED, F0 and F4 */
        const unsigned c = f[lead];
        if (c - vxutf8_second_lo[b] >= vxutf8_second_n[b]) return n;
    }
    return lead - 1;
}

/* A CHAR or DECSEXT cell: the text up to its zero byte, never past the
 * cell's width, without a character the width cut short and without
 * trailing blanks. */
static PyObject* char_cell(const char* f, int64_t width, const char* errors) {
    size_t n = 0;
    if (width > 0) {
        const char* z = (const char*)memchr(f, 0, (size_t)width);
        n = z ? (size_t)(z - f) : (size_t)width;
    }
    n = whole_characters((const unsigned char*)f, n);
    n = (size_t)vxzsu8StripBlanks((UTF8ConstStr)f, n, 0);
    return PyUnicode_DecodeUTF8(f, (Py_ssize_t)n, errors);
}

static PyObject* varchar_cell(const char* f, const char* errors) {
    VXKTB_VarChar vc;
    memcpy(&vc, f, sizeof vc);
    if (!vc.string || vc.len <= 0) return PyUnicode_FromStringAndSize(NULL, 0);
    size_t n = (size_t)vxzsu8StripBlanks((UTF8ConstStr)vc.string, (UTF8ByteLength)vc.len, 0);
    return PyUnicode_DecodeUTF8(vc.string, (Py_ssize_t)n, errors);
}

static PyObject* varbinary_cell(const char* f) {
    VXKTB_VarChar vc;
    memcpy(&vc, f, sizeof vc);
    if (!vc.string || vc.len <= 0) return PyBytes_FromStringAndSize(NULL, 0);
    return PyBytes_FromStringAndSize(vc.string, (Py_ssize_t)vc.len);
}

static PyObject* call_with_number(PyObject* fn, long long n) {
    PyObject* arg = PyLong_FromLongLong(n);
    if (!arg) return NULL;
    PyObject* r = PyObject_CallOneArg(fn, arg);
    Py_DECREF(arg);
    return r;
}

/* Fills the items of one row from its buffer; 0, or -1 with an exception
 * set (the items made so far belong to the tuple). */
static int fill_row(PyObject* tuple, const char* buf, const ColumnPlan* plan, int64_t ncols, PyObject* nat,
                    const char* errors) {
    Py_ssize_t k = 0;
    for (int64_t c = 0; c < ncols; ++c) {
        const ColumnPlan* p = &plan[c];
        const Py_ssize_t n = p->items;
        if (n == 0) continue;
        const char* f = buf + p->offset;
        PyObject* o;
        switch (p->kind) {
        case CELL_INT:
            for (Py_ssize_t j = 0; j < n; ++j) {
                int32_t v;
                memcpy(&v, f + 4 * j, 4);
                if (!(o = PyLong_FromLong(v))) return -1;
                PyTuple_SET_ITEM(tuple, k++, o);
            }
            continue;
        case CELL_INT64:
            for (Py_ssize_t j = 0; j < n; ++j) {
                int64_t v;
                memcpy(&v, f + 8 * j, 8);
                if (!(o = PyLong_FromLongLong(v))) return -1;
                PyTuple_SET_ITEM(tuple, k++, o);
            }
            continue;
        case CELL_DBL:
            for (Py_ssize_t j = 0; j < n; ++j) {
                double v;
                memcpy(&v, f + 8 * j, 8);
                if (isnan(v))
                    o = Py_NewRef(Py_None);
                else if (!(o = PyFloat_FromDouble(v)))
                    return -1;
                PyTuple_SET_ITEM(tuple, k++, o);
            }
            continue;
        case CELL_DATE:
            for (Py_ssize_t j = 0; j < n; ++j) {
                int32_t v;
                memcpy(&v, f + 4 * j, 4);
                if (v == INT32_MIN)
                    o = Py_NewRef(nat);
                else if (!(o = call_with_number(p->fn, v)))
                    return -1;
                PyTuple_SET_ITEM(tuple, k++, o);
            }
            continue;
        case CELL_TIME:
            for (Py_ssize_t j = 0; j < n; ++j) {
                int64_t v;
                memcpy(&v, f + 8 * j, 8);
                if (v == INT64_MIN)
                    o = Py_NewRef(nat);
                else if (!(o = call_with_number(p->fn, v)))
                    return -1;
                PyTuple_SET_ITEM(tuple, k++, o);
            }
            continue;
        case CELL_CHAR: o = char_cell(f, p->width, errors); break;
        case CELL_VARCHAR: o = varchar_cell(f, errors); break;
        case CELL_BINARY:
            o = PyBytes_FromStringAndSize(p->width > 0 ? f : NULL, p->width > 0 ? (Py_ssize_t)p->width : 0);
            break;
        case CELL_VARBINARY: o = varbinary_cell(f); break;
        default: o = Py_NewRef(Py_None); break;
        }
        /* one value per cell: the rest of the column's items are None */
        if (!o) return -1;
        PyTuple_SET_ITEM(tuple, k++, o);
        for (Py_ssize_t j = 1; j < n; ++j) PyTuple_SET_ITEM(tuple, k++, Py_NewRef(Py_None));
    }
    return 0;
}

PyObject* KIVTable_toTuples(KIVTable* self, const char* errors, PyObject* kiv2python_datetime,
                            PyObject* kiv2python_date, PyObject* kiv2python_time) {
    if (!kiv2python_datetime || !kiv2python_date || !kiv2python_time) {
        PyErr_BadInternalCall();
        return NULL;
    }
    const int64_t nrows = kivTableGetNRows(self);
    const int64_t ncols = kivTableGetNColumns(self);
    VXKTB_TABLE* table = self ? self->ktb_table : NULL;

    PyObject* pandas = PyImport_ImportModule("pandas");
    if (!pandas) return NULL;
    PyObject* nat = PyObject_GetAttrString(pandas, "NaT");
    Py_DECREF(pandas);
    if (!nat) return NULL;

    if (!table || nrows <= 0 || ncols <= 0) {
        Py_DECREF(nat);
        return PyList_New(0);
    }
    PyObject* list = NULL;
    ColumnPlan* plan = NULL;
    if (!table->cols) {
        PyErr_SetString(PyExc_RuntimeError, "toTuples: the table has no column records");
        goto fail;
    }
    const Py_ssize_t width =
        make_plan(table->cols, ncols, kiv2python_datetime, kiv2python_date, kiv2python_time, &plan);
    if (width < 0) goto fail;
    if (!(list = PyList_New((Py_ssize_t)nrows))) goto fail;
    /* the callables run Python code: nothing of it may reach the list or
     * a tuple (through the collector) while they have empty slots */
    PyObject_GC_UnTrack(list);

    VXKTB_ROW* (*get_row)(VXKTB_TABLE*, int64_t, int) = table->FactoryPtr ? table->FactoryPtr->GetRow : NULL;
    for (int64_t i = 0; i < nrows; ++i) {
        VXKTB_ROW* row = get_row ? get_row(table, -1, i == 0) : NULL;
        /* never a list with holes, nor a shorter one that looks complete */
        if (!row) {
            PyErr_Format(PyExc_RuntimeError, "toTuples: the table delivered %lld of its %lld rows",
                         (long long)i, (long long)nrows);
            goto fail;
        }
        if (!row->buffer) {
            PyErr_Format(PyExc_RuntimeError, "toTuples: row %lld of the table has no buffer", (long long)i);
            goto fail;
        }
        PyObject* tuple = PyTuple_New(width);
        if (!tuple) goto fail;
        if (width > 0) PyObject_GC_UnTrack(tuple); /* the empty tuple is shared and untracked */
        if (fill_row(tuple, (const char*)row->buffer, plan, ncols, nat, errors) != 0) {
            Py_DECREF(tuple);
            goto fail;
        }
        if (width > 0) PyObject_GC_Track(tuple);
        PyList_SET_ITEM(list, (Py_ssize_t)i, tuple);
    }
    PyObject_GC_Track(list);
    free(plan);
    Py_DECREF(nat);
    return list;

fail:
    Py_XDECREF(list);
    free(plan);
    Py_DECREF(nat);
    return NULL;
}
