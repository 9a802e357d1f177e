// Stand-in HTTP client extension "netwire": the entry, the catalogue of its
// statuses, the TLS option sets and the test controls.
#include <curl/curl.h>
#include <string.h>
#include <strings.h>

#include "nw_internal.h"
#include "vx/vxmsgcat.h"
#include "vx_standin.h"

namespace nw {

namespace {

VXHndlp g_handle;  // this image's own; set by the entry pair

// Each row pairs a status value with its message text; kCatalogue takes the row count from the
// array's size, so a row added here is counted with no other change.
const VXMsgRow kRows[] = {
    {0x80bfcb01u, "The HTTP server refused the connection or cannot be reached."},
    {0x80bfcb02u, "The HTTP exchange did not end within its time-out."},
    {0x80bfcb03u, "The server's TLS certificate does not verify: no trusted authority issued it."},
    {0x80bfcb04u, "The server's TLS certificate does not verify: it was issued for another host name or address."},
    {0x80bfcb05u, "The server's TLS certificate does not verify: it has expired or is not yet valid."},
    {0x80bfcb06u, "The server's TLS certificate does not verify."},
    {0x80bfcb07u, "No TLS session could be set up with the server."},
    {0x80bfcb08u, "The HTTP exchange failed."},
    {0x80bfcb09u, "The HTTP server answered with a status other than 2xx."},
};
const VXMsgCatalogue kCatalogue = {VX_MSGCAT_VERSION, sizeof kRows / sizeof kRows[0], kRows};

constexpr uint32_t kOptsMagic = 0x4e57534fu;

// Opts lives in the caller's pool and is zero-filled by ssl_create, so caFile starts null until
// opts_set stores a copy.
struct Opts {
    SSLOptions pub;  // first: the option set
    uint32_t magic;
    VXPoolh pool;
    char* caFile;  // from the pool, or null
};

// Yields null for a null pointer or for any set whose magic is not kOptsMagic, which includes one
// that opts_destroy has cleared.
Opts* opts_of(SSLOptions* o) {
    Opts* p = reinterpret_cast<Opts*>(o);
    return p && p->magic == kOptsMagic ? p : nullptr;
}

// Only the CA-file name is accepted, and only with a non-empty value; the new copy is allocated
// before the old one is freed, so on VXSTS_NOMEM the earlier file stays in force.
VXStatus opts_set(SSLOptions* o, const char* name, UTF8ConstStr value) {
    Opts* p = opts_of(o);
    if (!p || !name || !value || !*value) return VXSTS_INVALID;
    if (strcasecmp(name, NETWIRE_SSL_CA_FILE) != 0) {
        // client certificates are not offered here
        if (strcasecmp(name, "SSLCERTLOC") == 0 || strcasecmp(name, "SSLPVTKEYLOC") == 0) return VXSTS_UNSUPPORTED;
        return VXSTS_INVALID;
    }
    const size_t n = strlen(reinterpret_cast<const char*>(value));
    char* copy = static_cast<char*>(p->pool->memAlloc(p->pool, n + 1, 0));
    if (!copy) return VXSTS_NOMEM;
    memcpy(copy, value, n + 1);
    if (p->caFile) p->pool->memFree(p->pool, p->caFile);
    p->caFile = copy;
    return VX_OK;
}

// The pool is read out first because the Opts itself lives in that pool and is freed last.
VXStatus opts_destroy(void* obj) {
    Opts* p = opts_of(static_cast<SSLOptions*>(obj));
    if (!p) return VXSTS_INVALID;
    VXPoolh pool = p->pool;
    if (p->caFile) pool->memFree(pool, p->caFile);
    p->magic = 0;
    return pool->memFree(pool, p);
}

// The dictionary extension goes before the pool; curl_global_cleanup balances the curl_global_init
// made in netwire().
VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    Ext* x = reinterpret_cast<Ext*>(ext);
    if (x->dict) VX_DESTROY(x->dict);
    VXPoolh pool = x->pool;
    curl_global_cleanup();
    return VX_DESTROY(pool);
}

}  // namespace

// One function-local static, created at first use, shared by every connection and every test
// export.
Controls& controls() {
    static Controls c;
    return c;
}

// False only for a set not made by ssl_create; a set without a CA file gives "", and exchange then
// leaves curl's own authorities in place.
bool ssl_ca_file(SSLOptions* o, const char** file) {
    Opts* p = opts_of(o);
    if (!p) return false;
    *file = p->caFile ? p->caFile : "";
    return true;
}

// status starts as VXSTS_INVALID so each early return reports a failure.
SSLOptions* ssl_create(NWSSLh ssl, VXPoolh pool, VXStatus* status) {
    if (status) *status = VXSTS_INVALID;
    if (!ssl || !pool) return nullptr;
    Opts* p = static_cast<Opts*>(pool->memAlloc(pool, sizeof(Opts), VXM_ZERO_FILL));
    if (!p) {
        if (status) *status = VXSTS_NOMEM;
        return nullptr;
    }
    p->pub.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.hdr.name = "SSLOptions";
    p->pub.hdr.destroy = opts_destroy;
    p->pub.setOptionU8 = opts_set;
    p->magic = kOptsMagic;
    p->pool = pool;
    if (status) *status = VX_OK;
    return &p->pub;
}

}  // namespace nw

extern "C" {

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &nw::kCatalogue; }

VX_STANDIN_ENTRY_PAIR(nw::g_handle)

VX_EXPORT VX_EXT_S* netwire(VXHndlp h, VXJnlh jnl) {
    // A null handle falls back to the one the entry pair stored; if that is null too, no extension
    // is made.
    if (!h) h = nw::g_handle;
    if (!h) return nullptr;
    // Each successful init is paired with curl_global_cleanup, either in the failure path below or
    // in real_destroy.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "netwire pool");
    auto* x = pool ? static_cast<nw::Ext*>(pool->memAlloc(pool, sizeof(nw::Ext), VXM_ZERO_FILL)) : nullptr;
    // The name is passed as twelve VXChars with no terminator; its length goes to loadExtension
    // explicitly.
    static const VXChar kDict[] = {'v', 'x', 'd', 'i', 'c', 't', 'i', 'o', 'n', 'a', 'r', 'y'};
    VX_EXT_S* dict = x ? h->loadExtension(h, kDict, 12, jnl) : nullptr;
    // One check covers a failed pool, Ext or dictionary, because each later step is skipped once
    // an earlier one gave null.
    if (!dict) {
        if (pool) VX_DESTROY(pool);
        curl_global_cleanup();
        return nullptr;
    }
    x->h = h;
    x->pool = pool;
    x->dict = reinterpret_cast<VXDictionaryExth>(dict);
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = nw::real_destroy;
    x->pub.ext.findFunction = vx_standin_no_function;
    x->ssl.createSSLOptions = nw::ssl_create;
    x->pub.ssl = &x->ssl;
    x->pub.createConnection = nw::create_connection;
    return &x->pub.ext;
}

// live is left alone because op_close still decrements it for connections that remain open.
VX_EXPORT void netwiretest_reset(void) {
    nw::Controls& c = nw::controls();
    c.connectMs = 0;
    c.totalMs = 0;
    c.zeroWord = 0;
    c.noConnection = 0;
    c.made = 0;
}

VX_EXPORT void netwiretest_timeouts(long connectMs, long totalMs) {
    // Zero or negative values store 0, which exchange reads as its 10 s and 60 s defaults.
    nw::controls().connectMs = connectMs > 0 ? connectMs : 0;
    nw::controls().totalMs = totalMs > 0 ? totalMs : 0;
}

VX_EXPORT void netwiretest_zero_word(int on) { nw::controls().zeroWord = on ? 1 : 0; }
VX_EXPORT void netwiretest_no_connection(int on) { nw::controls().noConnection = on ? 1 : 0; }
VX_EXPORT long netwiretest_connections(void) { return nw::controls().made.load(); }
VX_EXPORT long netwiretest_connections_live(void) { return nw::controls().live.load(); }

}  // extern "C"
