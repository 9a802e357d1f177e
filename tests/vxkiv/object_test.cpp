// The common header's accessors for every kind, the error record's creation
// and destruction (also with each creation step failing), option copies and
// locales, the failure convention's rendering and the creators' reporting
// rule.
#include <string.h>

#include <functional>
#include <string>

#include "kiv_fixture.h"
#include "vxext/vxkal.h"

using namespace kivtest;

namespace {

// The client keeps running after the tests; the kernel is shut down once at
// the end so that it can report what was left.
class ShutDown : public ::testing::Environment {
public:
    // Runs once after all tests and destroys the kernel handle only if one was made.
    void TearDown() override {
        if (Exported_VXHandle) vxDestroy(Exported_VXHandle);
    }
};
::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

// A record of any kind: the header and something of its own after it.
struct AnyKind {
    // Every kind's record starts with the `KIVError` header, so this one layout can be passed to
    // all 11 kinds' accessors; `own` gives them bytes after the header.
    KIVError hdr;
    int64_t own[4];
};

// Holds one kind's four accessors, each taking an untyped record.
struct Accessors {
    const char* kind;
    std::function<const char*(void*)> lastError, typeName, soptions;
    std::function<int32_t(void*)> isNull;
};

// Builds the accessor names from `Kind`, for example `kivTableGetTypeName`, and casts the record
// to that kind's type.
#define KIND(Kind, Type, name)                                                                            \
    Accessors {                                                                                           \
        name, [](void* o) { return kiv##Kind##GetLastErrorMessage(static_cast<Type*>(o)); },             \
            [](void* o) { return kiv##Kind##GetTypeName(static_cast<Type*>(o)); },                       \
            [](void* o) { return kiv##Kind##GetSOptions(static_cast<Type*>(o)); },                       \
            [](void* o) { return kiv##Kind##IsNULL(static_cast<Type*>(o)); }                             \
    }

// The list is built once, on first use.
const std::vector<Accessors>& allKinds() {
    static const std::vector<Accessors> kinds = {
        KIND(Connection, KIVConnection, KIV_KIND_CONNECTION),
        KIND(Request, KIVRequest, KIV_KIND_REQUEST),
        KIND(Response, KIVResponse, KIV_KIND_RESPONSE),
        KIND(Message, KIVMessage, KIV_KIND_MESSAGE),
        KIND(Value, KIVValue, KIV_KIND_VALUE),
        KIND(ValueList, KIVValueList, KIV_KIND_VALUELIST),
        KIND(Table, KIVTable, KIV_KIND_TABLE),
        KIND(Formatter, KIVFormatter, KIV_KIND_FORMATTER),
        KIND(ConnectionEventWatcher, KIVConnectionEventWatcher, KIV_KIND_WATCHER),
        KIND(DataBuffer, KIVDataBuffer, KIV_KIND_DATABUFFER),
        KIND(Error, KIVError, KIV_KIND_ERROR),
    };
    return kinds;
}

// A null record gives the destroyed text, "none", "" and `IsNULL` 1. A zeroed record has a null
// kind and so reads as "none". A live record returns its own message buffer and options pointer.
TEST(KivAccessors, EveryKindOnNullEmptyAndLiveRecords) {
    ASSERT_EQ(allKinds().size(), 11u);
    for (const Accessors& a : allKinds()) {
        SCOPED_TRACE(a.kind);
        // null
        EXPECT_STREQ(a.lastError(nullptr), "Object has already been destroyed");
        EXPECT_STREQ(a.typeName(nullptr), "none");
        EXPECT_STREQ(a.soptions(nullptr), "");
        EXPECT_EQ(a.isNull(nullptr), 1);

        // empty: what the binding makes before a creator fills it
        AnyKind empty{};
        EXPECT_EQ(a.lastError(&empty), empty.hdr.message);
        EXPECT_STREQ(a.lastError(&empty), "");
        EXPECT_STREQ(a.typeName(&empty), "none");
        EXPECT_STREQ(a.soptions(&empty), "");
        EXPECT_EQ(a.isNull(&empty), 0);

        // live
        AnyKind live{};
        char opts[] = "locale=de_DE";
        live.hdr.objtype = a.kind;
        live.hdr.soptions = opts;
        strcpy(live.hdr.message, "the last failure");
        EXPECT_EQ(a.lastError(&live), live.hdr.message);
        EXPECT_STREQ(a.lastError(&live), "the last failure");  // read again: not cleared
        EXPECT_STREQ(a.typeName(&live), a.kind);
        EXPECT_EQ(a.soptions(&live), opts);
        EXPECT_STREQ(live.hdr.message, "the last failure");
        // `IsNULL` on a present record returns 0 and, as a side effect, empties its message.
        EXPECT_EQ(a.isNull(&live), 0);
        EXPECT_STREQ(live.hdr.message, "") << "IsNULL empties the message of a present object";

        // a kind name that is empty counts as none
        live.hdr.objtype = "";
        EXPECT_STREQ(a.typeName(&live), "none");
    }
}

// The kind-independent accessors treat a null record and null fields the same way: "none" and "".
TEST(KivAccessors, KindIndependentForms) {
    AnyKind live{};
    char opts[] = "x=1";
    live.hdr.objtype = KIV_KIND_TABLE;
    live.hdr.soptions = opts;
    EXPECT_STREQ(kivGetObjectTypeName(&live), "table");
    EXPECT_STREQ(kivGetObjectSOptions(&live), "x=1");
    EXPECT_STREQ(kivGetObjectTypeName(nullptr), "none");
    EXPECT_STREQ(kivGetObjectSOptions(nullptr), "");
    live.hdr.objtype = nullptr;
    live.hdr.soptions = nullptr;
    EXPECT_STREQ(kivGetObjectTypeName(&live), "none");
    EXPECT_STREQ(kivGetObjectSOptions(&live), "");
}

// Numbers missing from the table, such as 6, 8, 10 and 12, and numbers outside it, including
// negative ones, all name as "unknown".
TEST(KivValueRecord, TypeNames) {
    const struct {
        int32_t type;
        const char* name;
    } cases[] = {
        {VXKAL_VALUE_TYPE_NIL, "nil"},       {VXKAL_VALUE_TYPE_INT32, "int32"},
        {VXKAL_VALUE_TYPE_INT64, "int64"},   {VXKAL_VALUE_TYPE_DOUBLE, "double"},
        {VXKAL_VALUE_TYPE_STRING, "string"}, {VXKAL_VALUE_TYPE_BOOLEAN, "boolean"},
        {6, "unknown"},                      {VXKAL_VALUE_TYPE_TABLE, "table"},
        {8, "unknown"},                      {VXKAL_VALUE_TYPE_ITEMS, "items"},
        {10, "unknown"},                     {VXKAL_VALUE_TYPE_LIST, "list"},
        {12, "unknown"},                     {VXKAL_VALUE_TYPE_BLOB, "blob"},
        {VXKAL_VALUE_TYPE_DATE, "date"},     {VXKAL_VALUE_TYPE_TIME, "time"},
        {VXKAL_VALUE_TYPE_DATETIME, "datetime"},
        // numbers outside the table, negative ones too
        {17, "unknown"},                     {-1, "unknown"},
        {INT32_MIN, "unknown"},              {INT32_MAX, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(kivKalValueTypeName(c.type), c.name) << c.type;
}

// ---------------------------------------------------------- error record

using KivError = Kiv;

// A fresh record has its own pool, journal and device, named after the kind, no options, and the
// default locale. Destroying it, and destroying null, write nothing anywhere.
TEST_F(KivError, CreateAndDestroyLeaveNothing) {
    std::string said = stderrOf([&] {
        KIVError* e = kivErrorCreate(nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->objtype, "error");
        EXPECT_STREQ(kivErrorGetTypeName(e), "error");
        EXPECT_NE(e->pool, nullptr);
        EXPECT_NE(e->jnl, nullptr);
        EXPECT_NE(e->io, nullptr);
        EXPECT_EQ(e->vxhandle, nullptr);
        EXPECT_EQ(e->error, nullptr);
        EXPECT_EQ(e->destroyed, 0);
        EXPECT_EQ(e->flags, 0);
        EXPECT_EQ(e->soptions, nullptr);
        EXPECT_STREQ(kivErrorGetSOptions(e), "");
        EXPECT_STREQ(kivErrorGetLastErrorMessage(e), "");
        EXPECT_EQ(e->locale, h->vxnls->defaultLocale(h->vxnls));
        // the kernel objects carry the kind's names
        EXPECT_STREQ(e->pool->hdr.name, "KIVError pool");
        EXPECT_STREQ(e->jnl->hdr.name, "KIVError");
        EXPECT_STREQ(reinterpret_cast<VXIO_VELMStd_S*>(e->io)->pool->hdr.name, "KIVError IO");
        EXPECT_EQ(e->jnl->getLocale(e->jnl), e->locale);
        kivErrorDestroy(e);
        kivErrorDestroy(nullptr);
    });
    EXPECT_EQ(said, "");
    EXPECT_TRUE(streams.lines.empty());
}

// Options are copied with trailing blanks trimmed. No copy is kept for null or empty options,
// while blanks alone keep "".
TEST_F(KivError, OptionCopiesAndLocales) {
    VXNLS_EXT_S* nls = h->vxnls;
    auto named = [&](const char* n) {
        std::vector<VXChar> t = vxtest::A(n);
        return nls->localeFromName(nls, t.data(), VXStrSize(t.size()));
    };
    ASSERT_NE(named("sr_Latn_RS.x"), nullptr);
    ASSERT_NE(named("fr_FR"), nullptr);
    VXLocaleh byDefault = nls->defaultLocale(nls);
    const struct {
        const char* given;
        const char* copy;  // null: no copy kept
        VXLocaleh locale;
    } cases[] = {
        {nullptr, nullptr, byDefault},
        {"", nullptr, byDefault},
        {"   ", "", byDefault},
        {"a=1 b = 2  ", "a=1 b = 2", byDefault},
        {"locale=fr_FR.utf8xy ", "locale=fr_FR.utf8xy", named("fr_FR")},
        // 12 characters: the locale is looked up with the first 8, "sr_Latn_"
        {"locale=sr_Latn_RS.x ", "locale=sr_Latn_RS.x", named("sr_Latn_")},
        // an empty value: the default; blanks after '=' belong to no value
        {"x=1 locale=", "x=1 locale=", byDefault},
        {"locale= fr_FR", "locale= fr_FR", named("fr_FR")},
        {"Locale=fr_FR", "Locale=fr_FR", byDefault},
        {"x=1 locale = fr_FR locale=de_DE", "x=1 locale = fr_FR locale=de_DE", named("fr_FR")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(null)");
        KIVError* e = kivErrorCreate(c.given);
        ASSERT_NE(e, nullptr);
        if (c.copy) {
            ASSERT_NE(e->soptions, nullptr);
            EXPECT_NE(e->soptions, c.given) << "an own copy";
            EXPECT_STREQ(e->soptions, c.copy);
            EXPECT_STREQ(kivErrorGetSOptions(e), c.copy);
        } else {
            EXPECT_EQ(e->soptions, nullptr);
            EXPECT_STREQ(kivErrorGetSOptions(e), "");
        }
        EXPECT_EQ(e->locale, c.locale);
        kivErrorDestroy(e);
    }
}

// `fail_nth(kind, nth)` makes the nth kernel call of that kind fail, and 0 turns this off. The
// order of the cases follows creation: device pool, device record, journal, record pool, record,
// option copy.
TEST_F(KivError, EachCreationStepFailingReleasesWhatWasBuilt) {
    const struct {
        const char* step;
        int kind;
        long nth;
        const char* soptions;
        const char* stderrText;  // the process's standard error
        const char* streamText;  // the record's own device, standard error stream
    } cases[] = {
        {"device pool", VXSI_POOL, 1, "a=1", "Could not create IO device\n", ""},
        {"device record", VXSI_BLOCK, 1, "a=1", "Could not create IO device\n", ""},
        {"journal", VXSI_JOURNAL, 1, "a=1", "Could not create a journal\n", ""},
        {"pool", VXSI_POOL, 2, "a=1", "", "The kernel pool for KIVError could not be created.\n"},
        {"record", VXSI_BLOCK, 2, "a=1", "", "Memory for KIVError could not be allocated.\n"},
        {"option copy", VXSI_BLOCK, 3, "a=1", "", "Memory for soptions could not be allocated.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        streams.clear();
        standin().fail_nth(c.kind, c.nth);
        KIVError* e = reinterpret_cast<KIVError*>(1);
        // Until the record's device exists, failures go to the process's standard error; after
        // that they go to the device's error stream.
        std::string said = stderrOf([&] { e = kivErrorCreate(c.soptions); });
        standin().fail_nth(c.kind, 0);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(said, c.stderrText);
        EXPECT_EQ(streams.err(), c.streamText);
        EXPECT_EQ(streams.out(), "");
        expectNothingLeft(c.step);
    }
    // without options there is no copy to fail
    standin().fail_nth(VXSI_BLOCK, 3);
    KIVError* e = kivErrorCreate("");
    standin().fail_nth(VXSI_BLOCK, 0);
    ASSERT_NE(e, nullptr);
    kivErrorDestroy(e);
}

// ------------------------------------------------------ failure convention

using KivFailure = Kiv;

// A row whose text is its one UTF-8 argument, to render texts of any size.
constexpr VXStatus kEcho = VXS(0x0fedcb01u);

// Registers a one-row catalogue whose text is only its UTF-8 argument, so a message of any chosen
// size can be rendered.
void registerEcho(VXHndlp h) {
    static const VXMsgRow rows[] = {{0x0fedcb01u, "%Us"}};
    static const VXMsgCatalogue cat = {VX_MSGCAT_VERSION, 1, rows};
    ASSERT_EQ(h->msgRegister(h, &cat), VX_OK);
}

// The message buffer holds 199 bytes plus a terminator, and the limit counts bytes, not
// characters. A text that does not fit leaves the message empty.
TEST_F(KivFailure, RenderingWithArgumentsAndItsLimits) {
    registerEcho(h);
    KIVError* e = kivErrorCreate(nullptr);
    ASSERT_NE(e, nullptr);
    std::string a199(199, 'a'), a200(200, 'a');
    std::string e99;  // 99 characters, 198 bytes
    for (int i = 0; i < 99; ++i) e99 += "\xc3\xa9";
    std::string e100 = e99 + "\xc3\xa9";  // 100 characters, 200 bytes
    const struct {
        const char* what;
        std::function<VXStatus()> fail;
        VXStatus status;
        std::string message;
    } cases[] = {
        {"texts and integers",
         [&] { return kivFail(e, KIVSTS_CONNECT_FAILED, "alpha beta", int64_t(5570)); },
         KIVSTS_CONNECT_FAILED, "Could not connect to alpha beta on port 5570."},
        {"integers as int64",
         [&] { return kivFail(e, KIVSTS_INDEX_RANGE, int64_t(-1), int64_t(0), int64_t(3)); },
         KIVSTS_INDEX_RANGE, "The index -1 is out of range; the bounds are 0 and 3."},
        {"a null text", [&] { return kivFail(e, KIVSTS_CONNECT_FAILED, (const char*)nullptr, int64_t(1)); },
         KIVSTS_CONNECT_FAILED, "Could not connect to  on port 1."},
        {"199 bytes fit", [&] { return kivFail(e, kEcho, a199.c_str()); }, kEcho, a199},
        {"200 bytes do not", [&] { return kivFail(e, kEcho, a200.c_str()); }, kEcho, ""},
        {"198 bytes of 2-byte characters", [&] { return kivFail(e, kEcho, e99.c_str()); }, kEcho, e99},
        {"100 characters but 200 bytes", [&] { return kivFail(e, kEcho, e100.c_str()); }, kEcho, ""},
        {"an empty record has no journal",
         [&] {
             AnyKind empty{};
             VXStatus st = kivFail(&empty.hdr, KIVSTS_MISSING);
             EXPECT_STREQ(empty.hdr.message, "");
             return st;
         },
         KIVSTS_MISSING, ""},
        {"a null object", [&] { return kivFail(nullptr, KIVSTS_MISSING); }, KIVSTS_MISSING, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(e->message, "stale");
        EXPECT_EQ(c.fail(), c.status);
        // For the zeroed record and the null object, `e` is not touched, so it still holds "stale"
        // and is not compared.
        if (strcmp(c.what, "an empty record has no journal") != 0 && strcmp(c.what, "a null object") != 0) {
            EXPECT_EQ(std::string(e->message), c.message);
        }
        // Whatever the case, the message stays shorter than `KIV_MESSAGE_SIZE`.
        EXPECT_LT(strlen(e->message), size_t(KIV_MESSAGE_SIZE));
    }
    kivErrorDestroy(e);
    EXPECT_TRUE(streams.lines.empty());
}

// With a record given, the failure goes into its message and nothing is written to any stream.
TEST_F(KivFailure, CreatorsReportIntoTheGivenRecordOrAnErrorLine) {
    KIVError* given = kivErrorCreate(nullptr);
    ASSERT_NE(given, nullptr);
    strcpy(given->message, "stale");
    kivReportCreateFailure(given, nullptr, KIVSTS_NO_MEMORY, "KIVValueList");
    EXPECT_STREQ(kivErrorGetLastErrorMessage(given), "Memory for KIVValueList could not be allocated.");
    EXPECT_TRUE(streams.lines.empty());
    kivErrorDestroy(given);

    // without one: one Error line through a record of its own, which goes
    std::string said = stderrOf([&] { kivReportCreateFailure(nullptr, "a=1", KIVSTS_EXT_NOT_LOADED, "vxKal"); });
    EXPECT_EQ(said, "");
    ASSERT_EQ(streams.lines.size(), 1u);
    EXPECT_EQ(streams.lines[0].first, KIV_STREAM_STDERR);
    EXPECT_EQ(streams.lines[0].second, "The extension vxKal could not be loaded.\n");
    expectNothingLeft("after the report");

    // a text that cannot be rendered writes nothing
    streams.clear();
    registerEcho(h);
    // The 300-byte argument cannot fit in a message, so the report writes no line at all.
    std::string long300(300, 'x');
    kivReportCreateFailure(nullptr, nullptr, kEcho, long300.c_str());
    EXPECT_TRUE(streams.lines.empty());
}

}  // namespace
