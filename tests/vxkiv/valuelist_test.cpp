// Value lists: creation and its failures, the typed setters with their
// checks and key rules, nested lists, item access and release.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>

#include "kiv_values_fixture.h"
#include "vxkiv/kivdatabuffer.h"

using namespace kivtest;

namespace {

// The client keeps running after the tests; the kernel is shut down once
// at the end so that it can report what was left.
class ShutDown : public ::testing::Environment {
public:
    // Runs once after every test and destroys the kernel handle only if one was made.
    void TearDown() override {
        if (Exported_VXHandle) vxDestroy(Exported_VXHandle);
    }
};
::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivValueList = Kiv;

uint64_t bitsOfDouble(double d) {
    // memcpy gives the bit pattern of a double without breaking aliasing rules.
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

TEST_F(KivValueList, CreateAndDestroy) {
    // A list made without an error record builds its own pool, journal, IO device and error
    // record; creating and destroying it writes nothing to standard error or the log streams.
    std::string said = stderrOf([&] {
        KIVValueList* v = kivValueListCreate(3, "a=1 ");
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(kivValueListGetTypeName(v), "valuelist");
        EXPECT_EQ(kivValueListGetNItems(v), 3);
        // The option text is kept without its trailing blank.
        EXPECT_STREQ(kivValueListGetSOptions(v), "a=1");
        EXPECT_STREQ(kivValueListGetLastErrorMessage(v), "");
        EXPECT_STREQ(v->hdr.pool->hdr.name, "KIVValueList pool");
        EXPECT_STREQ(v->hdr.jnl->hdr.name, "KIVValueList");
        EXPECT_STREQ(reinterpret_cast<VXIO_VELMStd_S*>(v->hdr.io)->pool->hdr.name, "KIVValueList IO");
        EXPECT_EQ(v->hdr.vxhandle, h);
        EXPECT_EQ(v->hdr.locale, h->vxnls->defaultLocale(h->vxnls));
        ASSERT_NE(v->hdr.error, nullptr) << "made without a record: it owns one";
        EXPECT_EQ(v->is_view, 0);
        for (int i = 0; i < 3; ++i) {
            // The pointer array points into the list's own record array, each record nil and
            // without a key.
            EXPECT_EQ(v->kal_value[i], &v->kal_values[i]);
            EXPECT_EQ(v->kal_value[i]->type, VXKAL_VALUE_TYPE_NIL);
            EXPECT_EQ(v->kal_value[i]->key, nullptr);
        }
        kivValueListDestroy(v);
        // Destroying a null list is accepted and writes nothing.
        kivValueListDestroy(nullptr);

        KIVError* e = kivErrorCreate(nullptr);
        strcpy(e->message, "stale");
        // A length of 0 is accepted; the caller's record is emptied but not adopted.
        v = kivValueListCreateWithError(0, nullptr, e);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(e->message, "") << "the given record is emptied";
        EXPECT_EQ(v->hdr.error, nullptr) << "the caller's record stays the caller's";
        EXPECT_EQ(kivValueListGetNItems(v), 0);
        // With no items even index 0 is out of range, and the bounds read 0 and 0.
        EXPECT_EQ(kivValueListSetInt32(v, 0, nullptr, 1), sx(KIVSTS_INDEX_RANGE));
        EXPECT_STREQ(v->hdr.message, "The index 0 is out of range; the bounds are 0 and 0.");
        kivValueListDestroy(v);
        kivErrorDestroy(e);
    });
    EXPECT_EQ(said, "");
    EXPECT_TRUE(streams.lines.empty());
    // A null list counts 0 items.
    EXPECT_EQ(kivValueListGetNItems(nullptr), 0);
}

TEST_F(KivValueList, NegativeLengthWritesNothing) {
    // A negative length fails before anything is written: neither the caller's record nor the
    // output streams change.
    KIVError* e = kivErrorCreate(nullptr);
    strcpy(e->message, "stale");
    std::string said = stderrOf([&] {
        EXPECT_EQ(kivValueListCreateWithError(-1, nullptr, e), nullptr);
        EXPECT_EQ(kivValueListCreate(INT32_MIN, nullptr), nullptr);
    });
    EXPECT_STREQ(e->message, "stale");
    EXPECT_EQ(said, "");
    EXPECT_TRUE(streams.lines.empty());
    kivErrorDestroy(e);
}

TEST_F(KivValueList, EachCreationStepFailingReleasesWhatWasBuilt) {
    // with the caller's error record: the device (its pool, its record),
    // the journal, the pool, the record, the option copy, the two arrays
    const struct {
        const char* step;
        int kind;
        long nth;
        const char* stderrText;
        const char* message;
    } cases[] = {
        {"device pool", VXSI_POOL, 1, "Could not create IO device\n", ""},
        {"device record", VXSI_BLOCK, 1, "Could not create IO device\n", ""},
        {"journal", VXSI_JOURNAL, 1, "Could not create journal\n", ""},
        {"pool", VXSI_POOL, 2, "", "The kernel pool for KIVValueList could not be created."},
        {"record", VXSI_BLOCK, 2, "", "Memory for KIVValueList could not be allocated."},
        {"option copy", VXSI_BLOCK, 3, "", "Memory for soptions could not be allocated."},
        {"records", VXSI_BLOCK, 4, "", "Memory for KIVValueList could not be allocated."},
        {"pointers", VXSI_BLOCK, 5, "", "Memory for KIVValueList could not be allocated."},
    };
    KIVError* e = kivErrorCreate(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        strcpy(e->message, "stale");
        // The nth allocation of the given kind fails: pool 1 is the device's, pool 2 the list's,
        // and blocks 1 to 5 follow the order of the cases.
        standin().fail_nth(c.kind, c.nth);
        // A non-null start shows that the call really assigned null.
        KIVValueList* v = reinterpret_cast<KIVValueList*>(1);
        std::string said = stderrOf([&] { v = kivValueListCreateWithError(2, "a=1", e); });
        standin().fail_nth(c.kind, 0);
        EXPECT_EQ(v, nullptr);
        // The first three failures go to standard error and leave the record empty; from the
        // list's pool onwards the message goes into the caller's record.
        EXPECT_EQ(said, c.stderrText);
        EXPECT_STREQ(e->message, c.message);
        EXPECT_TRUE(streams.lines.empty());
    }
    kivErrorDestroy(e);
    // expectNothingLeft checks what the failed cases left behind.
    expectNothingLeft("with a record");

    // without one: the creator's own record says it as an Error line
    standin().fail_nth(VXSI_BLOCK, 6);  // its device and record come first
    // The creator's own device and record take two blocks first, so the records array, block 4
    // with a caller's record, is block 6 here; its message then goes out as an Error line, not to
    // standard error.
    std::string said = stderrOf([&] { EXPECT_EQ(kivValueListCreate(2, nullptr), nullptr); });
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(said, "");
    EXPECT_EQ(streams.err(), "Memory for KIVValueList could not be allocated.\n");
    // and when not even that record can be made, standard error
    standin().fail_nth(VXSI_POOL, 1);
    // With the first pool failing neither the device nor the error record can be made, so both are
    // reported on standard error.
    said = stderrOf([&] { EXPECT_EQ(kivValueListCreate(2, nullptr), nullptr); });
    standin().fail_nth(VXSI_POOL, 0);
    EXPECT_EQ(said, "Could not create IO device\nCould not create KIVError\n");
    expectNothingLeft("without a record");
}

// ------------------------------------------------------------- setters

struct Setter {
    // Shown by SCOPED_TRACE for the failing setter.
    const char* name;
    // Calls one setter at the given index and key with a fixed value it accepts.
    std::function<int64_t(KIVValueList*, int32_t, const char*)> set;
};

const std::vector<Setter>& allSetters() {
    // Static so the Blob lambda's pointer stays valid after this function returns.
    static const uint8_t bytes[2] = {1, 2};
    // Built once, on the first call; one entry for each of the twelve setters.
    static const std::vector<Setter> s = {
        {"Nil", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetNil(v, i, k); }},
        {"Int32", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetInt32(v, i, k, 1); }},
        {"Int64", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetInt64(v, i, k, 1); }},
        {"Int64FromString",
         [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetInt64FromString(v, i, k, "1"); }},
        {"Double", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetDouble(v, i, k, 1.0); }},
        {"String", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetString(v, i, k, "x"); }},
        {"Boolean", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetBoolean(v, i, k, 1); }},
        {"Date", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetDate(v, i, k, 1); }},
        {"Time", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetTime(v, i, k, 1); }},
        {"DateTime", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetDateTime(v, i, k, 1); }},
        {"Blob", [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetBlob(v, i, k, bytes, 2); }},
        {"BlobFromBase64",
         [](KIVValueList* v, int32_t i, const char* k) { return kivValueListSetBlobFromBase64(v, i, k, "AQI="); }},
    };
    return s;
}

TEST_F(KivValueList, SettersStoreTypeKeyAndValue) {
    KIVValueList* v = kivValueListCreate(1, nullptr);
    ASSERT_NE(v, nullptr);
    VXKalValue* item = v->kal_value[0];
    // The value word's bits, for comparing doubles exactly.
    auto bits = [&] { return uint64_t(item->int64_value); };
    const struct {
        const char* what;
        std::function<int64_t()> set;
        int32_t type;
        std::function<void()> check;
    } cases[] = {
        {"int32 sign-extended", [&] { return kivValueListSetInt32(v, 0, "k", -5); }, VXKAL_VALUE_TYPE_INT32,
         [&] { EXPECT_EQ(item->int64_value, -5); }},
        {"int64", [&] { return kivValueListSetInt64(v, 0, "k", INT64_MIN); }, VXKAL_VALUE_TYPE_INT64,
         [&] { EXPECT_EQ(item->int64_value, INT64_MIN); }},
        {"boolean not reduced", [&] { return kivValueListSetBoolean(v, 0, "k", 2); }, VXKAL_VALUE_TYPE_BOOLEAN,
         [&] { EXPECT_EQ(item->int64_value, 2); }},
        {"boolean negative", [&] { return kivValueListSetBoolean(v, 0, "k", -1); }, VXKAL_VALUE_TYPE_BOOLEAN,
         [&] { EXPECT_EQ(item->int64_value, -1); }},
        {"date", [&] { return kivValueListSetDate(v, 0, "k", INT32_MIN); }, VXKAL_VALUE_TYPE_DATE,
         [&] { EXPECT_EQ(item->int64_value, INT32_MIN); }},
        {"time", [&] { return kivValueListSetTime(v, 0, "k", 86399); }, VXKAL_VALUE_TYPE_TIME,
         [&] { EXPECT_EQ(item->int64_value, 86399); }},
        {"datetime", [&] { return kivValueListSetDateTime(v, 0, "k", -1); }, VXKAL_VALUE_TYPE_DATETIME,
         [&] { EXPECT_EQ(item->int64_value, -1); }},
        {"quiet NaN", [&] { return kivValueListSetDouble(v, 0, "k", NAN); }, VXKAL_VALUE_TYPE_DOUBLE,
         [&] { EXPECT_EQ(bits(), 0xFFFFFE0000000000ull); }},
        {"NaN with a payload and the sign",
         [&] {
             double odd;
             // Exponent all ones, mantissa 1 and the sign bit set: a NaN other than the quiet one
             // above.
             uint64_t b = 0xFFF0000000000001ull;
             memcpy(&odd, &b, sizeof odd);
             return kivValueListSetDouble(v, 0, "k", odd);
         },
         VXKAL_VALUE_TYPE_DOUBLE, [&] { EXPECT_EQ(bits(), 0xFFFFFE0000000000ull); }},
        {"+infinity kept", [&] { return kivValueListSetDouble(v, 0, "k", INFINITY); }, VXKAL_VALUE_TYPE_DOUBLE,
         [&] { EXPECT_EQ(bits(), bitsOfDouble(INFINITY)); }},
        {"-infinity kept", [&] { return kivValueListSetDouble(v, 0, "k", -INFINITY); }, VXKAL_VALUE_TYPE_DOUBLE,
         [&] { EXPECT_EQ(bits(), bitsOfDouble(-INFINITY)); }},
        {"-0.0 kept", [&] { return kivValueListSetDouble(v, 0, "k", -0.0); }, VXKAL_VALUE_TYPE_DOUBLE,
         [&] { EXPECT_EQ(bits(), 0x8000000000000000ull); }},
        {"text with its trailing blanks", [&] { return kivValueListSetString(v, 0, "k", "a  "); },
         VXKAL_VALUE_TYPE_STRING, [&] { EXPECT_STREQ(item->string_value, "a  "); }},
        {"null text", [&] { return kivValueListSetString(v, 0, "k", nullptr); }, VXKAL_VALUE_TYPE_STRING,
         [&] { EXPECT_EQ(item->string_value, nullptr); }},
        {"null blob keeps its size", [&] { return kivValueListSetBlob(v, 0, "k", nullptr, 5); }, VXKAL_VALUE_TYPE_BLOB,
         [&] {
             EXPECT_EQ(item->blob_data, nullptr);
             EXPECT_EQ(item->blob_size, 5u);
         }},
        {"blob with a zero inside, copied with a zero after",
         [&] { return kivValueListSetBlob(v, 0, "k", "a\0b", 3); }, VXKAL_VALUE_TYPE_BLOB,
         [&] {
             ASSERT_NE(item->blob_data, nullptr);
             EXPECT_EQ(item->blob_size, 3u);
             // Four bytes compared: the three copied and the zero the setter adds after them.
             EXPECT_EQ(memcmp(item->blob_data, "a\0b\0", 4), 0);
         }},
        {"blob of base64", [&] { return kivValueListSetBlobFromBase64(v, 0, "k", "AAEC/w=="); }, VXKAL_VALUE_TYPE_BLOB,
         [&] {
             EXPECT_EQ(item->blob_size, 4u);
             // "AAEC/w==" decodes to 0x00 0x01 0x02 0xFF, with a zero after as for Blob.
             EXPECT_EQ(memcmp(item->blob_data, "\x00\x01\x02\xff\x00", 5), 0);
         }},
        {"blob of empty base64", [&] { return kivValueListSetBlobFromBase64(v, 0, "k", ""); }, VXKAL_VALUE_TYPE_BLOB,
         [&] { EXPECT_EQ(item->blob_size, 0u); }},
        {"int64 from text with leading blanks", [&] { return kivValueListSetInt64FromString(v, 0, "k", " \t-42"); },
         VXKAL_VALUE_TYPE_INT64, [&] { EXPECT_EQ(item->int64_value, -42); }},
        {"int64 from the smallest", [&] { return kivValueListSetInt64FromString(v, 0, "k", "-9223372036854775808"); },
         VXKAL_VALUE_TYPE_INT64, [&] { EXPECT_EQ(item->int64_value, INT64_MIN); }},
        {"nil leaves the value word", [&] { return kivValueListSetNil(v, 0, "k"); }, VXKAL_VALUE_TYPE_NIL,
         [&] { EXPECT_EQ(item->int64_value, INT64_MIN); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // That case first stores INT64_MIN so its check can show SetNil leaves the word alone.
        if (strcmp(c.what, "nil leaves the value word") == 0) kivValueListSetInt64(v, 0, nullptr, INT64_MIN);
        strcpy(v->hdr.message, "stale");
        EXPECT_EQ(c.set(), 0);
        EXPECT_STREQ(v->hdr.message, "");
        EXPECT_EQ(item->type, c.type);
        // Each case passes "k", so after the first the key is stored again over itself.
        EXPECT_STREQ(item->key, "k");
        c.check();
    }
    kivValueListDestroy(v);
}

TEST_F(KivValueList, CopiesAreTheListsOwn) {
    KIVValueList* v = kivValueListCreate(2, nullptr);
    // The setters copy key, text and blob; overwriting the caller's buffers afterwards leaves the
    // list's items unchanged.
    char key[] = "key ", text[] = "text", blob[] = "blob";
    ASSERT_EQ(kivValueListSetString(v, 0, key, text), 0);
    ASSERT_EQ(kivValueListSetBlob(v, 1, nullptr, blob, 4), 0);
    memset(key, 'x', 4);
    memset(text, 'x', 4);
    memset(blob, 'x', 4);
    EXPECT_STREQ(v->kal_value[0]->key, "key ") << "the key keeps its trailing blank";
    EXPECT_STREQ(v->kal_value[0]->string_value, "text");
    EXPECT_EQ(memcmp(v->kal_value[1]->blob_data, "blob", 4), 0);
    kivValueListDestroy(v);
}

TEST_F(KivValueList, KeysStayUnlessReplaced) {
    KIVValueList* v = kivValueListCreate(1, nullptr);
    VXKalValue* item = v->kal_value[0];
    // A null or empty key keeps the key already stored; only a non-empty one replaces it.
    ASSERT_EQ(kivValueListSetString(v, 0, "k", "a  "), 0);
    ASSERT_EQ(kivValueListSetInt64(v, 0, nullptr, 5), 0);
    EXPECT_STREQ(item->key, "k");
    EXPECT_EQ(item->type, VXKAL_VALUE_TYPE_INT64);
    ASSERT_EQ(kivValueListSetInt64(v, 0, "", 6), 0);
    EXPECT_STREQ(item->key, "k") << "an empty key keeps it too";
    ASSERT_EQ(kivValueListSetNil(v, 0, "other"), 0);
    EXPECT_STREQ(item->key, "other");
    kivValueListDestroy(v);
}

TEST_F(KivValueList, IndexAndListChecksComeFirst) {
    KIVValueList* v = kivValueListCreate(3, nullptr);
    // Item 1's value, which every failed call below must leave as it is.
    ASSERT_EQ(kivValueListSetInt32(v, 1, "keep", 9), 0);
    for (const Setter& s : allSetters()) {
        SCOPED_TRACE(s.name);
        // 3 is one past the end; INT32_MAX and INT32_MIN are the extremes.
        for (int32_t i : {3, -1, INT32_MAX, INT32_MIN}) {
            int64_t st = s.set(v, i, "key");
            EXPECT_EQ(st, sx(KIVSTS_INDEX_RANGE)) << i;
            EXPECT_LT(st, 0) << "sign-extended";
            EXPECT_EQ(std::string(v->hdr.message),
                      "The index " + std::to_string(i) + " is out of range; the bounds are 0 and 3.");
        }
        EXPECT_EQ(s.set(nullptr, 0, "key"), sx(KIVSTS_MISSING));
        // a record without items: what the binding makes empty
        KIVValueList empty{};
        int64_t st = s.set(&empty, 0, "key");
        if (strcmp(s.name, "Int64FromString") == 0)
            EXPECT_EQ(st, sx(VXSTS_NO_LOCALE)) << "its text is parsed first, in the list's locale";
        else
            EXPECT_EQ(st, sx(KIVSTS_NO_PROTOCOL));
        // a view over items of which one is missing
        VXKalValue* holes[2] = {v->kal_value[0], nullptr};
        // A view on v's header whose second pointer is null: index 1 is in range but has no
        // record.
        KIVValueList view{};
        view.hdr = v->hdr;
        view.kal_value = holes;
        view.n_kal_value = 2;
        view.is_view = 1;
        EXPECT_EQ(s.set(&view, 1, "key"), sx(KIVSTS_NO_PROTOCOL));
    }
    // None of the failed calls touched v's items.
    EXPECT_EQ(v->kal_value[1]->type, VXKAL_VALUE_TYPE_INT32);
    EXPECT_EQ(v->kal_value[1]->int64_value, 9);
    EXPECT_STREQ(v->kal_value[1]->key, "keep");
    EXPECT_EQ(v->kal_value[0]->type, VXKAL_VALUE_TYPE_NIL);
    EXPECT_EQ(v->kal_value[2]->type, VXKAL_VALUE_TYPE_NIL);
    kivValueListDestroy(v);
}

TEST_F(KivValueList, ParseFailuresAnswerTheirOwnStatusWithoutText) {
    // Text and base64 that do not parse return their own status, keep no block and leave the item
    // as it was; only the negative blob length sets a message.
    KIVValueList* v = kivValueListCreate(1, nullptr);
    ASSERT_EQ(kivValueListSetString(v, 0, "k", "before"), 0);
    const struct {
        const char* what;
        std::function<int64_t()> set;
        VXStatus status;
    } cases[] = {
        {"no integer", [&] { return kivValueListSetInt64FromString(v, 0, "x", "abc"); }, VXSTS_INVALID},
        {"empty text", [&] { return kivValueListSetInt64FromString(v, 0, "x", ""); }, VXSTS_INVALID},
        {"null text", [&] { return kivValueListSetInt64FromString(v, 0, "x", nullptr); }, VXSTS_INVALID},
        {"beyond int64", [&] { return kivValueListSetInt64FromString(v, 0, "x", "9223372036854775808"); },
         VXSTS_OUT_OF_RANGE},
        // parsed before the index is looked at
        {"parse before index", [&] { return kivValueListSetInt64FromString(v, 7, "x", "abc"); }, VXSTS_INVALID},
        {"base64 of a bad length", [&] { return kivValueListSetBlobFromBase64(v, 0, "x", "AQI"); }, VXSTS_INVALID},
        {"base64 with a stray character", [&] { return kivValueListSetBlobFromBase64(v, 0, "x", "AQ*="); },
         VXSTS_INVALID},
        {"a negative blob length", [&] { return kivValueListSetBlob(v, 0, "x", "abc", -1); }, VXSTS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(v->hdr.message, "stale");
        // Live blocks before the call, so a kept block would show.
        long blocks = standin().live(VXSI_BLOCK);
        EXPECT_EQ(c.set(), sx(c.status));
        if (strcmp(c.what, "a negative blob length") == 0)
            EXPECT_STRNE(v->hdr.message, "") << "an argument the caller got wrong is said";
        else
            EXPECT_STREQ(v->hdr.message, "");
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks) << "nothing kept";
        EXPECT_EQ(v->kal_value[0]->type, VXKAL_VALUE_TYPE_STRING);
        EXPECT_STREQ(v->kal_value[0]->string_value, "before");
        EXPECT_STREQ(v->kal_value[0]->key, "k");
    }
    // with a good text the index is checked after all
    EXPECT_EQ(kivValueListSetInt64FromString(v, 7, "x", "1"), sx(KIVSTS_INDEX_RANGE));
    // With good text a null list gives MISSING.
    EXPECT_EQ(kivValueListSetInt64FromString(nullptr, 0, "x", "1"), sx(KIVSTS_MISSING));
    kivValueListDestroy(v);
}

// The same texts through the value list's setter, which takes only a text
// that is the number as a whole, and the data buffer's, which reads the
// number at the front and does not look at what follows it.
TEST_F(KivValueList, Int64TextWholeForTheListLeadingNumberForTheDataBuffer) {
    // The field's value before each call; a failed parse must leave it unchanged.
    constexpr int64_t kBefore = 0x0123456789abcdefLL;
    const struct {
        const char* text;
        VXStatus listStatus;  // 0: the list's item holds `value`
        VXStatus bufferStatus;
        int64_t value;
    } cases[] = {
        {"12", 0, 0, 12},
        {"-42", 0, 0, -42},
        {"+7", 0, 0, 7},
        {" \t12", 0, 0, 12},                 // leading blanks: allowed by the parse's options
        {"12x", VXSTS_INVALID, 0, 12},
        {"1 2", VXSTS_INVALID, 0, 1},
        {"12 ", VXSTS_INVALID, 0, 12},
        {"12\t", VXSTS_INVALID, 0, 12},
        {"12\n", VXSTS_INVALID, 0, 12},
        {"-0x1", VXSTS_INVALID, 0, 0},
        {"", VXSTS_INVALID, VXSTS_INVALID, 0},
        {" ", VXSTS_INVALID, VXSTS_INVALID, 0},
        {"x12", VXSTS_INVALID, VXSTS_INVALID, 0},
        {"9223372036854775808x", VXSTS_OUT_OF_RANGE, VXSTS_OUT_OF_RANGE, 0},
    };
    KIVValueList* v = kivValueListCreate(1, nullptr);
    // Field 0 starts at offset 0 of the buffer, where the memcpy below reads it.
    KIVDataBuffer* db = kivDataBufferCreate(8, 1, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(db, nullptr);
    VXKalValue* item = v->kal_value[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Both targets are reset in each case so a failure cannot be hidden by an earlier success.
        ASSERT_EQ(kivValueListSetString(v, 0, "k", "before"), 0);
        ASSERT_EQ(kivDataBufferSetInt64(db, 0, 0, kBefore), 0);
        strcpy(v->hdr.message, "stale");
        // For the list "12 " with one trailing blank fails, while the data buffer takes 12 from
        // it; "-0x1" gives the buffer 0, read up to the x.
        EXPECT_EQ(kivValueListSetInt64FromString(v, 0, nullptr, c.text), sx(c.listStatus));
        EXPECT_STREQ(v->hdr.message, "");
        EXPECT_STREQ(item->key, "k");
        if (c.listStatus == VX_OK) {
            EXPECT_EQ(item->type, VXKAL_VALUE_TYPE_INT64);
            EXPECT_EQ(item->int64_value, c.value);
        } else {
            EXPECT_EQ(item->type, VXKAL_VALUE_TYPE_STRING) << "the item stays";
            EXPECT_STREQ(item->string_value, "before");
        }
        EXPECT_EQ(kivDataBufferSetInt64FromString(db, 0, 0, c.text), sx(c.bufferStatus));
        int64_t field;
        // Field 0 read from the start of the raw buffer.
        memcpy(&field, db->buffer, sizeof field);
        EXPECT_EQ(field, c.bufferStatus == VX_OK ? c.value : kBefore);
    }
    kivDataBufferDestroy(db);
    kivValueListDestroy(v);
}

TEST_F(KivValueList, Base64KeepsOneCopyAndGivesTheDecodedBufferBack) {
    KIVValueList* v = kivValueListCreate(1, nullptr);
    long blocks = standin().live(VXSI_BLOCK);
    // "AAEC" decodes to three bytes; the item keeps one copy with a zero after, and the decoder's
    // block goes back, so the count rises by 1.
    ASSERT_EQ(kivValueListSetBlobFromBase64(v, 0, nullptr, "AAEC"), 0);
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks + 1) << "the decoder's buffer went back";
    EXPECT_EQ(memcmp(v->kal_value[0]->blob_data, "\x00\x01\x02\x00", 4), 0);
    kivValueListDestroy(v);
}

TEST_F(KivValueList, CopiesThatCannotBeMadeLeaveTheItem) {
    KIVValueList* v = kivValueListCreate(1, nullptr);
    // Each case fails one block of a setter: for text and blob the copy is block 1 and the key
    // block 2, for base64 the key is block 3 after the decoder's and the copy's. The status is
    // NO_MEMORY, any copy already made is released, and the item keeps int32 3 with key "k".
    ASSERT_EQ(kivValueListSetInt32(v, 0, "k", 3), 0);
    const struct {
        const char* what;
        long nth;  // which of the setter's blocks fails
        std::function<int64_t()> set;
    } cases[] = {
        {"text", 1, [&] { return kivValueListSetString(v, 0, "new", "text"); }},
        {"key after text", 2, [&] { return kivValueListSetString(v, 0, "new", "text"); }},
        {"blob", 1, [&] { return kivValueListSetBlob(v, 0, "new", "abc", 3); }},
        {"key after blob", 2, [&] { return kivValueListSetBlob(v, 0, "new", "abc", 3); }},
        {"key of a number", 1, [&] { return kivValueListSetInt64(v, 0, "new", 4); }},
        {"key after base64", 3, [&] { return kivValueListSetBlobFromBase64(v, 0, "new", "AAEC"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        long blocks = standin().live(VXSI_BLOCK);
        standin().fail_nth(VXSI_BLOCK, c.nth);
        EXPECT_EQ(c.set(), sx(KIVSTS_NO_MEMORY));
        standin().fail_nth(VXSI_BLOCK, 0);
        EXPECT_STREQ(v->hdr.message, "Memory for KIVValueList could not be allocated.");
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks) << "what was copied went back";
        EXPECT_EQ(v->kal_value[0]->type, VXKAL_VALUE_TYPE_INT32);
        EXPECT_EQ(v->kal_value[0]->int64_value, 3);
        EXPECT_STREQ(v->kal_value[0]->key, "k");
    }
    // base64 whose copy cannot be made keeps the decoder's buffer
    standin().fail_nth(VXSI_BLOCK, 2);
    // With no key, failing block 2, the copy, still succeeds: the decoder's buffer becomes the
    // blob, of 3 bytes.
    EXPECT_EQ(kivValueListSetBlobFromBase64(v, 0, nullptr, "AAEC"), 0);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_EQ(v->kal_value[0]->blob_size, 3u);
    EXPECT_EQ(memcmp(v->kal_value[0]->blob_data, "\x00\x01\x02", 3), 0);
    kivValueListDestroy(v);
}

// -------------------------------------------------------- nested lists

TEST_F(KivValueList, NestedListIsAViewOverTheItem) {
    KIVValueList* v = kivValueListCreate(3, "x=1");
    ASSERT_EQ(kivValueListSetInt32(v, 1, "was", 5), 0);
    // Item 1 becomes a list of two nil items under key "inner", and the returned view shows them.
    KIVValueList* sub = kivValueListCreateListAt(v, 1, "inner", 2);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(kivValueListGetTypeName(sub), "valuelist");
    EXPECT_EQ(kivValueListGetNItems(sub), 2);
    EXPECT_EQ(sub->is_view, 1);
    // The view shares the parent's pool, journal and options and owns no IO device or error
    // record.
    EXPECT_EQ(sub->hdr.pool, v->hdr.pool);
    EXPECT_EQ(sub->hdr.jnl, v->hdr.jnl);
    EXPECT_EQ(sub->hdr.soptions, v->hdr.soptions);
    EXPECT_EQ(sub->hdr.io, nullptr);
    EXPECT_EQ(sub->hdr.error, nullptr);
    VXKalValue* item = v->kal_value[1];
    EXPECT_EQ(item->type, VXKAL_VALUE_TYPE_LIST);
    EXPECT_STREQ(item->key, "inner");
    EXPECT_EQ(item->n_list_values, 2);
    // The item's array is the view's pointer array, so writes through the view land in the parent.
    EXPECT_EQ(item->list_values, sub->kal_value);
    EXPECT_EQ(sub->kal_value[1]->type, VXKAL_VALUE_TYPE_NIL);

    ASSERT_EQ(kivValueListSetString(sub, 0, "a", "deep"), 0);
    EXPECT_STREQ(item->list_values[0]->string_value, "deep");
    // A list of 0 items can be nested inside the view.
    KIVValueList* deeper = kivValueListCreateListAt(sub, 1, nullptr, 0);
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(item->list_values[1]->type, VXKAL_VALUE_TYPE_LIST);
    EXPECT_EQ(item->list_values[1]->n_list_values, 0);

    // Views are destroyed innermost first.
    kivValueListDestroy(deeper);
    kivValueListDestroy(sub);
    EXPECT_EQ(sub->hdr.destroyed, 1);
    // the parent is whole
    EXPECT_EQ(kivValueListSetInt32(v, 2, nullptr, 1), 0);
    EXPECT_STREQ(item->list_values[0]->string_value, "deep");
    KIVValue* got = kivValueListGetItem(v, 1);
    // Read back as a value, item 1 counts 2 items.
    EXPECT_EQ(kivValueGetListNItems(got), 2);
    kivValueDestroy(got);
    kivValueListDestroy(v);
}

TEST_F(KivValueList, NestedListChecks) {
    KIVValueList* v = kivValueListCreate(3, nullptr);
    const struct {
        int32_t i, length;
    } bad[] = {{3, 1}, {-1, 1}, {1, -1}, {0, INT32_MIN}};
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.i << "," << b.length);
        // A bad length is reported with the index too: {1, -1} gives the message for index 1.
        EXPECT_EQ(kivValueListCreateListAt(v, b.i, "k", b.length), nullptr);
        EXPECT_EQ(std::string(v->hdr.message),
                  "The index " + std::to_string(b.i) + " is out of range; the bounds are 0 and 3.");
    }
    EXPECT_EQ(kivValueListCreateListAt(nullptr, 0, "k", 1), nullptr);
    // A zero-initialised list has no item to nest into.
    KIVValueList empty{};
    EXPECT_EQ(kivValueListCreateListAt(&empty, 0, "k", 1), nullptr);

    // allocations that fail leave item 0 as it was
    ASSERT_EQ(kivValueListSetInt32(v, 0, "k", 1), 0);
    const struct {
        long nth;
        const char* message;
    } steps[] = {
        {1, "Memory for KIVValueList could not be allocated."},
        {2, "A buffer could not be allocated."},
        {3, "A buffer could not be allocated."},
        {4, "Memory for KIVValueList could not be allocated."},  // the key
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.nth);
        long blocks = standin().live(VXSI_BLOCK);
        // Each step's failure releases what earlier steps allocated, and item 0 stays an int32
        // keyed "k".
        standin().fail_nth(VXSI_BLOCK, s.nth);
        EXPECT_EQ(kivValueListCreateListAt(v, 0, "new", 2), nullptr);
        standin().fail_nth(VXSI_BLOCK, 0);
        EXPECT_STREQ(v->hdr.message, s.message);
        EXPECT_EQ(standin().live(VXSI_BLOCK), blocks);
        EXPECT_EQ(v->kal_value[0]->type, VXKAL_VALUE_TYPE_INT32);
        EXPECT_STREQ(v->kal_value[0]->key, "k");
    }
    kivValueListDestroy(v);
}

TEST_F(KivValueList, ItemsAsValueObjects) {
    KIVValueList* v = kivValueListCreate(2, "o=1");
    ASSERT_EQ(kivValueListSetInt64(v, 1, "n", 42), 0);
    KIVValue* a = kivValueListGetItem(v, 1);
    KIVValue* b = kivValueListGetItem(v, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b) << "a new object each call";
    // Both objects read the same record of the list.
    EXPECT_EQ(a->kal_value, b->kal_value);
    EXPECT_STREQ(kivValueGetTypeName(a), "value");
    EXPECT_EQ(a->hdr.pool, v->hdr.pool);
    EXPECT_EQ(a->hdr.soptions, v->hdr.soptions);
    EXPECT_EQ(a->hdr.io, nullptr);
    EXPECT_EQ(kivValueGetInt64(a), 42);
    EXPECT_STREQ(kivValueGetKey(a), "n");
    long blocks = standin().live(VXSI_BLOCK);
    kivValueDestroy(a);
    EXPECT_EQ(standin().live(VXSI_BLOCK), blocks - 1) << "the object goes back to the list's pool";
    for (int32_t i : {2, -1}) {
        EXPECT_EQ(kivValueListGetItem(v, i), nullptr);
        EXPECT_EQ(std::string(v->hdr.message),
                  "The index " + std::to_string(i) + " is out of range; the bounds are 0 and 2.");
    }
    // The first block is the value object itself.
    standin().fail_nth(VXSI_BLOCK, 1);
    EXPECT_EQ(kivValueListGetItem(v, 0), nullptr);
    standin().fail_nth(VXSI_BLOCK, 0);
    EXPECT_STREQ(v->hdr.message, "Memory for KIVValue could not be allocated.");
    EXPECT_EQ(kivValueListGetItem(nullptr, 0), nullptr);
    KIVValueList empty{};
    // A zero-initialised list has no item 0 to give.
    EXPECT_EQ(kivValueListGetItem(&empty, 0), nullptr);
    kivValueListDestroy(&empty);
    // Destroy marks even the zero-initialised list destroyed.
    EXPECT_EQ(empty.hdr.destroyed, 1);
    // Each object is released on its own; b outlives a until here.
    kivValueDestroy(b);
    kivValueListDestroy(v);
}

}  // namespace
