// The cluster client's tests: the stand-in kernel with its NLS extension
// and logging framework, the test copy of vxek8s (its service-account
// directory is one of the build tree) loaded by name, the test controls of
// the file, HTTP and logging stand-ins, a recording journal, a recording
// appender on the logger "App.vx.k8s", a recorder for the lines of the
// kernel's own journal, and the test server playing the API server. After
// each test every connection is closed and the kernel's live objects are
// back where they were.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httptest_fixture.h"
#include "k8s_internal.h"
#include "log4qor_standin.h"
#include "mk_fixture.h"
#include "netwire_standin.h"
#include "recording_jnl.h"
#include "vxext/vxinstance.h"
#include "vxhost/vxhandle.h"
#include "vxioe_standin.h"
#include "vxtest.h"

namespace kubetest {

using nlohmann::json;

inline const VXChar* V(const char32_t* s) { return reinterpret_cast<const VXChar*>(s); }
inline UTF8ConstStr U(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }
inline std::string hex(VXStatus st) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", unsigned(st));
    return b;
}
inline std::u32string u32(const VXChar* s, size_t n) { return std::u32string(reinterpret_cast<const char32_t*>(s), n); }

// The service-account directory of the test copy. Every test that uses it
// holds its lock, so test processes that run side by side take turns; the
// directory is emptied on entry and on exit.
class SaDir {
public:
    SaDir() {
        mkdir(VXKUBE_TEST_SA_DIR, 0700);
        fd_ = open(VXKUBE_TEST_SA_DIR ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
        clear();
    }
    ~SaDir() {
        clear();
        if (fd_ >= 0) close(fd_);
    }
    SaDir(const SaDir&) = delete;
    SaDir& operator=(const SaDir&) = delete;

    static std::string path(const char* file) { return std::string(VXKUBE_TEST_SA_DIR) + "/" + file; }
    void namespaceFile(const std::string& content) { std::ofstream(path("namespace"), std::ios::binary) << content; }
    void ca(const std::string& pem) {
        std::ifstream in(pem, std::ios::binary);
        std::ofstream(path("ca.crt"), std::ios::binary) << in.rdbuf();
    }
    void clear() {
        unlink(path("namespace").c_str());
        unlink(path("ca.crt").c_str());
    }

private:
    int fd_ = -1;
};

// One record of the logger: "LEVEL text", or "LEVEL 0x........" for a status.
inline std::string word(const log4qortest_event& e) {
    std::string w = LoggerLevelWord(LoggerLevel(e.level));
    return e.captured ? w + " " + hex(e.captured) : w + " " + e.text;
}

class Kube : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    void* l4qDl = nullptr;
    void* ioeDl = nullptr;
    void* nwDl = nullptr;
    log4qortest_api l4q{};
    vxioe_standin_api ioe{};
    netwire_standin_api nw{};
    K8SAPIExt* ext = nullptr;
    VXStringExth str = nullptr;
    VXDictionaryExth dict = nullptr;
    VXInstanceExth inst = nullptr;
    VXPoolh pool = nullptr;
    std::unique_ptr<vxtest::RecordingJournal> jr;
    Loggerp lg = nullptr;
    long liveBefore = 0;
    std::vector<K8SContext*> contexts;  // destroyed after the test
    std::unique_ptr<httptest::Certs> certs_;
    VXIOh kernelLines = nullptr;  // the kernel journal's lines

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        // made and released by the fixture: a test that stops at a failed
        // assertion still releases it
        kernelLines = img.api.recorder_create("kernel journal");
        ASSERT_NE(kernelLines, nullptr);
        img.api.set_default_store(kernelLines);
        const std::string path = std::string(VX_TEST_LIB_DIR) + "/vxkubetest:" + VX_TEST_LIB_DIR;
        setenv("VX_PATHLIST", path.c_str(), 1);
        unsetenv("KUBERNETES_SERVICE_HOST");
        unsetenv("KUBERNETES_SERVICE_PORT");
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        ASSERT_NE(h->vxnls, nullptr) << "the kernel did not load vxnls.so";
        ASSERT_NE(h->log4qor, nullptr) << "the kernel did not load log4qor.so";
        Exported_VXHandle = h;
        l4qDl = dlopen(mktest::lib("log4qor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(l4qDl, nullptr);
        ASSERT_EQ(log4qortest_bind(l4qDl, &l4q), 0);
        lg = h->log4qor->GetLogger(h->log4qor, V(U"App.vx.k8s"), 10);
        ASSERT_NE(lg, nullptr);
        ASSERT_EQ(l4q.attach_recorder("App.vx.k8s", "K"), VX_OK);
        ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_Debug), VX_OK);
        jr = std::make_unique<vxtest::RecordingJournal>(h->vxjnl);
        liveBefore = img.api.live_total();

        ext = reinterpret_cast<K8SAPIExt*>(load("vxek8s"));
        ASSERT_NE(ext, nullptr);
        str = reinterpret_cast<VXStringExth>(load("vxstring"));
        dict = reinterpret_cast<VXDictionaryExth>(load("vxdictionary"));
        inst = reinterpret_cast<VXInstanceExth>(load("vxinstance"));
        ASSERT_TRUE(str && dict && inst);
        ioeDl = dlopen(mktest::lib("vxioe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        nwDl = dlopen(mktest::lib("netwire.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_TRUE(ioeDl && nwDl);
        ASSERT_EQ(vxioe_standin_bind(ioeDl, &ioe), 0);
        ASSERT_EQ(netwire_standin_bind(nwDl, &nw), 0);
        ioe.reset();
        nw.reset();
        pool = h->poolCreate(h, nullptr, nullptr, "kube test pool");
        ASSERT_NE(pool, nullptr);
    }

    void TearDown() override {
        if (!h) {
            releaseKernelJournal();
            return;
        }
        img.api.reset();
        for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) EXPECT_EQ(VX_DESTROY(*it), VX_OK);
        contexts.clear();
        if (pool) {
            EXPECT_EQ(VX_DESTROY(pool), VX_OK);
        }
        for (VX_EXT_S* e : {reinterpret_cast<VX_EXT_S*>(inst), reinterpret_cast<VX_EXT_S*>(dict),
                            reinterpret_cast<VX_EXT_S*>(str), reinterpret_cast<VX_EXT_S*>(ext)}) {
            if (e) {
                EXPECT_EQ(VX_DESTROY(e), VX_OK);
            }
        }
        if (nwDl) {
            EXPECT_EQ(nw.connections_live(), 0) << "a connection was not closed";
            nw.reset();
            dlclose(nwDl);
        }
        if (ioeDl) {
            ioe.reset();
            dlclose(ioeDl);
        }
        EXPECT_EQ(img.api.live_total(), liveBefore) << "kernel objects left behind";
        if (l4qDl) dlclose(l4qDl);
        jr.reset();
        Exported_VXHandle = nullptr;
        EXPECT_EQ(mktest::shutdown(h), img.dl);
        releaseKernelJournal();  // after the shut-down, which may still journal
        mktest::expectNothingLive(img.api);
    }

    void releaseKernelJournal() {
        if (!kernelLines) return;
        img.api.set_default_store(nullptr);
        VX_DESTROY(kernelLines);
        kernelLines = nullptr;
    }

    VX_EXT_S* load(const std::string& name) {
        std::vector<VXChar> n(name.begin(), name.end());
        return h->loadExtension(h, n.data(), VXStrSize(n.size()), jr ? jr->jnl() : nullptr);
    }

    httptest::Certs& certs() {
        if (!certs_) {
            certs_ = std::make_unique<httptest::Certs>();
            EXPECT_TRUE(certs_->make()) << "openssl could not make the test certificates";
        }
        return *certs_;
    }

    // The test server as API server (plain, or TLS with the test
    // certificate for 127.0.0.1 and localhost).
    void startApi(httptest::Server& s, const json& script = json::object(), bool tls = false,
                  bool wrongName = false) {
        s.addRole("k8s_api.py");
        bool ok = tls ? s.start(script, wrongName ? certs().wrongName() : certs().server(),
                                wrongName ? certs().wrongKey() : certs().key())
                      : s.start(script);
        ASSERT_TRUE(ok) << s.why();
    }

    // A proxy context (plain HTTP to localhost) or a direct one (TLS to
    // 127.0.0.1), with everything given as parameters.
    K8SContext* proxy(int port, const char* ns = "ns1") { return context(port, ns, true); }
    K8SContext* direct(int port, const char* ns = "ns1", const char* host = "127.0.0.1") {
        return context(port, ns, false, host);
    }
    K8SContext* context(int port, const char* ns, bool isProxy, const char* host = "127.0.0.1") {
        K8SContext* c = nullptr;
        VXStatus st = ext->createContext(ext, U(host), port, U(ns), isProxy, jr->jnl(), "test", &c);
        EXPECT_EQ(st, VX_OK) << hex(st);
        if (c) contexts.push_back(c);
        return c;
    }
    static K8SContextP* P(K8SContext* c) { return reinterpret_cast<K8SContextP*>(c); }

    // The live blocks of a pool. Leak checks read it while the pool lives:
    // destroying the pool frees whatever leaked into it.
    static VXMemSize blocksOf(VXPoolh p) {
        VX_POOL_INFO_S i{};
        EXPECT_EQ(p->poolInfo(p, &i), VX_OK);
        return i.number_containers;
    }

    // ---- records of the logger and lines of the journal
    std::vector<std::string> records() {
        std::vector<std::string> out;
        const long n = l4q.event_count("K");
        for (long i = 0; i < n; ++i) {
            log4qortest_event e;
            if (l4q.event_get("K", i, &e) == 0) out.push_back(word(e));
        }
        return out;
    }
    bool recorded(const std::string& r) {
        for (const std::string& x : records())
            if (x == r) return true;
        return false;
    }
    void forgetRecords() { l4q.reset(); }
    // The kernel journal's lines (those of journals without a store), whole.
    std::vector<std::string> kernelJournal() {
        std::vector<std::string> out;
        const size_t n = img.api.recorder_count(kernelLines);
        for (size_t i = 0; i < n; ++i) {
            const long len = img.api.recorder_line(kernelLines, i, nullptr, 0, nullptr);
            if (len < 0) break;
            std::vector<char> b(size_t(len) + 1);
            img.api.recorder_line(kernelLines, i, b.data(), b.size(), nullptr);
            out.push_back(b.data());
        }
        return out;
    }
    void clearKernelJournal() { img.api.recorder_clear(kernelLines); }
    std::vector<VXStatus> journaled() {
        std::vector<VXStatus> out;
        for (const vxtest::JnlEntry& e : jr->entries()) out.push_back(e.status);
        return out;
    }

    // ---- values of a replacement dictionary
    VXDictionary* newDict() {
        VXDictionary* d = nullptr;
        EXPECT_EQ(dict->create(dict, pool, VXDICTIONARY_ORDERED, &d), VX_OK);
        return d;
    }
    // Stores v under the UTF-8 name and drops the caller's reference.
    void put(VXDictionary* d, const std::string& name, void* v) {
        ASSERT_NE(v, nullptr);
        std::vector<VXChar> n;
        for (size_t i = 0; i < name.size();) {
            const unsigned char b = static_cast<unsigned char>(name[i]);
            size_t k = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            VXChar c = k == 1 ? b : k == 2 ? (b & 0x1F) : k == 3 ? (b & 0x0F) : (b & 0x07);
            for (size_t j = 1; j < k; ++j) c = (c << 6) | (static_cast<unsigned char>(name[i + j]) & 0x3F);
            n.push_back(c);
            i += k;
        }
        n.push_back(0);
        EXPECT_EQ(d->setValueVX(d, n.data(), VXStrSize(n.size() - 1), v), VX_OK);
        VX_DESTROY(v);
    }
    VXInstance* u8(const std::string& s) {
        VXU8String* o = nullptr;
        EXPECT_EQ(str->u8StringCreate(str, &o, pool, U(s.c_str()), int64_t(s.size()), 0), VX_OK);
        return reinterpret_cast<VXInstance*>(o);
    }
    VXInstance* vxs(const std::u32string& s) {
        return reinterpret_cast<VXInstance*>(str->stringCreate(str, pool, V(s.c_str()), VXStrSize(s.size()), nullptr));
    }

    // ---- what the server saw
    static int count(const httptest::Request& r, const std::string& name) {
        int n = 0;
        for (const std::string& l : r.headers) {
            size_t c = l.find(':');
            if (c != std::string::npos && c == name.size() && strncasecmp(l.c_str(), name.c_str(), c) == 0) ++n;
        }
        return n;
    }
    // The headers every request of the client carries, and nothing it must
    // not send.
    static void expectHeaders(const httptest::Request& r, const std::string& contentType) {
        EXPECT_EQ(r.header("Accept"), "*/*") << r.target;
        EXPECT_EQ(r.header("Content-Type"), contentType) << r.target;
        EXPECT_EQ(count(r, "Content-Length"), 1) << r.target;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << r.target;
        EXPECT_FALSE(r.has("Authorization")) << r.target;
        EXPECT_FALSE(r.has("Expect")) << r.target;
    }
};

}  // namespace kubetest
