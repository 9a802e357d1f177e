// The socket stand-in loaded into a booted kernel, with its test controls
// bound; tearing down checks that no socket or look-up is left.
#pragma once

#include <dlfcn.h>

#include <string>

#include "mk_fixture.h"
#include "vxitcp_standin.h"
#include "vxtest.h"

namespace itcptest {

class Itcp : public mktest::Booted {
protected:
    VXITCPh tcp = nullptr;
    void* dl = nullptr;
    vxitcptest_api ctl{};

    void SetUp() override {
        Booted::SetUp();
        if (HasFatalFailure()) return;
        static const VXChar kName[] = {'v', 'x', 'i', 't', 'c', 'p'};
        tcp = reinterpret_cast<VXITCPh>(h->loadExtension(h, kName, 6, nullptr));
        ASSERT_NE(tcp, nullptr);
        // RTLD_NOLOAD returns a handle only if loadExtension already mapped the library. The
        // handle is needed to bind the controls and is closed in TearDown.
        dl = dlopen(mktest::lib("vxitcp.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        ASSERT_EQ(vxitcptest_bind(dl, &ctl), 0);
        // Clears control state such as injected failures or delays so that none carries into this
        // test.
        ctl.reset();
    }
    void TearDown() override {
        if (tcp) {
            ctl.reset();
            VX_DESTROY(tcp);
            EXPECT_EQ(ctl.sockets_live(), 0);
            EXPECT_EQ(ctl.lookups_live(), 0);
        }
        if (dl) dlclose(dl);
        Booted::TearDown();
    }

    VXSocketh socket4() {
        TCPSocketCreateParms_S p{TCP_AF_INET, 1, 6, 1};
        TCPErrno err = -1;
        VXSocketh s = tcp->tcpCreateSocket(tcp, &p, &err, nullptr, "test socket");
        EXPECT_EQ(err, 0);
        return s;
    }
    static TCPIPAddr loopback() {
        TCPIPAddr a{};
        a.family = TCP_AF_INET;
        // The remaining address bytes stay zero from the value initialisation, giving 127.0.0.1.
        a.addr[0] = 127;
        a.addr[3] = 1;
        return a;
    }
    // A listening socket on 127.0.0.1 and its port.
    VXSocketh listener(TCPPort* port) {
        VXSocketh l = socket4();
        TCPIPAddr a = loopback();
        TCPErrno err = 0;
        // gtpt reports the port the bind ended on, and list starts listening with a backlog of 16.
        EXPECT_EQ(l->bind(l, 0, nullptr, &a, nullptr, nullptr, 0, nullptr, &err), VX_OK);
        EXPECT_EQ(l->gtpt(l, port, &err), VX_OK);
        EXPECT_EQ(l->list(l, 16, &err), VX_OK);
        return l;
    }
    std::string text(const VXChar* t, int32_t n) { return vxtest::S(t, size_t(n)); }
};

}  // namespace itcptest
