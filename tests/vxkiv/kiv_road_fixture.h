// The client against the scripted test server (platform/kaltest): each
// test starts a server on a loopback port, opens the connections it needs
// and destroys them; the server stops with the fixture. Helpers invoke an
// action, collect its responses and read their results as records.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "kal_server.h"
#include "kiv_fixture.h"
#include "vxhost/vxbootapi.h"
#include "vxkiv/kivconnection.h"
#include "vxkiv/kivdatabuffer.h"
#include "vxkiv/kivmessage.h"
#include "vxkiv/kivresponse.h"
#include "vxkiv/kivwatcher.h"

namespace kivtest {

constexpr int64_t sx(VXStatus st) { return int64_t(st); }

// The responses of one action; they are destroyed with it.
struct Reply {
    std::vector<KIVResponse*> responses;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        for (KIVResponse* r : responses) kivResponseDestroy(r);
    }
    KIVResponse* last() const { return responses.empty() ? nullptr : responses.back(); }
    // The result of the last response with this key (the last of several),
    // or null.
    const VXKalValue* value(const char* key) const {
        KIVResponse* r = last();
        const VXKalValue* found = nullptr;
        for (size_t i = 0; r && r->kal_response && i < r->kal_response->n_results; ++i) {
            const VXKalValue* v = r->kal_response->results[i];
            if (v && v->key && strcmp(v->key, key) == 0) found = v;
        }
        return found;
    }
    std::string str(const char* key) const {
        const VXKalValue* v = value(key);
        return (v && v->type == VXKAL_VALUE_TYPE_STRING && v->string_value) ? v->string_value : "(none)";
    }
    int64_t i64(const char* key) const {
        const VXKalValue* v = value(key);
        return v ? v->int64_value : -1;
    }
    // The texts of a list of strings.
    std::vector<std::string> strings(const char* key) const {
        std::vector<std::string> out;
        const VXKalValue* v = value(key);
        for (int64_t i = 0; v && i < v->n_list_values; ++i)
            out.push_back(v->list_values[i]->string_value ? v->list_values[i]->string_value : "");
        return out;
    }
};

// An item of a list value by key, or null.
inline const VXKalValue* item(const VXKalValue* list, const char* key) {
    for (int64_t i = 0; list && i < list->n_list_values; ++i) {
        const VXKalValue* v = list->list_values[i];
        if (v && v->key && strcmp(v->key, key) == 0) return v;
    }
    return nullptr;
}

inline std::string bytes(const VXKalValue* v) {
    return (v && v->blob_data) ? std::string(static_cast<const char*>(v->blob_data), size_t(v->blob_size)) : "";
}

class Road : public Kiv {
protected:
    kaltest::KalServer server;

    void SetUp() override {
        Kiv::SetUp();
        if (HasFatalFailure()) return;
        // a worker holds the thread's temporary pool while the text routines
        // it calls take another: the kernel keeps both once given back
        VXPoolh warm[3];
        for (VXPoolh& p : warm) ASSERT_NE(p = h->xmsPopPool(h), nullptr);
        for (int i = 2; i >= 0; --i) ASSERT_EQ(h->xmsPushPool(h, warm[i], 0), VX_OK);
        for (int k = 0; k < VXSI_KIND_COUNT; ++k) before[size_t(k)] = standin().live(k);
        ASSERT_TRUE(startServer()) << "the test server did not start";
    }

    virtual bool startServer() { return server.start(); }

public:
    KIVConnection* open(const char* options = nullptr, const char* user = "tester", const char* password = nullptr,
                        KIVError* error = nullptr, const char* hosts = "127.0.0.1") {
        return kivConnectionOpenWithError(hosts, server.port(), user, password, options, error);
    }

    // Reads every message of the current action as responses.
    static void receiveAll(KIVConnection* c, Reply& out) {
        for (int guard = 0; kivConnectionHasPendingResponses(c) && guard < 10000; ++guard) {
            KIVMessage* m = kivConnectionReceive(c);
            if (!m) return;
            KIVResponse* r = kivMessageToResponse(m, c);
            kivMessageDestroy(m);
            if (!r) return;
            out.responses.push_back(r);
        }
    }

    // Invokes the action and reads its responses; the invoke's status.
    static int64_t run(KIVConnection* c, const char* action, KIVValueList* params, Reply& out) {
        int64_t st = kivConnectionInvoke(c, action, params);
        if (st == 0) receiveAll(c, out);
        return st;
    }

    // The scripted action with these steps (a JSON list).
    static int64_t script(KIVConnection* c, const std::string& steps, Reply& out) {
        KIVValueList* p = kivValueListCreate(1, nullptr);
        kivValueListSetString(p, 0, "steps", steps.c_str());
        int64_t st = run(c, "test.script", p, out);
        kivValueListDestroy(p);
        return st;
    }

    // Sends the scripted action without reading its responses.
    static int64_t invokeScript(KIVConnection* c, const std::string& steps) {
        KIVValueList* p = kivValueListCreate(1, nullptr);
        kivValueListSetString(p, 0, "steps", steps.c_str());
        int64_t st = kivConnectionInvoke(c, "test.script", p);
        kivValueListDestroy(p);
        return st;
    }

    static int64_t noParams(KIVConnection* c, const char* action, Reply& out) {
        KIVValueList* p = kivValueListCreate(0, nullptr);
        int64_t st = run(c, action, p, out);
        kivValueListDestroy(p);
        return st;
    }
};

// The client keeps running after the tests; the kernel is shut down once
// at the end so that it can report what was left.
class ShutDown : public ::testing::Environment {
public:
    void TearDown() override {
        if (Exported_VXHandle) vxDestroy(Exported_VXHandle);
    }
};

}  // namespace kivtest
