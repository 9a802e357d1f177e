// Values: the getters over records of every type, missing objects and
// records, types whose words are no pointers, base64 texts, list items,
// views and keys.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>

#include "kiv_values_fixture.h"

using namespace kivtest;

namespace {

// A list whose item 0 is read through a value object; the test points the
// object at records of its own (the records stay the test's).
class KivValue : public Kiv {
protected:
    // The list the value object comes from; TearDown destroys it after the object.
    KIVValueList* list = nullptr;
    // Item 0 of list, pointed at rec in SetUp so the getters read the test's record.
    KIVValue* v = nullptr;
    // Value-initialised, so every field starts at zero.
    VXKalValue rec{};

    void SetUp() override {
        Kiv::SetUp();
        list = kivValueListCreate(1, nullptr);
        ASSERT_NE(list, nullptr);
        v = kivValueListGetItem(list, 0);
        ASSERT_NE(v, nullptr);
        // Only the object's record pointer changes; the list's own item 0 stays as it was.
        v->kal_value = &rec;
    }
    void TearDown() override {
        // The object goes first, then the list whose pool it came from.
        kivValueDestroy(v);
        kivValueListDestroy(list);
        Kiv::TearDown();
    }
    void set(int32_t type, int64_t word) {
        // The whole record is zeroed first so fields left by an earlier case do not carry into the
        // next; only the type and the value word are then set.
        rec = VXKalValue{};
        rec.type = type;
        rec.int64_value = word;
    }
};

// The numeric getters read the value word whatever the record's type: int32 and date take the low
// 32 bits, so 2^32 + 5 gives 5 and a low word of 0xFFFFFFFE gives -2; boolean takes the low byte,
// so 256 gives 0 and 0x1FF or -1 give 255.
TEST_F(KivValue, NumbersReadTheValueWord) {
    const struct {
        const char* what;
        int64_t word;
        std::function<int64_t(KIVValue*)> get;
        int64_t expect;
    } cases[] = {
        {"int32 of 2^32 + 5", (int64_t(1) << 32) + 5, [](KIVValue* x) { return int64_t(kivValueGetInt32(x)); }, 5},
        {"int32 of -1", -1, [](KIVValue* x) { return int64_t(kivValueGetInt32(x)); }, -1},
        {"date of the low word", (int64_t(7) << 32) | 0xFFFFFFFE, [](KIVValue* x) { return int64_t(kivValueGetDate(x)); },
         -2},
        {"int64", INT64_MIN, [](KIVValue* x) { return kivValueGetInt64(x); }, INT64_MIN},
        {"time", 86399, [](KIVValue* x) { return kivValueGetTime(x); }, 86399},
        {"datetime", -5, [](KIVValue* x) { return kivValueGetDateTime(x); }, -5},
        {"boolean 256", 256, [](KIVValue* x) { return int64_t(kivValueGetBoolean(x)); }, 0},
        {"boolean 1", 1, [](KIVValue* x) { return int64_t(kivValueGetBoolean(x)); }, 1},
        {"boolean 0x1FF", 0x1FF, [](KIVValue* x) { return int64_t(kivValueGetBoolean(x)); }, 255},
        {"boolean -1", -1, [](KIVValue* x) { return int64_t(kivValueGetBoolean(x)); }, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(VXKAL_VALUE_TYPE_INT64, c.word);
        // "stale" shows that a successful read clears the message.
        strcpy(v->hdr.message, "stale");
        EXPECT_EQ(c.get(v), c.expect);
        EXPECT_STREQ(v->hdr.message, "");
        // A null object answers 0.
        EXPECT_EQ(c.get(nullptr), 0);
    }
    double d = -0.0;
    // Only the type is changed here; -0.0 comes back with its sign bit set.
    rec.type = VXKAL_VALUE_TYPE_DOUBLE;
    rec.double_value = d;
    EXPECT_TRUE(signbit(kivValueGetDouble(v)));
    EXPECT_EQ(kivValueGetDouble(nullptr), 0.0);
}

// Each text is written into the object's own int64str buffer, as the pointer bounds below check,
// so a later call overwrites the text of an earlier one.
TEST_F(KivValue, DecimalTexts) {
    const struct {
        int64_t word;
        const char* text;
    } cases[] = {{-42, "-42"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}, {0, "0"}};
    for (const auto& c : cases) {
        set(VXKAL_VALUE_TYPE_INT64, c.word);
        EXPECT_STREQ(kivValueGetInt64AsString(v), c.text);
        // Time and datetime give the same decimal text as int64 for the same word, down to
        // INT64_MIN.
        EXPECT_STREQ(kivValueGetTimeAsString(v), c.text);
        EXPECT_STREQ(kivValueGetDateTimeAsString(v), c.text);
        EXPECT_GE(kivValueGetInt64AsString(v), v->int64str);
        EXPECT_LT(kivValueGetInt64AsString(v), v->int64str + sizeof v->int64str);
    }
    // A null object gives null, not a text.
    EXPECT_EQ(kivValueGetInt64AsString(nullptr), nullptr);
    EXPECT_EQ(kivValueGetTimeAsString(nullptr), nullptr);
}

// With no record behind the object each getter returns its failure value and writes the noRecord
// message over "stale"; the int64 text falls back to "0" and the type name to "unknown".
TEST_F(KivValue, NoRecord) {
    v->kal_value = nullptr;
    const char* noRecord = "The object has no protocol record, client instance or table behind it.";
    const struct {
        const char* what;
        std::function<bool()> failureValue;
    } cases[] = {
        {"type", [&] { return strcmp(kivValueGetType(v), "unknown") == 0; }},
        {"key", [&] { return kivValueGetKey(v) == nullptr; }},
        {"int32", [&] { return kivValueGetInt32(v) == 0; }},
        {"int64", [&] { return kivValueGetInt64(v) == 0; }},
        {"double", [&] { return kivValueGetDouble(v) == 0.0; }},
        {"boolean", [&] { return kivValueGetBoolean(v) == 0; }},
        {"string", [&] { return strcmp(kivValueGetString(v), "") == 0; }},
        {"blob", [&] { return strcmp(static_cast<const char*>(kivValueGetBlob(v)), "") == 0; }},
        {"blob bytes", [&] { return kivValueGetBlobNBytes(v) == 0; }},
        {"text of 0", [&] { return strcmp(kivValueGetInt64AsString(v), "0") == 0; }},
        {"base64", [&] { return kivValueGetBlobBase64(v) == nullptr; }},
        {"items", [&] { return kivValueGetListNItems(v) == 0; }},
        {"item", [&] { return kivValueGetListItem(v, 0) == nullptr; }},
        {"view", [&] { return kivValueGetList(v) == nullptr; }},
        {"keys", [&] { return kivValueHasKeys(v) == 0; }},
        {"table", [&] { return kivValueGetTable(v) == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(v->hdr.message, "stale");
        EXPECT_TRUE(c.failureValue());
        EXPECT_STREQ(v->hdr.message, noRecord);
    }
    // a record the binding made empty has no journal: the same answers
    KIVValue empty{};
    EXPECT_STREQ(kivValueGetType(&empty), "unknown");
    EXPECT_STREQ(kivValueGetInt64AsString(&empty), "0");
    EXPECT_EQ(kivValueGetBlobBase64(&empty), nullptr);
    EXPECT_EQ(kivValueGetTable(&empty), nullptr);
    kivValueDestroy(&empty);
    // Destroy marks the object destroyed although it never came from a list.
    EXPECT_EQ(empty.hdr.destroyed, 1);
    // and a missing object answers without any
    EXPECT_STREQ(kivValueGetType(nullptr), "unknown");
    EXPECT_EQ(kivValueGetKey(nullptr), nullptr);
    EXPECT_STREQ(kivValueGetString(nullptr), "");
    EXPECT_STREQ(static_cast<const char*>(kivValueGetBlob(nullptr)), "");
    EXPECT_EQ(kivValueGetBlobBase64(nullptr), nullptr);
    EXPECT_EQ(kivValueGetList(nullptr), nullptr);
    EXPECT_EQ(kivValueHasKeys(nullptr), 0);
    kivValueDestroy(nullptr);
}

// Codes outside the named set, such as 6, 17 and -1, all name "unknown".
TEST_F(KivValue, TypeNames) {
    const struct {
        int32_t type;
        const char* name;
    } cases[] = {{VXKAL_VALUE_TYPE_NIL, "nil"},   {VXKAL_VALUE_TYPE_TABLE, "table"}, {VXKAL_VALUE_TYPE_ITEMS, "items"},
                 {VXKAL_VALUE_TYPE_DATETIME, "datetime"}, {6, "unknown"}, {17, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases) {
        set(c.type, 0);
        EXPECT_STREQ(kivValueGetType(v), c.name) << c.type;
    }
    // The key is read straight from the record.
    rec.key = const_cast<char*>("name");
    EXPECT_STREQ(kivValueGetKey(v), "name");
}

// Each case stores the address of text or items as the value word; only a record of the matching
// type has that word followed.
TEST_F(KivValue, PointersAreFollowedOnlyForTheirTypes) {
    // value words that are no pointers: an address-like integer, and a
    // list length over a string pointer
    char text[] = "text";
    VXKalValue* items[1] = {nullptr};
    const struct {
        const char* what;
        int32_t type;
        int64_t word;
        uint64_t size;
        const char* string;  // expected
        bool blob;           // GetBlob answers the data word
        int64_t nbytes, nitems;
    } cases[] = {
        {"string", VXKAL_VALUE_TYPE_STRING, int64_t(uintptr_t(text)), 0, text, false, 0, 0},
        {"int64 that looks like an address", VXKAL_VALUE_TYPE_INT64, int64_t(uintptr_t(text)), 77, "", false, 0, 0},
        {"nil", VXKAL_VALUE_TYPE_NIL, 0x1234, 5, "", false, 0, 0},
        {"unknown type", 6, int64_t(uintptr_t(text)), 9, "", false, 0, 0},
        {"blob", VXKAL_VALUE_TYPE_BLOB, int64_t(uintptr_t(text)), 4, "", true, 4, 0},
        {"table", VXKAL_VALUE_TYPE_TABLE, int64_t(uintptr_t(text)), 4, "", true, 4, 0},
        {"list", VXKAL_VALUE_TYPE_LIST, int64_t(uintptr_t(items)), 1, "", false, 0, 1},
        {"items", VXKAL_VALUE_TYPE_ITEMS, int64_t(uintptr_t(items)), 1, "", false, 0, 1},
        {"list without its array", VXKAL_VALUE_TYPE_LIST, 0, 3, "", false, 0, 0},
        {"list of a negative count", VXKAL_VALUE_TYPE_LIST, int64_t(uintptr_t(items)), uint64_t(-2), "", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.type, c.word);
        // The size set here is what the getters count from: 4 gives 4 bytes for blob and table
        // records, 1 gives 1 item for list and items records, while a null array or a count of -2
        // gives 0 items.
        rec.blob_size = c.size;
        EXPECT_STREQ(kivValueGetString(v), c.string);
        // For types that hold no blob the expected pointer is whatever a null object gets, so the
        // test does not fix that answer itself.
        EXPECT_EQ(kivValueGetBlob(v), c.blob ? static_cast<const void*>(text) : kivValueGetBlob(nullptr));
        EXPECT_EQ(kivValueGetBlobNBytes(v), c.nbytes);
        EXPECT_EQ(kivValueGetListNItems(v), c.nitems);
        EXPECT_EQ(kivValueHasKeys(v), 0);
        if (!c.blob) {
            EXPECT_EQ(kivValueGetBlobBase64(v), nullptr);
        }
        if (!c.nitems) {
            // A list record gives a list object even when no item is usable; every other type
            // gives none.
            EXPECT_EQ(kivValueGetList(v) == nullptr, c.type != VXKAL_VALUE_TYPE_LIST);
            EXPECT_EQ(kivValueGetListItem(v, 0), nullptr);
        }
        if (c.type != VXKAL_VALUE_TYPE_LIST) {
            EXPECT_STREQ(v->hdr.message, "") << "a type mismatch says nothing";
        }
    }
}

// The base64 text goes into a buffer the object keeps, base64_l being its size: 4 bytes give 8
// characters plus the terminator, 9; 2 bytes need 5 and reuse the 9; null data gives "" and keeps
// 9; 10 bytes need 17 and grow it; no bytes need 1.
TEST_F(KivValue, Base64OfTheBlob) {
    const struct {
        const char* what;
        const void* data;
        uint64_t size;
        const char* text;
        int64_t buffer;  // bytes of the value's buffer after the call
    } cases[] = {
        {"no bytes", "", 0, "", 1},
        {"four bytes need nine", "\x00\x01\x02\x03", 4, "AAECAw==", 9},
        {"fewer reuse the buffer", "ab", 2, "YWI=", 9},
        {"null data claims five", nullptr, 5, "", 9},
        {"more grow it", "abcdefghij", 10, "YWJjZGVmZ2hpag==", 17},
    };
    const char* buffer = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(VXKAL_VALUE_TYPE_BLOB, 0);
        rec.blob_data = const_cast<void*>(c.data);
        rec.blob_size = c.size;
        const char* got = kivValueGetBlobBase64(v);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.text);
        EXPECT_EQ(v->base64_l, c.buffer);
        // Only the smaller case checks that the pointer is the one returned just before.
        if (strcmp(c.what, "fewer reuse the buffer") == 0) {
            EXPECT_EQ(got, buffer);
        }
        buffer = got;
    }
    // the buffer that cannot grow: null and no text
    set(VXKAL_VALUE_TYPE_TABLE, 0);
    rec.blob_data = const_cast<char*>("0123456789abcdefghij");
    rec.blob_size = 20;
    // The first block allocation fails: 20 bytes need 28 characters plus the terminator, 29, and
    // the buffer of 17 cannot grow.
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivValueGetBlobBase64(v), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    // The failed allocation leaves the message empty and the buffer size at 0.
    EXPECT_STREQ(v->hdr.message, "");
    EXPECT_EQ(v->base64_l, 0);
    // Once allocations succeed again the same record encodes.
    EXPECT_STREQ(kivValueGetBlobBase64(v), "MDEyMzQ1Njc4OWFiY2RlZmdoaWo=");
}

TEST_F(KivValue, ListItemsViewsAndKeys) {
    // Three items with index 2 left nil; v's record points at src's pointer array, so v reads
    // src's items.
    KIVValueList* src = kivValueListCreate(3, nullptr);
    ASSERT_EQ(kivValueListSetInt32(src, 0, nullptr, 10), 0);
    ASSERT_EQ(kivValueListSetString(src, 1, "b", "two"), 0);
    set(VXKAL_VALUE_TYPE_LIST, 0);
    rec.list_values = src->kal_value;
    rec.n_list_values = 3;
    EXPECT_EQ(kivValueGetListNItems(v), 3);
    EXPECT_EQ(kivValueHasKeys(v), 0) << "the first item decides: unkeyed";

    // A new value object over item 1, in v's pool, which the test destroys itself.
    KIVValue* item = kivValueGetListItem(v, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(kivValueGetTypeName(item), "value");
    EXPECT_STREQ(kivValueGetString(item), "two");
    EXPECT_EQ(item->hdr.pool, v->hdr.pool);
    kivValueDestroy(item);
    for (int32_t i : {3, -1}) {
        EXPECT_EQ(kivValueGetListItem(v, i), nullptr);
        // Both 3 and -1 report the bounds 0 and 3.
        EXPECT_EQ(std::string(v->hdr.message),
                  "The index " + std::to_string(i) + " is out of range; the bounds are 0 and 3.");
    }

    // The view's records are src's own: its kal_values is null and a write through it lands in
    // src.
    KIVValueList* view = kivValueGetList(v);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(kivValueListGetTypeName(view), "valuelist");
    EXPECT_EQ(kivValueListGetNItems(view), 3);
    EXPECT_EQ(view->kal_values, nullptr);
    ASSERT_EQ(kivValueListSetInt64(view, 2, "c", 7), 0);
    EXPECT_EQ(src->kal_value[2]->int64_value, 7) << "a view writes the items it shows";
    kivValueListDestroy(view);
    // Destroying the view leaves v's list as it was.
    EXPECT_EQ(kivValueGetListNItems(v), 3);

    // Giving the first item a key makes the list count as keyed.
    ASSERT_EQ(kivValueListSetInt32(src, 0, "a", 10), 0);
    EXPECT_EQ(kivValueHasKeys(v), 1);
    src->kal_value[0]->key = const_cast<char*>("");
    EXPECT_EQ(kivValueHasKeys(v), 0) << "an empty key is none";
    // With no items there is nothing to decide, so no keys; GetList still returns a list, of no
    // items.
    rec.n_list_values = 0;
    EXPECT_EQ(kivValueHasKeys(v), 0);
    KIVValueList* none = kivValueGetList(v);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(kivValueListGetNItems(none), 0);
    kivValueListDestroy(none);

    // allocations that fail
    rec.n_list_values = 3;
    // The first block fails: for GetListItem it is the value object, for GetList a buffer, hence
    // the two messages.
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivValueGetListItem(v, 0), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_STREQ(v->hdr.message, "Memory for KIVValue could not be allocated.");
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivValueGetList(v), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_STREQ(v->hdr.message, "A buffer could not be allocated.");
    kivValueListDestroy(src);
}

TEST_F(KivValue, DestroyGivesTheBufferAndTheRecordBack) {
    set(VXKAL_VALUE_TYPE_BLOB, 0);
    rec.blob_data = const_cast<char*>("abc");
    rec.blob_size = 3;
    // Live blocks before the second object exists.
    long blocks = standin().live(VXSI_BLOCK);
    KIVValue* other = kivValueListGetItem(list, 0);
    other->kal_value = &rec;
    ASSERT_STREQ(kivValueGetBlobBase64(other), "YWJj");
    // The value object and its base64 buffer ("abc" encodes to 4 characters) are two blocks;
    // destroying the object returns both.
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks + 2);
    kivValueDestroy(other);
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks);
}

}  // namespace
