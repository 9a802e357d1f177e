// Connections of the netwire stand-in: the request is collected and one
// libcurl exchange runs in readResponse, with the behaviour vxext/netwire.h
// fixes (the caller's headers only, verified TLS, no redirects, no proxies
// from the environment, bounded in time).
#include <curl/curl.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "nw_internal.h"

namespace nw {

namespace {

constexpr uint32_t kConnMagic = 0x4e57434eu;
constexpr size_t kMaxBody = 64u * 1024 * 1024;
constexpr long kDefaultConnectMs = 10000;
constexpr long kDefaultTotalMs = 60000;

enum State { kMade, kOpen, kRequested, kAnswered, kFailed };

struct Conn {
    HTConnection pub;  // first: the connection's table
    uint32_t magic = kConnMagic;
    Ext* ext = nullptr;
    VXPoolh pool = nullptr;
    std::string host;
    uint16_t port = 0;
    bool tls = false;
    std::string caFile;
    State state = kMade;

    // the request
    std::string method, target;
    std::vector<std::string> lines;  // "Name: value"
    bool hasLength = false, hasAccept = false, hasType = false;
    std::string length;  // the dictionary's Content-Length value
    std::string body;

    // the answer
    long status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string answer;
    bool tooBig = false;
    bool atStart = true;   // the next header line starts an answer
    bool interim = false;  // the answer being read is a 1xx one
    bool kept = false;     // the last field line went into `headers`
};

Conn* conn_of(HTConnection* c) {
    Conn* p = reinterpret_cast<Conn*>(c);
    return p && p->magic == kConnMagic ? p : nullptr;
}

bool token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));  // strchr finds the terminator too
}

// A host name or an IP address; nothing that could add a user, a port, a
// path or a second address to the URL.
bool host_ok(const std::string& h) {
    if (h.empty() || h.size() > 253) return false;
    for (unsigned char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == ':'))
            return false;
    return true;
}

void put_utf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The text of a header value: a byte string or kernel text.
bool value_text(VXInstance* v, std::string* out) {
    out->clear();
    if (VXInstanceIsType(v, VXU8STRING_TYPE_NAME)) {
        const VXU8String* s = reinterpret_cast<const VXU8String*>(v);
        if (!s->stg) return s->len <= 0;
        size_t n = s->len < 0 ? strlen(reinterpret_cast<const char*>(s->stg)) : size_t(s->len);
        out->assign(reinterpret_cast<const char*>(s->stg), n);
        return true;
    }
    if (VXInstanceIsType(v, VXSTRING_TYPE_NAME)) {
        const VXString* s = reinterpret_cast<const VXString*>(v);
        for (VXStrSize i = 0; s->stg && i < s->len; ++i) put_utf8(*out, s->stg[i]);
        return true;
    }
    return false;
}

// The dictionary's headers as request lines; false for a name that is no
// token, a value that could end the line early, or another value kind.
VXStatus take_headers(Conn* c, VXDictionary* d) {
    c->lines.clear();
    c->hasLength = c->hasAccept = c->hasType = false;
    if (!d) return VX_OK;
    const VXMemSize n = d->count(d);
    for (VXMemSize i = 0; i < n; ++i) {
        const VXChar* name = nullptr;
        VXStrSize nameL = 0;
        VXInstance* v = nullptr;
        if (d->entry(d, i, &name, &nameL, &v) != VX_OK || !name || nameL <= 0) return VXSTS_INVALID;
        std::string nm, val;
        for (VXStrSize k = 0; k < nameL; ++k) {
            if (name[k] > 0x7F || !token_char(static_cast<unsigned char>(name[k]))) return VXSTS_INVALID;
            nm += char(name[k]);
        }
        if (!value_text(v, &val) || val.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return VXSTS_INVALID;
        if (strcasecmp(nm.c_str(), "Content-Length") == 0) {
            if (c->hasLength) return VXSTS_INVALID;  // never two
            c->hasLength = true;
            c->length = val;
        }
        if (strcasecmp(nm.c_str(), "Accept") == 0) c->hasAccept = true;
        if (strcasecmp(nm.c_str(), "Content-Type") == 0) c->hasType = true;
        // curl's form for a header with an empty value
        c->lines.push_back(val.empty() ? nm + ";" : nm + ": " + val);
    }
    return VX_OK;
}

std::string trim_blanks(const std::string& v) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

bool length_matches(const std::string& v, size_t n) {
    std::string d = trim_blanks(v);
    if (d.empty() || d.find_first_not_of("0123456789") != std::string::npos) return false;
    d.erase(0, std::min(d.find_first_not_of('0'), d.size() - 1));  // leading zeros say nothing
    return d == std::to_string(n);
}

// ------------------------------------------------------------- callbacks

size_t on_header(char* p, size_t size, size_t n, void* ctx) {
    Conn* c = static_cast<Conn*>(ctx);
    const size_t total = size * n;
    size_t len = total;
    while (len && (p[len - 1] == '\n' || p[len - 1] == '\r')) --len;
    try {
        std::string line(p, len);
        for (char& ch : line)
            if (ch == '\r') ch = ' ';  // a bare CR ends no line: read as a space
        if (line.empty()) {
            c->atStart = true;  // the end of an answer's header block
            return total;
        }
        if (c->atStart && line.compare(0, 5, "HTTP/") == 0) {
            // a new answer (after an interim one): its headers start afresh
            c->atStart = false;
            c->kept = false;
            c->headers.clear();
            c->reason.clear();
            size_t sp = line.find(' ');
            size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
            if (sp2 != std::string::npos) c->reason = line.substr(sp2 + 1);
            c->interim = sp != std::string::npos && sp + 1 < line.size() && line[sp + 1] == '1';
            return total;
        }
        c->atStart = false;
        if (line[0] == ' ' || line[0] == '\t') {
            // a folded line continues the field before it: the fold is one space
            const std::string more = trim_blanks(line);
            if (c->kept && !more.empty()) {
                std::string& v = c->headers.back().second;
                v = v.empty() ? more : v + " " + more;
            }
            return total;
        }
        const size_t colon = line.find(':');
        c->kept = colon != std::string::npos && colon > 0;
        for (size_t i = 0; c->kept && i < colon; ++i) c->kept = token_char(static_cast<unsigned char>(line[i]));
        // a name that is no token makes no field, here as for any
        // intermediary that would have to drop it
        if (c->kept) c->headers.emplace_back(line.substr(0, colon), trim_blanks(line.substr(colon + 1)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return total;
}

size_t on_data(char* p, size_t size, size_t n, void* ctx) {
    Conn* c = static_cast<Conn*>(ctx);
    const size_t total = size * n;
    // bytes after an interim answer: a 101 that no upgrade asked for
    // handed the connection to another protocol, and what follows (even
    // what looks like an answer) is not this exchange's body
    if (c->interim) return CURL_WRITEFUNC_ERROR;
    if (c->answer.size() + total > kMaxBody) {
        c->tooBig = true;
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        c->answer.append(p, total);
    } catch (const std::bad_alloc&) {
        c->tooBig = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

// Why the server's certificate was refused: the chain's verification
// result, or curl's own check of the name (its message says so).
VXStatus verify_status(CURL* e, const char* why) {
    long r = 0;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &r);
    if (strstr(why, "host name") || strstr(why, "subject name") || strstr(why, "IP address")) return NETWIRE_STS_TLS_NAME;
    switch (r) {
        case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
        case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
            return NETWIRE_STS_TLS_NAME;
        case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
        case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
            return NETWIRE_STS_TLS_DATES;
        case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
        case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
            return NETWIRE_STS_TLS_UNTRUSTED;
        default:
            return NETWIRE_STS_TLS_OTHER;
    }
}

VXStatus map_code(Conn* c, CURL* e, CURLcode rc, const char* why) {
    switch (rc) {
        case CURLE_OK:
            return VX_OK;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return NETWIRE_STS_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return NETWIRE_STS_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
            return verify_status(e, why);
        case CURLE_SSL_CACERT_BADFILE:
            return NETWIRE_STS_TLS_OTHER;
        case CURLE_SSL_CONNECT_ERROR:
            return NETWIRE_STS_TLS_HANDSHAKE;
        case CURLE_OUT_OF_MEMORY:
            return VXSTS_NOMEM;
        default:
            (void)c;
            return NETWIRE_STS_TRANSFER;
    }
}

// ------------------------------------------------------------ operations

VXStatus op_open(HTConnection* h) {
    Conn* c = conn_of(h);
    if (!c || c->state != kMade) return VXSTS_INVALID;
    c->state = kOpen;
    return VX_OK;
}

VXStatus op_send_request(HTConnection* h, const char* method, UTF8ConstStr target, const void* reserved,
                         VXDictionary* headers, VXFlags flags) {
    Conn* c = conn_of(h);
    if (!c || c->state != kOpen || !method || !*method || !target || target[0] != '/' || reserved || flags)
        return VXSTS_INVALID;
    for (const char* m = method; *m; ++m)
        if (*m < 'A' || *m > 'Z') return VXSTS_INVALID;
    // the raw target: visible ASCII only, so it cannot end the request line
    for (UTF8ConstStr t = target; *t; ++t)
        if (*t <= 0x20 || *t >= 0x7F) return VXSTS_INVALID;
    try {
        VXStatus st = take_headers(c, headers);
        if (st != VX_OK) return st;
        c->method = method;
        c->target = reinterpret_cast<const char*>(target);
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
    c->state = kRequested;
    return VX_OK;
}

VXStatus op_send_data(HTConnection* h, const void* bytes, VXMemSize len) {
    Conn* c = conn_of(h);
    if (!c || c->state != kRequested || (!bytes && len)) return VXSTS_INVALID;
    if (c->body.size() + len > kMaxBody) return VXSTS_INVALID;
    try {
        c->body.append(static_cast<const char*>(bytes), size_t(len));
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

VXStatus answer_headers(Conn* c, VXDictionary** out) {
    *out = nullptr;
    VXDictionary* d = nullptr;
    VXStatus st = c->ext->dict->create(c->ext->dict, c->pool, VXDICTIONARY_ORDERED, &d);
    if (st != VX_OK) return st;
    for (const auto& kv : c->headers) {
        const auto* n = reinterpret_cast<UTF8ConstStr>(kv.first.c_str());
        const auto* v = reinterpret_cast<UTF8ConstStr>(kv.second.c_str());
        if (kv.first.empty()) continue;
        if ((st = d->setValueU8(d, n, int64_t(kv.first.size()), v, kv.second.empty() ? -1 : int64_t(kv.second.size()))) != VX_OK) {
            VX_DESTROY(d);
            return st;
        }
    }
    *out = d;
    return VX_OK;
}

VXStatus exchange(Conn* c) {
    CURL* e = curl_easy_init();
    if (!e) return VXSTS_NOMEM;
    struct curl_slist* hl = nullptr;
    bool ok = true;
    for (const std::string& l : c->lines) ok = ok && (hl = curl_slist_append(hl, l.c_str())) != nullptr;
    // nothing of curl's own beside Host
    ok = ok && (hl = curl_slist_append(hl, "Expect:")) != nullptr;
    if (!c->hasAccept) ok = ok && (hl = curl_slist_append(hl, "Accept:")) != nullptr;
    if (!c->hasType) ok = ok && (hl = curl_slist_append(hl, "Content-Type:")) != nullptr;
    if (!ok) {
        curl_slist_free_all(hl);
        curl_easy_cleanup(e);
        return VXSTS_NOMEM;
    }
    const bool v6 = c->host.find(':') != std::string::npos;
    std::string url = std::string(c->tls ? "https://" : "http://") + (v6 ? "[" + c->host + "]" : c->host) + ":" +
                      std::to_string(c->port) + c->target;
    const long connectMs = controls().connectMs ? controls().connectMs.load() : kDefaultConnectMs;
    const long totalMs = controls().totalMs ? controls().totalMs.load() : kDefaultTotalMs;

    // curl's message of a failure; it may name the host, so it stays here
    char why[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, why);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the target exactly as given
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (c->tls && !c->caFile.empty()) {
        // that authority alone
        curl_easy_setopt(e, CURLOPT_CAINFO, c->caFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, c);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, c);
    const bool bodyVerb = c->method == "POST" || c->method == "PUT" || c->method == "PATCH";
    if (c->method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!c->body.empty() || (bodyVerb && !c->hasLength)) {
        // curl adds the length only when the caller gave none
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, c->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(c->body.size()));
    } else if (c->method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, c->method.c_str());

    CURLcode rc = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &c->status);
    VXStatus st = c->tooBig ? NETWIRE_STS_TRANSFER : map_code(c, e, rc, why);
    if (c->status < 200) {
        // the last answer was an interim one: no answer came
        c->status = 0;
        if (st == VX_OK) st = NETWIRE_STS_TRANSFER;
    }
    curl_slist_free_all(hl);
    curl_easy_cleanup(e);
    c->body.clear();
    c->body.shrink_to_fit();
    return st;
}

VXStatus op_read_response(HTConnection* h, VXDictionary** headers, HTTPStatus* status) {
    Conn* c = conn_of(h);
    if (headers) *headers = nullptr;
    if (!c || !status || c->state != kRequested) return VXSTS_INVALID;
    status->message = 0;
    status->status = 0;
    status->statusText = nullptr;
    if (c->hasLength && !length_matches(c->length, c->body.size())) {
        c->state = kFailed;
        status->message = VXSTS_INVALID;
        return VXSTS_INVALID;  // a length that does not fit what is sent
    }
    VXStatus st;
    try {
        st = exchange(c);
    } catch (const std::bad_alloc&) {
        st = VXSTS_NOMEM;
    }
    if (st != VX_OK) {
        c->state = kFailed;
        c->answer.clear();
        status->message = st;
        return st;
    }
    c->state = kAnswered;
    status->status = int(c->status);
    status->statusText = c->reason.empty() ? nullptr : c->reason.c_str();
    if ((c->status < 200 || c->status > 299) && !controls().zeroWord) status->message = NETWIRE_STS_HTTP_STATUS;
    if (headers) {
        if ((st = answer_headers(c, headers)) != VX_OK) return st;
    }
    return VX_OK;
}

VXStatus op_read_data(HTConnection* h, VXPoolh pool, VXMemPtr* data, VXMemSize* len) {
    Conn* c = conn_of(h);
    if (data) *data = nullptr;
    if (len) *len = 0;
    if (!c || !pool || !data || !len || c->state != kAnswered) return VXSTS_INVALID;
    if (c->answer.empty()) return VX_OK;
    char* p = static_cast<char*>(pool->memAlloc(pool, c->answer.size() + 1, 0));
    if (!p) return VXSTS_NOMEM;
    memcpy(p, c->answer.data(), c->answer.size());
    p[c->answer.size()] = 0;
    *data = p;
    *len = c->answer.size();
    return VX_OK;
}

VXStatus op_close(HTConnection* h) {
    Conn* c = conn_of(h);
    if (!c) return VXSTS_INVALID;
    c->magic = 0;
    delete c;
    controls().live--;
    return VX_OK;
}

VXStatus op_destroy(void* obj) { return op_close(static_cast<HTConnection*>(obj)); }

}  // namespace

VXStatus create_connection(NetwireExth xh, const HTEndpoint* ep, SSLOptions* ssl, VXPoolh pool, VXJnlh,
                           HTConnection** out) {
    Ext* x = ext_of(xh);
    if (out) *out = nullptr;
    if (!x || !ep || !ep->host || !pool || !out || ep->port == 0) return VXSTS_INVALID;
    const char* caFile = "";
    if (ssl && !ssl_ca_file(ssl, &caFile)) return VXSTS_INVALID;
    if (controls().noConnection) return VX_OK;
    Conn* c = new (std::nothrow) Conn();
    if (!c) return VXSTS_NOMEM;
    try {
        c->host = reinterpret_cast<const char*>(ep->host);
        c->caFile = caFile;
    } catch (const std::bad_alloc&) {
        delete c;
        return VXSTS_NOMEM;
    }
    if (!host_ok(c->host)) {
        delete c;
        return VXSTS_INVALID;
    }
    c->ext = x;
    c->pool = pool;
    c->port = ep->port;
    c->tls = ep->sslRequired || ep->sslAllowed;
    c->pub.hdr.eyecatcher = VX_EYECATCHER;
    c->pub.hdr.name = "HTConnection";
    c->pub.hdr.destroy = op_destroy;
    c->pub.open = op_open;
    c->pub.sendRequest = op_send_request;
    c->pub.sendData = op_send_data;
    c->pub.readResponse = op_read_response;
    c->pub.readData = op_read_data;
    c->pub.close = op_close;
    controls().made++;
    controls().live++;
    *out = &c->pub;
    return VX_OK;
}

}  // namespace nw
