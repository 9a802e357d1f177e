// A booted stand-in kernel with the stand-in logging framework it loaded,
// and the framework's test controls bound from the same image.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>

#include <string>
#include <vector>

#include "log4qor_standin.h"
#include "mk_fixture.h"
#include "vxtest.h"

namespace l4qtest {

using mktest::lib;
using vxtest::A;

// Adds to the booted kernel the framework table, taken from its handle, and the test controls,
// bound from the framework's own image.
class L4q : public mktest::Booted {
protected:
    Log4Qorp fw = nullptr;
    void* ctlDl = nullptr;
    log4qortest_api ctl{};

    void SetUp() override {
        Booted::SetUp();
        // Without a booted kernel there is no handle to read.
        if (HasFatalFailure()) return;
        fw = h->log4qor;
        ASSERT_NE(fw, nullptr) << "the kernel did not load log4qor.so";
        // the image the kernel loaded, not a second copy
        ctlDl = dlopen(lib("log4qor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD yields the image only if the kernel has already loaded it, so the controls
        // act on the same state that fw uses.
        ASSERT_NE(ctlDl, nullptr);
        ASSERT_EQ(log4qortest_bind(ctlDl, &ctl), 0);
    }

    void TearDown() override {
        // Drops the extra reference to the image before the kernel is shut down.
        if (ctlDl) dlclose(ctlDl);
        Booted::TearDown();
    }

    Loggerp logger(const std::string& name) {
        std::vector<VXChar> n = A(name);
        // The length is the code-unit count of the converted name.
        return fw->GetLogger(fw, n.data(), VXStrSize(n.size()));
    }

    VXStatus configureText(const std::string& text, VXJnlh jnl = nullptr) {
        std::vector<VXChar> t = A(text);
        Log4QorConfig_S cfg{};
        cfg.cfgText = t.data();
        cfg.cfgTextL = VXStrSize(t.size());
        cfg.jnl = jnl;
        return fw->Configure(fw, &cfg);
    }

    // A message rendered by the logger, as the logging callers do it.
    VXZRenderedp render(Loggerp lg, const char32_t* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        VXZRenderedp r = lg->logSvcs->RenderV(lg, nullptr, reinterpret_cast<const VXChar*>(fmt), 0, ap);
        va_end(ap);
        return r;
    }

    VXZCapturedp capture(Loggerp lg, VXStatus status, ...) {
        va_list ap;
        va_start(ap, status);
        VXZCapturedp c = lg->logSvcs->CaptureV(lg, status, ap);
        va_end(ap);
        return c;
    }

    // The text goes through a %s format, so a % inside it is printed rather than read as a
    // directive; every event carries line "42" and file src/x.c.
    VXStatus log(Loggerp lg, LoggerLevel level, const char32_t* text) {
        return lg->logSvcs->LogEvent(lg, level, 0, nullptr, nullptr, "42", "src/x.c", U_L_UCS4_CE,
                                     render(lg, U"%s", text), nullptr);
    }

    VXStatus log(const std::string& name, LoggerLevel level, const char32_t* text) {
        return log(logger(name), level, text);
    }

    std::vector<log4qortest_event> events(const char* appender) {
        std::vector<log4qortest_event> out;
        // An appender the controls do not know gives a count of -1, so the loop does not run and
        // the result is empty.
        long n = ctl.event_count(appender);
        for (long i = 0; i < n; ++i) {
            log4qortest_event e;
            EXPECT_EQ(ctl.event_get(appender, i, &e), 0);
            out.push_back(e);
        }
        return out;
    }

    // "LEVEL logger text" of each recorded event, for short comparisons.
    std::vector<std::string> seen(const char* appender) {
        std::vector<std::string> out;
        for (const log4qortest_event& e : events(appender))
            out.push_back(std::string(LoggerLevelWord(LoggerLevel(e.level))) + " " + e.logger + " " + e.text);
        return out;
    }
};

}  // namespace l4qtest
