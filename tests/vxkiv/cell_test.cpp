// Result table cells: every getter over the fixture table, the checks in
// their order, text fields ended in place, doubles bit for bit, binary
// cells and their base64 texts.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>

#include "kiv_values_fixture.h"

using namespace kivtest;

namespace {

// Each test decodes a fresh table from the fixture blob. The test owns both the table t and the
// value tv it came from.
class KivCell : public Kiv {
protected:
    TableValue* tv = nullptr;
    KIVTable* t = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        tv = new TableValue(fixtureBlob());
        // On failure the value's header message holds the reason.
        t = kivValueGetTable(tv->value);
        ASSERT_NE(t, nullptr) << tv->value->hdr.message;
    }
    void TearDown() override {
        // The table is destroyed before the value it was read from.
        kivTableDestroy(t);
        delete tv;
        Kiv::TearDown();
    }
    // The getters set the table's message on failure, and a successful call leaves it empty.
    std::string message() const { return t->hdr.message; }
};

// Copies the double's bytes into an integer so comparisons are exact, telling -0.0 from 0.0 and
// one NaN from another, which == on doubles cannot.
uint64_t bits(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// Every integer getter is widened to int64_t behind std::function so one table checks them all; a
// scalar getter on a vector column reads its element 0.
TEST_F(KivCell, NumbersOfEveryKind) {
    const struct {
        const char* what;
        std::function<int64_t()> get;
        int64_t expect;
    } cases[] = {
        {"int32", [&] { return kivTableGetCellInt32Value(t, 0, COL_I); }, 1},
        {"int32 max", [&] { return kivTableGetCellInt32Value(t, 2, COL_I); }, INT32_MAX},
        {"int32 element 0", [&] { return kivTableGetCellInt32Value(t, 0, COL_IV); }, 1},
        {"int32 element 2", [&] { return kivTableGetCellInt32ArrayValue(t, 0, COL_IV, 2); }, 3},
        {"int32 element 1 of row 2", [&] { return kivTableGetCellInt32ArrayValue(t, 2, COL_IV, 1); }, -2},
        {"int64", [&] { return kivTableGetCellInt64Value(t, 1, COL_L); }, int64_t(1) << 62},
        {"int64 element 0", [&] { return kivTableGetCellInt64ArrayValue(t, 2, COL_L, 0); }, INT64_MAX},
        {"date missing", [&] { return kivTableGetCellDateValue(t, 0, COL_DT); }, INT32_MIN},
        {"date", [&] { return kivTableGetCellDateValue(t, 2, COL_DT); }, 22000},
        {"time missing", [&] { return kivTableGetCellTimeValue(t, 1, COL_TM); }, INT64_MIN},
        {"time", [&] { return kivTableGetCellTimeValue(t, 0, COL_TM); }, 43200},
        {"datetime", [&] { return kivTableGetCellDatetimeValue(t, 0, COL_DTM); }, 86400000000},
        {"datetime negative", [&] { return kivTableGetCellDatetimeValue(t, 2, COL_DTM); }, -86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "stale" is written first, so the empty message afterwards proves each successful getter
        // clears it.
        strcpy(t->hdr.message, "stale");
        EXPECT_EQ(c.get(), c.expect);
        EXPECT_EQ(message(), "");
    }
}

// Element -1 selects the scalar getter. Expected values are bit patterns, so NaN payloads,
// negative zero and the subnormal 1e-310 must come through unchanged.
TEST_F(KivCell, DoublesBitForBit) {
    const struct {
        int64_t row, col, elem;  // elem -1: the scalar getter
        uint64_t expect;
    } cases[] = {
        {0, COL_D, -1, kNegZero},
        {1, COL_D, -1, kQuietNaN},
        {2, COL_D, -1, bits(3.25)},
        {0, COL_DV, 1, bits(INFINITY)},
        {0, COL_DV, 2, bits(-INFINITY)},
        {1, COL_DV, 0, kOddNaN},
        {1, COL_DV, 1, kNegZero},
        {1, COL_DV, 2, bits(1e-310)},
        {2, COL_DV, 0, bits(1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << "," << c.elem);
        double d = c.elem < 0 ? kivTableGetCellDoubleValue(t, c.row, c.col)
                              : kivTableGetCellDoubleArrayValue(t, c.row, c.col, c.elem);
        EXPECT_EQ(bits(d), c.expect);
    }
}

TEST_F(KivCell, TextsInPlace) {
    // The text pointer points into the row buffer itself, terminated in place.
    const char* full = kivTableGetCellStringValue(t, 0, COL_C);
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full, "abcdefgh") << "a full-width cell ends after its width";
    EXPECT_EQ(kivTableGetCellStringValue(t, 0, COL_C), full) << "the same address again";
    // The column's address in row 0 is the row buffer plus the column offset; the text must be
    // exactly there.
    const uint8_t* row0 = static_cast<const uint8_t*>(t->ktb_table->rows[0].buffer);
    EXPECT_EQ(full, reinterpret_cast<const char*>(row0 + t->ktb_table->cols[COL_C].offset)) << "read in place";
    // The full-width text's terminator must not have overwritten the binary field right after it.
    EXPECT_EQ(memcmp(kivTableGetCellBinaryValue(t, 0, COL_B), "\x01\x02\x03", 3), 0) << "the next field stays";
    // Trailing and leading blanks are kept, not trimmed.
    EXPECT_STREQ(kivTableGetCellStringValue(t, 1, COL_C), "ab      ");
    EXPECT_STREQ(kivTableGetCellStringValue(t, 2, COL_C), "  lead  ");
    EXPECT_STREQ(kivTableGetCellStringValue(t, 0, COL_VC), "h\xc3\xa9llo");
    EXPECT_EQ(kivTableGetCellStringValue(t, 1, COL_VC), nullptr) << "a null element";
    EXPECT_STREQ(kivTableGetCellStringValue(t, 2, COL_VC), "");
    EXPECT_EQ(message(), "");
}

// For each cell: the bytes (or null), the byte count, and the base64 text.
TEST_F(KivCell, BinaryCells) {
    static const char zeros[16] = {};
    const struct {
        int64_t row, col;
        const void* bytes;  // null: a null element
        int64_t nbytes;
        const char* base64;
    } cases[] = {
        {0, COL_B, "\x01\x02\x03", 3, "AQID"},
        {1, COL_B, "\0\0\0", 3, "AAAA"},
        {0, COL_B16, "0123456789abcde\0", 16, "MDEyMzQ1Njc4OWFiY2RlAA=="},
        {1, COL_B16, zeros, 16, "AAAAAAAAAAAAAAAAAAAAAA=="},
        {0, COL_VB, "\xff\x00\x01", 3, "/wAB"},
        {1, COL_VB, nullptr, 5, ""},  // no bytes: the text of none
        {2, COL_VB, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        const void* got = kivTableGetCellBinaryValue(t, c.row, c.col);
        if (c.bytes) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(memcmp(got, c.bytes, size_t(c.nbytes)), 0);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        EXPECT_EQ(kivTableGetCellBinaryNBytes(t, c.row, c.col), c.nbytes);
        // Even a null element has a text, the empty one, while its byte count stays 5.
        const char* text = kivTableGetCellBinaryBase64Value(t, c.row, c.col);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.base64);
        EXPECT_EQ(message(), "");
    }
    // width 3 needs a buffer of 5 bytes; the VARBINARY column's longest
    // element (3) the same; BINARY 16 grows it to 25 and it stays
    EXPECT_EQ(t->base64_l, 25);
}

// The base64 buffer is sized from the column's declared longest element, not from each cell.
TEST_F(KivCell, Base64BufferSizedByTheColumn) {
    // a producer that understated the longest element: the buffer sized
    // from it is too small, and the cell gives null rather than overflow
    BlobBuilder b("t", nullptr, nullptr, 1, 1);
    KtbBlobColumn vb = {"vb", nullptr, nullptr, VXKTB_COL_VARBINARY, 16, 1, 2, nullptr, 0};
    b.column(vb);
    b.tableAttrs(nullptr, 0);
    // An 8-byte element would need 12 characters plus a terminator, 13, but the buffer was sized
    // at 5.
    b.varying("12345678", 8);
    TableValue small(b.finish());
    KIVTable* st = kivValueGetTable(small.value);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(kivTableGetCellBinaryNBytes(st, 0, 0), 8);
    // It gives null, and the message stays empty.
    EXPECT_EQ(kivTableGetCellBinaryBase64Value(st, 0, 0), nullptr);
    EXPECT_STREQ(st->hdr.message, "");
    EXPECT_EQ(st->base64_l, 5);
    // a buffer that cannot be had: null, no text
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivTableGetCellBinaryBase64Value(t, 0, COL_B16), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(message(), "");
    EXPECT_STREQ(kivTableGetCellBinaryBase64Value(t, 0, COL_B), "AQID");
    kivTableDestroy(st);
}

TEST_F(KivCell, ChecksInTheirOrder) {
    // The last column index as text, for the expected messages.
    const std::string last = std::to_string(FIXTURE_NCOLS - 1);
    // Each bad call returns its getter's empty value (0, 0.0, null or the text "0") and sets one
    // message. The order is column, then row (its message naming the column), then element, then
    // type (its message naming the row).
    const struct {
        const char* what;
        std::function<bool()> failed;
        std::string message;
    } cases[] = {
        {"row past the last", [&] { return kivTableGetCellInt32Value(t, FIXTURE_NROWS, 0) == 0; },
         "The row is out of range for column 0; rows run from 0 to 2."},
        {"negative row, the column named", [&] { return kivTableGetCellInt64Value(t, -1, COL_L) == 0; },
         "The row is out of range for column 2; rows run from 0 to 2."},
        {"column past the last", [&] { return kivTableGetCellInt32Value(t, 0, FIXTURE_NCOLS) == 0; },
         "Column 17 is out of range; columns run from 0 to " + last + "."},
        {"column before the row", [&] { return kivTableGetCellInt32Value(t, 99, -1) == 0; },
         "Column -1 is out of range; columns run from 0 to " + last + "."},
        {"a column of no elements", [&] { return kivTableGetCellInt32Value(t, 0, COL_Z) == 0; },
         "The element is out of range for column 15; elements run from 0 to -1."},
        {"element at the vector length", [&] { return kivTableGetCellDoubleArrayValue(t, 0, COL_DV, 3) == 0.0; },
         "The element is out of range for column 4; elements run from 0 to 2."},
        {"negative element", [&] { return kivTableGetCellInt32ArrayValue(t, 0, COL_IV, -1) == 0; },
         "The element is out of range for column 1; elements run from 0 to 2."},
        {"element of a scalar column", [&] { return kivTableGetCellInt64ArrayValue(t, 0, COL_L, 1) == 0; },
         "The element is out of range for column 2; elements run from 0 to 0."},
        {"int32 of int64", [&] { return kivTableGetCellInt32Value(t, 1, COL_L) == 0; },
         "Row 1: the cell's column is of another type than the getter reads."},
        {"int64 of time", [&] { return kivTableGetCellInt64Value(t, 2, COL_TM) == 0; },
         "Row 2: the cell's column is of another type than the getter reads."},
        {"int32 of date", [&] { return kivTableGetCellInt32Value(t, 0, COL_DT) == 0; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"date of int32", [&] { return kivTableGetCellDateValue(t, 0, COL_I) == 0; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"time of datetime", [&] { return kivTableGetCellTimeValue(t, 0, COL_DTM) == 0; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"text of decsext", [&] { return kivTableGetCellStringValue(t, 0, COL_DEC) == nullptr; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"text of binary", [&] { return kivTableGetCellStringValue(t, 0, COL_B) == nullptr; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"bytes of text", [&] { return kivTableGetCellBinaryNBytes(t, 0, COL_VC) == 0; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"double of qor-date", [&] { return kivTableGetCellDoubleValue(t, 0, COL_Q) == 0.0; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"base64 of int", [&] { return kivTableGetCellBinaryBase64Value(t, 0, COL_I) == nullptr; },
         "Row 0: the cell's column is of another type than the getter reads."},
        {"text of 0 after a failure", [&] { return strcmp(kivTableGetCellInt64ValueAsString(t, 0, COL_I), "0") == 0; },
         "Row 0: the cell's column is of another type than the getter reads."},
    };
    // Each call runs twice, and the second must leave the same message, so a failure does not
    // depend on a previous one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(message(), c.message);
        EXPECT_TRUE(c.failed()) << "the same again";
    }
}

TEST_F(KivCell, RowsTheLibraryDoesNotHandOut) {
    // a table whose operations lack GetRow, or whose row has no buffer
    VXKTB_TABLE* kt = t->ktb_table;
    // A copy of the factory table without GetRow is installed; the original pointer is put back
    // after one call.
    VXKTB_TABFACTORY noRows = *kt->FactoryPtr;
    noRows.GetRow = nullptr;
    VXKTB_TABFACTORY* own = kt->FactoryPtr;
    kt->FactoryPtr = &noRows;
    EXPECT_EQ(kivTableGetCellInt32Value(t, 2, COL_I), 0);
    EXPECT_EQ(message(), "Row 2 is not available.");
    kt->FactoryPtr = own;
    void* buffer = kt->rows[1].buffer;
    // Row 1's COL_I holds an int32 but the int64 getter is used, so the "not available" message
    // shows the row is checked before the type.
    kt->rows[1].buffer = nullptr;
    EXPECT_EQ(kivTableGetCellInt64Value(t, 1, COL_I), 0) << "the row is checked before the type";
    EXPECT_EQ(message(), "Row 1 is not available.");
    kt->rows[1].buffer = buffer;
    // With the buffer restored, the same row reads normally.
    EXPECT_EQ(kivTableGetCellInt32Value(t, 1, COL_I), -7);
}

// Decimal texts of 64-bit values, including both extremes and the missing-time value INT64_MIN.
TEST_F(KivCell, DecimalTexts) {
    EXPECT_STREQ(kivTableGetCellInt64ValueAsString(t, 0, COL_L), "-1");
    EXPECT_STREQ(kivTableGetCellInt64ArrayValueAsString(t, 2, COL_L, 0), "9223372036854775807");
    EXPECT_STREQ(kivTableGetCellTimeValueAsString(t, 1, COL_TM), "-9223372036854775808");
    EXPECT_STREQ(kivTableGetCellDatetimeValueAsString(t, 0, COL_DTM), "86400000000");
    EXPECT_EQ(message(), "");
    // An element out of range gives the text "0" and sets a message.
    EXPECT_STREQ(kivTableGetCellInt64ArrayValueAsString(t, 0, COL_L, 5), "0");
    EXPECT_NE(message(), "");
    // A null table gives null, not "0".
    EXPECT_EQ(kivTableGetCellTimeValueAsString(nullptr, 0, 0), nullptr);
}

}  // namespace
