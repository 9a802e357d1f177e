// The socket appender extension as the kernel loads it: the stand-in
// kernel booted in-process with NLS and the framework, "vx4asock" loaded by
// name (the test holds one reference) from the test copy of the extension
// (lib/vx4asocktest), the routines tests drive directly bound from that
// same image, recording appenders on the extension's loggers and on
// loggers of the test's choosing, and helpers to make, configure, activate
// and drop appenders. Journal lines of the kernel go to a recorder. At the
// end everything is released and the kernel's live-object counters, the
// socket stand-in's sockets and look-ups and the framework's appenders
// must be back at 0.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log4qor_standin.h"
#include "mk_fixture.h"
#include "sa_consumer.h"
#include "vxitcp_standin.h"
#include "vxtest.h"

namespace satest {

using mktest::lib;
using vxtest::A;
using vxtest::eventually;

typedef VXStatus (*AddConstantFn)(SocketAppender*, VXBoolean, VXChar*, VXStrSize, VXChar*, VXStrSize, VXChar*,
                                  VXStrSize, UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength);
typedef VXStatus (*ApplyParametersFn)(SocketAppender*, VX4ASOCKCreateParms*, VXJnlh);
typedef SACProducer* (*CreateConnectedFn)(SAConsumer*, VXBoolean, VXSocketh, VXJnlh);
typedef void (*ActivationWaitFn)(uint32_t);

inline std::string U8(const VXChar* s, size_t n) { return mktest::utf8(s, n); }

class SaExt : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    Log4Qorp fw = nullptr;
    void* l4qDl = nullptr;
    log4qortest_api ctl{};
    void* tcpDl = nullptr;
    vxitcptest_api tctl{};
    void* sockDl = nullptr;
    SocketAppenderExtP* ext = nullptr;
    AddConstantFn addConstant = nullptr;
    ApplyParametersFn applyParameters = nullptr;
    CreateConnectedFn createConnected = nullptr;
    ActivationWaitFn activationWaitFn = nullptr;
    VXIOh kernelLines = nullptr;  // the kernel journal's lines
    std::vector<Log4QorAppenderp> held;
    std::vector<std::string> envSet;

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        // the test copy of the extension first: it exports the internals
        // bound below
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR "/vx4asocktest:" VX_TEST_LIB_DIR, 1);
        kernelLines = img.api.recorder_create("kernel lines");
        img.api.set_default_store(kernelLines);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        fw = h->log4qor;
        ASSERT_NE(fw, nullptr);
        l4qDl = dlopen(lib("log4qor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(l4qDl, nullptr);
        ASSERT_EQ(log4qortest_bind(l4qDl, &ctl), 0);
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        setLevel("Logging.Appender.Socket", LL_Debug);
    }

    void TearDown() override {
        if (activationWaitFn) activationWaitFn(0);
        for (Log4QorAppenderp a : held) VX_DESTROY(a);
        held.clear();
        if (ext) VX_DESTROY(&ext->pub.appExt.ext);
        ext = nullptr;
        if (tctl.reset) tctl.reset();
        for (const std::string& v : envSet) unsetenv(v.c_str());
        img.api.set_default_store(nullptr);
        if (h) {
            img.api.reset();
            EXPECT_EQ(mktest::shutdown(h), img.dl);
        }
        // a consumer the extension still holds logs from its listen thread
        // into the kernel journal's device until the shut-down joins it
        if (kernelLines) VX_DESTROY(kernelLines);
        kernelLines = nullptr;
        if (h) mktest::expectNothingLive(img.api);
        // the images stay mapped through the shut-down for their counters
        if (tctl.sockets_live) {
            EXPECT_EQ(tctl.sockets_live(), 0);
            EXPECT_EQ(tctl.lookups_live(), 0);
        }
        if (tcpDl) dlclose(tcpDl);
        if (sockDl) dlclose(sockDl);
        if (l4qDl) dlclose(l4qDl);
    }

    // ----------------------------------------------------- the extension

    // Loads "vx4asock" for the test (its journal may be null) and binds the
    // routines and controls; null when the entry failed.
    SocketAppenderExtP* load(VXJnlh jnl = nullptr) {
        static const VXChar kName[] = {'v', 'x', '4', 'a', 's', 'o', 'c', 'k'};
        ext = reinterpret_cast<SocketAppenderExtP*>(h->loadExtension(h, kName, 8, jnl));
        if (!ext) return nullptr;
        bindImages();
        return ext;
    }

    void bindImages() {
        if (!sockDl) {
            sockDl = dlopen(lib("vx4asocktest/vx4asock.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (sockDl) {
                addConstant = reinterpret_cast<AddConstantFn>(dlsym(sockDl, "vx4asockAppenderAddConstant"));
                applyParameters = reinterpret_cast<ApplyParametersFn>(dlsym(sockDl, "vx4asockApplyParameters"));
                createConnected = reinterpret_cast<CreateConnectedFn>(dlsym(sockDl, "ConsumerCreateConnectedProducer"));
                activationWaitFn = reinterpret_cast<ActivationWaitFn>(dlsym(sockDl, "vx4asocktest_activation_wait"));
            }
        }
        if (!tcpDl) {
            tcpDl = dlopen(lib("vxitcp.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (tcpDl && vxitcptest_bind(tcpDl, &tctl) != 0) tctl = vxitcptest_api{};
        }
    }

    // The longest time a producer's activation connects and reads (0: the
    // default).
    void activationWait(uint32_t ms) {
        if (!ext) load();
        ASSERT_NE(activationWaitFn, nullptr);
        activationWaitFn(ms);
    }

    // ------------------------------------------------------- the framework

    Loggerp logger(const std::string& name) {
        std::vector<VXChar> n = A(name);
        return fw->GetLogger(fw, n.data(), VXStrSize(n.size()));
    }
    void setLevel(const std::string& name, LoggerLevel level) {
        Loggerp l = logger(name);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->logSvcs->SetLevel(l, level), VX_OK);
    }

    // A recording appender on a logger (made when missing) that keeps the
    // MDC values of `mdcKeys` (comma-separated).
    void recorder(const std::string& loggerName, const std::string& name, const std::string& mdcKeys = "") {
        std::vector<VXChar> cls = A("RecordingAppender"), n = A(name);
        Log4QorAppenderp a = fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), n.data(), VXStrSize(n.size()));
        ASSERT_NE(a, nullptr);
        if (!mdcKeys.empty()) {
            ASSERT_EQ(setOption(a, "mdc", mdcKeys), VX_OK);
        }
        Loggerp l = logger(loggerName);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->logSvcs->AddAppender(l, a), VX_OK);
        VX_DESTROY(a);  // the logger keeps it
    }

    // A message rendered by a logger, as callers that log do it.
    static VXZRenderedp render(Loggerp lg, const char32_t* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        VXZRenderedp r = lg->logSvcs->RenderV(lg, nullptr, reinterpret_cast<const VXChar*>(fmt), 0, ap);
        va_end(ap);
        return r;
    }

    std::vector<log4qortest_event> events(const char* appender) {
        std::vector<log4qortest_event> out;
        long n = ctl.event_count(appender);
        for (long i = 0; i < n; ++i) {
            log4qortest_event e;
            if (ctl.event_get(appender, i, &e) == 0) out.push_back(e);
        }
        return out;
    }
    // The texts the extension's loggers recorded, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const log4qortest_event& e : events("R")) out.push_back(e.text);
        return out;
    }
    bool recorded(const std::string& text) {
        for (const std::string& t : texts())
            if (t == text) return true;
        return false;
    }
    // Status records of the extension's loggers, in order.
    std::vector<VXStatus> statuses() {
        std::vector<VXStatus> out;
        for (const log4qortest_event& e : events("R"))
            if (e.captured) out.push_back(e.captured);
        return out;
    }
    std::vector<std::string> kernelJournal() {
        std::vector<std::string> out;
        size_t n = img.api.recorder_count(kernelLines);
        for (size_t i = 0; i < n; ++i) {
            char buf[2048];
            int sev = 0;
            img.api.recorder_line(kernelLines, i, buf, sizeof buf, &sev);
            out.push_back(buf);
        }
        return out;
    }

    // -------------------------------------------------------- appenders

    Log4QorAppenderp create(const std::string& name = "sock") {
        std::vector<VXChar> cls = A("SocketAppender"), n = A(name);
        Log4QorAppenderp a = fw->CreateAppender(fw, cls.data(), 14, n.data(), VXStrSize(n.size()));
        if (a) held.push_back(a);
        if (!ext && a) {
            // the framework's load; the test takes a reference of its own
            ext = reinterpret_cast<SocketAppenderExtP*>(a->appExt);
            static const VXChar kName[] = {'v', 'x', '4', 'a', 's', 'o', 'c', 'k'};
            EXPECT_EQ(h->loadExtension(h, kName, 8, nullptr), &ext->pub.appExt.ext);
            bindImages();
        }
        return a;
    }
    static SocketAppender* SA(Log4QorAppenderp a) { return reinterpret_cast<SocketAppender*>(a); }
    static SAConsumer* SC(Log4QorAppenderp a) { return reinterpret_cast<SAConsumer*>(a); }

    static VXStatus setOption(Log4QorAppenderp a, const std::string& name, const std::string& value) {
        std::vector<VXChar> n = A(name), v = A(value);
        return a->appSvcs->SetOption(a, n.data(), VXStrSize(n.size()), v.data(), VXStrSize(v.size()));
    }
    static VXStatus setOptions(Log4QorAppenderp a, const std::vector<std::pair<std::string, std::string>>& opts) {
        for (const auto& o : opts) {
            VXStatus st = setOption(a, o.first, o.second);
            if (st) return st;
        }
        return VX_OK;
    }
    static VXStatus activate(Log4QorAppenderp a) { return a->appSvcs->ActivateOptions(a); }

    // A consumer on 127.0.0.1 with a dynamic port and the key "k3y" (the
    // options given after those), activated; null when it failed (*st).
    Log4QorAppenderp consumer(const std::vector<std::pair<std::string, std::string>>& more = {},
                              VXStatus* status = nullptr, const std::string& name = "consumer") {
        Log4QorAppenderp a = create(name);
        VXStatus st = a ? VX_OK : VXSTS_NOMEM;
        if (!st)
            st = setOptions(a, {{"runMode", "consumer"}, {"port", "0"}, {"host", "127.0.0.1"},
                                {"authenticationKey", "k3y"}});
        if (!st) st = setOptions(a, more);
        if (!st) st = activate(a);
        if (status) *status = st;
        return st ? nullptr : a;
    }

    // Clears the process's consumer registration and drops its reference,
    // as the extension's consumer destroy does.
    void dropRegistration() {
        SocketAppender* c;
        ASSERT_EQ(ext->consumerLK->get(ext->consumerLK, VX_TRUE, VX_TRUE), VX_OK);
        c = ext->consumer;
        ext->consumer = nullptr;
        ASSERT_EQ(ext->consumerLK->release(ext->consumerLK), VX_OK);
        if (c) VX_DESTROY(&c->skeleton.app);
    }
    // Drops the test's reference on an appender it holds.
    void drop(Log4QorAppenderp a) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it != a) continue;
            held.erase(it);
            VX_DESTROY(a);
            return;
        }
    }

    // ---------------------------------------------------------- settings

    void nameSet(const std::string& name, const std::string& value) {
        std::vector<VXChar> n = A(name), v = A(value);
        ASSERT_EQ(h->nameSet(h, n.data(), VXStrSize(n.size()), 0, VXNameString, v.data(), v.size() * sizeof(VXChar),
                             nullptr, 0),
                  VX_OK);
    }
    void envSetTo(const std::string& var, const std::string& value) {
        setenv(var.c_str(), value.c_str(), 1);
        envSet.push_back(var);
    }
};

}  // namespace satest
