// Result tables: decoding a TABLE value and its failures, release, table
// and column metadata, table and column attributes with their cursors.
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "kiv_values_fixture.h"

using namespace kivtest;

namespace {

// Each test gets a table decoded from a fresh fixture value. TearDown destroys the table before
// deleting the value it came from. A test that destroys t itself sets it to null, and
// kivTableDestroy accepts null.
class KivTable : public Kiv {
protected:
    TableValue* tv = nullptr;
    KIVTable* t = nullptr;

    void SetUp() override {
        Kiv::SetUp();
        tv = new TableValue(fixtureBlob());
        t = kivValueGetTable(tv->value);
        ASSERT_NE(t, nullptr) << tv->value->hdr.message;
    }
    void TearDown() override {
        kivTableDestroy(t);
        delete tv;
        Kiv::TearDown();
    }
    // The text of the last failure recorded on the table. Successful calls are expected to leave
    // it empty.
    std::string message() const { return t->hdr.message; }
};

// The table shares the value's journal and locale but has its own pool, and it has no IO or error
// handle. It holds the binding's table, library handle and instance.
TEST_F(KivTable, MadeOfTheValue) {
    EXPECT_STREQ(kivTableGetTypeName(t), "table");
    EXPECT_STREQ(t->hdr.pool->hdr.name, "KIVTable pool");
    EXPECT_EQ(t->hdr.jnl, tv->value->hdr.jnl);
    EXPECT_EQ(t->hdr.locale, tv->value->hdr.locale);
    EXPECT_EQ(t->hdr.io, nullptr);
    EXPECT_EQ(t->hdr.error, nullptr);
    ASSERT_NE(t->ktb_table, nullptr);
    EXPECT_NE(t->ktbx, nullptr);
    EXPECT_NE(t->ktbi, nullptr);
    EXPECT_STREQ(kivTableGetName(t), "cars");
    EXPECT_STREQ(kivTableGetLabel(t), "Cars");
    EXPECT_STREQ(kivTableGetTitle(t), "All kinds");
    EXPECT_EQ(kivTableGetNColumns(t), FIXTURE_NCOLS);
    EXPECT_EQ(kivTableGetNRows(t), FIXTURE_NROWS);
    EXPECT_STREQ(tv->value->hdr.message, "");
    // the rows as the binding walks them
    VXKTB_TABLE* kt = t->ktb_table;
    int64_t n = 0;
    // The first GetRow call passes 1 and later ones 0, and the walk ends at a null row. Counting
    // the rows this way must match kivTableGetNRows.
    for (VXKTB_ROW* r = kt->FactoryPtr->GetRow(kt, -1, 1); r; r = kt->FactoryPtr->GetRow(kt, -1, 0)) n++;
    EXPECT_EQ(n, FIXTURE_NROWS);
}

TEST_F(KivTable, ColumnMetadata) {
    const struct {
        int64_t col;
        const char *name, *label, *format, *type;
        int64_t width, items;
    } cases[] = {
        {COL_I, "i", "Integer", "F8.", "int32", 4, 1},
        {COL_IV, "iv", "Vector", nullptr, "int32-array", 12, 3},
        {COL_L, "l", nullptr, "BEST20.", "int64", 8, 1},
        {COL_DV, "dv", nullptr, nullptr, "double-array", 24, 3},
        {COL_C, "c", nullptr, "$8.", "char", 8, 1},
        {COL_VC, "vc", nullptr, nullptr, "varchar", 6, 1},  // its longest element, not its width
        {COL_DEC, "dec", nullptr, nullptr, "decsext", 6, 1},
        {COL_B16, "b16", nullptr, nullptr, "binary", 16, 1},
        {COL_VB, "vb", nullptr, nullptr, "varbinary", 3, 1},
        {COL_DT, "dt", nullptr, nullptr, "date", 4, 1},
        {COL_TM, "tm", nullptr, nullptr, "time", 8, 1},
        {COL_DTM, "dtm", nullptr, nullptr, "datetime", 8, 1},
        {COL_Q, "q", nullptr, nullptr, "qor-date", 4, 1},
        {COL_Z, "z", nullptr, nullptr, "int32", 0, 0},
        {COL_U, "u", nullptr, nullptr, "unknown", 2, 1},
    };
    // Array widths are the item count times the item size: 3 × 4 = 12 for iv and 3 × 8 = 24 for
    // dv. vc's width is its longest element. The empty column z reports 0 for both width and
    // items.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(kivTableGetColumnName(t, c.col), c.name);
        EXPECT_STREQ(kivTableGetColumnLabel(t, c.col), c.label);
        EXPECT_STREQ(kivTableGetColumnFormat(t, c.col), c.format);
        EXPECT_STREQ(kivTableGetColumnType(t, c.col), c.type);
        EXPECT_EQ(kivTableGetColumnWidth(t, c.col), c.width);
        EXPECT_EQ(kivTableGetColumnArrayNItems(t, c.col), c.items);
        EXPECT_EQ(message(), "");
    }
    // types the table does not name, negative ones too
    VXKTB_COLUMN& q = t->ktb_table->cols[COL_Q];
    // Type codes 12 and 13 are named. Any other code, 14 and negative ones included, gives
    // "unknown".
    for (int32_t type : {12, 13, 14, -1, INT32_MIN}) {
        q.type = type;
        EXPECT_STREQ(kivTableGetColumnType(t, COL_Q), type == 12 ? "qor-time" : type == 13 ? "qor-datetime" : "unknown");
    }
    // A vector length above 1 adds "-array" to the type's name.
    q.type = 13;
    q.vecLength = 2;
    EXPECT_STREQ(kivTableGetColumnType(t, COL_Q), "qor-datetime-array");
}

TEST_F(KivTable, ColumnIndexOutsideTheTable) {
    // Every getter reports an out-of-range index with the same text, which holds the index as
    // given.
    const std::string bounds = " is out of range; the bounds are 0 and 16.";
    const struct {
        const char* what;
        std::function<bool(int64_t)> failed;
    } ops[] = {
        {"name", [&](int64_t i) { return kivTableGetColumnName(t, i) == nullptr; }},
        {"label", [&](int64_t i) { return kivTableGetColumnLabel(t, i) == nullptr; }},
        {"format", [&](int64_t i) { return kivTableGetColumnFormat(t, i) == nullptr; }},
        {"type", [&](int64_t i) { return strcmp(kivTableGetColumnType(t, i), "unknown") == 0; }},
        {"width", [&](int64_t i) { return kivTableGetColumnWidth(t, i) == 0; }},
        {"items", [&](int64_t i) { return kivTableGetColumnArrayNItems(t, i) == 0; }},
        {"attribute key", [&](int64_t i) { return kivTableGetNextColumnAttributeKey(t, i) == nullptr; }},
        {"attribute type", [&](int64_t i) { return strcmp(kivTableGetColumnAttributeType(t, i, "one"), "unknown") == 0; }},
        {"attribute", [&](int64_t i) { return kivTableGetColumnInt32Attribute(t, i, "one") == 0; }},
        {"attribute text", [&](int64_t i) { return strcmp(kivTableGetColumnInt64AttributeAsString(t, i, "big"), "0") == 0; }},
    };
    // Each getter fails in its own way: null for texts, "unknown" for types, 0 for numbers, and
    // "0" for the AsString text. The indexes tried are one past the last column, -1 and INT64_MIN.
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        for (int64_t i : {int64_t(FIXTURE_NCOLS), int64_t(-1), INT64_MIN}) {
            EXPECT_TRUE(op.failed(i));
            EXPECT_EQ(message(), "The index " + std::to_string(i) + bounds);
        }
    }
}

TEST_F(KivTable, AttributesOfTheTable) {
    const struct {
        const char* key;
        const char* type;
        int64_t items;
    } kinds[] = {
        {"origin", "string", 1}, {"version", "int32", 1}, {"ints", "int32-array", 3}, {"big", "int64", 1},
        {"bigs", "int64-array", 2}, {"ratio", "double", 1}, {"ratios", "double-array", 3}, {"empty", "string", 1},
    };
    // "empty" is a one-item string, so it counts as one item even though it is "".
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.key);
        EXPECT_STREQ(kivTableGetAttributeType(t, k.key), k.type);
        EXPECT_EQ(kivTableGetAttributeNItems(t, k.key), k.items);
        EXPECT_EQ(message(), "");
    }
    EXPECT_EQ(kivTableGetInt32Attribute(t, "version"), 7);
    EXPECT_EQ(kivTableGetInt32ArrayAttributeItem(t, "ints", 2), 30);
    // The scalar getter on an array returns its first item: "ints" gives 10, and "bigs" gives
    // "-1".
    EXPECT_EQ(kivTableGetInt32Attribute(t, "ints"), 10);
    EXPECT_EQ(kivTableGetInt64Attribute(t, "big"), int64_t(1) << 40);
    EXPECT_EQ(kivTableGetInt64ArrayAttributeItem(t, "bigs", 1), INT64_MIN);
    EXPECT_STREQ(kivTableGetInt64ArrayAttributeItemAsString(t, "bigs", 1), "-9223372036854775808");
    EXPECT_STREQ(kivTableGetInt64AttributeAsString(t, "bigs"), "-1");
    EXPECT_EQ(kivTableGetDoubleAttribute(t, "ratio"), 0.5);
    EXPECT_EQ(kivTableGetDoubleArrayAttributeItem(t, "ratios", 2), 1e300);
    EXPECT_STREQ(kivTableGetStringAttribute(t, "origin"), "test");
    // An empty string attribute returns "", not null, and records no failure.
    EXPECT_STREQ(kivTableGetStringAttribute(t, "empty"), "");
    EXPECT_EQ(message(), "");

    // Each failure returns the getter's zero value and leaves the listed text. A null key is
    // rendered as an empty name, which gives the double space in its message. "raw" has attribute
    // type 6, which none of the getters supports. A scalar such as "ratio" counts as one item, so
    // item 1 is out of range.
    const struct {
        const char* what;
        std::function<bool()> failed;
        std::string message;
    } failures[] = {
        {"missing", [&] { return kivTableGetInt32Attribute(t, "nope") == 0; }, "The table attribute nope is missing."},
        {"missing type", [&] { return strcmp(kivTableGetAttributeType(t, "nope"), "unknown") == 0; },
         "The table attribute nope is missing."},
        {"null key", [&] { return kivTableGetAttributeNItems(t, nullptr) == 0; }, "The table attribute  is missing."},
        {"type of an unknown kind", [&] { return strcmp(kivTableGetAttributeType(t, "raw"), "unknown") == 0; },
         "Table attributes of type 6 are not supported."},
        {"count of an unknown kind", [&] { return kivTableGetAttributeNItems(t, "raw") == 0; },
         "Table attributes of type 6 are not supported."},
        {"int32 of int64", [&] { return kivTableGetInt32Attribute(t, "big") == 0; },
         "The table attribute big is of another type."},
        {"int64 of int32", [&] { return kivTableGetInt64Attribute(t, "ints") == 0; },
         "The table attribute ints is of another type."},
        {"double of text", [&] { return kivTableGetDoubleAttribute(t, "origin") == 0.0; },
         "The table attribute origin is of another type."},
        {"text of a number", [&] { return kivTableGetStringAttribute(t, "version") == nullptr; },
         "The table attribute version is of another type."},
        {"text of an unknown kind", [&] { return kivTableGetStringAttribute(t, "raw") == nullptr; },
         "The table attribute raw is of another type."},
        {"element 3 of 3", [&] { return kivTableGetInt32ArrayAttributeItem(t, "ints", 3) == 0; },
         "The item index of the table attribute ints is out of range."},
        {"element -1", [&] { return kivTableGetInt32ArrayAttributeItem(t, "ints", -1) == 0; },
         "The item index of the table attribute ints is out of range."},
        {"element past doubles", [&] { return kivTableGetDoubleArrayAttributeItem(t, "ratio", 1) == 0.0; },
         "The item index of the table attribute ratio is out of range."},
        {"text of 0 after a failure", [&] { return strcmp(kivTableGetInt64ArrayAttributeItemAsString(t, "bigs", 2), "0") == 0; },
         "The item index of the table attribute bigs is out of range."},
    };
    // Each case overwrites the message, so each check sees only the text of its own call.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(f.failed());
        EXPECT_EQ(message(), f.message);
    }
}

// Each column's attributes are kept apart: "ints" and "one" are on i, "big" and "bigs" on l,
// "ratio" and "ratios" on d.
TEST_F(KivTable, AttributesOfColumns) {
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_I, "ints"), "int32-array");
    EXPECT_EQ(kivTableGetColumnAttributeNItems(t, COL_I, "ints"), 3);
    EXPECT_EQ(kivTableGetColumnInt32ArrayAttributeItem(t, COL_I, "ints", 1), 20);
    EXPECT_EQ(kivTableGetColumnInt32Attribute(t, COL_I, "one"), 7);
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_I, "one"), "int32");
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_L, "big"), "int64");
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_L, "bigs"), "int64-array");
    EXPECT_EQ(kivTableGetColumnInt64Attribute(t, COL_L, "big"), int64_t(1) << 40);
    EXPECT_STREQ(kivTableGetColumnInt64ArrayAttributeItemAsString(t, COL_L, "bigs", 1), "-9223372036854775808");
    EXPECT_STREQ(kivTableGetColumnInt64AttributeAsString(t, COL_L, "big"), "1099511627776");
    EXPECT_EQ(kivTableGetColumnDoubleArrayAttributeItem(t, COL_D, "ratios", 1), -2.25);
    EXPECT_EQ(kivTableGetColumnDoubleAttribute(t, COL_D, "ratio"), 0.5);
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_D, "ratios"), "double-array");
    EXPECT_STREQ(kivTableGetColumnStringAttribute(t, COL_C, "note"), "hello");
    EXPECT_STREQ(kivTableGetColumnAttributeType(t, COL_VC, "desc"), "string");
    EXPECT_EQ(kivTableGetColumnAttributeNItems(t, COL_VC, "desc"), 1);
    EXPECT_STREQ(kivTableGetColumnStringAttribute(t, COL_VC, "desc"), "a varchar");
    EXPECT_EQ(message(), "");

    // Column failures name the column in the message: "Column l has no attribute one.".
    const struct {
        const char* what;
        std::function<bool()> failed;
        std::string message;
    } failures[] = {
        {"missing", [&] { return kivTableGetColumnInt32Attribute(t, COL_L, "one") == 0; }, "Column l has no attribute one."},
        {"unknown kind", [&] { return strcmp(kivTableGetColumnAttributeType(t, COL_I, "raw"), "unknown") == 0; },
         "Column i: attributes of type 6 are not supported."},
        {"count of an unknown kind", [&] { return kivTableGetColumnAttributeNItems(t, COL_I, "raw") == 0; },
         "Column i: attributes of type 6 are not supported."},
        {"another type", [&] { return kivTableGetColumnInt64Attribute(t, COL_I, "one") == 0; },
         "The attribute one of column i is of another type."},
        {"text of a number", [&] { return kivTableGetColumnStringAttribute(t, COL_I, "one") == nullptr; },
         "The attribute one of column i is of another type."},
        {"element out of range", [&] { return kivTableGetColumnInt32ArrayAttributeItem(t, COL_I, "ints", 3) == 0; },
         "The item index of the attribute ints of column i is out of range."},
        {"negative element", [&] { return kivTableGetColumnDoubleArrayAttributeItem(t, COL_D, "ratios", -1) == 0.0; },
         "The item index of the attribute ratios of column d is out of range."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(f.failed());
        EXPECT_EQ(message(), f.message);
    }
}

// The table's key cursor yields every key in stored order, "raw" included even though its type is
// unsupported. After the end it keeps returning null and records no failure.
TEST_F(KivTable, CursorsWalkOnceAndStayAtTheEnd) {
    std::vector<std::string> keys;
    while (const char* k = kivTableGetNextAttributeKey(t)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"origin", "version", "ints", "big", "bigs", "ratio", "ratios", "raw",
                                              "empty"}));
    EXPECT_EQ(kivTableGetNextAttributeKey(t), nullptr);
    EXPECT_EQ(kivTableGetNextAttributeKey(t), nullptr);
    EXPECT_EQ(message(), "");

    EXPECT_STREQ(kivTableGetNextColumnAttributeKey(t, COL_L), "big");
    // Reading i's cursor between two reads of l's does not move l's cursor.
    EXPECT_STREQ(kivTableGetNextColumnAttributeKey(t, COL_I), "ints") << "each column has its own cursor";
    EXPECT_STREQ(kivTableGetNextColumnAttributeKey(t, COL_L), "bigs");
    EXPECT_EQ(kivTableGetNextColumnAttributeKey(t, COL_L), nullptr);
    EXPECT_EQ(kivTableGetNextColumnAttributeKey(t, COL_L), nullptr);
    EXPECT_EQ(kivTableGetNextColumnAttributeKey(t, COL_IV), nullptr);
    EXPECT_EQ(message(), "") << "a column without attributes says nothing";
    // the lookups do not move the cursors
    EXPECT_EQ(kivTableGetColumnInt32Attribute(t, COL_I, "raw"), 0);
    EXPECT_STREQ(kivTableGetNextColumnAttributeKey(t, COL_I), "one");
}

// The failure text of the "AsString" getters: "0", or null without a table
// object to hold a text.
bool zeroText(KIVTable* t, const char* text) { return t ? strcmp(text, "0") == 0 : text == nullptr; }

// empty is a zeroed table with no binding table behind it. Each getter on it fails with noTable,
// and each also fails on a null object.
TEST_F(KivTable, NoTableBehindTheObject) {
    const std::string noTable = "The object has no protocol record, client instance or table behind it.";
    KIVTable empty{};
    // Without a journal the message could not be rendered, so the comparison below would have
    // nothing to match.
    empty.hdr.jnl = t->hdr.jnl;  // so that the text can be rendered
    const struct {
        const char* what;
        std::function<bool(KIVTable*)> failed;
    } ops[] = {
        {"name", [](KIVTable* x) { return kivTableGetName(x) == nullptr; }},
        {"label", [](KIVTable* x) { return kivTableGetLabel(x) == nullptr; }},
        {"title", [](KIVTable* x) { return kivTableGetTitle(x) == nullptr; }},
        {"columns", [](KIVTable* x) { return kivTableGetNColumns(x) == 0; }},
        {"rows", [](KIVTable* x) { return kivTableGetNRows(x) == 0; }},
        {"column name", [](KIVTable* x) { return kivTableGetColumnName(x, 0) == nullptr; }},
        {"attribute key", [](KIVTable* x) { return kivTableGetNextAttributeKey(x) == nullptr; }},
        {"attribute", [](KIVTable* x) { return kivTableGetInt32Attribute(x, "version") == 0; }},
        {"attribute text", [](KIVTable* x) { return zeroText(x, kivTableGetInt64AttributeAsString(x, "big")); }},
        {"column attribute", [](KIVTable* x) { return kivTableGetColumnDoubleAttribute(x, 0, "ratio") == 0.0; }},
        {"cell", [](KIVTable* x) { return kivTableGetCellInt32Value(x, 0, 0) == 0; }},
        {"cell text", [](KIVTable* x) { return zeroText(x, kivTableGetCellInt64ValueAsString(x, 0, 2)); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        EXPECT_TRUE(op.failed(&empty));
        EXPECT_EQ(std::string(empty.hdr.message), noTable);
        EXPECT_TRUE(op.failed(nullptr)) << "a missing object";
    }
    EXPECT_EQ(kivTableGetInt64AttributeAsString(nullptr, "big"), nullptr);
    EXPECT_EQ(kivTableGetCellInt64ValueAsString(nullptr, 0, 0), nullptr);
    // Destroying the stack object marks it through hdr.destroyed, and destroying null is accepted.
    kivTableDestroy(&empty);
    EXPECT_EQ(empty.hdr.destroyed, 1);
    kivTableDestroy(nullptr);
}

// A second table made from the same value gets a new instance but the same library handle. It adds
// two pools. Destroying it restores the pool count and leaves the library loaded. Destroying the
// fixture table then unloads the library, and t is set to null so that TearDown passes null.
TEST_F(KivTable, DestroyReleasesInstanceLibraryAndPool) {
    // the fixture's table holds one reference of the library; a second
    // table of the same value holds its own instance and reference
    long exts = standin().live(VXSI_EXTENSION), pools = standin().live(VXSI_POOL);
    KIVTable* second = kivValueGetTable(tv->value);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->ktbi, t->ktbi);
    EXPECT_EQ(second->ktbx, t->ktbx);
    EXPECT_EQ(standin().live(VXSI_POOL), pools + 2) << "its pool and its instance's";
    kivTableDestroy(second);
    EXPECT_EQ(standin().live(VXSI_POOL), pools);
    EXPECT_EQ(standin().live(VXSI_EXTENSION), exts);
    kivTableDestroy(t);
    t = nullptr;
    EXPECT_EQ(standin().live(VXSI_EXTENSION), exts - 1) << "the last reference unloads the library";
}

using KivTableMaking = Kiv;

// Each case spoils a fresh copy of the good record. Every spoiled record yields null and the same
// message, and no extension stays loaded.
TEST_F(KivTableMaking, ValuesThatAreNoTable) {
    std::vector<uint8_t> good = fixtureBlob();
    const std::string notTable = "The value could not be turned into a table.";
    const struct {
        const char* what;
        std::function<void(VXKalValue*)> spoil;
        std::string message;
    } cases[] = {
        {"null data", [](VXKalValue* r) { r->blob_data = nullptr; }, notTable},
        {"a blob", [](VXKalValue* r) { r->type = VXKAL_VALUE_TYPE_BLOB; }, notTable},
        {"a string", [](VXKalValue* r) { r->type = VXKAL_VALUE_TYPE_STRING; }, notTable},
        {"another magic", [](VXKalValue* r) { static_cast<char*>(r->blob_data)[0] = 'X'; }, notTable},
        {"a cut table", [](VXKalValue* r) { static_cast<uint8_t*>(r->blob_data)[4] -= 1; }, notTable},
        // the record's size, not the blob's own word, bounds what is read
        {"a record one byte shorter than its table", [](VXKalValue* r) { r->blob_size -= 1; }, notTable},
        {"a record shorter than a table's header", [](VXKalValue* r) { r->blob_size = 11; }, notTable},
    };
    // A new TableValue per case keeps one spoiled record from affecting the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableValue tv(good);
        c.spoil(tv.record());
        long exts = standin().live(VXSI_EXTENSION);
        EXPECT_EQ(kivValueGetTable(tv.value), nullptr);
        EXPECT_EQ(std::string(tv.value->hdr.message), c.message);
        EXPECT_EQ(standin().live(VXSI_EXTENSION), exts);
    }
    // A null value yields null, and there is no object to hold a message.
    EXPECT_EQ(kivValueGetTable(nullptr), nullptr);
    expectNothingLeft("after the values");
}

TEST_F(KivTableMaking, RecordsShorterThanATable) {
    // each record is a block of exactly its own size, so that the
    // sanitizer sees a read past it
    std::vector<uint8_t> good = fixtureBlob();
    // Copies the first n bytes of the good blob: 4 bytes hold the magic alone, and 8 bytes the
    // magic and half the length word.
    auto prefix = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<uint8_t> headerAlone = prefix(VXKTB_BLOB_HEADER_SIZE);
    // Writes the header size as the 8-byte little-endian length after the magic, so the header
    // states a table of nothing but itself.
    memcpy(&headerAlone[VXKTB_BLOB_MAGIC_LEN], le(uint64_t(VXKTB_BLOB_HEADER_SIZE)).data(), 8);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"the magic alone", prefix(4)},
        {"the magic and half the length", prefix(8)},
        {"one byte short of a header", prefix(VXKTB_BLOB_HEADER_SIZE - 1)},
        {"a header that states only itself", headerAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableValue tv(good);
        VXKalValue* r = tv.record();
        // The record points at a block of exactly its own bytes, and unique_ptr frees that block
        // when the case ends.
        std::unique_ptr<uint8_t[]> own(new uint8_t[c.bytes.size()]);
        memcpy(own.get(), c.bytes.data(), c.bytes.size());
        void* kept = r->blob_data;
        r->blob_data = own.get();
        r->blob_size = c.bytes.size();
        long exts = standin().live(VXSI_EXTENSION);
        KIVTable* got = kivValueGetTable(tv.value);
        EXPECT_EQ(got, nullptr);
        if (got) kivTableDestroy(got);
        EXPECT_STREQ(tv.value->hdr.message, "The value could not be turned into a table.");
        EXPECT_EQ(standin().live(VXSI_EXTENSION), exts);
        // The original pointer and size are put back so that TableValue releases the block it
        // allocated, not own.
        r->blob_data = kept;  // the list releases its own block
        r->blob_size = good.size();
    }
    expectNothingLeft("after the records");
}

// Each case makes one step of building the table fail. The call must return null with that step's
// message and leave the pool and block counts as they were before. Pools are counted in order: 1
// is the table's pool, 2 the library's and 3 the instance's. Blocks 1 to 3 go to the library's
// record and its instance's, so decoding is block 4, the table record 5, the first attributes 6
// and the attribute cursors 7.
TEST_F(KivTableMaking, EachStepFailingReleasesWhatWasBuilt) {
    TableValue tv(fixtureBlob());
    long pools = standin().live(VXSI_POOL), blocks = standin().live(VXSI_BLOCK);
    const struct {
        const char* step;
        std::function<void()> arm;
        std::string message;
    } cases[] = {
        {"pool", [] { standin().fail_nth(VXSI_POOL, 1); }, "The kernel pool for KIVTable could not be created."},
        {"library", [] { standin().refuse_extension("vxktb"); }, "The extension vxKtb could not be loaded."},
        {"instance", [] { standin().fail_nth(VXSI_POOL, 3); },  // after the library's own pool
         "An instance of the extension vxKtb could not be created."},
        // the library's record and its instance's come first
        {"decoding", [] { standin().fail_nth(VXSI_BLOCK, 4); }, "The value could not be turned into a table."},
        {"record", [] { standin().fail_nth(VXSI_BLOCK, 5); }, "Memory for KIVTable could not be allocated."},
        {"first attributes", [] { standin().fail_nth(VXSI_BLOCK, 6); }, "Memory for KIVTable could not be allocated."},
        {"attribute cursors", [] { standin().fail_nth(VXSI_BLOCK, 7); }, "Memory for KIVTable could not be allocated."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        c.arm();
        KIVTable* got = kivValueGetTable(tv.value);
        // Disarmed right after the call, so that destroying a table and counting the live objects
        // are not hit by the planned failure.
        standin().reset();
        EXPECT_EQ(got, nullptr);
        if (got) kivTableDestroy(got);
        EXPECT_EQ(std::string(tv.value->hdr.message), c.message);
        EXPECT_EQ(standin().live(VXSI_EXTENSION), before[VXSI_EXTENSION]);
        EXPECT_EQ(standin().live(VXSI_POOL), pools);
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks);
    }
    // With nothing armed, the same value still yields a table, so no failed attempt spoiled it.
    KIVTable* ok = kivValueGetTable(tv.value);
    EXPECT_NE(ok, nullptr);
    kivTableDestroy(ok);
}

}  // namespace
