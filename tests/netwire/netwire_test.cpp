// The HTTP client stand-in "netwire" against the test server on loopback:
// what reaches the wire (only the caller's headers, the raw target, the
// body), what comes back, what is refused before anything is sent, TLS
// verification and the transport statuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "httptest_fixture.h"
#include "mk_fixture.h"
#include "netwire_standin.h"
#include "vxext/netwire.h"

namespace {

using nlohmann::json;

// Tests of the netwire extension against a local httptest server. SetUp boots the kernel, loads
// the netwire and vxdictionary extensions by VXChar name, and binds the netwire_standin control
// functions in ctl. Through ctl the tests reset settings, count live connections, set timeouts and
// switch behaviour. run drives one exchange in the order the connection requires (optional SSL
// options, createConnection, open, sendRequest, one sendData per piece, readResponse, readData)
// and gathers what came back in an Exchange. The tests compare that result with the requests the
// server recorded. run owns and releases every object it creates, and TearDown checks that no
// connection is left live.
std::string hex(VXStatus st) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", unsigned(st));
    return b;
}

// Reinterprets the char text without copying, so the pointer is valid only while the source string
// lives.
UTF8ConstStr U(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }

// Filled by run; headers are read only when every step succeeded, while http, reason and body may
// also come from a failed exchange.
struct Exchange {
    VXStatus status = VX_OK;  // the first failing step's
    HTTPStatus http{};
    std::string reason;
    std::string body;
    // Set when readData handed out no buffer, which tells a missing body apart from an empty one.
    bool bodyNull = false;
    bool headersGiven = false;  // readResponse handed out a dictionary
    std::vector<std::pair<std::string, std::string>> headers;
};

class Netwire : public mktest::Booted {
protected:
    // Extension handles from loadExtension; released in TearDown.
    NetwireExth nwx = nullptr;
    VXDictionaryExth dict = nullptr;
    // Handle to the netwire library that is already loaded, used only to bind ctl.
    void* dl = nullptr;
    netwire_standin_api ctl{};
    // Pool for the header dictionaries, SSL options and readData buffers.
    VXPoolh p = nullptr;
    // Created on first use by certs().
    std::unique_ptr<httptest::Certs> certs_;

    void SetUp() override {
        Booted::SetUp();
        // Stops before h is used if the boot failed.
        if (HasFatalFailure()) return;
        // VXChar names without a terminator, so their lengths 7 and 12 are passed explicitly.
        static const VXChar kNw[] = {'n', 'e', 't', 'w', 'i', 'r', 'e'};
        static const VXChar kDict[] = {'v', 'x', 'd', 'i', 'c', 't', 'i', 'o', 'n', 'a', 'r', 'y'};
        nwx = reinterpret_cast<NetwireExth>(h->loadExtension(h, kNw, 7, nullptr));
        dict = reinterpret_cast<VXDictionaryExth>(h->loadExtension(h, kDict, 12, nullptr));
        ASSERT_TRUE(nwx && dict);
        // With RTLD_NOLOAD, dlopen returns a handle only to a library already in the process,
        // which gives the copy loadExtension brought in rather than a second one.
        dl = dlopen(mktest::lib("netwire.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        // 0 means every control function was found and stored in ctl.
        ASSERT_EQ(netwire_standin_bind(dl, &ctl), 0);
        // Clears any ctl setting an earlier test left in the library.
        ctl.reset();
        p = pool("netwire test pool");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        if (dl) {
            // Every run closed its connection, so none may remain.
            EXPECT_EQ(ctl.connections_live(), 0);
            // The reset happens before dlclose, so the next test starts from defaults.
            ctl.reset();
            // Releases the reference taken by the RTLD_NOLOAD open.
            dlclose(dl);
        }
        if (p) VX_DESTROY(p);
        if (dict) VX_DESTROY(dict);
        if (nwx) VX_DESTROY(nwx);
        Booted::TearDown();
    }

    httptest::Certs& certs() {
        // The certificates are made once per test; a failed make is recorded but the object is
        // still returned.
        if (!certs_) {
            certs_ = std::make_unique<httptest::Certs>();
            EXPECT_TRUE(certs_->make());
        }
        return *certs_;
    }

    VXDictionary* headers(const std::vector<std::pair<std::string, std::string>>& kv) {
        VXDictionary* d = nullptr;
        // An ordered dictionary keeps the fields in the caller's order.
        EXPECT_EQ(dict->create(dict, p, VXDICTIONARY_ORDERED, &d), VX_OK);
        for (const auto& e : kv)
            EXPECT_EQ(d->setValueU8(d, U(e.first.c_str()), int64_t(e.first.size()), U(e.second.c_str()),
                                    int64_t(e.second.size())),
                      VX_OK);
        return d;
    }

    // One whole exchange; each step's failure ends it.
    Exchange run(const char* host, int port, bool tls, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& hdrs, const std::vector<std::string>& pieces,
                 const std::string& caFile = "") {
        // status starts as VX_OK and is overwritten by the first step that fails.
        Exchange x;
        SSLOptions* o = nullptr;
        // An empty caFile leaves o null, and the connection gets no SSL options.
        if (!caFile.empty()) {
            o = nwx->ssl->createSSLOptions(nwx->ssl, p, &x.status);
            // createSSLOptions has already stored its failure in x.status; nothing else has been
            // created yet.
            if (!o) return x;
            EXPECT_EQ(o->setOptionU8(o, NETWIRE_SSL_CA_FILE, U(caFile.c_str())), VX_OK);
        }
        HTEndpoint ep{U(host), uint16_t(port), VXBoolean(tls), VXBoolean(tls)};
        HTConnection* c = nullptr;
        // Every local is declared before the first goto, because C++ does not allow jumping past
        // an initialization.
        VXDictionary* d = headers(hdrs);
        VXDictionary* answer = nullptr;
        VXMemPtr data = nullptr;
        VXMemSize len = 0;
        // A VX_OK with no connection also ends the exchange, and the returned status stays VX_OK.
        if ((x.status = nwx->createConnection(nwx, &ep, o, p, nullptr, &c)) != VX_OK || !c) goto out;
        if ((x.status = c->open(c)) != VX_OK) goto out;
        // The fourth argument stays null; a non-null value is refused, as OperationsOutOfOrder
        // shows.
        if ((x.status = c->sendRequest(c, method.c_str(), U(target.c_str()), nullptr, d, 0)) != VX_OK) goto out;
        // Pieces go out in separate calls; e.g. "{\"a\"" and ":1}" must arrive as one 7-byte body.
        for (const std::string& s : pieces)
            if ((x.status = c->sendData(c, s.data(), s.size())) != VX_OK) goto out;
        // readResponse fills http and may hand out a dictionary even when it fails.
        x.status = c->readResponse(c, &answer, &x.http);
        if (x.http.statusText) x.reason = x.http.statusText;
        x.headersGiven = answer != nullptr;
        // After a failed readResponse, readData's status is ignored, but its buffer is still
        // examined, so tests can require that no body comes out.
        if (x.status != VX_OK) {
            // what readData still hands out after a failed exchange
            c->readData(c, p, &data, &len);
        } else if ((x.status = c->readData(c, p, &data, &len)) != VX_OK) {
            goto out;
        }
        x.bodyNull = data == nullptr;
        if (data) {
            x.body.assign(static_cast<const char*>(data), len);
            // The buffer must be NUL-terminated one byte past len.
            EXPECT_EQ(static_cast<const char*>(data)[len], '\0');
            // The buffer belongs to the caller and goes back to the pool p.
            p->memFree(p, data);
        }
        if (x.status != VX_OK) goto out;
        // Entries are read by index; each value is a VXU8String whose stg and len are copied out.
        for (VXMemSize i = 0; answer && i < answer->count(answer); ++i) {
            const VXChar* n = nullptr;
            VXStrSize nL = 0;
            VXInstance* v = nullptr;
            answer->entry(answer, i, &n, &nL, &v);
            const VXU8String* s = reinterpret_cast<const VXU8String*>(v);
            x.headers.emplace_back(mktest::utf8(n, size_t(nL)), std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)));
        }
    // Every path joins here; close must succeed even after a failed step.
    out:
        // The response dictionary is destroyed before the connection it came from is closed.
        if (answer) VX_DESTROY(answer);
        if (c) {
            EXPECT_EQ(c->close(c), VX_OK);
        }
        // The request dictionary is created before the first jump, so it is always destroyed.
        VX_DESTROY(d);
        if (o) VX_DESTROY(o);
        return x;
    }

    static std::set<std::string> names(const httptest::Request& r) {
        // A set of names ignores field order and duplicates; each name is the header line up to
        // its first colon.
        std::set<std::string> out;
        for (const std::string& l : r.headers) out.insert(l.substr(0, l.find(':')));
        return out;
    }
};

TEST_F(Netwire, OnlyTheCallersHeadersReachTheWire) {
    httptest::Server s;
    // One server answers every case with status 200 and body "ok".
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}, {"body", "ok"}}}})) << s.why();
    const struct {
        const char* what;
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> hdrs;
        std::vector<std::string> pieces;
        std::set<std::string> names;
        std::string length, body;
    } cases[] = {
        {"plain GET", "GET", "/a", {{"Accept", "*/*"}, {"X-A", "1"}}, {}, {"Host", "Accept", "X-A"}, "", ""},
        {"GET with a length", "GET", "/a", {{"Content-Length", "0"}}, {}, {"Host", "Content-Length"}, "0", ""},
        {"raw target", "GET", "/a/../b%2F?x=1&y=%20", {}, {}, {"Host"}, "", ""},
        {"POST in pieces", "POST", "/p", {{"Content-Type", "application/json"}, {"Content-Length", "7"}},
         {"{\"a\"", ":1}"}, {"Host", "Content-Type", "Content-Length"}, "7", "{\"a\":1}"},
        {"POST without a length", "POST", "/p", {}, {"abc"}, {"Host", "Content-Length"}, "3", "abc"},
        {"DELETE with a body", "DELETE", "/d", {{"Content-Type", "application/yaml"}, {"Content-Length", "5"}},
         {"x: 1\n"}, {"Host", "Content-Type", "Content-Length"}, "5", "x: 1\n"},
        {"DELETE without a body", "DELETE", "/d", {{"Content-Length", "0"}}, {}, {"Host", "Content-Length"}, "0", ""},
        {"PUT of nothing", "PUT", "/u", {}, {}, {"Host", "Content-Length"}, "0", ""},
        {"a header with an empty value", "GET", "/e", {{"X-Empty", ""}}, {}, {"Host", "X-Empty"}, "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The count taken before each case lets the check below require exactly one new request
        // per exchange.
        const size_t before = s.requests().size();
        Exchange x = run("127.0.0.1", s.port(), false, k.method, k.target, k.hdrs, k.pieces);
        // Statuses are compared as hex text so a failure prints readable values.
        EXPECT_EQ(hex(x.status), hex(VX_OK));
        EXPECT_EQ(x.http.status, 200);
        // A 2xx answer carries 0 in the message word.
        EXPECT_EQ(x.http.message, 0);
        EXPECT_EQ(x.body, "ok");
        const std::vector<httptest::Request> r = s.requests();
        ASSERT_EQ(r.size(), before + 1);
        const httptest::Request& q = r.back();
        EXPECT_EQ(q.method, k.method);
        EXPECT_EQ(q.target, k.target);
        EXPECT_EQ(names(q), k.names);
        EXPECT_EQ(q.header("Content-Length"), k.length);
        EXPECT_EQ(q.body, k.body);
        EXPECT_EQ(q.version, "HTTP/1.1");
    }
}

TEST_F(Netwire, AnswersWholeStatusAndHeaders) {
    httptest::Server s;
    std::string big;
    // 5000 bytes cycling 'a' to 'z', sent chunked in 5 pieces; the body must come back whole.
    for (int i = 0; i < 5000; ++i) big += char('a' + i % 26);
    ASSERT_TRUE(s.start(json{{"routes",
                              {{{"target", "/chunked"},
                                {"answers", {{{"body", big}, {"chunked", true}, {"pieces", 5},
                                              {"headers", {"Content-Type: text/plain", "X-Trace: t1"}}}}}},
                               {{"target", "/missing"}, {"answers", {{{"status", 404}, {"reason", "Not Found"}, {"body", "{}"}}}}},
                               {{"target", "/moved"},
                                {"answers", {{{"status", 301}, {"reason", "Moved"}, {"headers", {"Location: /chunked"}}}}}},
                               {{"target", "/empty"}, {"answers", {{{"status", 204}, {"reason", "No Content"}}}}}}}}))
        << s.why();
    Exchange x = run("localhost", s.port(), false, "GET", "/chunked", {}, {});
    EXPECT_EQ(x.status, VX_OK);
    EXPECT_EQ(x.body, big);
    bool type = false, trace = false;
    for (const auto& kv : x.headers) {
        type |= kv.first == "Content-Type" && kv.second == "text/plain";
        trace |= kv.first == "X-Trace" && kv.second == "t1";
    }
    EXPECT_TRUE(type && trace);
    // No reason is scripted for /chunked, so this reason comes from the server's default.
    EXPECT_EQ(x.reason, "OK");

    for (bool zero : {false, true}) {
        // The zero_word setting decides whether a 404 carries NETWIRE_STS_HTTP_STATUS or 0 in the
        // message word.
        ctl.zero_word(zero);
        x = run("127.0.0.1", s.port(), false, "GET", "/missing", {}, {});
        EXPECT_EQ(x.status, VX_OK) << "an answer came";
        EXPECT_EQ(x.http.status, 404);
        EXPECT_EQ(hex(x.http.message), hex(zero ? 0 : NETWIRE_STS_HTTP_STATUS));
        EXPECT_EQ(x.reason, "Not Found");
        EXPECT_EQ(x.body, "{}");
    }
    // Restores the default so the remaining exchanges see the non-zero word.
    ctl.zero_word(0);
    const size_t before = s.requests().size();
    x = run("127.0.0.1", s.port(), false, "GET", "/moved", {}, {});
    EXPECT_EQ(x.http.status, 301);
    // Exactly one request reached the server, so the 301 was not followed.
    EXPECT_EQ(s.requests().size(), before + 1) << "not followed";
    x = run("127.0.0.1", s.port(), false, "GET", "/empty", {}, {});
    EXPECT_EQ(x.http.status, 204);
    // A 204 hands out no buffer at all, not an empty one.
    EXPECT_TRUE(x.bodyNull);
}

// Field lines as RFC 9112 reads them: the value without blanks around it,
// a folded line joined to its field by a space, a bare CR read as a space,
// a name that is no token (or a blank before the colon) making no field,
// and a line that looks like a status line inside the header block no
// new answer.
TEST_F(Netwire, AnswerFieldLinesAsTheRulesReadThem) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default",
                              {{"status", 200},
                               {"reason", "All\rright"},
                               {"headers",
                                {"X-Trail: value \t", "Bad Name: ignored", " folded onto nothing", "X-Fold: one  ",
                                 "\t two", "X-Spaced : no", "X-Cr: a\rb", "HTTP/1: not a status line",
                                 "X-Dup: first", "X-Dup: last", "X-Empty:"}}}}}))
        << s.why();
    Exchange x = run("127.0.0.1", s.port(), false, "GET", "/", {}, {});
    ASSERT_EQ(x.status, VX_OK);
    EXPECT_EQ(x.reason, "All right");
    // X-Dup keeps only its later value. Content-Length and Connection are the server's own fields,
    // which follow the scripted ones.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"X-Trail", "value"}, {"X-Fold", "one two"}, {"X-Cr", "a b"},           {"X-Dup", "last"},
        {"X-Empty", ""},      {"Content-Length", "0"}, {"Connection", "close"},
    };
    EXPECT_EQ(x.headers, want);
}

// Interim (1xx) answers before the final one are not the answer: the caller
// sees the final status, reason, headers and body only.
TEST_F(Netwire, InterimAnswersAreNotTheAnswer) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}}}})) << s.why();
    for (const auto& k : httptest::interimCases()) {
        SCOPED_TRACE(k.what);
        // Each case scripts the server anew, so the same server serves every case.
        s.setScript(httptest::interimScript(k));
        Exchange x = run("127.0.0.1", s.port(), false, "GET", "/", {}, {});
        ASSERT_EQ(hex(x.status), hex(VX_OK));
        EXPECT_EQ(x.http.status, k.status);
        // Below 300 the message word is 0; otherwise it is NETWIRE_STS_HTTP_STATUS.
        EXPECT_EQ(hex(x.http.message), hex(k.status < 300 ? 0 : NETWIRE_STS_HTTP_STATUS));
        EXPECT_EQ(x.reason, k.reason);
        EXPECT_EQ(x.body, k.body);
        // Only the final answer's fields appear; the interim answers' fields are gone.
        const std::vector<std::pair<std::string, std::string>> want = {
            {"X-Trace", "final"},
            {"Content-Type", "text/plain"},
            k.chunked ? std::make_pair(std::string("Transfer-Encoding"), std::string("chunked"))
                      : std::make_pair(std::string("Content-Length"), std::to_string(k.body.size())),
            {"Connection", "close"},
        };
        EXPECT_EQ(x.headers, want);
    }
}

// An exchange whose last answer is interim (1xx) had no answer: a 101 that
// no upgrade asked for hands the connection to another protocol, a close
// after a 103 ends it unanswered. It fails as a transport failure, at once
// (the other protocol's peer need never close): status 0, the transport
// status as the word, no headers, no body; for a HEAD too, whose answer
// has no body to refuse.
TEST_F(Netwire, NoFinalAnswerIsATransferFailure) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}}}})) << s.why();
    // a bound far beyond the exchange's own time: a client still reading
    // the other protocol ends here instead
    ctl.timeouts(10000, 10000);
    // Each raw case runs with both GET and HEAD.
    for (const auto& k : httptest::rawCases()) {
        s.setScript(httptest::rawScript(k));
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(k.what + " (" + method + ")");
            Exchange x = run("127.0.0.1", s.port(), false, method, "/", {}, {});
            EXPECT_EQ(hex(x.status), hex(NETWIRE_STS_TRANSFER));
            EXPECT_EQ(hex(x.http.message), hex(NETWIRE_STS_TRANSFER));
            EXPECT_EQ(x.http.status, 0);
            EXPECT_EQ(x.reason, "");
            EXPECT_FALSE(x.headersGiven);
            EXPECT_EQ(x.body, "");
            EXPECT_TRUE(x.bodyNull);
        }
    }
    // Both methods' requests reached the server in every case, so each failure came from the
    // answer, not from sending.
    EXPECT_EQ(s.requests().size(), 2 * httptest::rawCases().size());
}

// A Content-Length of the caller's is a number: leading zeros and blanks
// around it change nothing.
TEST_F(Netwire, ALengthWithLeadingZerosFitsItsBytes) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}}}})) << s.why();
    // The 22-digit text is worth 3, and " 03\t" is trimmed to 3, so each fits the 3 bytes of
    // "abc".
    for (const char* length : {"0000000000000000000003", " 03\t", "3"}) {
        Exchange x = run("127.0.0.1", s.port(), false, "POST", "/", {{"Content-Length", length}}, {"abc"});
        EXPECT_EQ(hex(x.status), hex(VX_OK)) << length;
    }
    // The 22-digit text is worth 4, which does not fit 3 bytes; "", "+3" and "3 3" are not
    // numbers.
    for (const char* length : {"0000000000000000000004", "", "+3", "3 3"}) {
        Exchange x = run("127.0.0.1", s.port(), false, "POST", "/", {{"Content-Length", length}}, {"abc"});
        EXPECT_EQ(hex(x.status), hex(VXSTS_INVALID)) << length;
    }
    // Only the three accepted exchanges reached the server; the refused ones sent nothing.
    ASSERT_EQ(s.requests().size(), 3u);
    EXPECT_EQ(s.requests().back().body, "abc");
}

TEST_F(Netwire, RefusedBeforeAnythingIsSent) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}}}})) << s.why();
    const struct {
        const char* what;
        const char* host;
        int port;
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> hdrs;
        std::vector<std::string> pieces;
    } cases[] = {
        {"line break in a value", "127.0.0.1", s.port(), "GET", "/", {{"X-A", "1\r\nX-B: 2"}}, {}},
        {"a name that is no token", "127.0.0.1", s.port(), "GET", "/", {{"Bad Name", "1"}}, {}},
        {"a NUL in a name", "127.0.0.1", s.port(), "GET", "/", {{std::string("X\0A", 3), "1"}}, {}},
        {"two lengths", "127.0.0.1", s.port(), "POST", "/", {{"Content-Length", "1"}, {"content-length", "1"}}, {"a"}},
        {"a length that does not fit", "127.0.0.1", s.port(), "POST", "/", {{"Content-Length", "9"}}, {"abc"}},
        {"a blank in the target", "127.0.0.1", s.port(), "GET", "/a b", {}, {}},
        {"a target without slash", "127.0.0.1", s.port(), "GET", "a", {}, {}},
        {"a line feed in the target", "127.0.0.1", s.port(), "GET", "/a\n", {}, {}},
        {"a method in lower case", "127.0.0.1", s.port(), "get", "/", {}, {}},
        {"a host with a path", "127.0.0.1/x", s.port(), "GET", "/", {}, {}},
        {"a host with a user", "u@127.0.0.1", s.port(), "GET", "/", {}, {}},
        {"no host", "", s.port(), "GET", "/", {}, {}},
        {"port 0", "127.0.0.1", 0, "GET", "/", {}, {}},
    };
    for (const auto& k : cases) {
        Exchange x = run(k.host, k.port, false, k.method, k.target, k.hdrs, k.pieces);
        EXPECT_EQ(hex(x.status), hex(VXSTS_INVALID)) << k.what;
    }
    // Every refusal happened before any byte reached the server.
    EXPECT_TRUE(s.requests().empty());
}

TEST_F(Netwire, OperationsOutOfOrder) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}}}})) << s.why();
    HTEndpoint ep{U("127.0.0.1"), uint16_t(s.port()), 0, 0};
    HTConnection* c = nullptr;
    ASSERT_EQ(nwx->createConnection(nwx, &ep, nullptr, p, nullptr, &c), VX_OK);
    HTTPStatus st{};
    VXMemPtr data = nullptr;
    VXMemSize len = 0;
    // Before open, both sending data and reading a response are refused.
    EXPECT_EQ(c->sendData(c, "x", 1), VXSTS_INVALID);
    EXPECT_EQ(c->readResponse(c, nullptr, &st), VXSTS_INVALID);
    EXPECT_EQ(c->open(c), VX_OK);
    // A second open on an open connection is refused.
    EXPECT_EQ(c->open(c), VXSTS_INVALID);
    // readData before any response is refused.
    EXPECT_EQ(c->readData(c, p, &data, &len), VXSTS_INVALID);
    EXPECT_EQ(c->sendRequest(c, "GET", U("/"), "reserved", nullptr, 0), VXSTS_INVALID);
    // The refused calls did not release the connection; it stays live until destroyed.
    EXPECT_EQ(ctl.connections_live(), 1);
    EXPECT_EQ(VX_DESTROY(c), VX_OK) << "the generic destroy closes it";
    EXPECT_EQ(ctl.connections_live(), 0);
    EXPECT_TRUE(s.requests().empty());

    // With no_connection set, createConnection reports VX_OK but hands out no connection.
    ctl.no_connection(1);
    // A non-null value set beforehand proves createConnection writes null into c.
    c = reinterpret_cast<HTConnection*>(0x1);
    EXPECT_EQ(nwx->createConnection(nwx, &ep, nullptr, p, nullptr, &c), VX_OK);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Netwire, TransportFailures) {
    // a port nobody listens on
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al), 0);
    close(fd);
    // The connect attempt fails, so both the status and the message word are NETWIRE_STS_CONNECT.
    Exchange x = run("127.0.0.1", ntohs(a.sin_port), false, "GET", "/", {}, {});
    EXPECT_EQ(hex(x.status), hex(NETWIRE_STS_CONNECT));
    EXPECT_EQ(hex(x.http.message), hex(NETWIRE_STS_CONNECT));
    EXPECT_EQ(x.http.status, 0);

    // the whole exchange's bound (300 ms) ends it, neither the set-up's
    // (10 s) nor the server (30 s)
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}, {"hold_ms", 30000}}}})) << s.why();
    // 10000 ms for the set-up and 300 ms for the whole exchange, matching the comment above.
    ctl.timeouts(10000, 300);
    const auto t0 = std::chrono::steady_clock::now();
    x = run("127.0.0.1", s.port(), false, "GET", "/", {}, {});
    EXPECT_EQ(hex(x.status), hex(NETWIRE_STS_TIMEOUT));
    // Five seconds is above 300 ms but below both 10 s and 30 s, so only the exchange's bound can
    // have ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(Netwire, ProxySettingsOfTheEnvironmentAreNotUsed) {
    httptest::Server s;
    ASSERT_TRUE(s.start(json{{"default", {{"status", 200}, {"body", "direct"}}}})) << s.why();
    const char* vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* v : vars) setenv(v, "http://127.0.0.1:9", 1);
    Exchange x = run("localhost", s.port(), false, "GET", "/", {}, {});
    // The variables are removed before the expectations, so a failed check does not leave them set
    // for later tests.
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(x.status, VX_OK);
    EXPECT_EQ(x.body, "direct");
}

TEST_F(Netwire, TlsVerification) {
    // Makes the certificates before the cases read their paths.
    ASSERT_TRUE(certs().make());
    const struct {
        const char* what;
        bool wrongName;
        const char* host;
        std::string ca;  // "" : the system store
        VXStatus status;  // -1: any failure
    } cases[] = {
        {"the test CA, an address", false, "127.0.0.1", certs().ca(), VX_OK},
        {"the test CA, a name", false, "localhost", certs().ca(), VX_OK},
        {"another CA", false, "127.0.0.1", certs().otherCa(), NETWIRE_STS_TLS_UNTRUSTED},
        {"a certificate for another host", true, "127.0.0.1", certs().ca(), NETWIRE_STS_TLS_NAME},
        {"the system store", false, "127.0.0.1", "", -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh server per case serves either the matching certificate and key or the pair for
        // another host.
        httptest::Server s;
        ASSERT_TRUE(s.start(json{{"default", {{"status", 200}, {"body", "secure"}}}},
                            k.wrongName ? certs().wrongName() : certs().server(),
                            k.wrongName ? certs().wrongKey() : certs().key()))
            << s.why();
        Exchange x = run(k.host, s.port(), true, "GET", "/", {}, {}, k.ca);
        if (k.status == VX_OK) {
            EXPECT_EQ(x.status, VX_OK);
            EXPECT_EQ(x.body, "secure");
            continue;
        }
        // Any failure must also show in the message word.
        EXPECT_NE(x.status, VX_OK);
        EXPECT_EQ(x.http.message, x.status);
        if (k.status != -1) {
            EXPECT_EQ(hex(x.status), hex(k.status));
        }
        // A failed verification stops the exchange before the request is sent.
        EXPECT_TRUE(s.requests().empty());
    }
}

TEST_F(Netwire, OptionSets) {
    VX_POOL_INFO_S before{}, after{};
    // The pool's container count before and after shows whether destroying the option set gave
    // back all it took.
    p->poolInfo(p, &before);
    VXStatus st = -1;
    SSLOptions* o = nwx->ssl->createSSLOptions(nwx->ssl, p, &st);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(st, VX_OK);
    // An unknown name gives VXSTS_INVALID, while SSLCERTLOC is known but gives VXSTS_UNSUPPORTED.
    EXPECT_EQ(o->setOptionU8(o, "NOSUCH", U("x")), VXSTS_INVALID);
    EXPECT_EQ(o->setOptionU8(o, "SSLCERTLOC", U("x")), VXSTS_UNSUPPORTED);
    // An empty CA path is refused.
    EXPECT_EQ(o->setOptionU8(o, NETWIRE_SSL_CA_FILE, U("")), VXSTS_INVALID);
    EXPECT_EQ(o->setOptionU8(o, NETWIRE_SSL_CA_FILE, U("/a")), VX_OK);
    // A lower-case option name is accepted.
    EXPECT_EQ(o->setOptionU8(o, "sslcalistloc", U("/b")), VX_OK);
    EXPECT_EQ(VX_DESTROY(o), VX_OK);
    p->poolInfo(p, &after);
    EXPECT_EQ(after.number_containers, before.number_containers);
    // Without a pool, no option set is created, and st reports VXSTS_INVALID.
    EXPECT_EQ(nwx->ssl->createSSLOptions(nwx->ssl, nullptr, &st), nullptr);
    EXPECT_EQ(st, VXSTS_INVALID);
}

std::string statusText(VXJnlh j, VXStatus s, ...) {
    VXChar buf[256];
    VXStrSize n = 0;
    va_list ap;
    va_start(ap, s);
    VXStatus rc = j->statusToBuf(j, s, buf, 256, &n, ap);
    va_end(ap);
    // A failed render gives an empty text, which the caller's check catches.
    return rc == VX_OK ? mktest::utf8(buf, size_t(n)) : std::string();
}

TEST_F(Netwire, CatalogueTexts) {
    std::set<std::string> texts;
    // Nine consecutive statuses, from 0x80bfcb01 to 0x80bfcb09 inclusive.
    for (uint32_t s = 0x80bfcb01u; s <= 0x80bfcb09u; ++s) {
        const std::string t = statusText(h->vxjnl, VXS(s));
        EXPECT_FALSE(t.empty());
        // The text must not be the "status 0x..." fallback used for statuses with no row.
        EXPECT_EQ(t.find("status 0x"), std::string::npos) << t;
        texts.insert(t);
    }
    // Nine distinct texts in the set means no two statuses share a text.
    EXPECT_EQ(texts.size(), 9u) << "each status its own text";
}

}  // namespace
