// Result tables to row tuples: the fixture table with every column kind
// through the kernel's table library, and tables of library records built
// by hand for the cells, layouts and row operations the library would not
// produce: text and binary cells at their bounds, columns of odd vector
// lengths and unknown types, tables that hand out fewer rows than they
// count. pandas.NaT is shared and its references balance.
#include <math.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "heap_in_use.h"
#include "py_fixture.h"

using namespace pytest;
using kivtest::TableValue;

namespace {

VXKTB_COLUMN column(int32_t type, int64_t width, int64_t vecLength, int64_t offset) {
    VXKTB_COLUMN c{};
    c.type = type;
    c.width = width;
    c.vecLength = vecLength;
    c.offset = offset;
    return c;
}

// A table of the library's records, its row buffers zero-filled for the
// cases to fill; its row operation answers the first `deliver` rows and
// records how it was called.
class FakeTable {
public:
    std::vector<VXKTB_COLUMN> cols;
    std::vector<std::vector<uint64_t>> buffers;
    std::vector<VXKTB_ROW> rows;
    std::vector<std::pair<int64_t, int>> calls;
    int64_t deliver;
    VXKTB_TABFACTORY ops{};
    VXKTB_TABLE table{};
    KIVTable kiv{};

    FakeTable(std::vector<VXKTB_COLUMN> c, int64_t nrows, size_t rowBytes)
        : cols(std::move(c)), buffers(size_t(nrows), std::vector<uint64_t>(rowBytes / 8 + 1)), deliver(nrows) {
        for (auto& b : buffers) rows.push_back({b.data(), nullptr});
        ops.GetRow = &FakeTable::getRow;
        table.FactoryPtr = &ops;
        table.cols = cols.data();
        table.ncols = int64_t(cols.size());
        table.nrows = nrows;
        table.userPtr = this;
        kiv.ktb_table = &table;
    }
    FakeTable(const FakeTable&) = delete;
    FakeTable& operator=(const FakeTable&) = delete;

    char* cell(int64_t row, size_t col) {
        return reinterpret_cast<char*>(buffers[size_t(row)].data()) + cols[col].offset;
    }
    template <class T>
    void put(int64_t row, size_t col, T v, int elem = 0) {
        memcpy(cell(row, col) + size_t(elem) * sizeof v, &v, sizeof v);
    }
    void bytes(int64_t row, size_t col, const std::string& b) { memcpy(cell(row, col), b.data(), b.size()); }
    void varying(int64_t row, size_t col, const char* s, int64_t len) {
        VXKTB_VarChar vc{const_cast<char*>(s), len};
        put(row, col, vc);
    }

private:
    int64_t cursor_ = -1;
    static VXKTB_ROW* getRow(VXKTB_TABLE* t, int64_t index, int first) {
        auto* f = static_cast<FakeTable*>(t->userPtr);
        f->calls.emplace_back(index, first);
        if (index != -1) return nullptr;
        f->cursor_ = first ? 0 : f->cursor_ + 1;
        return f->cursor_ < f->deliver ? &f->rows[size_t(f->cursor_)] : nullptr;
    }
};

class ToTuples : public PyConv {
protected:
    void SetUp() override {
        PyConv::SetUp();
        run("import sys, types, pandas");
    }
    PyObject* toTuples(KIVTable* t, const char* errors = nullptr, const char* date = "date") {
        return KIVTable_toTuples(t, errors, attr("datetime"), attr(date), attr("time"));
    }
    // keeps a result in the namespace as `result`
    void keep(PyObject* got) {
        ASSERT_NE(got, nullptr) << pyError();
        PyDict_SetItemString(ns, "result", got);
        Py_DECREF(got);
    }
};

TEST_F(ToTuples, FixtureTableThroughTheLibrary) {
    TableValue tv(kivtest::fixtureBlob());
    KIVTable* t = kivValueGetTable(tv.value);
    ASSERT_NE(t, nullptr);
    // columns: i, iv[3], l, d, dv[3], c, b, vc, dec, b16, vb, dt, tm, dtm,
    // q (type 11: None), z (no elements: nothing), u (type 14: None)
    EXPECT_TRUE(same(toTuples(t, "strict"),
                     "[(1, 1, 2, 3, -1, -0.0, 0.5, float('inf'), float('-inf'), 'abcdefgh', b'\\x01\\x02\\x03',"
                     "  'h\\u00e9llo', '12.50', b'0123456789abcde\\x00', b'\\xff\\x00\\x01', pandas.NaT,"
                     "  ('time', 43200), ('datetime', 86400000000), None, None),"
                     " (-7, 0, 0, 0, 4611686018427387904, None, None, -0.0, 1e-310, 'ab', b'\\x00\\x00\\x00',"
                     "  '', '-1', b'\\x00' * 16, b'', ('date', 0), pandas.NaT, ('datetime', 1), None, None),"
                     " (2147483647, -1, -2, -3, 9223372036854775807, 3.25, 1.0, 2.0, 3.0, '  lead', b'xyz',"
                     "  '', '', b'\\xee' * 16, b'', ('date', 22000), ('time', -1), ('datetime', -86400),"
                     "  None, None)]"));
    EXPECT_STREQ(kivTableGetLastErrorMessage(t), "");
    kivTableDestroy(t);
}

TEST_F(ToTuples, PandasOnEveryCall) {
    TableValue tv(kivtest::fixtureBlob());
    KIVTable* real = kivValueGetTable(tv.value);
    ASSERT_NE(real, nullptr);
    KIVTable empty{};  // what the binding's VL_KIVTable() holds
    FakeTable noRows({column(VXKTB_COL_INT, 4, 1, 0)}, 0, 8);
    FakeTable noColumns({}, 3, 8);
    const struct {
        const char* name;
        KIVTable* t;
        const char* rows;
    } subjects[] = {
        {"null", nullptr, "0"},
        {"no table", &empty, "0"},
        {"no rows", &noRows.kiv, "0"},
        {"no columns", &noColumns.kiv, "0"},
        {"fixture", real, "3"},
    };
    run("saved = sys.modules['pandas']");
    for (const auto& s : subjects) {
        SCOPED_TRACE(s.name);
        keep(toTuples(s.t));
        EXPECT_TRUE(same(eval("len(result)"), s.rows));
        run("sys.modules['pandas'] = None");
        EXPECT_TRUE(raised(toTuples(s.t), "ImportError"));
        run("sys.modules['pandas'] = types.ModuleType('pandas')");
        EXPECT_TRUE(raised(toTuples(s.t), "AttributeError"));
        run("sys.modules['pandas'] = saved");
    }
    run("del result");
    EXPECT_TRUE(noRows.calls.empty());
    EXPECT_TRUE(noColumns.calls.empty());
    kivTableDestroy(real);
}

TEST_F(ToTuples, MissingValuesShareOneNaT) {
    constexpr int64_t kRows = 100;
    FakeTable f({column(VXKTB_COL_DATE, 8, 2, 0), column(VXKTB_COL_TIME, 8, 1, 8),
                 column(VXKTB_COL_DATETIME, 8, 1, 16), column(VXKTB_COL_DBL, 8, 1, 24)},
                kRows, 32);
    for (int64_t r = 0; r < kRows; ++r) {
        f.put(r, 0, INT32_MIN, 0);
        f.put(r, 0, INT32_MIN, 1);
        f.put(r, 1, INT64_MIN);
        f.put(r, 2, INT64_MIN);
        f.put(r, 3, r % 2 ? double(NAN) : -double(NAN));
    }
    // older garbage that a collection during the call would free may hold None
    PyGC_Collect();
    Py_ssize_t nat = refs("pandas.NaT"), none = Py_REFCNT(Py_None);
    keep(toTuples(&f.kiv));
    Ref ok(eval("all(len(r) == 5 and r[4] is None and all(x is pandas.NaT for x in r[:4]) for r in result)"));
    EXPECT_EQ(ok.get(), Py_True);
    ok = nullptr;
    EXPECT_EQ(refs("pandas.NaT"), nat + 4 * kRows);  // each item holds its own
    run("del result");
    EXPECT_EQ(refs("pandas.NaT"), nat);
    EXPECT_EQ(Py_REFCNT(Py_None), none);
    EXPECT_TRUE(same(eval("calls"), "[]"));
}

TEST_F(ToTuples, TextAndBinaryCells) {
    struct Cell {
        const char* name;
        int32_t type;
        int64_t width;
        std::string fixed;      // the bytes at the cell (may run past the width)
        const char* string;     // a varying cell's element
        int64_t len;
        const char* expect;
    };
    const Cell cells[] = {
        {"trailing blanks go", VXKTB_COL_CHAR, 4, "ab  ", nullptr, 0, "'ab'"},
        {"leading blanks stay", VXKTB_COL_CHAR, 4, "  ab", nullptr, 0, "'  ab'"},
        {"blanks only", VXKTB_COL_CHAR, 4, "    ", nullptr, 0, "''"},
        {"up to the zero byte", VXKTB_COL_CHAR, 8, std::string("ab\0zz   ", 8), nullptr, 0, "'ab'"},
        {"never past the width", VXKTB_COL_CHAR, 4, "abcdXYZ", nullptr, 0, "'abcd'"},
        {"multi-byte", VXKTB_COL_CHAR, 5, "ab\xc3\xa9 ", nullptr, 0, "'ab\\u00e9'"},
        {"cut character", VXKTB_COL_CHAR, 3, "ab\xc3\xa9", nullptr, 0, "'ab'"},
        {"only blanks are stripped", VXKTB_COL_CHAR, 4, "ab\t ", nullptr, 0, "'ab\\t'"},
        {"width 0", VXKTB_COL_CHAR, 0, "xyz", nullptr, 0, "''"},
        {"negative width", VXKTB_COL_CHAR, -4, "xyz", nullptr, 0, "''"},
        {"decsext", VXKTB_COL_DECSEXT, 4, "1.5 ", nullptr, 0, "'1.5'"},
        {"varchar", VXKTB_COL_VARCHAR, 0, "", " a b  ", 6, "' a b'"},
        {"varchar null", VXKTB_COL_VARCHAR, 0, "", nullptr, 5, "''"},
        {"varchar of 0 bytes", VXKTB_COL_VARCHAR, 0, "", "abc", 0, "''"},
        {"varchar negative length", VXKTB_COL_VARCHAR, 0, "", "abc", -3, "''"},
        {"binary keeps zero bytes", VXKTB_COL_BINARY, 3, std::string("a\0\0", 3), nullptr, 0, "b'a\\x00\\x00'"},
        {"binary width 0", VXKTB_COL_BINARY, 0, "xyz", nullptr, 0, "b''"},
        {"binary negative width", VXKTB_COL_BINARY, -1, "xyz", nullptr, 0, "b''"},
        {"varbinary", VXKTB_COL_VARBINARY, 0, "", "\0\1", 2, "b'\\x00\\x01'"},
        {"varbinary null", VXKTB_COL_VARBINARY, 0, "", nullptr, 4, "b''"},
        {"varbinary of 0 bytes", VXKTB_COL_VARBINARY, 0, "", "ab", 0, "b''"},
        {"varbinary negative length", VXKTB_COL_VARBINARY, 0, "", "ab", -1, "b''"},
    };
    std::vector<VXKTB_COLUMN> cols;
    std::string expect = "[(";
    for (size_t i = 0; i < sizeof cells / sizeof cells[0]; ++i) {
        cols.push_back(column(cells[i].type, cells[i].width, 1, int64_t(16 * i)));
        expect += std::string(cells[i].expect) + ", ";
    }
    expect += ")]";
    FakeTable f(cols, 1, 16 * cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        const Cell& c = cells[i];
        if (c.type == VXKTB_COL_VARCHAR || c.type == VXKTB_COL_VARBINARY)
            f.varying(0, i, c.string, c.len);
        else
            f.bytes(0, i, c.fixed);
    }
    EXPECT_TRUE(same(toTuples(&f.kiv), expect)) << "strict";

    // text that is not UTF-8, under each handler
    FakeTable bad({column(VXKTB_COL_CHAR, 5, 1, 0), column(VXKTB_COL_VARCHAR, 0, 1, 8)}, 1, 24);
    bad.bytes(0, 0, "a\xff" "b  ");
    bad.varying(0, 1, "\xfe x", 3);
    EXPECT_TRUE(raised(toTuples(&bad.kiv), "UnicodeDecodeError"));
    EXPECT_TRUE(raised(toTuples(&bad.kiv, "strict"), "UnicodeDecodeError"));
    EXPECT_TRUE(same(toTuples(&bad.kiv, "replace"), "[('a\\ufffdb', '\\ufffd x')]"));
    EXPECT_TRUE(same(toTuples(&bad.kiv, "surrogateescape"), "[('a\\udcffb', '\\udcfe x')]"));

    // only a character the width cut short goes at the end; bytes that
    // are no character reach the handler like any others
    FakeTable ends({column(VXKTB_COL_CHAR, 4, 1, 0), column(VXKTB_COL_CHAR, 4, 1, 8), column(VXKTB_COL_CHAR, 3, 1, 16),
                    column(VXKTB_COL_CHAR, 4, 1, 24)},
                   1, 32);
    ends.bytes(0, 0, "abc\xff");
    ends.bytes(0, 1, "ab \x9a");
    ends.bytes(0, 2, "a\xe0\x80");
    ends.bytes(0, 3, "ab\xe2\x82");
    EXPECT_TRUE(same(toTuples(&ends.kiv, "surrogateescape"), "[('abc\\udcff', 'ab \\udc9a', 'a\\udce0\\udc80', 'ab')]"));
}

TEST_F(ToTuples, LeadAtTheEndWithASecondByteOutOfItsRange) {
    // a lead byte and a next byte outside that lead's range are no cut
    // character: both go to the handler, as CPython's decoder sees them;
    // only a well-formed start that the field's end cuts short goes
    const struct {
        std::string text;
        const char* replaced;  // the cell under "replace"; null: 'a' under either handler
    } cases[] = {
        {"a\xed\xa0", "'a\\ufffd\\ufffd'"},
        {"a\xf4\x90", "'a\\ufffd\\ufffd'"},
        {"a\xe0\x80", "'a\\ufffd\\ufffd'"},
        {"a\xf0\x80", "'a\\ufffd\\ufffd'"},
        {"a\xf4\x90\x80", "'a\\ufffd\\ufffd\\ufffd'"},
        {"a\xed\x9f", nullptr},
        {"a\xf4\x8f", nullptr},
        {"a\xe0\xa0", nullptr},
        {"a\xf0\x90\x80", nullptr},
        {"a\xf4\x8f\xbf", nullptr},
    };
    for (const auto& c : cases) {
        // the field ends at the cell's width, or at a zero byte before it
        for (const std::string& field : {c.text, c.text + std::string("\0zz", 3)}) {
            SCOPED_TRACE(::testing::PrintToString(field));
            FakeTable f({column(VXKTB_COL_CHAR, int64_t(field.size()), 1, 0)}, 1, field.size());
            f.bytes(0, 0, field);
            if (c.replaced) {
                EXPECT_TRUE(same(toTuples(&f.kiv, "replace"), std::string("[(") + c.replaced + ",)]"));
                EXPECT_TRUE(raised(toTuples(&f.kiv, "strict"), "UnicodeDecodeError"));
            } else {
                EXPECT_TRUE(same(toTuples(&f.kiv, "replace"), "[('a',)]"));
                EXPECT_TRUE(same(toTuples(&f.kiv, "strict"), "[('a',)]"));
            }
        }
    }
}

TEST_F(ToTuples, EveryColumnKeepsItsPlace) {
    // each column takes its vecLength in items (none below 1); a text
    // column fills its first item and None the rest; unknown types None
    FakeTable f({column(VXKTB_COL_INT, 8, 2, 0), column(VXKTB_COL_VARCHAR, 0, 3, 8),
                 column(VXKTB_COL_CHAR, 4, 0, 56), column(VXKTB_COL_INT, 8, -2, 64),
                 column(42, 8, 2, 72), column(VXKTB_COL_DATE, 8, 2, 80), column(VXKTB_COL_DBL, 8, 1, 88),
                 column(VXKTB_COL_INT64, 8, 1, 96)},
                2, 104);
    f.put(0, 0, int32_t(1), 0);
    f.put(0, 0, int32_t(-1), 1);
    f.varying(0, 1, "v", 1);
    f.bytes(0, 2, "skip");
    f.put(0, 3, int32_t(9));
    f.put(0, 5, INT32_MIN, 0);
    f.put(0, 5, int32_t(5), 1);
    f.put(0, 6, double(INFINITY));
    f.put(0, 7, INT64_MIN);
    f.put(1, 0, INT32_MIN, 0);
    f.put(1, 0, INT32_MAX, 1);
    f.put(1, 5, int32_t(0), 0);
    f.put(1, 5, int32_t(-1), 1);
    f.put(1, 6, -0.0);
    f.put(1, 7, INT64_MAX);
    EXPECT_TRUE(same(toTuples(&f.kiv),
                     "[(1, -1, 'v', None, None, None, None, pandas.NaT, ('date', 5), float('inf'),"
                     "  -9223372036854775808),"
                     " (-2147483648, 2147483647, '', None, None, None, None, ('date', 0), ('date', -1), -0.0,"
                     "  9223372036854775807)]"));
    // the rows in order, each fetched once
    EXPECT_EQ(f.calls, (std::vector<std::pair<int64_t, int>>{{-1, 1}, {-1, 0}}));
}

TEST_F(ToTuples, TablesThatFallShort) {
    const struct {
        const char* name;
        void (*bend)(FakeTable&);
        const char* exc;
        const char* text;
    } cases[] = {
        {"two of three rows", [](FakeTable& f) { f.deliver = 2; }, "RuntimeError",
         "toTuples: the table delivered 2 of its 3 rows"},
        {"no row", [](FakeTable& f) { f.deliver = 0; }, "RuntimeError",
         "toTuples: the table delivered 0 of its 3 rows"},
        {"no row operation", [](FakeTable& f) { f.ops.GetRow = nullptr; }, "RuntimeError",
         "toTuples: the table delivered 0 of its 3 rows"},
        {"no table operations", [](FakeTable& f) { f.table.FactoryPtr = nullptr; }, "RuntimeError",
         "toTuples: the table delivered 0 of its 3 rows"},
        {"a row without buffer", [](FakeTable& f) { f.rows[1].buffer = nullptr; }, "RuntimeError",
         "toTuples: row 1 of the table has no buffer"},
        {"no column records", [](FakeTable& f) { f.table.cols = nullptr; }, "RuntimeError",
         "toTuples: the table has no column records"},
        {"a column too wide", [](FakeTable& f) { f.cols[1].vecLength = INT64_MAX; }, "MemoryError", nullptr},
        {"columns too wide together",
         [](FakeTable& f) { f.cols[0].vecLength = f.cols[1].vecLength = int64_t(1) << 62; }, "MemoryError",
         nullptr},
        // a server's count that no byte of the cell backs sizes no tuple
        {"a text column of more elements than bytes",
         [](FakeTable& f) {
             f.cols[1].type = VXKTB_COL_CHAR;
             f.cols[1].vecLength = int64_t(1) << 40;
         },
         "RuntimeError", "toTuples: column 1 has 1099511627776 elements in cells of 4 bytes"},
        {"a binary column one element over",
         [](FakeTable& f) {
             f.cols[1].type = VXKTB_COL_BINARY;
             f.cols[1].vecLength = 5;
         },
         "RuntimeError", "toTuples: column 1 has 5 elements in cells of 4 bytes"},
        {"an unknown type of elements and no bytes",
         [](FakeTable& f) {
             f.cols[1].type = 42;
             f.cols[1].width = 0;
             f.cols[1].vecLength = 2;
         },
         "RuntimeError", "toTuples: column 1 has 2 elements in cells of 0 bytes"},
        // a malformed last column is refused for itself, whatever the
        // columns before it add up to
        {"a malformed last column after small ones",
         [](FakeTable& f) {
             f.cols[2].type = 42;
             f.cols[2].vecLength = INT64_MAX - 12;
         },
         "RuntimeError", "toTuples: column 2 has 9223372036854775795 elements in cells of 4 bytes"},
        {"a malformed last column after large ones",
         [](FakeTable& f) {
             f.cols[0].vecLength = f.cols[1].vecLength = 8;
             f.cols[2].type = 42;
             f.cols[2].vecLength = INT64_MAX - 12;
         },
         "RuntimeError", "toTuples: column 2 has 9223372036854775795 elements in cells of 4 bytes"},
        {"a malformed last column after columns too wide together",
         [](FakeTable& f) {
             f.cols[0].vecLength = f.cols[1].vecLength = int64_t(1) << 62;
             f.cols[2].type = VXKTB_COL_CHAR;
             f.cols[2].vecLength = 5;
         },
         "RuntimeError", "toTuples: column 2 has 5 elements in cells of 4 bytes"},
    };
    Py_ssize_t nat = refs("pandas.NaT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTable f({column(VXKTB_COL_DATE, 4, 1, 0), column(VXKTB_COL_INT, 4, 1, 4), column(VXKTB_COL_INT, 4, 1, 8)},
                    3, 12);
        for (int64_t r = 0; r < 3; ++r) f.put(r, 0, INT32_MIN);
        c.bend(f);
        EXPECT_TRUE(raised(toTuples(&f.kiv), c.exc, c.text));
        EXPECT_EQ(refs("pandas.NaT"), nat);
    }
}

// A table refused for columns too wide together gives its column plan
// back: thousands of refusals leave the heap where the first ones left it.
TEST_F(ToTuples, ARefusedTableKeepsNothing) {
    std::vector<VXKTB_COLUMN> cols;
    for (int64_t c = 0; c < 32; ++c) cols.push_back(column(VXKTB_COL_INT, 4, 1, 4 * c));
    cols[0].vecLength = cols[1].vecLength = int64_t(1) << 62;
    FakeTable f(cols, 1, 4 * cols.size());
    auto refuse = [&](int n) {
        for (int i = 0; i < n; ++i) {
            PyObject* got = toTuples(&f.kiv);
            if (got || !PyErr_ExceptionMatches(PyExc_MemoryError)) return raised(got, "MemoryError");
            PyErr_Clear();
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(refuse(200));  // warms up the interpreter's and the allocator's caches
    const size_t before = vxtest::heapInUse();
    ASSERT_TRUE(refuse(5000));
    const size_t after = vxtest::heapInUse();
    // a plan kept per refusal would hold 5000 x 32 column records
    EXPECT_LT(after, before + 256 * 1024) << before << " -> " << after << " bytes";
}

TEST_F(ToTuples, CallablesThatFail) {
    TableValue tv(kivtest::fixtureBlob());
    KIVTable* t = kivValueGetTable(tv.value);
    ASSERT_NE(t, nullptr);
    PyGC_Collect();  // as above: no older garbage left to be freed during the calls
    Py_ssize_t nat = refs("pandas.NaT"), none = Py_REFCNT(Py_None);
    // row 0's date is missing, row 1's calls the callable
    EXPECT_TRUE(raised(toTuples(t, nullptr, "boom"), "Boom", "0"));
    run("not_callable = 5");
    EXPECT_TRUE(raised(toTuples(t, nullptr, "not_callable"), "TypeError"));
    EXPECT_EQ(refs("pandas.NaT"), nat);
    EXPECT_EQ(Py_REFCNT(Py_None), none);
    kivTableDestroy(t);

    // Python code that a callable runs finds no half-built row (a missing
    // date ahead of the one converted is in the row tuple already)
    FakeTable peek({column(VXKTB_COL_DATE, 8, 2, 0), column(VXKTB_COL_INT, 4, 1, 8)}, 2, 16);
    for (int64_t r = 0; r < 2; ++r) {
        peek.put(r, 0, INT32_MIN, 0);
        peek.put(r, 0, int32_t(r), 1);
    }
    EXPECT_TRUE(same(toTuples(&peek.kiv, nullptr, "peek"),
                     "[(pandas.NaT, ('peek', 0), 0), (pandas.NaT, ('peek', 1), 0)]"));

    // without date, time or datetime columns the callables are not looked at
    FakeTable f({column(VXKTB_COL_INT, 4, 1, 0)}, 2, 8);
    f.put(1, 0, int32_t(4));
    Ref five(PyLong_FromLong(5));
    EXPECT_TRUE(same(KIVTable_toTuples(&f.kiv, nullptr, five.get(), five.get(), five.get()), "[(0,), (4,)]"));
}

}  // namespace
