// The kernel-and-framework fixture of the socket appender's layers: the
// stand-in kernel booted in-process with NLS and the logging framework,
// this library's Exported_VXHandle pointing at it, the socket extension
// loaded, a logger that records, and an appender record with a pool. At the
// end everything is released and the kernel's live-object counters must be
// back at 0.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log4qor_standin.h"
#include "mk_fixture.h"
#include "sa_appender.h"
#include "vxhost/vxhandle.h"
#include "vxitcp_standin.h"
#include "vxtest.h"

namespace satest {

using mktest::lib;
using vxtest::A;

class SaKernel : public ::testing::Test {
protected:
    mktest::Image img;
    VXHndlp h = nullptr;
    Log4Qorp fw = nullptr;
    void* l4qDl = nullptr;
    log4qortest_api ctl{};
    VXITCPh tcp = nullptr;
    void* tcpDl = nullptr;
    vxitcptest_api tctl{};
    VXHndlp savedHandle = nullptr;
    Loggerp lg = nullptr;  // "sa.test", recorded by "R"
    VXPoolh appPool = nullptr;
    SocketAppenderExtP ext{};
    SocketAppender app{};

    void SetUp() override {
        ASSERT_NE(img.dl, nullptr) << dlerror();
        img.api.reset();
        setenv("VX_PATHLIST", VX_TEST_LIB_DIR, 1);
        mktest::BootResult r = mktest::bootImage(img);
        ASSERT_NE(r.h, nullptr) << r.error;
        h = r.h;
        savedHandle = Exported_VXHandle;
        Exported_VXHandle = h;
        fw = h->log4qor;
        ASSERT_NE(fw, nullptr);
        l4qDl = dlopen(lib("log4qor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(l4qDl, nullptr);
        ASSERT_EQ(log4qortest_bind(l4qDl, &ctl), 0);
        static const VXChar kTcp[] = {'v', 'x', 'i', 't', 'c', 'p'};
        tcp = reinterpret_cast<VXITCPh>(h->loadExtension(h, kTcp, 6, nullptr));
        ASSERT_NE(tcp, nullptr);
        tcpDl = dlopen(lib("vxitcp.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(tcpDl, nullptr);
        ASSERT_EQ(vxitcptest_bind(tcpDl, &tctl), 0);
        tctl.reset();
        std::vector<VXChar> n = A("sa.test");
        lg = fw->GetLogger(fw, n.data(), VXStrSize(n.size()));
        ASSERT_NE(lg, nullptr);
        ASSERT_EQ(ctl.attach_recorder("sa.test", "R"), VX_OK);
        appPool = h->poolCreate(h, nullptr, nullptr, "SocketAppender pool");
        ASSERT_NE(appPool, nullptr);
        ext.pool = appPool;
        ext.log4Qor = fw;
        ext.logger = ext.consumerLogger = ext.producerLogger = lg;
        ext.vxstcp = tcp;
        app.skeleton.pool = appPool;
        app.vx4asock = &ext;
    }

    void TearDown() override {
        if (tcp) {
            tctl.reset();
            EXPECT_EQ(tctl.sockets_live(), 0);
            VX_DESTROY(tcp);
        }
        if (appPool) VX_DESTROY(appPool);
        if (tcpDl) dlclose(tcpDl);
        if (l4qDl) dlclose(l4qDl);
        if (!h) return;
        Exported_VXHandle = savedHandle;
        img.api.reset();
        EXPECT_EQ(mktest::shutdown(h), img.dl);
        mktest::expectNothingLive(img.api);
    }

    // Records at every level from here on.
    void recordAll() { ASSERT_EQ(lg->logSvcs->SetLevel(lg, LL_AllOn), VX_OK); }

    // The texts the logger recorded, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        long n = ctl.event_count("R");
        for (long i = 0; i < n; ++i) {
            log4qortest_event e;
            EXPECT_EQ(ctl.event_get("R", i, &e), 0);
            out.push_back(e.text);
        }
        return out;
    }
    bool recorded(const std::string& text) {
        for (const std::string& t : texts())
            if (t == text) return true;
        return false;
    }

    // A socket of the extension for a descriptor (taken over).
    VXSocketh adopt(int fd) { return tcp->tcpSocketFromHandle(tcp, uintptr_t(fd), nullptr, nullptr, "test socket"); }
};

}  // namespace satest
