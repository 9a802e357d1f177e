// Shared declarations of the netwire stand-in's units.
#pragma once

#include <atomic>
#include <mutex>

#include "vxext/netwire.h"

namespace nw {

// The extension record: the public table first.
struct Ext {
    NETWIRE_EXTENSION_S pub;
    NWSSL_S ssl;
    VXHndlp h;
    VXPoolh pool;
    VXDictionaryExth dict;  // the answers' header dictionaries
};

inline Ext* ext_of(NetwireExth x) { return reinterpret_cast<Ext*>(x); }

// Test controls (netwire_standin.h).
struct Controls {
    std::atomic<long> connectMs{0}, totalMs{0};
    std::atomic<int> zeroWord{0}, noConnection{0};
    std::atomic<long> made{0}, live{0};
};
Controls& controls();

// The CA file of an option set (empty: none), or false when `o` is not one.
bool ssl_ca_file(SSLOptions* o, const char** file);
SSLOptions* ssl_create(NWSSLh ssl, VXPoolh pool, VXStatus* status);

VXStatus create_connection(NetwireExth x, const HTEndpoint* ep, SSLOptions* ssl, VXPoolh pool, VXJnlh jnl,
                           HTConnection** out);

}  // namespace nw
