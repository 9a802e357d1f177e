// The registry client against the test server playing the agent
// (platform/httptest/consul_agent.py as a role of httptest.py), through
// the stand-in kernel with its NLS extension and logging framework: the
// kernel loads vxconsul.so by name, as an outside component would. The
// logger "App.vx.Consul" writes at DEBUG to a recording appender and to the
// kernel's journal, whose lines a recording device keeps. After the test
// the kernel's live-object counters must be back where they were.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "httptest_fixture.h"
#include "log4qor_standin.h"
#include "mk_fixture.h"
#include "vxconsul/vxconsul.h"
#include "vxext/vxinstance.h"
#include "vxext/vxstring.h"

namespace consultest {

using nlohmann::json;

// Kernel text of a UTF-8 string (well-formed input only), terminated.
inline std::vector<VXChar> K(const std::string& s) {
    // Decodes by the lead byte alone: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. Each continuation byte adds six bits. For example, "é" (C3 A9) gives n=2 and
    // c=0x03, then (0x03<<6)|0x29 = 0xE9. The inner loop stops at the string's end, so a cut-off
    // sequence at the tail reads nothing past it.
    std::vector<VXChar> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        VXChar c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    // The terminating zero is counted in size(). Callers that pass a length therefore use size() -
    // 1, as configure and setName do.
    out.push_back(0);
    return out;
}

// A null pointer yields an empty string instead of being converted.
inline std::string U8(const VXChar* s, VXStrSize n) { return s ? mktest::utf8(s, size_t(n)) : std::string(); }
inline std::string U8(const VXChar* s) {
    // Counts up to the terminating zero. A null pointer gives length 0 and so "".
    size_t n = 0;
    while (s && s[n]) ++n;
    return U8(s, VXStrSize(n));
}

// The text of a string object a dictionary holds, "" for another kind.
inline std::string text_of(const VXInstance* v) {
    // Any value that is not a string object reads as "". A test comparing it against a real text
    // then fails on the value instead of reinterpreting the object.
    if (!VXInstanceIsType(v, VXSTRING_TYPE_NAME)) return std::string();
    const VXString* s = reinterpret_cast<const VXString*>(v);
    return U8(s->stg, s->len);
}

// One answer of the agent's control, over a plain loopback socket.
struct ControlAnswer {
    int status = 0;
    std::string body;
};

inline ControlAnswer control(int port, const std::string& method, const std::string& path,
                             const std::string& body = "") {
    // Every early return leaves status 0, and agent() reports that as a failed expectation.
    ControlAnswer a;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return a;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return a;
    }
    // Connection: close makes the server end the socket after its answer, which is what ends the
    // reading loop below.
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // send may write only part of the request, so the loop resumes at the offset. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE.
    for (size_t off = 0; off < req.size();) {
        ssize_t n = send(s, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    std::string got;
    // One 10 s deadline bounds the whole read. Each poll waits only the time still left, so a
    // server that never closes costs at most 10 s in total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char b[4096];
        ssize_t n = recv(s, b, sizeof b, 0);
        if (n <= 0) break;
        got.append(b, size_t(n));
    }
    close(s);
    // Only an "HTTP/1.1 <code>" status line is recognised; anything else, including an empty
    // reply, gives status 0.
    if (sscanf(got.c_str(), "HTTP/1.1 %d", &a.status) != 1) a.status = 0;
    size_t h = got.find("\r\n\r\n");
    // The body is everything after the first blank line, taken as is, with no transfer decoding.
    if (h != std::string::npos) a.body = got.substr(h + 4);
    return a;
}

// A booted kernel with vxconsul loaded and the agent listening.
class Consul : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VXIOh rec = nullptr;
    // The logging library's image, already loaded by the kernel, opened with RTLD_NOLOAD. The test
    // thus binds to the same recording appender the kernel's logger writes to. It is closed in
    // TearDown.
    void* l4qDl = nullptr;
    log4qortest_api l4q{};
    VXConsulExt* x = nullptr;
    httptest::Server server;
    // Taken after logging is configured and before the extension loads. TearDown compares against
    // it after destroying the extension, so everything the client made must be gone by then.
    long liveBefore = 0;
    // Paths made by file(), removed at the very end of TearDown.
    std::vector<std::string> scratch;

    httptest::Certs certs;

    // false: the test loads the extension itself
    virtual bool loadConsul() const { return true; }
    // true: the agent speaks HTTPS with the test certificates
    virtual bool useTls() const { return false; }

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        // The kernel looks up extensions loaded by name on this path.
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        // Cleared so every test starts without these variables, whatever environment it runs in.
        for (const char* v : {"QOR_CONSUL_URL", "QOR_CONSUL_TOKEN_PATH", "CONSUL_TOKEN"}) unsetenv(v);
        // The recorder becomes the default store before boot, so journal lines from boot onward
        // are kept for journalLines().
        rec = img.api.recorder_create("journal lines");
        ASSERT_NE(rec, nullptr);
        img.api.set_default_store(rec);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        ASSERT_NE(h->vxnls, nullptr) << "the kernel booted without its NLS extension";
        ASSERT_NE(h->log4qor, nullptr) << "the kernel booted without log4qor";
        l4qDl = dlopen(mktest::lib("log4qor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(l4qDl, nullptr);
        ASSERT_EQ(log4qortest_bind(l4qDl, &l4q), 0);
        // R keeps events for events(), debugTexts() and logged(). J sends the same records to the
        // journal, whose lines the recorder rec keeps.
        ASSERT_EQ(configure("appender.R = RecordingAppender\n"
                            "appender.J = JournalAppender\n"
                            "logger.App.vx.Consul = DEBUG, R, J\n"),
                  VX_OK);
        // Counted before load(), so the extension's own objects fall under the TearDown check.
        liveBefore = img.api.live_total();
        if (loadConsul()) {
            x = load();
            ASSERT_NE(x, nullptr);
        }
        // The role is added before start. Under TLS the server gets the generated certificate and
        // key; certs.make() shells out to openssl.
        server.addRole("consul_agent.py");
        if (useTls()) {
            ASSERT_TRUE(certs.make()) << "the openssl command";
            ASSERT_TRUE(server.start(json::object(), certs.server(), certs.key())) << server.why();
        } else {
            ASSERT_TRUE(server.start(json::object())) << server.why();
        }
    }

    void TearDown() override {
        // The server stops before the extension is destroyed. The destroy must still report VX_OK.
        server.stop();
        if (x) {
            EXPECT_EQ(VX_DESTROY(x), VX_OK);
        }
        x = nullptr;
        if (h) {
            // Checked after the extension's destroy, so contexts or values the client kept show up
            // here. Subclasses destroy their contexts before calling this TearDown for that
            // reason.
            EXPECT_EQ(img.api.live_total(), liveBefore) << "the client left kernel objects behind";
            img.api.reset();
            if (l4qDl) dlclose(l4qDl);
            img.api.set_default_store(nullptr);
            // rec is destroyed and cleared before shutdown, while the kernel it belongs to is
            // still up.
            if (rec) VX_DESTROY(rec);
            rec = nullptr;
            // shutdown must hand back the same library handle the image was loaded from.
            EXPECT_EQ(mktest::shutdown(h), img.dl);
            mktest::expectNothingLive(img.api);
        }
        // Only reached with rec still set when boot never produced h.
        if (rec) VX_DESTROY(rec);
        for (const std::string& f : scratch) ::remove(f.c_str());
    }

    VXStatus configure(const std::string& text) {
        std::vector<VXChar> t = K(text);
        Log4QorConfig_S cfg{};
        cfg.cfgText = t.data();
        // The length excludes K's terminating zero.
        cfg.cfgTextL = VXStrSize(t.size() - 1);
        return h->log4qor->Configure(h->log4qor, &cfg);
    }

    VXConsulExt* load() {
        const VXChar* name = mktest::V(U"vxconsul");
        // 8 is the length of "vxconsul" in characters.
        return reinterpret_cast<VXConsulExt*>(h->loadExtension(h, name, 8, nullptr));
    }

    std::string base() const { return server.url(""); }

    // A context on the agent; a token when one is given.
    VXConsulCtxt* context(const std::string& token = "", const std::string& uri = "") {
        // An empty uri means the test server's base URL. The token member is set only for a
        // non-empty token, so "" is sent as no token at all.
        std::vector<VXChar> u = K(uri.empty() ? base() : uri);
        std::vector<VXChar> t = K(token);
        VXConsulCtxtParms p{};
        p.uri = u.data();
        if (!token.empty()) p.token = t.data();
        VXConsulCtxt* c = nullptr;
        // A failed create is recorded as a test failure, and null is returned for the caller to
        // check.
        EXPECT_EQ(x->createContext(x, &p, &c), VX_OK);
        return c;
    }

    ControlAnswer agent(const std::string& method, const std::string& path, const std::string& body = "") {
        ControlAnswer a = control(server.port(), method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path;
        return a;
    }
    // Writes through the agent's control path, not through the client, so requests() does not
    // count it.
    void setKey(const std::string& key, const std::string& value) { agent("PUT", "/_agent/kv/" + key, value); }

    // The requests of the client: the control's are left out.
    std::vector<httptest::Request> requests() const {
        // Control requests under /_agent/ are dropped, so positions in the result count only what
        // the client itself sent.
        std::vector<httptest::Request> out;
        for (httptest::Request& r : server.requests())
            if (r.target.rfind("/_agent/", 0) != 0) out.push_back(std::move(r));
        return out;
    }

    std::vector<log4qortest_event> events() {
        std::vector<log4qortest_event> out;
        // The count is read once; records made while copying are left for the next call.
        long n = l4q.event_count("R");
        for (long i = 0; i < n; ++i) {
            log4qortest_event e;
            if (l4q.event_get("R", i, &e) == 0) out.push_back(e);
        }
        return out;
    }
    // The texts of the DEBUG records so far.
    std::vector<std::string> debugTexts() {
        std::vector<std::string> out;
        for (const log4qortest_event& e : events())
            if (e.level == LL_Debug) out.push_back(e.text);
        return out;
    }
    bool logged(const std::string& text) {
        // Matches the whole text exactly, at any level.
        for (const log4qortest_event& e : events())
            if (text == e.text) return true;
        return false;
    }
    std::vector<std::string> journalLines() {
        std::vector<std::string> out;
        size_t n = img.api.recorder_count(rec);
        for (size_t i = 0; i < n; ++i) {
            char buf[4096];
            int sev = 0;
            img.api.recorder_line(rec, i, buf, sizeof buf, &sev);
            out.push_back(buf);
        }
        return out;
    }

    // A file of the test's own, removed after it.
    std::string file(const std::string& content) {
        const char* tmp = getenv("TMPDIR");
        // TMPDIR is used only when it is an absolute path; otherwise /tmp.
        std::string t = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vxconsul-test-XXXXXX";
        // mkstemp replaces the six X's in place, so t holds the real name afterwards.
        int fd = mkstemp(&t[0]);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
            close(fd);
        }
        scratch.push_back(t);
        return t;
    }

    // A string kernel name.
    void setName(const std::string& name, const std::string& value) {
        std::vector<VXChar> n = K(name), v = K(value);
        // The name's length is in characters, the value's in bytes; both exclude the terminator.
        ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size() - 1), 0, VXNameString, v.data(),
                             (v.size() - 1) * sizeof(VXChar), nullptr, 0),
                  VX_OK);
    }

    // Waits, within a bound, until the client's requests number at least n.
    bool awaitRequests(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        // Polls every 20 ms. A last check after the bound catches a request that arrived during
        // the final sleep.
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (requests().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return requests().size() >= n;
    }

    VXPoolh pool(const char* name = "test pool") { return h->poolCreate(h, nullptr, nullptr, name); }
};

}  // namespace consultest
