// Connections end to end against the test server: the option grammar and
// what the server receives from the open, passwords and authentication
// lists, host lists, locales, refusals, failures injected at every step,
// copy, close, the option table, state accessors and the stop request.
#include <math.h>

#include <string>
#include <vector>

#include "kiv_road_fixture.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivConnection = Road;

// Builds a narrow string from the locale's kernel-character name, one char per character; it is
// empty for a null locale.
std::string localeName(VXLocaleh l) {
    std::string s;
    for (VXStrSize i = 0; l && i < l->nameL; ++i) s += char(l->name[i]);
    return s;
}

// What the server received at the login of this connection.
struct Session : Reply {
    // Invokes "test.session" with an empty argument list and collects every reply into this Reply,
    // so str and i64 read what the server recorded at this connection's login.
    explicit Session(KIVConnection* c) {
        KIVValueList* p = kivValueListCreate(0, nullptr);
        EXPECT_EQ(kivConnectionInvoke(c, "test.session", p), 0) << kivConnectionGetLastErrorMessage(c);
        Road::receiveAll(c, *this);
        kivValueListDestroy(p);
    }
};

TEST_F(KivConnection, OpenSendsWhatTheOptionsSay) {
    // The first connection supplies a real session id that later cases pass back in.
    KIVConnection* first = open();
    ASSERT_NE(first, nullptr);
    const std::string given = kivConnectionGetSession(first);
    EXPECT_FALSE(given.empty()) << "the server assigned a session";

    // The option grammar, as the cases show: keys are case-sensitive, a bare word is a key with no
    // value, blanks may surround '=', a non-numeric nworkers counts as 0, the last repeated key
    // wins, and a locale is cut to 15 characters.
    struct Case {
        std::string options;
        std::string uuid;  // what the server received; "(none)" for no session
        int64_t nworkers;
        std::string locale;
    } cases[] = {
        {"session=" + given + " nworkers = 4 locale=fr_FR", given, 4, "fr_FR"},
        {"nworkers=x", "(none)", 0, "(none)"},
        {"Session=abc nworkers=3", "(none)", 3, "(none)"},
        {"flag nworkers=7", "(none)", 7, "(none)"},   // a bare word is a key without value
        {"session=zzz session=" + given, given, 0, "(none)"},  // the last pair wins
        {"locale=abcdefghijklmnopqrst", "(none)", 0, "abcdefghijklmno"},
        {"locale=", "(none)", 0, "(none)"},
    };
    // Each case opens with its option string, compares what the server received, and requires the
    // options to be kept exactly as given.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        KIVError* e = kivErrorCreate(nullptr);
        KIVConnection* c = open(k.options.c_str(), "tester", nullptr, e);
        ASSERT_NE(c, nullptr) << kivErrorGetLastErrorMessage(e);
        EXPECT_STREQ(kivErrorGetLastErrorMessage(e), "");
        Session s(c);
        EXPECT_EQ(s.str("uuid"), k.uuid);
        EXPECT_EQ(s.i64("nworkers"), k.nworkers);
        EXPECT_EQ(s.str("locale"), k.locale);
        // The connection keeps the session id the server reports, whether or not one was sent.
        EXPECT_EQ(s.str("session"), kivConnectionGetSession(c)) << "the server's session is kept";
        EXPECT_STREQ(kivConnectionGetSOptions(c), k.options.c_str());
        kivConnectionDestroy(c);
        kivErrorDestroy(e);
    }
    kivConnectionDestroy(first);
}

TEST_F(KivConnection, KernelLocaleFromTheFirstEightBytes) {
    // Only the first eight bytes of the locale value ("de_DE_xx") decide the kernel locale.
    KIVConnection* c = open("locale=de_DE_xxxxxxxxxxxxx");
    ASSERT_NE(c, nullptr);
    VXLocaleh eight = getlocale("locale=de_DE_xx");
    EXPECT_EQ(localeName(c->hdr.locale), localeName(eight));
    // getlocale may give null, in which case there is nothing to destroy.
    if (eight) VX_DESTROY(eight);
    kivConnectionDestroy(c);
}

TEST_F(KivConnection, PasswordsAsTheServerReceivesThem) {
    // Builds "authinfo={{e0}{e1}...{e10}}" with 11 entries; the case below expects only the first
    // ten to arrive.
    std::string eleven = "authinfo={{";
    for (int i = 0; i < 11; ++i) eleven += (i ? "}{e" : "e") + std::to_string(i);
    eleven += "}}";
    struct Case {
        const char* user;
        std::string password;
        std::string plain;  // what the server decodes; "(none)" when no password came
        bool encoded;       // received in the "{QOR002}" form
        std::vector<std::string> authinfos;
    } cases[] = {
        {"u", "secret", "secret", true, {}},
        {"u", "{QOR002}", "{QOR002}", true, {}},       // exactly 8 bytes is no encoded password
        {"u", "{QOR002}29", "s", true, {}},           // already encoded: passes as it is
        {nullptr, "secret", "secret", false, {}},       // no user: sent as given
        {"u", "authinfo={{a}{bb}}", "(none)", false, {"a", "bb"}},
        {"u", eleven, "(none)", false, {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.password);
        KIVConnection* c = open(nullptr, k.user, k.password.c_str());
        ASSERT_NE(c, nullptr);
        Session s(c);
        EXPECT_EQ(s.str("password_plain"), k.plain);
        std::string received = s.str("password");
        // A received password counts as encoded only when it starts with the prefix and has more
        // after it.
        EXPECT_EQ(received.compare(0, 8, "{QOR002}") == 0 && received.size() > 8, k.encoded) << received;
        // A password already in the encoded form passes byte for byte.
        if (k.password == "{QOR002}29") {
            EXPECT_EQ(received, k.password);
        }
        EXPECT_EQ(s.strings("authinfos"), k.authinfos);
        // The connection's own count of authentication entries matches what the server received.
        EXPECT_EQ(c->authinfos_l, int32_t(k.authinfos.size()));
        kivConnectionDestroy(c);
    }
}

TEST_F(KivConnection, PasswordSentAsGivenWhenTheRingFails) {
    // RTLD_NOLOAD only finds the library if it is already loaded. If it is not yet, the warm-up
    // open below loads it and the lookup is repeated.
    void* ring = dlopen(lib("vxidring.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    KIVConnection* warm = open(nullptr, "u", "x");  // loads the ring
    ASSERT_NE(warm, nullptr);
    if (!ring) ring = dlopen(lib("vxidring.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(ring, nullptr);
    // The library's test hook makes its next call fail with the given status; the password then
    // goes out as given.
    auto failNext = reinterpret_cast<void (*)(VXStatus)>(dlsym(ring, "vxidringtest_fail_next"));
    ASSERT_NE(failNext, nullptr);
    failNext(VXSTS_NOMEM);
    KIVConnection* c = open(nullptr, "u", "secret");
    ASSERT_NE(c, nullptr);
    Session s(c);
    EXPECT_EQ(s.str("password"), "secret");
    kivConnectionDestroy(c);
    kivConnectionDestroy(warm);
    // Each dlopen with RTLD_NOLOAD that found the library holds a reference, and this releases it.
    dlclose(ring);
}

TEST_F(KivConnection, HostListAndRefusals) {
    // two names, two blanks between, one after; the first refuses
    KIVConnection* c = open(nullptr, "tester", nullptr, nullptr, "127.0.0.2  127.0.0.1 ");
    ASSERT_NE(c, nullptr);
    {
        Session s(c);
        EXPECT_EQ(s.strings("hosts"), (std::vector<std::string>{"127.0.0.2", "127.0.0.1"}));
        EXPECT_EQ(s.i64("host_index"), 1);
    }
    // The host string is kept verbatim, blanks included.
    EXPECT_STREQ(kivConnectionGetHostname(c), "127.0.0.2  127.0.0.1 ");
    EXPECT_EQ(kivConnectionGetPort(c), server.port());
    EXPECT_STREQ(kivConnectionGetUsername(c), "tester");
    kivConnectionDestroy(c);

    // The port as text, for the expected messages.
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* hosts;
        const char* options;
        std::string message;
    } cases[] = {
        {"127.0.0.2", nullptr, "Could not connect to 127.0.0.2 on port " + port + "."},
        {"", nullptr, "Could not connect to  on port " + port + "."},
        {"127.0.0.1", "locale=xx_XX", "The server refused the locale xx_XX."},
        {"127.0.0.1", "session=unknown", "Could not connect to 127.0.0.1 on port " + port + "."},
    };
    // Every failing open returns null and leaves its message in the error record.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hosts);
        KIVError* e = kivErrorCreate(nullptr);
        EXPECT_EQ(open(k.options, "tester", nullptr, e, k.hosts), nullptr);
        EXPECT_EQ(kivErrorGetLastErrorMessage(e), k.message);
        kivErrorDestroy(e);
    }
    // without an error record the text goes out as an Error line
    streams.clear();
    std::string said = stderrOf([&] { EXPECT_EQ(open(nullptr, "tester", nullptr, nullptr, "127.0.0.2"), nullptr); });
    EXPECT_EQ(said, "");
    EXPECT_EQ(streams.err(), cases[0].message + "\n");
}

TEST_F(KivConnection, WrongPasswordIsRefused) {
    // The server is restarted requiring a password. The encoded right password is accepted, and a
    // wrong one fails with a connect message.
    server.stop();
    ASSERT_TRUE(server.start({"--password", "secret"}));
    KIVConnection* c = open(nullptr, "u", "secret");  // encoded, decoded by the server
    ASSERT_NE(c, nullptr);
    kivConnectionDestroy(c);
    KIVError* e = kivErrorCreate(nullptr);
    EXPECT_EQ(open(nullptr, "u", "wrong", e), nullptr);
    EXPECT_NE(std::string(kivErrorGetLastErrorMessage(e)).find("Could not connect"), std::string::npos);
    kivErrorDestroy(e);
}

// Every creation the open makes fails once in turn; each failure releases
// everything, and the open reports it.
TEST_F(KivConnection, EveryFailureLeavesNothing) {
    // For each kind of creation, the nth one fails for n = 1, 2, ... The loop ends once an open
    // makes fewer of that kind than n, at the latest when an open makes them all without reaching
    // the nth. The 400 bound and EXPECT_LT catch a loop that never ends that way.
    const int kinds[] = {VXSI_POOL, VXSI_JOURNAL, VXSI_EVENT, VXSI_EXTENSION, VXSI_BLOCK};
    for (int kind : kinds) {
        long n = 1;
        for (; n < 400; ++n) {
            SCOPED_TRACE(std::string(standin().kind_name(kind)) + " #" + std::to_string(n));
            long made0 = standin().created(kind);
            KIVConnection* c = nullptr;
            // Captures stderr, since failures before an error record exists are printed there.
            std::string said = stderrOf([&] {
                standin().fail_nth(kind, n);
                c = open("locale=en_US nworkers=2", "u", "secret");
                standin().fail_nth(kind, 0);
            });
            long made = standin().created(kind) - made0;
            // some failures are survived (a password the ring cannot encode
            // is sent as given); the others are reported
            if (c) {
                kivConnectionDestroy(c);
            } else if (kind != VXSI_BLOCK) {
                EXPECT_TRUE(!said.empty() || !streams.err().empty()) << "a failure without a word";
            }
            streams.clear();
            // After each attempt, successful or not, nothing may remain allocated.
            expectNothingLeft("after a failed open");
            if (made < n) break;  // every creation of this kind has failed once
        }
        EXPECT_LT(n, 400);
    }
}

TEST_F(KivConnection, FrontEndLinesWithoutAnErrorRecord) {
    // the second journal is the error record's own
    std::string said = stderrOf([&] {
        // Failing the second journal, the error record's, must print the error-object line.
        standin().fail_nth(VXSI_JOURNAL, 2);
        EXPECT_EQ(open(), nullptr);
        standin().fail_nth(VXSI_JOURNAL, 0);
    });
    EXPECT_NE(said.find("Could not create error objectl\n"), std::string::npos) << said;
    said = stderrOf([&] {
        // Failing the first journal prints exactly one line.
        standin().fail_nth(VXSI_JOURNAL, 1);
        EXPECT_EQ(open(), nullptr);
        standin().fail_nth(VXSI_JOURNAL, 0);
    });
    EXPECT_EQ(said, "Could not create a journal\n");
}

TEST_F(KivConnection, CopyDropsTheSession) {
    // The copy rebuilds the options without the session pair, normalising the blanks, and logs in
    // fresh. It keeps locale, nworkers and the password, and gets a new session.
    KIVConnection* first = open();
    ASSERT_NE(first, nullptr);
    std::string options = std::string("session=") + kivConnectionGetSession(first) + "  locale=en flag nworkers = 5";
    KIVConnection* c = open(options.c_str(), "u", "secret");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(kivConnectionGetSession(c), kivConnectionGetSession(first));
    KIVConnection* copy = kivConnectionCopy(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(kivConnectionGetSOptions(copy), "locale=en flag nworkers=5");
    EXPECT_STRNE(kivConnectionGetSession(copy), kivConnectionGetSession(c));
    {
        Session s(copy);
        EXPECT_EQ(s.str("uuid"), "(none)");
        EXPECT_EQ(s.str("locale"), "en");
        EXPECT_EQ(s.i64("nworkers"), 5);
        EXPECT_EQ(s.str("password_plain"), "secret");
    }
    // "session" between a bare word and a pair without a key: leaving it out
    // must not make the keyless pair the word's value
    std::string keyless = std::string("flag session=") + kivConnectionGetSession(first) + " =x";
    KIVConnection* k = open(keyless.c_str(), "u", "secret");
    ASSERT_NE(k, nullptr);
    KIVConnection* kcopy = kivConnectionCopy(k);
    ASSERT_NE(kcopy, nullptr);
    // The keyless pair is dropped as well, leaving only the bare word.
    EXPECT_STREQ(kivConnectionGetSOptions(kcopy), "flag");
    kivConnectionDestroy(kcopy);
    kivConnectionDestroy(k);

    // A connection opened without options copies to an empty option string.
    KIVConnection* bare = kivConnectionCopy(first);
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(kivConnectionGetSOptions(bare), "");
    EXPECT_EQ(kivConnectionCopy(nullptr), nullptr);
    kivConnectionDestroy(bare);
    kivConnectionDestroy(copy);
    kivConnectionDestroy(c);
    kivConnectionDestroy(first);
}

TEST_F(KivConnection, CloseAndDestroy) {
    KIVConnection* c = open(nullptr, "u", "secret");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kivConnectionIsConnected(c), 1);
    // After close the connection reports not connected, and a second close still returns 0.
    EXPECT_EQ(kivConnectionClose(c), 0);
    EXPECT_EQ(kivConnectionIsConnected(c), 0);
    EXPECT_EQ(kivConnectionClose(c), 0) << "a closed connection closes again";
    KIVValueList* p = kivValueListCreate(0, nullptr);
    // Calls that need the server fail with not-connected and set the message.
    EXPECT_EQ(kivConnectionInvoke(c, "builtins.echo", p), sx(KIVSTS_NOT_CONNECTED));
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The connection is not connected.");
    EXPECT_EQ(kivConnectionStopAction(c), sx(KIVSTS_NOT_CONNECTED));
    kivValueListDestroy(p);
    EXPECT_EQ(kivConnectionClose(nullptr), sx(KIVSTS_MISSING));
    kivConnectionDestroy(c);
    kivConnectionDestroy(nullptr);
    kivStringDestroy(nullptr);

    // a zero-filled record, as the binding makes them
    KIVConnection empty;
    // Every call must cope with an all-zero record; destroy marks hdr.destroyed on it, which is
    // read afterwards.
    memset(&empty, 0, sizeof empty);
    EXPECT_EQ(kivConnectionClose(&empty), 0);
    EXPECT_EQ(kivConnectionIsConnected(&empty), 0);
    EXPECT_EQ(kivConnectionGetUsername(&empty), nullptr);
    EXPECT_EQ(kivConnectionInvoke(&empty, "a", nullptr), sx(KIVSTS_NOT_CONNECTED));
    EXPECT_EQ(kivConnectionReceive(&empty), nullptr);
    EXPECT_EQ(kivConnectionUpload(&empty, "f", nullptr), nullptr);
    EXPECT_EQ(kivConnectionCopy(&empty), nullptr);
    kivConnectionDestroy(&empty);
    EXPECT_EQ(empty.hdr.destroyed, 1);
}

TEST_F(KivConnection, OptionTable) {
    // The built-in table holds booleans: print_messages starting at 1, trace_actions at 0.
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    const char* m = nullptr;
    auto msg = [&] { return std::string(kivConnectionGetLastErrorMessage(c)); };

    EXPECT_EQ(kivConnectionGetBooleanOption(c, "print_messages"), 1u);
    EXPECT_EQ(kivConnectionGetBooleanOption(c, "trace_actions"), 0u);
    // Any nonzero value is stored as 1, so 7 reads back as 1.
    EXPECT_EQ(kivConnectionSetBooleanOption(c, "print_messages", 7), 0);
    EXPECT_EQ(kivConnectionGetBooleanOption(c, "print_messages"), 1u);
    EXPECT_EQ(kivConnectionSetBooleanOption(c, "trace_actions", 0), 0);

    EXPECT_EQ(kivConnectionSetInt32Option(c, "trace_actions", 1), sx(KIVSTS_OPTION_TYPE));
    EXPECT_EQ(msg(), "The connection option trace_actions is of another type.");
    // The boolean getter returns the not-found status as unsigned.
    EXPECT_EQ(kivConnectionGetBooleanOption(c, "no_such"), (unsigned int)KIVSTS_NO_OPTION);
    EXPECT_EQ(msg(), "The connection option no_such does not exist.");
    // -666 is what a failing getter returns. A type mismatch in the double getter clears the
    // message rather than setting one.
    EXPECT_EQ(kivConnectionGetDoubleOption(c, "print_messages"), -666.0);
    EXPECT_EQ(msg(), "") << "another type: no text from the double getter";
    EXPECT_EQ(kivConnectionGetDoubleOption(c, "nope"), -666.0);
    EXPECT_EQ(msg(), "The connection option nope does not exist.");
    EXPECT_STREQ(kivConnectionGetOptionType(c, "trace_ui_actions"), "boolean");
    // Names match only in full and with case: "Trace_ui_actions" and the prefix "print_message"
    // are both unknown, and a null name gives "none".
    EXPECT_STREQ(kivConnectionGetOptionType(c, "Trace_ui_actions"), "none");
    EXPECT_EQ(msg(), "The connection option Trace_ui_actions does not exist.");
    EXPECT_STREQ(kivConnectionGetOptionType(c, "print_message"), "none");
    EXPECT_STREQ(kivConnectionGetOptionType(c, nullptr), "none");

    struct Case {
        const char* what;
        int64_t status;
    } cases[] = {
        {"int32", kivConnectionSetInt32Option(c, "print_messages", 1)},
        {"int64", kivConnectionSetInt64Option(c, "print_messages", 1)},
        {"double", kivConnectionSetDoubleOption(c, "print_messages", 1.0)},
        {"string", kivConnectionSetStringOption(c, "print_messages", "x")},
        {"from string", kivConnectionSetInt64OptionFromString(c, "print_messages", "12")},
        {"unknown boolean", kivConnectionSetBooleanOption(c, "PRINT_MESSAGES", 1)},
    };
    // A leading 'u' picks the one case with an unknown name, which expects NO_OPTION.
    for (const Case& k : cases) EXPECT_EQ(k.status, k.what[0] == 'u' ? sx(KIVSTS_NO_OPTION) : sx(KIVSTS_OPTION_TYPE)) << k.what;
    EXPECT_EQ(kivConnectionGetInt32Option(c, "print_messages"), -666);
    EXPECT_EQ(kivConnectionGetInt64Option(c, "print_messages"), -666);
    EXPECT_EQ(kivConnectionGetStringOption(c, "print_messages"), m);

    // a parse failure keeps the previous message
    kivConnectionGetBooleanOption(c, "no_such");
    // The unparsable "twelve" fails, yet the message from the earlier lookup stays.
    EXPECT_NE(kivConnectionSetInt64OptionFromString(c, "print_messages", "twelve"), 0);
    EXPECT_EQ(msg(), "The connection option no_such does not exist.");

    // missing connection
    EXPECT_EQ(kivConnectionSetBooleanOption(nullptr, "print_messages", 1), 0);
    EXPECT_EQ(kivConnectionSetInt64OptionFromString(nullptr, "x", "1"), 0);
    EXPECT_EQ(kivConnectionGetBooleanOption(nullptr, "print_messages"), 0u);
    EXPECT_EQ(kivConnectionGetInt32Option(nullptr, "x"), -666);
    EXPECT_EQ(kivConnectionGetDoubleOption(nullptr, "x"), -666.0);
    EXPECT_STREQ(kivConnectionGetOptionType(nullptr, "x"), "none");
    EXPECT_EQ(kivConnectionGetPort(nullptr), -1);
    EXPECT_EQ(kivConnectionIsConnected(nullptr), 0);
    EXPECT_EQ(kivConnectionHasPendingResponses(nullptr), 0);
    EXPECT_EQ(kivConnectionEnableDataMessages(nullptr), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivConnectionDisableDataMessages(nullptr), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivConnectionStopAction(nullptr), sx(KIVSTS_MISSING));
    kivConnectionSetZeroIndexedParameters(nullptr);

    EXPECT_EQ(kivConnectionEnableDataMessages(c), 0);
    // The data-message switches set and clear postdatamsgs.
    EXPECT_EQ(c->postdatamsgs, 1);
    EXPECT_EQ(kivConnectionDisableDataMessages(c), 0);
    EXPECT_EQ(c->postdatamsgs, 0);
    kivConnectionGetBooleanOption(c, "no_such");
    kivConnectionSetZeroIndexedParameters(c);
    EXPECT_EQ(c->zero_indexed, 1);
    EXPECT_EQ(msg(), "The connection option no_such does not exist.") << "the switch leaves the message alone";
    kivConnectionDestroy(c);
}

// The typed setters and getters on options of every type (the built-in
// table has booleans only; a connection may carry others).
TEST_F(KivConnection, TypedOptions) {
    // Options of every type in the first four entries of the table, each starting from a zero
    // value.
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    c->options[0] = KIVConnectionOption{"i32", KIV_CONNECTION_OPTION_INT32, {}, nullptr};
    c->options[1] = KIVConnectionOption{"i64", KIV_CONNECTION_OPTION_INT64, {}, nullptr};
    c->options[2] = KIVConnectionOption{"dbl", KIV_CONNECTION_OPTION_DOUBLE, {}, nullptr};
    c->options[3] = KIVConnectionOption{"str", KIV_CONNECTION_OPTION_STRING, {}, nullptr};
    EXPECT_EQ(kivConnectionSetInt32Option(c, "i32", -5), 0);
    EXPECT_EQ(kivConnectionGetInt32Option(c, "i32"), -5);
    // The text may carry surrounding blanks and a value beyond 32 bits.
    EXPECT_EQ(kivConnectionSetInt64OptionFromString(c, "i64", " -9000000000 "), 0);
    EXPECT_EQ(kivConnectionGetInt64Option(c, "i64"), -9000000000LL);
    // A NaN with a payload is stored and compared by its bits, so the payload must survive the
    // round trip.
    EXPECT_EQ(kivConnectionSetDoubleOption(c, "dbl", nan("7")), 0);
    uint64_t bits;
    double d = kivConnectionGetDoubleOption(c, "dbl");
    memcpy(&bits, &d, sizeof bits);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    EXPECT_STREQ(kivConnectionGetOptionType(c, "dbl"), "double");
    EXPECT_STREQ(kivConnectionGetOptionType(c, "str"), "none") << "only the first 3 entries are searched";
    // Copied into index 2 so that the string entry falls within the entries searched.
    c->options[2] = c->options[3];
    EXPECT_EQ(kivConnectionSetStringOption(c, "str", "first"), 0);
    // A second set replaces the first value.
    EXPECT_EQ(kivConnectionSetStringOption(c, "str", "second"), 0);
    EXPECT_STREQ(kivConnectionGetStringOption(c, "str"), "second");
    EXPECT_STREQ(kivConnectionGetOptionType(c, "str"), "string");
    kivConnectionDestroy(c);
}

TEST_F(KivConnection, StopActionReachesTheServer) {
    // The script has the server wait for a control message and answer with what it recorded. A
    // stop request must arrive as the stop-action code with six zero arguments.
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(invokeScript(c, R"([{"expect": "control"},
        {"response": {"results": "$recorded", "disposition": {}}}])"), 0);
    EXPECT_EQ(kivConnectionStopAction(c), 0);
    Reply r;
    receiveAll(c, r);
    ASSERT_EQ(r.responses.size(), 1u);
    const VXKalValue* control = r.value("control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(item(control, "code")->int64_value, VXKAL_CONTROL_STOP_ACTION);
    const VXKalValue* args = item(control, "args");
    ASSERT_EQ(args->n_list_values, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(args->list_values[i]->int64_value, 0);
    kivConnectionDestroy(c);
}

}  // namespace
