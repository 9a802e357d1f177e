// Boots the stand-in kernel (no NLS), loads the client-protocol library by
// name and gives each test a pool and instances; after the test every
// instance, the pool and the extension are released, the kernel's live
// objects must be back where they were before the load, and nothing may
// be live after the shut-down. Values builds protocol value records whose
// storage lives as long as the builder.
#pragma once

#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal_server.h"
#include "mk_fixture.h"
#include "vxext/vxkal.h"
#include "vxtest.h"

namespace kaltest {

// Builds protocol value records, and the strings and pointer arrays they use, in deques. Appending
// to a deque never moves existing elements, so every pointer handed out stays valid until the
// Values object is destroyed. Records must not be used after that.
class Values {
public:
    // The new record is zeroed, so every field a builder does not set is 0 or null. A null key
    // stays null rather than becoming an empty string.
    VXKalValue* make(int32_t type, const char* key) {
        vals_.emplace_back();
        VXKalValue* v = &vals_.back();
        memset(v, 0, sizeof *v);
        v->type = type;
        v->key = key ? str(key) : nullptr;
        return v;
    }
    // Stores a copy and returns a writable pointer to its null-terminated characters.
    char* str(const std::string& s) {
        strs_.push_back(s);
        return &strs_.back()[0];
    }
    // Stores w in int64_value whatever the type, which is how booleans and dates are built as
    // well.
    VXKalValue* word(int32_t type, const char* key, int64_t w) {
        VXKalValue* v = make(type, key);
        v->int64_value = w;
        return v;
    }
    VXKalValue* i32(const char* key, int32_t x) { return word(VXKAL_VALUE_TYPE_INT32, key, x); }
    VXKalValue* i64(const char* key, int64_t x) { return word(VXKAL_VALUE_TYPE_INT64, key, x); }
    VXKalValue* dbl(const char* key, double d) {
        VXKalValue* v = make(VXKAL_VALUE_TYPE_DOUBLE, key);
        v->double_value = d;
        return v;
    }
    VXKalValue* dblBits(const char* key, uint64_t bits) {
        VXKalValue* v = make(VXKAL_VALUE_TYPE_DOUBLE, key);
        // memcpy stores the exact bit pattern, with no conversion through a double value.
        memcpy(&v->double_value, &bits, sizeof bits);
        return v;
    }
    VXKalValue* string(const char* key, const char* s) {
        VXKalValue* v = make(VXKAL_VALUE_TYPE_STRING, key);
        v->string_value = s ? str(s) : nullptr;
        return v;
    }
    // bytes null: a null blob of `size` bytes
    VXKalValue* blob(const char* key, const std::string* bytes, uint64_t size = 0,
                     int32_t type = VXKAL_VALUE_TYPE_BLOB) {
        VXKalValue* v = make(type, key);
        // With bytes, the data is a copy that keeps embedded zero bytes, and the size is its
        // length. Without bytes, the data stays null and only the declared size is set.
        if (bytes) {
            v->blob_data = str(*bytes);
            v->blob_size = bytes->size();
        } else {
            v->blob_size = size;
        }
        return v;
    }
    VXKalValue* list(const char* key, std::vector<VXKalValue*> items, int32_t type = VXKAL_VALUE_TYPE_LIST) {
        VXKalValue* v = make(type, key);
        // The count comes from the stored vector. An empty list therefore gets null list_values
        // and a count of 0.
        v->list_values = array(std::move(items));
        v->n_list_values = int64_t(arrays_.back().size());
        return v;
    }
    VXKalValue** array(std::vector<VXKalValue*> items) {
        arrays_.push_back(std::move(items));
        // Null for an empty vector, rather than data() of an empty vector.
        return arrays_.back().empty() ? nullptr : arrays_.back().data();
    }

private:
    std::deque<VXKalValue> vals_;
    std::deque<std::string> strs_;
    std::deque<std::vector<VXKalValue*>> arrays_;
};

// Returns the first member with the key, skipping null members and members without a key; null if
// none matches.
inline const VXKalValue* findKey(VXKalValue* const* vs, size_t n, const char* key) {
    for (size_t i = 0; i < n; ++i)
        if (vs[i] && vs[i]->key && strcmp(vs[i]->key, key) == 0) return vs[i];
    return nullptr;
}

inline const VXKalValue* result(const VXKalResponse* r, const char* key) {
    return r ? findKey(r->results, r->n_results, key) : nullptr;
}

inline std::string text(const VXKalValue* v) {
    // A null value, a non-string type or a null string_value all give "", so missing and empty
    // text look the same.
    return (v && v->type == VXKAL_VALUE_TYPE_STRING && v->string_value) ? v->string_value : "";
}

// What a connection asks for (the defaults: tester on 127.0.0.1).
struct Login {
    std::vector<std::string> hosts = {"127.0.0.1"};
    const char* user = "tester";
    const char* password = nullptr;
    const char* uuid = nullptr;
    const char* locale = nullptr;
    int32_t nodes = 0;
    std::vector<std::string> authinfos;
};

class KalTest : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    VXKalFh x = nullptr;
    VXPoolh pool = nullptr;
    long liveBefore = 0;
    std::vector<VXKalh> instances;
    std::vector<VXEventh> events;

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        img.api.no_nls(1);
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        // Taken after the boot and before the extension load. TearDown compares against it once
        // instances, events, pool and extension are all destroyed.
        liveBefore = img.api.live_total();
        static const VXChar name[] = {'v', 'x', 'k', 'a', 'l'};
        x = reinterpret_cast<VXKalFh>(h->loadExtension(h, name, 5, nullptr));
        ASSERT_NE(x, nullptr);
        pool = h->poolCreate(h, nullptr, nullptr, "kal test pool");
        ASSERT_NE(pool, nullptr);
    }

    void TearDown() override {
        // Instances are destroyed first and the extension last of the four, so nothing created
        // through the extension outlives it.
        for (VXKalh k : instances) EXPECT_EQ(VX_DESTROY(k), VX_OK);
        for (VXEventh e : events) EXPECT_EQ(VX_DESTROY(e), VX_OK);
        if (pool) { EXPECT_EQ(VX_DESTROY(pool), VX_OK); }
        if (x) { EXPECT_EQ(VX_DESTROY(x), VX_OK); }
        if (h) {
            EXPECT_EQ(img.api.live_total(), liveBefore) << "kernel objects left behind";
            // After the leak check the counters are reset. The shut-down must then return the
            // loaded image, and nothing may remain live.
            img.api.reset();
            EXPECT_EQ(mktest::shutdown(h), img.dl);
            mktest::expectNothingLive(img.api);
        }
    }

    VXKalh instance() {
        VXKalCreateParms parms{};
        VXKalh k = x->createInstance(x, &parms, nullptr, "velm");
        EXPECT_NE(k, nullptr);
        // Each created instance is recorded so TearDown destroys it. A failed create is reported
        // and returns null.
        if (k) instances.push_back(k);
        return k;
    }

    VXEventh event() {
        VXEventCreateParms_S p{};
        VXEventh e = h->eventCreate(h, &p, nullptr, "KIV Response Event");
        EXPECT_NE(e, nullptr);
        if (e) events.push_back(e);
        return e;
    }

    // Connects the instance to a server on `port`.
    VXStatus connectTo(VXKalh k, int32_t port, const Login& l = Login()) {
        // Hosts and authinfos are copied into local strings so the char* arrays point at writable
        // storage that lives until connectToServer returns. Empty authinfos are passed as null
        // with a count of 0.
        std::vector<std::string> hosts = l.hosts, auth = l.authinfos;
        std::vector<char*> hp, ap;
        for (std::string& s : hosts) hp.push_back(&s[0]);
        for (std::string& s : auth) ap.push_back(&s[0]);
        VXKalConnectParms p{};
        p.hosts = hp.data();
        p.numHosts = int32_t(hp.size());
        p.userid = l.user;
        p.password = l.password;
        p.port = port;
        p.uuid = l.uuid;
        p.locale = l.locale;
        p.number_of_nodes = l.nodes;
        p.authinfos = ap.empty() ? nullptr : ap.data();
        p.numAuthinfos = int32_t(ap.size());
        return k->connectToServer(k, &p);
    }

    // Blocks in pool the test pool holds now.
    VXMemSize blocks() {
        VX_POOL_INFO_S info{};
        EXPECT_EQ(pool->poolInfo(pool, &info), VX_OK);
        return info.number_containers;
    }
};

// A test with a server of its own.
class KalServerTest : public KalTest {
protected:
    KalServer server;

    void SetUp() override {
        KalTest::SetUp();
        // The server is not started when the base SetUp already failed fatally.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server.start(serverOptions())) << "the test server did not start";
    }

    void TearDown() override {
        KalTest::TearDown();  // the instances end their connections first
        EXPECT_TRUE(server.stop()) << "the test server was not reaped";
    }

    // Options passed to the server's start; subclasses override this to change the server's
    // behaviour.
    virtual std::vector<std::string> serverOptions() { return {}; }

    // To the test server unless another port is given.
    VXStatus connect(VXKalh k, const Login& l = Login(), int32_t port = 0) {
        // A port of 0 selects the test server's own port.
        return connectTo(k, port ? port : server.port(), l);
    }

    VXKalh connected(const Login& l = Login()) {
        VXKalh k = instance();
        // A failed connect is reported, but the instance is still returned and still destroyed in
        // TearDown.
        if (k) { EXPECT_EQ(connect(k, l), VX_OK); }
        return k;
    }

    VXStatus invoke(VXKalh k, const char* action, std::vector<VXKalValue*> params = {}) {
        VXKalRequest q{};
        q.action_name = action;
        q.n_parameters = int64_t(params.size());
        q.parameters = params.empty() ? nullptr : params.data();
        return k->sendRequest(k, &q, 2, 0);
    }

    VXStatus script(VXKalh k, const std::string& steps) {
        Values v;
        // The steps are copied into v, which lives until sendRequest has returned.
        return invoke(k, "test.script", {v.string("steps", steps.c_str())});
    }

    // The next response (decoded in the test pool), or null.
    VXKalResponse* response(VXKalh k) {
        VXKalResponse* r = nullptr;
        // A VX_OK with a null record is passed on as null.
        EXPECT_EQ(k->getResponse(k, pool, &r, 2, 0), VX_OK);
        return r;
    }

    bool posted(VXEventh e) { return e->test(e, nullptr) != 0; }

    // Waits up to `ms` for the event.
    bool waitPosted(VXEventh e, uint32_t ms = 30000) {
        VXThreadh t = h->threadGetHandle(h);
        // Waits on the calling thread's handle for this one event only. The result is false when
        // there is no thread handle or the wait does not answer VX_OK.
        return t && t->wait(t, 1, &e, nullptr, 0, ms) == VX_OK;
    }

    // Waits up to 30 s until the instance sees its connection gone.
    bool waitDown(VXKalh k) {
        // Polls getVXSocket, which turns null once the instance has seen its connection gone.
        return vxtest::eventually([&] { return !k->getVXSocket(k); }, 30000);
    }
};

}  // namespace kaltest
