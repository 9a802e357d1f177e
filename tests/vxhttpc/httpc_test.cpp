// The HTTP client stand-in against the HTTP(S) test server on loopback:
// what reaches the wire, what the callbacks see, TLS verification and the
// transport statuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "httptest_fixture.h"
#include "mk_fixture.h"
#include "vxext/vxhttpc.h"

namespace {

using nlohmann::json;

// Widens each byte of s into its own VXChar, with no UTF-8 decoding, and appends a 0 so the result
// can go to setOpt as a terminated string. Only ASCII URLs are passed through it here.
std::vector<VXChar> vx(const std::string& s) {
    std::vector<VXChar> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Casts the VXStrSize length to size_t for mktest::utf8.
std::string utf8(const VXChar* s, VXStrSize n) { return mktest::utf8(s, size_t(n)); }

// What the callbacks saw.
struct Seen {
    // One entry per on_header call, in arrival order.
    std::vector<std::string> headers;
    std::string body;
    // Counts on_data calls, so a test can tell whether the body arrived in more than one piece.
    int dataCalls = 0;
    // Returned as is by on_header. 0 lets the exchange go on; StatusCodesAndCallbackAnswers sets a
    // nonzero value to refuse.
    int headerAnswer = 0;
};

// ctx is the Seen registered under HTTPOPT_ON_HEADER_USER_DATA. The line is recorded before
// headerAnswer is returned, so a refused line is still in headers.
int on_header(void* ctx, VXChar* h, VXStrSize n) {
    Seen* s = static_cast<Seen*>(ctx);
    s->headers.push_back(utf8(h, n));
    return s->headerAnswer;
}

// Always returns 0, so the body is never refused here. Each call appends its n bytes and bumps the
// call count.
int on_data(void* ctx, VXMemPtr d, VXMemSize n) {
    Seen* s = static_cast<Seen*>(ctx);
    s->body.append(static_cast<const char*>(d), size_t(n));
    s->dataCalls++;
    return 0;
}

// A body handed over in pieces of at most `most` bytes, within the room
// offered.
struct Upload {
    std::string body;
    // Offset of the next byte to hand over; equals body.size() once everything is sent.
    size_t at = 0;
    // Per-call cap on bytes handed over. SIZE_MAX means no cap beyond the room offered.
    size_t most = SIZE_MAX;
    int calls = 0;
    // Starts at the largest VXMemSize so the first call always lowers it to the room actually
    // offered.
    VXMemSize smallestRoom = ~VXMemSize(0);
};

// Hands over k = min(bytes left, room *len, most). Example: 204800 bytes left, 16384 room, most
// 7000 gives k = 7000. It writes k back into *len and returns VXHTTPC_READ_END in the same call
// that hands over the last bytes. An empty body gives k = 0 and READ_END on the first call.
int on_read(void* ctx, VXMemPtr buf, VXMemSize* len) {
    Upload* u = static_cast<Upload*>(ctx);
    u->calls++;
    if (*len < u->smallestRoom) u->smallestRoom = *len;
    size_t k = u->body.size() - u->at;
    if (k > *len) k = size_t(*len);
    if (k > u->most) k = u->most;
    memcpy(buf, u->body.data() + u->at, k);
    u->at += k;
    *len = k;
    return u->at == u->body.size() ? VXHTTPC_READ_END : 0;
}

// The registry's way: the whole body in one call, without looking at the
// room offered.
int whole_body(void* ctx, VXMemPtr buf, VXMemSize* len) {
    // Copies from the start of the body on every call and reports the full size, so calls stays at
    // 1 only because READ_END ends the upload at once.
    Upload* u = static_cast<Upload*>(ctx);
    u->calls++;
    memcpy(buf, u->body.data(), u->body.size());
    *len = u->body.size();
    return VXHTTPC_READ_END;
}

// Fixture: SetUp loads the vxhttpc extension through the booted kernel. Each test scripts its own
// server with serve and runs exchanges through exchange.
class Httpc : public mktest::Booted {
protected:
    VXHttpc* x = nullptr;
    httptest::Server server;

    void SetUp() override {
        Booted::SetUp();
        if (HasFatalFailure()) return;
        // Not NUL-terminated; the length 7 is passed beside it.
        static const VXChar name[] = {'v', 'x', 'h', 't', 't', 'p', 'c'};
        x = reinterpret_cast<VXHttpc*>(h->loadExtension(h, name, 7, nullptr));
        ASSERT_NE(x, nullptr);
    }

    void TearDown() override {
        // The server is stopped first, then the extension is destroyed, and Booted::TearDown runs
        // last, the reverse of SetUp.
        server.stop();
        // x stays null when loading failed in SetUp, so there is nothing to destroy.
        if (x) {
            EXPECT_EQ(VX_DESTROY(x), VX_OK);
        }
        Booted::TearDown();
    }

    // The failure is fatal to the test and prints server.why(). The HTTPS tests pass cert and key
    // here.
    void serve(const json& script, const std::string& cert = "", const std::string& key = "") {
        ASSERT_TRUE(server.start(script, cert, key)) << server.why();
    }

    // One exchange: the client made, set up by `setup`, executed, released.
    VXStatus exchange(const std::string& url, int method, Seen* seen, int* status,
                      const std::function<void(::Httpc*)>& setup = nullptr) {
        ::Httpc* c = x->vxhttpcNewClient(x, nullptr);
        // On a failed client creation this reports VXSTS_NOMEM without executing anything.
        EXPECT_NE(c, nullptr);
        if (!c) return VXSTS_NOMEM;
        // u lives until the function returns, so the URL buffer outlives execute.
        std::vector<VXChar> u = vx(url);
        EXPECT_EQ(c->setOpt(c, HTTPOPT_URL, u.data()), VX_OK);
        EXPECT_EQ(c->setOpt(c, HTTPOPT_REQUEST, method), VX_OK);
        // Without a Seen no callbacks are set, which the tests use to check behaviour with no
        // callbacks at all.
        if (seen) {
            c->setOpt(c, HTTPOPT_ON_HEADER, on_header);
            c->setOpt(c, HTTPOPT_ON_HEADER_USER_DATA, seen);
            c->setOpt(c, HTTPOPT_ON_DATA, on_data);
            c->setOpt(c, HTTPOPT_ON_DATA_USER_DATA, seen);
        }
        // setup runs after URL, method and callbacks are set, so it can add options or replace
        // these.
        if (setup) setup(c);
        VXStatus st = c->execute(c);
        // Starts at -1 so a getInfo that writes nothing stays visible. The failure tests expect 0,
        // which means getInfo wrote it.
        int code = -1;
        EXPECT_EQ(c->getInfo(c, HTTPINFO_STATUS_CODE, &code), VX_OK);
        if (status) *status = code;
        // The client is destroyed whatever execute returned; the status from execute is returned
        // afterwards.
        EXPECT_EQ(VX_DESTROY(c), VX_OK);
        return st;
    }

    // The catalogue text of a status, through the kernel.
    std::string text(VXStatus status) {
        VXChar buf[256];
        VXStrSize n = 0;
        render(status, buf, &n);
        // n is clamped to the 256-slot buffer in case the reported length is larger.
        return mktest::utf8(buf, size_t(n < 256 ? n : 256));
    }

    // Variadic only to obtain a va_list for StatusBuffV. text passes no extra arguments, and the
    // 256 matches text's buffer.
    void render(VXStatus status, VXChar* buf, VXStrSize* n, ...) {
        va_list ap;
        va_start(ap, n);
        h->sk->skCommon.skzStubs.StatusBuffV(h, nullptr, status, buf, 256, n, ap);
        va_end(ap);
    }
};

// Five exchanges against one default 200 answer, then checks what the server received, in order,
// against rows. DELETE appears twice, once with and once without a body.
TEST_F(Httpc, EveryOptionReachesTheWire) {
    serve({{"default", {{"status", 200}}}});
    struct Row {
        int method;
        const char* verb;
        bool body;
    } rows[] = {{METHOD_GET, "GET", false}, {METHOD_PUT, "PUT", true}, {METHOD_POST, "POST", true},
                {METHOD_DELETE, "DELETE", false}, {METHOD_DELETE, "DELETE", true}};
    const char* lines[] = {"X-First: 1", "X-Token: a b ~c", "Content-Type: application/yaml"};
    // A count followed by the caller's header lines.
    HttpHeaderList list{3, lines};
    for (const Row& r : rows) {
        Upload up;
        // The literal's é is encoded in the execution character set.
        up.body = r.body ? std::string("{\"k\": \"v\u00e9\"}") : std::string();
        int code = 0;
        // The path holds %20 and a query string; the server must see them byte for byte, so the
        // target is not re-encoded.
        VXStatus st = exchange(server.url("/v1/kv/a%20b/c?wait=30s&index=12&token=t0k"), r.method, nullptr, &code,
                               [&](::Httpc* c) {
                                   EXPECT_EQ(c->setOpt(c, HTTPOPT_HEADER_LIST_SET, &list), VX_OK);
                                   if (r.body) {
                                       EXPECT_EQ(c->setOpt(c, HTTPOPT_READ_FUNCTION, on_read), VX_OK);
                                       EXPECT_EQ(c->setOpt(c, HTTPOPT_READ_DATA, &up), VX_OK);
                                       // Giving the size makes the client send a Content-Length
                                       // rather than a chunked body.
                                       EXPECT_EQ(c->setOpt(c, HTTPOPT_DATA_SIZE_64, int64_t(up.body.size())), VX_OK);
                                   }
                               });
        EXPECT_EQ(st, VX_OK) << r.verb;
        EXPECT_EQ(code, 200) << r.verb;
    }
    std::vector<httptest::Request> reqs = server.requests();
    // One request per row and in row order, so reqs[i] pairs with rows[i].
    ASSERT_EQ(reqs.size(), 5u);
    for (size_t i = 0; i < reqs.size(); ++i) {
        const httptest::Request& q = reqs[i];
        SCOPED_TRACE(rows[i].verb);
        EXPECT_EQ(q.method, rows[i].verb);
        EXPECT_EQ(q.target, "/v1/kv/a%20b/c?wait=30s&index=12&token=t0k") << "the raw target";
        EXPECT_EQ(q.version, "HTTP/1.1");
        EXPECT_EQ(q.header("X-First"), "1");
        EXPECT_EQ(q.header("X-Token"), "a b ~c");
        EXPECT_EQ(q.header("Content-Type"), "application/yaml");
        EXPECT_FALSE(q.has("Expect")) << "no 100-continue";
        // the caller's lines keep their order
        size_t a = 0, b = 0;
        for (size_t k = 0; k < q.headers.size(); ++k) {
            if (q.headers[k].rfind("X-First:", 0) == 0) a = k;
            if (q.headers[k].rfind("X-Token:", 0) == 0) b = k;
        }
        EXPECT_LT(a, b);
        EXPECT_EQ(q.body, rows[i].body ? "{\"k\": \"v\u00e9\"}" : "");
    }
}

TEST_F(Httpc, HeaderCallbackPerLineAndBodyInPieces) {
    // 5000 bytes served in 5 pieces on /pieces and as 4 chunks on /chunked.
    const std::string body(5000, 'b');
    serve({{"routes",
            {{{"target", "/pieces"},
              {"answers",
               {{{"status", 201},
                 {"reason", "Created Here"},
                 {"headers", {"X-Consul-Index: 42", "x-lower: v", "X-Empty:", "X-Utf8: caf\u00e9",
                              "HTTP/1.1 200: no status line inside the block",
                              // "X-Bytes: " FF 98 80, F8 88 80 (no sequences: Latin-1), "café" in UTF-8
                              "hex:582d42797465733a20ff988020f8888020636166c3a9"}},
                 {"body", body},
                 {"pieces", 5}}}}},
             {{"target", "/chunked"},
              {"answers", {{{"headers", {"X-Index: 7"}}, {"body", body}, {"pieces", 4}, {"chunked", true}}}}}}}});
    Seen s;
    int code = 0;
    ASSERT_EQ(exchange(server.url("/pieces"), METHOD_GET, &s, &code), VX_OK);
    EXPECT_EQ(code, 201);
    // After the scripted lines come the Content-Length and Connection lines the server adds. The
    // line starting "HTTP/1.1 200:" is inside the header block, so it reaches the callback as an
    // ordinary header.
    EXPECT_EQ(s.headers, (std::vector<std::string>{"X-Consul-Index: 42", "x-lower: v", "X-Empty:", "X-Utf8: caf\u00e9",
                                                   "HTTP/1.1 200: no status line inside the block",
                                                   "X-Bytes: \u00ff\u0098\u0080 \u00f8\u0088\u0080 caf\u00e9",
                                                   "Content-Length: 5000", "Connection: close"}))
        << "one call per line, no CR LF, no status line (the first line of an answer)";
    EXPECT_EQ(s.body, body);
    EXPECT_GT(s.dataCalls, 1) << "the pieces arrive apart";

    Seen c;
    ASSERT_EQ(exchange(server.url("/chunked"), METHOD_GET, &c, &code), VX_OK);
    EXPECT_EQ(c.body, body);
    // For the chunked answer only the first header line is checked.
    EXPECT_EQ(c.headers.front(), "X-Index: 7");
}

// Interim (1xx) answers before the final one are not the answer: the
// callbacks and the status code are the final answer's only.
TEST_F(Httpc, InterimAnswersAreNotTheAnswer) {
    // One server for all cases; setScript replaces the script before each exchange.
    serve({{"default", {{"status", 200}}}});
    for (const auto& k : httptest::interimCases()) {
        SCOPED_TRACE(k.what);
        server.setScript(httptest::interimScript(k));
        Seen s;
        int code = 0;
        ASSERT_EQ(exchange(server.url("/"), METHOD_GET, &s, &code), VX_OK);
        EXPECT_EQ(code, k.status);
        EXPECT_EQ(s.body, k.body);
        // The Content-Length line is built from the case's body, so a body "ok" expects
        // "Content-Length: 2"; chunked cases expect the Transfer-Encoding line instead.
        EXPECT_EQ(s.headers, (std::vector<std::string>{"X-Trace: final", "Content-Type: text/plain",
                                                       k.chunked ? "Transfer-Encoding: chunked"
                                                                 : "Content-Length: " + std::to_string(k.body.size()),
                                                       "Connection: close"}));
    }
}

// An exchange whose last answer is interim (1xx) had no answer: a 101 that
// no upgrade asked for hands the connection to another protocol, a close
// after a 103 ends it unanswered. It fails as a transport failure, at once
// (the other protocol's peer need never close), with status code 0 and
// nothing handed to the callbacks; also without callbacks.
TEST_F(Httpc, NoFinalAnswerIsATransferFailure) {
    serve({{"default", {{"status", 200}}}});
    for (const auto& k : httptest::rawCases()) {
        SCOPED_TRACE(k.what);
        server.setScript(httptest::rawScript(k));
        // a bound far beyond the exchange's own time: a client still
        // reading the other protocol ends here instead
        const auto bounded = [](::Httpc* c) { c->setOpt(c, HTTPOPT_TIMEOUT_MS, int64_t(10000)); };
        Seen s;
        int code = -1;
        EXPECT_EQ(exchange(server.url("/"), METHOD_GET, &s, &code, bounded), VXHTTPC_TRANSFER_FAILED);
        // Zero even though the server did send a 1xx status line.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(s.headers, std::vector<std::string>{});
        EXPECT_EQ(s.body, "");
        EXPECT_EQ(s.dataCalls, 0);
        code = -1;
        EXPECT_EQ(exchange(server.url("/"), METHOD_GET, nullptr, &code, bounded), VXHTTPC_TRANSFER_FAILED)
            << "without callbacks";
        EXPECT_EQ(code, 0) << "without callbacks";
    }
    // Both exchanges of every case reached the server.
    EXPECT_EQ(server.requests().size(), 2 * httptest::rawCases().size());
}

TEST_F(Httpc, LargeUploadThroughTheReadCallback) {
    serve({{"default", {{"status", 200}}}});
    std::string body;
    // Appends "0,", "1,", … until the body is at least 200 KiB (204800 bytes).
    for (int i = 0; body.size() < 200 * 1024; ++i) body += std::to_string(i) + ",";
    // known size: pieces of at most 7000 bytes, however much room is offered
    Upload known;
    known.body = body;
    known.most = 7000;
    // unknown size (sent chunked): the room curl's buffer offers
    Upload unknown;
    unknown.body = body;
    // the whole body in one call, as the registry hands it over
    Upload whole;
    whole.body = body;
    // Known size: the PUT carries a Content-Length and each read is capped at 7000 bytes.
    ASSERT_EQ(exchange(server.url("/up"), METHOD_PUT, nullptr, nullptr,
                       [&](::Httpc* c) {
                           c->setOpt(c, HTTPOPT_READ_FUNCTION, on_read);
                           c->setOpt(c, HTTPOPT_READ_DATA, &known);
                           c->setOpt(c, HTTPOPT_DATA_SIZE_64, int64_t(body.size()));
                       }),
              VX_OK);
    // No size given: the POST goes out chunked, and on_read fills whatever room the client offers.
    ASSERT_EQ(exchange(server.url("/up"), METHOD_POST, nullptr, nullptr,
                       [&](::Httpc* c) {
                           c->setOpt(c, HTTPOPT_READ_FUNCTION, on_read);
                           c->setOpt(c, HTTPOPT_READ_DATA, &unknown);
                       }),
              VX_OK);
    // whole_body hands everything over in its single call.
    ASSERT_EQ(exchange(server.url("/up"), METHOD_PUT, nullptr, nullptr,
                       [&](::Httpc* c) {
                           c->setOpt(c, HTTPOPT_READ_FUNCTION, whole_body);
                           c->setOpt(c, HTTPOPT_READ_DATA, &whole);
                           c->setOpt(c, HTTPOPT_DATA_SIZE_64, VXMemSize(body.size()));
                       }),
              VX_OK);
    std::vector<httptest::Request> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const httptest::Request& q : reqs) EXPECT_EQ(q.body, body) << q.method;
    // The requests arrive in exchange order: reqs[0] is the known-size PUT and reqs[1] the chunked
    // POST.
    EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reqs[1].header("Transfer-Encoding"), "chunked");
    // 204800 / 7000 is about 29.3, so the known upload needs at least 30 calls.
    EXPECT_GT(known.calls, 20);
    EXPECT_GT(unknown.calls, 1);
    // The room offered was smaller than the body, so the chunked upload really came in pieces.
    EXPECT_LT(unknown.smallestRoom, body.size()) << "curl's own buffer";
    EXPECT_EQ(whole.calls, 1);
}

TEST_F(Httpc, BodilessPutSendsLengthZeroAndLeavesStandardInput) {
    serve({{"default", {{"status", 200}}}});
    int fds[2];
    // The pipe holds "XYZ" and replaces fd 0; saved keeps the real standard input for restoring.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "XYZ", 3), 3);
    const int saved = dup(0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    // No read function is set for these bodiless PUT and POST exchanges.
    for (int m : {METHOD_PUT, METHOD_POST}) EXPECT_EQ(exchange(server.url("/nobody"), m, nullptr, nullptr), VX_OK);
    char b[8] = {};
    // If the client had consumed the pipe, this would return less than "XYZ". A negative n is
    // clamped to 0 below.
    const ssize_t n = read(0, b, sizeof b);
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(std::string(b, size_t(n > 0 ? n : 0)), "XYZ") << "standard input is never read";
    std::vector<httptest::Request> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const httptest::Request& q : reqs) {
        // Each bodiless request carries an explicit zero length and no chunked encoding.
        EXPECT_EQ(q.header("Content-Length"), "0") << q.method;
        EXPECT_EQ(q.body, "");
        EXPECT_FALSE(q.has("Transfer-Encoding"));
    }
}

TEST_F(Httpc, NoRedirectsNoProxies) {
    serve({{"routes", {{{"target", "/moved"}, {"answers", {{{"status", 302}, {"reason", "Found"},
                                                             {"headers", {"Location: /elsewhere"}}}}}}}}});
    // The proxy variables point at port 9 on loopback. A client using them would never reach the
    // test server, and the request count below would not be 1.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    int code = 0;
    EXPECT_EQ(exchange(server.url("/moved"), METHOD_GET, nullptr, &code), VX_OK);
    EXPECT_EQ(code, 302);
    // Only the request for /moved arrived; /elsewhere was never requested.
    ASSERT_EQ(server.requests().size(), 1u) << "the redirect is not followed";
    EXPECT_EQ(server.requests()[0].target, "/moved");
}

TEST_F(Httpc, StatusCodesAndCallbackAnswers) {
    serve({{"routes", {{{"target", "/404"}, {"answers", {{{"status", 404}, {"reason", "Not Found"}}}}},
                       {{"target", "/500"}, {"answers", {{{"status", 500}, {"reason", "Oops"}, {"body", "x"}}}}}}}});
    int code = 0;
    EXPECT_EQ(exchange(server.url("/404"), METHOD_GET, nullptr, &code), VX_OK);
    EXPECT_EQ(code, 404);
    EXPECT_EQ(exchange(server.url("/500"), METHOD_GET, nullptr, &code), VX_OK);
    EXPECT_EQ(code, 500);
    // a callback's refusal ends the exchange with its own status
    Seen s;
    // The value handed back from the header callback is expected to come out of execute as
    // VXSTS_NOMEM.
    s.headerAnswer = int(0x803fc002u);
    EXPECT_EQ(exchange(server.url("/500"), METHOD_GET, &s, &code), VXSTS_NOMEM);
    Upload bad;
    bad.body = "abc";
    EXPECT_EQ(exchange(server.url("/x"), METHOD_PUT, nullptr, nullptr,
                       [&](::Httpc* c) {
                           c->setOpt(c, HTTPOPT_READ_FUNCTION,
                                     +[](void*, VXMemPtr, VXMemSize*) { return int(0x803fc009u); });
                           // A nonzero size makes the client call the read function.
                           c->setOpt(c, HTTPOPT_DATA_SIZE_64, int64_t(3));
                       }),
              VXSTS_NOHANDLE);
}

TEST_F(Httpc, InvalidOptions) {
    ::Httpc* c = x->vxhttpcNewClient(x, nullptr);
    ASSERT_NE(c, nullptr);
    // Non-HTTP schemes and a URL carrying CR LF are each refused when set.
    for (const char* u : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x", "http://a\r\nX: y"}) {
        std::vector<VXChar> v = vx(u);
        EXPECT_EQ(c->setOpt(c, HTTPOPT_URL, v.data()), VXSTS_INVALID) << u;
    }
    // A header line with an embedded CR LF, and below one with no colon, are both refused for the
    // whole list.
    const char* injected[] = {"X-A: 1\r\nX-B: 2"};
    HttpHeaderList list{1, injected};
    EXPECT_EQ(c->setOpt(c, HTTPOPT_HEADER_LIST_SET, &list), VXSTS_INVALID);
    const char* noColon[] = {"just text"};
    HttpHeaderList list2{1, noColon};
    EXPECT_EQ(c->setOpt(c, HTTPOPT_HEADER_LIST_SET, &list2), VXSTS_INVALID);
    // 3 and 777 are passed as a method and an option value that the client refuses.
    EXPECT_EQ(c->setOpt(c, HTTPOPT_REQUEST, 3), VXSTS_INVALID);
    EXPECT_EQ(c->setOpt(c, HttpcOption(777), 1), VXSTS_INVALID);
    EXPECT_EQ(c->execute(c), VXSTS_INVALID) << "no URL";
    EXPECT_EQ(VX_DESTROY(c), VX_OK);
    // A non-null second argument to vxhttpcNewClient yields no client.
    EXPECT_EQ(x->vxhttpcNewClient(x, reinterpret_cast<void*>(1)), nullptr);
}

// A port nothing listens on: bound, then closed.
int closed_port() {
    // Binds to port 0 on loopback so the kernel picks a free port, reads that port back, then
    // closes the socket so nothing listens on it.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(Httpc, TransportStatuses) {
    EXPECT_EQ(exchange("http://127.0.0.1:" + std::to_string(closed_port()) + "/", METHOD_GET, nullptr, nullptr),
              VXHTTPC_CONNECT_FAILED);
    EXPECT_EQ(text(VXHTTPC_CONNECT_FAILED), "The HTTP server refused the connection or cannot be reached.");

    // The server holds its answer for 20000 ms; the 300 ms time-out must end the exchange long
    // before that.
    serve({{"default", {{"status", 200}, {"hold_ms", 20000}}}});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(server.url("/slow"), METHOD_GET, nullptr, nullptr,
                       [](::Httpc* c) { c->setOpt(c, HTTPOPT_TIMEOUT_MS, int64_t(300)); }),
              VXHTTPC_TIMEOUT);
    // A 5-second bound shows the time-out ended the exchange, not the server's hold.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(text(VXHTTPC_TIMEOUT), "The HTTP exchange did not end within its time-out.");
}

class Https : public Httpc {
protected:
    // Made by running the openssl command in SetUp.
    httptest::Certs certs;
    void SetUp() override {
        Httpc::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(certs.make()) << "the openssl command";
    }
    void TearDown() override {
        // The test authority is reset to empty before the extension is destroyed, so a later test
        // starts without it.
        if (x) testCa("");
        Httpc::TearDown();
    }
    // The stand-in's test control, in the image the kernel loaded.
    void testCa(const std::string& file) {
        // RTLD_NOLOAD returns a handle only for the copy already loaded by the kernel, so the
        // setting lands in that copy. dlclose drops just this extra reference.
        void* dl = dlopen(mktest::lib("vxhttpc.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        auto ca = reinterpret_cast<void (*)(const char*)>(dlsym(dl, "vxhttpctest_ca_file"));
        EXPECT_NE(ca, nullptr);
        if (ca) ca(file.c_str());
        dlclose(dl);
    }
    VXStatus get(const std::string& url, const std::string& caFile, Seen* s = nullptr) {
        return exchange(url, METHOD_GET, s, nullptr, [&](::Httpc* c) {
            // An empty caFile leaves HTTPOPT_CA_FILE unset.
            if (!caFile.empty()) c->setOpt(c, HTTPOPT_CA_FILE, caFile.c_str());
        });
    }
};

TEST_F(Https, VerifiesTheChainAndTheName) {
    serve({{"default", {{"status", 200}, {"body", "secret"}}}}, certs.server(), certs.key());
    Seen s;
    // The second argument true selects the TLS URL.
    EXPECT_EQ(get(server.url("/", true), certs.ca(), &s), VX_OK);
    EXPECT_EQ(s.body, "secret");
    // The same server, reached with "localhost" as the third argument to url, still verifies
    // against the CA.
    EXPECT_EQ(get(server.url("/", true, "localhost"), certs.ca()), VX_OK);
    // an unrelated authority, and none at all
    EXPECT_EQ(get(server.url("/", true), certs.otherCa()), VXHTTPC_TLS_UNTRUSTED);
    // With no CA file the chain does not verify either.
    EXPECT_EQ(get(server.url("/", true), ""), VXHTTPC_TLS_UNTRUSTED);
    EXPECT_EQ(text(VXHTTPC_TLS_UNTRUSTED),
              "The server's TLS certificate does not verify: no trusted authority issued it.");
    // the test control's authority
    testCa(certs.ca());
    // With the authority set through the test control, no per-client CA file is needed.
    EXPECT_EQ(get(server.url("/", true), ""), VX_OK);
    // Three exchanges succeeded: the first, the "localhost" one and the one after testCa. The
    // refused handshakes left no request.
    EXPECT_EQ(server.requests().size(), 3u) << "nothing passed a refused handshake";
}

TEST_F(Https, NameMismatch) {
    // The certificate and key here are the wrong-name pair, so the chain is trusted but the host
    // name does not match.
    serve({{"default", {{"status", 200}}}}, certs.wrongName(), certs.wrongKey());
    EXPECT_EQ(get(server.url("/", true), certs.ca()), VXHTTPC_TLS_NAME);
    EXPECT_EQ(text(VXHTTPC_TLS_NAME),
              "The server's TLS certificate does not verify: it was issued for another host name.");
    // The name check fails during the handshake, so no request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
