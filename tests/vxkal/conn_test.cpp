// Connecting: the login and its refusals, the host list, what the server
// receives, closing and connecting again, several connections at once.
#include "kal_fixture.h"

namespace {

using kaltest::KalServerTest;
using kaltest::Login;
using kaltest::Values;

// Collects the text of each list element; a null value, or one that is not a list, gives an empty
// vector.
std::vector<std::string> strings(const VXKalValue* list) {
    std::vector<std::string> out;
    if (!list || list->type != VXKAL_VALUE_TYPE_LIST) return out;
    for (int64_t i = 0; i < list->n_list_values; ++i) out.push_back(kaltest::text(list->list_values[i]));
    return out;
}

// Starts its server with the password "secret" and two refused locales, so the login cases below
// meet each kind of refusal.
class KalLoginTest : public KalServerTest {
protected:
    std::vector<std::string> serverOptions() override {
        return {"--password", "secret", "--deny-locale", "xx_XX", "--deny-locale", "yy_YY"};
    }
};

TEST_F(KalLoginTest, TheServersAnswerDecides) {
    const struct {
        const char* what;
        const char* password;
        std::vector<std::string> authinfos;
        const char* locale;
        const char* uuid;
        VXStatus st;
    } cases[] = {
        {"plain password", "secret", {}, nullptr, nullptr, VX_OK},
        {"ring-encoded password", "{QOR002}293f39283f2e", {}, "en_US", nullptr, VX_OK},
        {"wrong password", "nope", {}, nullptr, nullptr, VXKAL_STS_LOGIN_REFUSED},
        {"no password", nullptr, {}, nullptr, nullptr, VXKAL_STS_LOGIN_REFUSED},
        {"authentication entries instead", nullptr, {"~/.authinfo", "~/.netrc"}, nullptr, nullptr, VX_OK},
        {"refused locale", "secret", {}, "yy_YY", nullptr, VXSTS_LOCALE_REFUSED},
        {"unknown session", "secret", {}, nullptr, "no-such-session", VXKAL_STS_SESSION_UNKNOWN},
    };
    // Each case gets a fresh instance and sets only the password, authentication entries, locale
    // and session id.
    for (const auto& c : cases) {
        VXKalh k = instance();
        ASSERT_NE(k, nullptr);
        Login l;
        l.password = c.password;
        l.authinfos = c.authinfos;
        l.locale = c.locale;
        l.uuid = c.uuid;
        EXPECT_EQ(connect(k, l), c.st) << c.what;
        // An accepted login leaves a socket, a session id and the resolved user "tester"; a
        // refused one leaves neither socket nor session.
        if (c.st == VX_OK) {
            EXPECT_NE(k->getVXSocket(k), nullptr) << c.what;
            EXPECT_NE(k->SessionUUID(k), nullptr) << c.what;
            EXPECT_STREQ(k->getResolvedUser(k), "tester") << c.what;
        } else {
            EXPECT_EQ(k->getVXSocket(k), nullptr) << c.what;
            EXPECT_EQ(k->SessionUUID(k), nullptr) << c.what;
        }
    }
}

// The first host that accepts a connection is kept: an empty name is
// skipped, an address where nothing listens refuses at once.
TEST_F(KalServerTest, TheServerSeesWhatTheLoginSent) {
    Login l;
    l.hosts = {"", "127.0.0.2", "127.0.0.1", "127.0.0.3"};
    l.user = "u";
    l.password = "p";
    l.locale = "en_US_with_a_long_tail";
    l.nodes = 4;
    VXKalh k = connected(l);
    ASSERT_NE(k, nullptr);
    // test.session answers with what the server received at login.
    ASSERT_EQ(invoke(k, "test.session"), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->disposition, nullptr);
    EXPECT_EQ(kaltest::text(kaltest::result(r, "user")), "u");
    EXPECT_EQ(kaltest::text(kaltest::result(r, "password")), "p");
    EXPECT_EQ(kaltest::text(kaltest::result(r, "locale")), "en_US_with_a_lo") << "15 bytes travel";
    EXPECT_EQ(kaltest::result(r, "nworkers")->int64_value, 4);
    // No session id was sent, so the server sees NIL.
    EXPECT_EQ(kaltest::result(r, "uuid")->type, VXKAL_VALUE_TYPE_NIL);
    // The whole list reaches the server, including the empty name and the host that was never
    // tried.
    EXPECT_EQ(strings(kaltest::result(r, "hosts")), l.hosts);
    EXPECT_EQ(kaltest::result(r, "host_index")->int64_value, 2);
    EXPECT_EQ(kaltest::text(kaltest::result(r, "session")), k->SessionUUID(k));
}

TEST_F(KalServerTest, NoHostToReachOrNoArguments) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    Login l;
    l.hosts = {"127.0.0.2"};
    // A single host that refuses and an empty list both end as unreachable.
    EXPECT_EQ(connect(k, l), VXKAL_STS_UNREACHABLE);
    l.hosts = {};
    EXPECT_EQ(connect(k, l), VXKAL_STS_UNREACHABLE);
    l.hosts = {"127.0.0.1"};
    EXPECT_EQ(connect(k, l, 70000), VXSTS_INVALID);
    EXPECT_EQ(k->connectToServer(k, nullptr), VXSTS_INVALID);
    // After all these failures the handle holds no socket and no user.
    EXPECT_EQ(k->getVXSocket(k), nullptr);
    EXPECT_EQ(k->getResolvedUser(k), nullptr);
}

TEST_F(KalServerTest, AttachingToASessionKeepsItsId) {
    VXKalh first = connected();
    ASSERT_NE(first, nullptr);
    // Copied, because l.uuid points into this string and must stay valid while the second login
    // uses it.
    std::string session = first->SessionUUID(first);
    Login l;
    l.uuid = session.c_str();
    // Attaching with the first connection's id keeps that id; the third login gives no id and gets
    // a new one.
    VXKalh second = connected(l);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second->SessionUUID(second)), session);
    VXKalh third = connected();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(std::string(third->SessionUUID(third)), session);
}

TEST_F(KalServerTest, CloseEndsTheConnectionAndAnotherMayFollow) {
    VXKalh k = connected();
    VXEventh ev = event();
    ASSERT_TRUE(k && ev);
    // Connecting a handle that is already connected is refused with VXKAL_STS_CONNECTED.
    EXPECT_EQ(connect(k), VXKAL_STS_CONNECTED);
    ASSERT_EQ(k->registerEvent(k, ev), VX_OK);
    ASSERT_EQ(invoke(k, "builtins.echo"), VX_OK);  // its answer is dropped by the close
    // The answer posts the event; clearing it means a later post could only come from the close.
    ASSERT_TRUE(waitPosted(ev));
    ASSERT_EQ(ev->clear(ev), VX_OK);
    EXPECT_EQ(k->closeConnection(k), VX_OK);
    EXPECT_EQ(k->getVXSocket(k), nullptr);
    EXPECT_FALSE(posted(ev)) << "a close is no news to the event's owner";
    EXPECT_EQ(k->closeConnection(k), VX_OK) << "closing twice does nothing";
    VXKalMessage m{};
    // After the close, receive and invoke both fail until connect is called again, which the same
    // handle may then do.
    EXPECT_EQ(k->receive(k, pool, &m), VXKAL_STS_NOT_CONNECTED);
    EXPECT_EQ(invoke(k, "builtins.echo"), VXKAL_STS_NOT_CONNECTED);

    ASSERT_EQ(connect(k), VX_OK);
    Values v;
    ASSERT_EQ(invoke(k, "builtins.echo", {v.i32("again", 2)}), VX_OK);
    VXKalResponse* r = response(k);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kaltest::result(r, "again")->int64_value, 2);
}

// Each connection has its own thread at the server and its own reader
// here: answers come back to the connection that asked.
TEST_F(KalServerTest, ConnectionsRunSideBySide) {
    std::vector<VXKalh> ks;
    for (int i = 0; i < 4; ++i) ks.push_back(connected());
    Values v;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(ks[i], nullptr);
        // The requests sleep 400, 300, 200 and 100 ms, so the last one asked finishes first.
        // Reading the answers in the order asked and matching each slept value shows that every
        // answer reached its own connection.
        ASSERT_EQ(invoke(ks[i], "test.slow", {v.i64("ms", 100 * (4 - i))}), VX_OK);
    }
    for (int i = 0; i < 4; ++i) {
        VXKalResponse* r = response(ks[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(kaltest::result(r, "slept")->int64_value, 100 * (4 - i));
    }
}

}  // namespace
