// Table blobs for the tests: a writer (platform/ktbblob) that also keeps
// what it wrote, cell by cell, so that a decoded table can be checked
// against it; and the fixture table with every column kind, vector
// columns, null elements and attributes of each type.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktbblob.h"

namespace kivtest {

// Returns the bytes of v in host order, for example four bytes for an int32_t, to be passed to
// fixed().
template <class T>
std::string le(T v) {
    std::string s(sizeof v, '\0');
    memcpy(&s[0], &v, sizeof v);  // the test hosts are little-endian, like the blob
    return s;
}

// Writes a double from its exact bit pattern, so negative zero and NaN payloads such as kOddNaN
// reach the blob unchanged.
inline std::string bitsOf(uint64_t b) { return le(b); }

// One element as written: a fixed cell's bytes, or a varying element.
struct Written {
    int64_t row, col, elem;
    bool varying, isNull;
    std::string bytes;
    int64_t len;
};

// Tracks the row, column and element that the next call fills, stepping through the columns in
// order and on to the next row after the last one.
class BlobBuilder {
public:
    BlobBuilder(const char* name, const char* label, const char* title, uint64_t ncols, uint64_t nrows)
        : w_(ktb_blob_begin(name, label, title, ncols, nrows)), ncols_(ncols) {}
    ~BlobBuilder() {
        // A builder that never reached finish() hands its writer back through ktb_blob_abandon.
        if (w_) ktb_blob_abandon(w_);
    }
    // Every column must be declared before any cell, since varying() and skipEmpty() look up vec_
    // and varying_ by column index.
    void column(const KtbBlobColumn& c) {
        ASSERT_EQ(ktb_blob_column(w_, &c), VX_OK) << c.name;
        vec_.push_back(c.vecLength);
        varying_.push_back(vxktb_blob_is_varying(c.type) != 0);
    }
    void tableAttrs(const KtbBlobAttr* a, size_t n) { ASSERT_EQ(ktb_blob_table_attrs(w_, a, n), VX_OK); }
    // One call fills the whole cell, all its elements together: the vector column iv takes 12
    // bytes at once.
    void fixed(const std::string& b) {
        skipEmpty();
        ASSERT_EQ(ktb_blob_fixed(w_, b.data(), b.size()), VX_OK) << "row " << row_ << " column " << col_;
        cells.push_back({row_, col_, 0, false, false, b, int64_t(b.size())});
        next();
    }
    // bytes null: a null element that states `len`
    void varying(const char* bytes, int64_t len) {
        skipEmpty();
        ASSERT_EQ(ktb_blob_varying(w_, bytes, len), VX_OK) << "row " << row_ << " column " << col_;
        cells.push_back({row_, col_, elem_, true, bytes == nullptr, bytes ? std::string(bytes, size_t(len)) : "", len});
        // The position moves on only after vecLength elements, so a column of one element advances
        // on each call.
        if (++elem_ == vec_[size_t(col_)]) next();
    }
    void text(const std::string& s) { varying(s.data(), int64_t(s.size())); }
    std::vector<uint8_t> finish() {
        uint8_t* b = nullptr;
        size_t n = 0;
        EXPECT_EQ(ktb_blob_finish(w_, &b, &n), VX_OK);
        // Cleared so that the destructor does not abandon a writer that finish already took.
        w_ = nullptr;
        std::vector<uint8_t> out(b, b + n);
        // The buffer from ktb_blob_finish is released with free once copied.
        free(b);
        return out;
    }
    std::vector<Written> cells;

private:
    void next() {
        elem_ = 0;
        if (uint64_t(++col_) == ncols_) {
            col_ = 0;
            ++row_;
        }
    }
    // varying columns of no elements take no call
    void skipEmpty() {
        // Only varying columns of zero elements are skipped; the fixed column z of no elements
        // still takes a fixed("") call in each row.
        while (uint64_t(col_) < ncols_ && varying_.size() > size_t(col_) && varying_[size_t(col_)] &&
               vec_[size_t(col_)] == 0)
            next();
    }
    KtbBlobWriter* w_;
    uint64_t ncols_;
    std::vector<int64_t> vec_;
    std::vector<bool> varying_;
    int64_t row_ = 0, col_ = 0, elem_ = 0;
};

// Column indexes of the fixture table.
enum FixtureColumn {
    COL_I,    // INT; attributes "ints" (3 int32), "one" (1 int32), "raw" (BINARY)
    COL_IV,   // INT, 3 elements
    COL_L,    // INT64; attributes "big" (1 int64), "bigs" (2 int64)
    COL_D,    // DBL; attributes "ratio" (1 double), "ratios" (3 doubles)
    COL_DV,   // DBL, 3 elements
    COL_C,    // CHAR 8, full width in row 0; attribute "note" (VARCHAR)
    COL_B,    // BINARY 3, right after the CHAR field
    COL_VC,   // VARCHAR; attribute "desc" (CHAR)
    COL_DEC,  // DECSEXT 6
    COL_B16,  // BINARY 16
    COL_VB,   // VARBINARY
    COL_DT,   // DATE
    COL_TM,   // TIME
    COL_DTM,  // DATETIME
    COL_Q,    // type 11 (qor-date)
    COL_Z,    // INT of no elements
    COL_U,    // type 14
    FIXTURE_NCOLS
};
constexpr int64_t FIXTURE_NROWS = 3;
constexpr uint64_t kNegZero = 0x8000000000000000ull;
constexpr uint64_t kQuietNaN = 0x7ff8000000000000ull;
constexpr uint64_t kOddNaN = 0xfff0000000000123ull;  // a signalling NaN with a payload

inline std::vector<uint8_t> fixtureBlob(std::vector<Written>* written = nullptr) {
    // Static because the attribute tables hold pointers to these values; the sizes given with them
    // are byte counts, such as 12 for three int32 and 24 for three doubles.
    static const int32_t ints[3] = {10, 20, 30}, one = 7;
    static const int64_t big = int64_t(1) << 40, bigs[2] = {-1, INT64_MIN};
    static const double ratio = 0.5, ratios[3] = {1.5, -2.25, 1e300};
    static const uint8_t raw[2] = {1, 2};
    static const KtbBlobAttr iAttrs[] = {{"ints", VXKTB_COL_INT, ints, 12},
                                         {"one", VXKTB_COL_INT, &one, 4},
                                         {"raw", VXKTB_COL_BINARY, raw, 2}};
    static const KtbBlobAttr lAttrs[] = {{"big", VXKTB_COL_INT64, &big, 8}, {"bigs", VXKTB_COL_INT64, bigs, 16}};
    static const KtbBlobAttr dAttrs[] = {{"ratio", VXKTB_COL_DBL, &ratio, 8}, {"ratios", VXKTB_COL_DBL, ratios, 24}};
    static const KtbBlobAttr cAttrs[] = {{"note", VXKTB_COL_VARCHAR, "hello", 5}};
    static const KtbBlobAttr vcAttrs[] = {{"desc", VXKTB_COL_CHAR, "a varchar", 9}};
    // The "empty" attribute states no data and a length of 0.
    static const KtbBlobAttr tAttrs[] = {
        {"origin", VXKTB_COL_VARCHAR, "test", 4}, {"version", VXKTB_COL_INT, &one, 4},
        {"ints", VXKTB_COL_INT, ints, 12},       {"big", VXKTB_COL_INT64, &big, 8},
        {"bigs", VXKTB_COL_INT64, bigs, 16},     {"ratio", VXKTB_COL_DBL, &ratio, 8},
        {"ratios", VXKTB_COL_DBL, ratios, 24},   {"raw", VXKTB_COL_BINARY, raw, 2},
        {"empty", VXKTB_COL_VARCHAR, nullptr, 0}};
    // The fifth field matches the bytes each fixed call writes for the column, 12 for iv and 24
    // for dv, while z states 0 bytes and 0 elements.
    const KtbBlobColumn cols[FIXTURE_NCOLS] = {
        {"i", "Integer", "F8.", VXKTB_COL_INT, 4, 1, -1, iAttrs, 3},
        {"iv", "Vector", nullptr, VXKTB_COL_INT, 12, 3, -1, nullptr, 0},
        {"l", nullptr, "BEST20.", VXKTB_COL_INT64, 8, 1, -1, lAttrs, 2},
        {"d", nullptr, nullptr, VXKTB_COL_DBL, 8, 1, -1, dAttrs, 2},
        {"dv", nullptr, nullptr, VXKTB_COL_DBL, 24, 3, -1, nullptr, 0},
        {"c", nullptr, "$8.", VXKTB_COL_CHAR, 8, 1, -1, cAttrs, 1},
        {"b", nullptr, nullptr, VXKTB_COL_BINARY, 3, 1, -1, nullptr, 0},
        {"vc", nullptr, nullptr, VXKTB_COL_VARCHAR, 16, 1, -1, vcAttrs, 1},
        {"dec", nullptr, nullptr, VXKTB_COL_DECSEXT, 6, 1, -1, nullptr, 0},
        {"b16", nullptr, nullptr, VXKTB_COL_BINARY, 16, 1, -1, nullptr, 0},
        {"vb", nullptr, nullptr, VXKTB_COL_VARBINARY, 16, 1, -1, nullptr, 0},
        {"dt", nullptr, nullptr, VXKTB_COL_DATE, 4, 1, -1, nullptr, 0},
        {"tm", nullptr, nullptr, VXKTB_COL_TIME, 8, 1, -1, nullptr, 0},
        {"dtm", nullptr, nullptr, VXKTB_COL_DATETIME, 8, 1, -1, nullptr, 0},
        {"q", nullptr, nullptr, 11, 4, 1, -1, nullptr, 0},
        {"z", nullptr, nullptr, VXKTB_COL_INT, 0, 0, -1, nullptr, 0},
        {"u", nullptr, nullptr, 14, 2, 1, -1, nullptr, 0},
    };
    // Each of the three rows below takes one call per column in column order, so a missing or
    // extra call shifts every following cell.
    BlobBuilder b("cars", "Cars", "All kinds", FIXTURE_NCOLS, FIXTURE_NROWS);
    for (const KtbBlobColumn& c : cols) b.column(c);
    b.tableAttrs(tAttrs, sizeof tAttrs / sizeof tAttrs[0]);
    auto zero = [](int64_t n) { return std::string(size_t(n), '\0'); };
    // row 0
    b.fixed(le(int32_t(1)));
    b.fixed(le(int32_t(1)) + le(int32_t(2)) + le(int32_t(3)));
    b.fixed(le(int64_t(-1)));
    // Written by its bits so that the sign of zero is kept.
    b.fixed(bitsOf(kNegZero));
    b.fixed(le(0.5) + le(double(INFINITY)) + le(-double(INFINITY)));
    b.fixed("abcdefgh");
    b.fixed(std::string("\x01\x02\x03", 3));
    b.text("h\xc3\xa9llo");
    b.fixed("12.50 ");
    // The explicit length keeps the trailing NUL, which the C-string constructor would stop
    // before.
    b.fixed(std::string("0123456789abcde\0", 16));
    // The length keeps the zero byte in the middle of the element.
    b.varying("\xff\x00\x01", 3);
    b.fixed(le(int32_t(INT32_MIN)));
    b.fixed(le(int64_t(43200)));
    b.fixed(le(int64_t(86400000000)));
    b.fixed("\xde\xad\xbe\xef");
    // The zero-element INT column still takes a call of no bytes in each row.
    b.fixed("");
    b.fixed("\x7f\x7e");
    // row 1
    b.fixed(le(int32_t(-7)));
    b.fixed(zero(12));
    b.fixed(le(int64_t(1) << 62));
    b.fixed(bitsOf(kQuietNaN));
    b.fixed(bitsOf(kOddNaN) + le(-0.0) + le(1e-310));
    b.fixed("ab      ");
    b.fixed(zero(3));
    // A null VARCHAR element; row 2 writes an empty but non-null one through text("").
    b.varying(nullptr, 0);
    b.fixed("-1    ");
    b.fixed(zero(16));
    // A null element that states a length of 5, recorded with empty bytes and len 5.
    b.varying(nullptr, 5);
    b.fixed(le(int32_t(0)));
    b.fixed(le(int64_t(INT64_MIN)));
    b.fixed(le(int64_t(1)));
    b.fixed(zero(4));
    b.fixed("");
    b.fixed(zero(2));
    // row 2
    b.fixed(le(int32_t(INT32_MAX)));
    b.fixed(le(int32_t(-1)) + le(int32_t(-2)) + le(int32_t(-3)));
    b.fixed(le(INT64_MAX));
    b.fixed(le(3.25));
    b.fixed(le(1.0) + le(2.0) + le(3.0));
    b.fixed("  lead  ");
    b.fixed("xyz");
    b.text("");
    b.fixed("      ");
    b.fixed(std::string(16, '\xee'));
    // An empty VARBINARY element, not null, unlike the one in row 1.
    b.varying("", 0);
    b.fixed(le(int32_t(22000)));
    b.fixed(le(int64_t(-1)));
    b.fixed(le(int64_t(-86400)));
    b.fixed(zero(4));
    b.fixed("");
    b.fixed(zero(2));
    std::vector<uint8_t> blob = b.finish();
    // The cells are handed out only when the caller asks for them.
    if (written) *written = b.cells;
    return blob;
}

}  // namespace kivtest
