// Stand-in HTTP client extension "vxhttpc" on libcurl: one easy handle per
// execute, with the behaviour vxext/vxhttpc.h fixes (no redirects, no
// proxies from the environment, TLS always verified, no body read from
// standard input, no "Expect: 100-continue").
#include <curl/curl.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "vxext/vxhttpc.h"
#include "vx/vxmsgcat.h"
#include "vx_standin.h"

namespace {

VXHndlp g_handle;  // this image's own; set by the entry pair

std::mutex g_ctlMu;
std::string g_testCa;  // the test control's CA file

const VXMsgRow kRows[] = {
    {0x80bfca01u, "The HTTP server refused the connection or cannot be reached."},
    {0x80bfca02u, "The HTTP exchange did not end within its time-out."},
    {0x80bfca03u, "The server's TLS certificate does not verify: no trusted authority issued it."},
    {0x80bfca04u, "The server's TLS certificate does not verify: it was issued for another host name."},
    {0x80bfca05u, "The server's TLS certificate does not verify: it has expired or is not yet valid."},
    {0x80bfca06u, "The server's TLS certificate does not verify."},
    {0x80bfca07u, "The HTTP exchange failed."},
};
const VXMsgCatalogue kCatalogue = {VX_MSGCAT_VERSION, sizeof kRows / sizeof kRows[0], kRows};

struct Client {
    Httpc pub;  // first: the client
    std::string url;
    int method = METHOD_GET;
    std::vector<std::string> headers;
    HttpcHeaderFn onHeader = nullptr;
    void* headerCtx = nullptr;
    HttpcDataFn onData = nullptr;
    void* dataCtx = nullptr;
    HttpcReadFn onRead = nullptr;
    void* readCtx = nullptr;
    int64_t size = -1;
    int64_t connectMs = 0, totalMs = 0;
    std::string caFile;
    long status = 0;

    // during execute
    VXStatus cbStatus = VX_OK;  // a callback's answer that ended the exchange
    std::vector<char> stage;    // the body as the read callback hands it over
    size_t stageOff = 0, stageLen = 0;
    int64_t produced = 0;
    bool ended = false;
    bool atStart = true;  // the next header line starts an answer
    bool interim = false;  // the answer being read is a 1xx one
    std::vector<VXChar> line;
};

Client* client_of(Httpc* c) { return reinterpret_cast<Client*>(c); }

std::string to_utf8(const VXChar* s) {
    std::string r;
    for (; *s; ++s) {
        uint32_t c = *s;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            r += char(c);
        } else if (c < 0x800) {
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += char(0xE0 | (c >> 12));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(0xF0 | (c >> 18));
            r += char(0x80 | ((c >> 12) & 0x3F));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// A header line as kernel text: UTF-8 where it is, other bytes as Latin-1.
void to_text(const char* p, size_t n, std::vector<VXChar>& out) {
    out.clear();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        // F5-FF begin no sequence: Latin-1, like every other stray byte
        size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        if (b < 0x80 || need == 1 || i + need > n) {
            out.push_back(b);
            ++i;
            continue;
        }
        VXChar c = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        size_t k = 1;
        while (k < need && (s[i + k] & 0xC0) == 0x80) c = (c << 6) | (s[i + k++] & 0x3F);
        const VXChar min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(b);
            ++i;
            continue;
        }
        out.push_back(c);
        i += need;
    }
}

bool http_url(const std::string& u) {
    auto starts = [&](const char* p) { return strncasecmp(u.c_str(), p, strlen(p)) == 0; };
    return starts("http://") || starts("https://");
}

VXStatus set_opt_v(Httpc* ch, HttpcOption option, va_list ap) {
    Client* c = client_of(ch);
    if (!c) return VXSTS_INVALID;
    try {
        switch (option) {
            case HTTPOPT_URL: {
                const VXChar* u = va_arg(ap, const VXChar*);
                if (!u) return VXSTS_INVALID;
                std::string s = to_utf8(u);
                if (!http_url(s) || s.find_first_of("\r\n", 0) != std::string::npos) return VXSTS_INVALID;
                c->url = std::move(s);
                return VX_OK;
            }
            case HTTPOPT_REQUEST: {
                int m = va_arg(ap, int);
                if (m != METHOD_GET && m != METHOD_POST && m != METHOD_PUT && m != METHOD_DELETE)
                    return VXSTS_INVALID;
                c->method = m;
                return VX_OK;
            }
            case HTTPOPT_HEADER_LIST_SET: {
                const HttpHeaderList* l = va_arg(ap, const HttpHeaderList*);
                std::vector<std::string> lines;
                for (size_t i = 0; l && i < l->count; ++i) {
                    const char* s = l->lines ? l->lines[i] : nullptr;
                    // a line break would let a value add headers of its own
                    if (!s || strpbrk(s, "\r\n") || !strchr(s, ':')) return VXSTS_INVALID;
                    lines.emplace_back(s);
                }
                c->headers = std::move(lines);
                return VX_OK;
            }
            case HTTPOPT_ON_HEADER: c->onHeader = va_arg(ap, HttpcHeaderFn); return VX_OK;
            case HTTPOPT_ON_HEADER_USER_DATA: c->headerCtx = va_arg(ap, void*); return VX_OK;
            case HTTPOPT_ON_DATA: c->onData = va_arg(ap, HttpcDataFn); return VX_OK;
            case HTTPOPT_ON_DATA_USER_DATA: c->dataCtx = va_arg(ap, void*); return VX_OK;
            case HTTPOPT_READ_FUNCTION: c->onRead = va_arg(ap, HttpcReadFn); return VX_OK;
            case HTTPOPT_READ_DATA: c->readCtx = va_arg(ap, void*); return VX_OK;
            case HTTPOPT_DATA_SIZE_64: {
                int64_t n = va_arg(ap, int64_t);
                c->size = n < 0 ? -1 : n;
                return VX_OK;
            }
            case HTTPOPT_CONNECT_TIMEOUT_MS: c->connectMs = va_arg(ap, int64_t); return VX_OK;
            case HTTPOPT_TIMEOUT_MS: c->totalMs = va_arg(ap, int64_t); return VX_OK;
            case HTTPOPT_CA_FILE: {
                const char* f = va_arg(ap, const char*);
                c->caFile = f ? f : "";
                return VX_OK;
            }
        }
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
    return VXSTS_INVALID;
}

VXStatus set_opt(Httpc* c, HttpcOption option, ...) {
    va_list ap;
    va_start(ap, option);
    VXStatus st = set_opt_v(c, option, ap);
    va_end(ap);
    return st;
}

VXStatus get_info(Httpc* ch, HttpcInfo info, ...) {
    Client* c = client_of(ch);
    if (!c) return VXSTS_INVALID;
    va_list ap;
    va_start(ap, info);
    VXStatus st = VXSTS_INVALID;
    if (info == HTTPINFO_STATUS_CODE) {
        int* out = va_arg(ap, int*);
        if (out) {
            *out = int(c->status);
            st = VX_OK;
        }
    }
    va_end(ap);
    return st;
}

// ------------------------------------------------------------- callbacks

size_t on_header(char* p, size_t size, size_t n, void* ctx) {
    Client* c = static_cast<Client*>(ctx);
    const size_t total = size * n;
    size_t len = total;
    while (len && (p[len - 1] == '\n' || p[len - 1] == '\r')) --len;
    // neither a status line, the first of each answer (also of an interim
    // one), nor the empty line that ends the answer's header block
    const bool status = c->atStart && len >= 5 && memcmp(p, "HTTP/", 5) == 0;
    if (status) {
        // an interim answer's fields belong to no answer the caller gets
        const char* sp = static_cast<const char*>(memchr(p, ' ', len));
        c->interim = sp && size_t(sp - p) + 1 < len && sp[1] == '1';
    }
    c->atStart = len == 0;
    if (len == 0 || status || c->interim || !c->onHeader) return total;
    try {
        to_text(p, len, c->line);
        c->line.push_back(0);
    } catch (const std::bad_alloc&) {
        c->cbStatus = VXSTS_NOMEM;
        return 0;
    }
    int rc = c->onHeader(c->headerCtx, c->line.data(), VXStrSize(c->line.size() - 1));
    if (rc != 0) {
        c->cbStatus = rc;
        return 0;
    }
    return total;
}

size_t on_data(char* p, size_t size, size_t n, void* ctx) {
    Client* c = static_cast<Client*>(ctx);
    const size_t total = size * n;
    // bytes after an interim answer: a 101 that no upgrade asked for
    // handed the connection to another protocol, and what follows (even
    // what looks like an answer) is not this exchange's body
    if (c->interim) return CURL_WRITEFUNC_ERROR;
    if (!c->onData || total == 0) return total;
    int rc = c->onData(c->dataCtx, p, total);
    if (rc != 0) {
        c->cbStatus = rc;
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

// Asks the caller's read callback for more of the body into `buf` (room
// `room`); false when the exchange must end.
bool ask(Client* c, char* buf, size_t room, size_t* got) {
    *got = 0;
    // a callback that keeps answering "more" with nothing is asked a
    // bounded number of times
    for (int tries = 0; tries < 1000 && !c->ended; ++tries) {
        VXMemSize len = room;
        int rc = c->onRead(c->readCtx, buf, &len);
        if (rc != 0 && rc != VXHTTPC_READ_END) {
            c->cbStatus = rc;
            return false;
        }
        if (len > room) {
            c->cbStatus = VXSTS_INVALID;  // it wrote past the room it was offered
            return false;
        }
        if (rc == VXHTTPC_READ_END) c->ended = true;
        if (len) {
            *got = size_t(len);
            return true;
        }
    }
    if (!c->ended) {
        c->cbStatus = VXSTS_INVALID;
        return false;
    }
    return true;
}

size_t on_read(char* buf, size_t size, size_t n, void* ctx) {
    Client* c = static_cast<Client*>(ctx);
    const size_t cap = size * n;
    if (!c->onRead) return 0;
    if (c->size < 0) {  // not known: straight into curl's buffer
        size_t got;
        if (c->ended) return 0;
        return ask(c, buf, cap, &got) ? got : CURL_READFUNC_ABORT;
    }
    if (c->stageOff == c->stageLen) {
        if (c->ended || c->produced >= c->size) return 0;
        // offer the whole rest, so a callback that hands the body over in
        // one call always has the room it needs
        const size_t rest = size_t(c->size - c->produced);
        try {
            if (c->stage.size() < rest) c->stage.resize(rest);
        } catch (const std::bad_alloc&) {
            c->cbStatus = VXSTS_NOMEM;
            return CURL_READFUNC_ABORT;
        }
        size_t got;
        if (!ask(c, c->stage.data(), rest, &got)) return CURL_READFUNC_ABORT;
        c->produced += int64_t(got);
        c->stageOff = 0;
        c->stageLen = got;
        if (got == 0) return 0;
    }
    const size_t k = c->stageLen - c->stageOff < cap ? c->stageLen - c->stageOff : cap;
    memcpy(buf, c->stage.data() + c->stageOff, k);
    c->stageOff += k;
    return k;
}

size_t no_body(char*, size_t, size_t, void*) { return 0; }

// ------------------------------------------------------------- execute

// Why the server's certificate was refused: the chain's verification
// result, or curl's own check of the host name (its message says so).
VXStatus verify_status(CURL* e, const char* why) {
    long r = 0;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &r);
    if (strstr(why, "host name") || strstr(why, "subject name")) return VXHTTPC_TLS_NAME;
    switch (r) {
        case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
            return VXHTTPC_TLS_NAME;
        case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
        case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
            return VXHTTPC_TLS_DATES;
        case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
        case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
            return VXHTTPC_TLS_UNTRUSTED;
        default:
            return VXHTTPC_TLS_OTHER;
    }
}

VXStatus map_code(Client* c, CURL* e, CURLcode rc, const char* why) {
    if (rc == CURLE_OK) return VX_OK;
    if (c->cbStatus != VX_OK) return c->cbStatus;
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return VXHTTPC_CONNECT_FAILED;
        case CURLE_OPERATION_TIMEDOUT:
            return VXHTTPC_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
            return verify_status(e, why);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_SSL_CACERT_BADFILE:
            return VXSTS_INVALID;
        case CURLE_OUT_OF_MEMORY:
            return VXSTS_NOMEM;
        default:
            return VXHTTPC_TRANSFER_FAILED;
    }
}

VXStatus execute(Httpc* ch) {
    Client* c = client_of(ch);
    if (!c || c->url.empty()) return VXSTS_INVALID;
    c->status = 0;
    c->cbStatus = VX_OK;
    c->stageOff = c->stageLen = 0;
    c->produced = 0;
    c->ended = false;
    c->atStart = true;
    c->interim = false;

    CURL* e = curl_easy_init();
    if (!e) return VXSTS_NOMEM;
    struct curl_slist* hl = nullptr;
    bool ok = true;
    for (const std::string& h : c->headers) ok = ok && (hl = curl_slist_append(hl, h.c_str())) != nullptr;
    ok = ok && (hl = curl_slist_append(hl, "Expect:")) != nullptr;
    if (!ok) {
        curl_slist_free_all(hl);
        curl_easy_cleanup(e);
        return VXSTS_NOMEM;
    }
    std::string ca = c->caFile;
    if (ca.empty()) {
        std::lock_guard<std::mutex> g(g_ctlMu);
        ca = g_testCa;
    }

    // curl's message of a failure; it may name the host, so it stays here
    char why[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, why);
    curl_easy_setopt(e, CURLOPT_URL, c->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
        // the extra authorities beside the system's directory of them
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (c->connectMs > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(c->connectMs));
    if (c->totalMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(c->totalMs));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, c);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, c);

    const char* verb = c->method == METHOD_POST ? "POST" : c->method == METHOD_PUT ? "PUT"
                     : c->method == METHOD_DELETE ? "DELETE" : "GET";
    if (c->method == METHOD_GET) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (c->onRead || c->method != METHOD_DELETE) {
        // a body: the caller's, or none with "Content-Length: 0"; never
        // curl's default reader of standard input
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, c->onRead ? on_read : no_body);
        curl_easy_setopt(e, CURLOPT_READDATA, c);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(c->onRead ? c->size : 0));
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb);
    }

    CURLcode rc = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &c->status);
    VXStatus st = map_code(c, e, rc, why);
    if (c->status < 200) {
        // the last answer was an interim one: no answer came
        c->status = 0;
        if (st == VX_OK) st = VXHTTPC_TRANSFER_FAILED;
    }
    curl_slist_free_all(hl);
    curl_easy_cleanup(e);
    c->stage.clear();
    c->stage.shrink_to_fit();
    return st;
}

VXStatus client_destroy(void* obj) {
    if (!obj) return VXSTS_INVALID;
    delete static_cast<Client*>(obj);
    return VX_OK;
}

Httpc* new_client(VXHttpc* x, void* reserved) {
    if (!x || reserved) return nullptr;
    Client* c = new (std::nothrow) Client();
    if (!c) return nullptr;
    c->pub.hdr.eyecatcher = VX_EYECATCHER;
    c->pub.hdr.name = "Httpc";
    c->pub.hdr.destroy = client_destroy;
    c->pub.setOpt = set_opt;
    c->pub.setOptV = set_opt_v;
    c->pub.getInfo = get_info;
    c->pub.execute = execute;
    return &c->pub;
}

struct HttpcExt {
    VXHttpc pub;  // first: the extension object
    VXPoolh pool;
};

VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    VXPoolh pool = reinterpret_cast<HttpcExt*>(ext)->pool;
    curl_global_cleanup();
    return VX_DESTROY(pool);
}

}  // namespace

extern "C" {

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &kCatalogue; }

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxhttpc(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return nullptr;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxhttpc pool");
    auto* x = pool ? static_cast<HttpcExt*>(pool->memAlloc(pool, sizeof(HttpcExt), VXM_ZERO_FILL)) : nullptr;
    if (!x) {
        if (pool) VX_DESTROY(pool);
        curl_global_cleanup();
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.vxhttpcNewClient = new_client;
    return &x->pub.ext;
}

// Test control: a CA file that every client trusts besides the system's
// authorities (null or "": none). A client's own HTTPOPT_CA_FILE wins.
VX_EXPORT void vxhttpctest_ca_file(const char* path) {
    std::lock_guard<std::mutex> g(g_ctlMu);
    g_testCa = path ? path : "";
}

}  // extern "C"
