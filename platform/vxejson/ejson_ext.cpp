// Stand-in JSON path-query extension "vxejson": a parser fed in pieces,
// then queried by member paths.
#include <stdarg.h>
#include <string.h>

#include <unordered_map>
#include <unordered_set>

#include "json_back.h"
#include "vxext/vxejson.h"
#include "vx_standin.h"

namespace {

using jsonback::Json;

// vxejson falls back to this handle when it is called with a null one.
VXHndlp g_handle;  // this image's own; set by the entry pair

// real_destroy casts the extension pointer back to this record, which works because `pub` and its
// `ext` start it.
struct EjExt {
    VXEJSON_EXTENSION_S pub;  // first: the extension object
    VXPoolh pool;
};

// Only kFeeding accepts more text. Once the last piece is given, the parser is kParsed or kFailed
// for good, and only kParsed answers queries or writes.
enum State { kFeeding, kParsed, kFailed };

// The table comes first so that parser_of can turn the table pointer handed to callers back into
// the Parser.
struct Parser {
    JSNParseObject_S pub;  // first: the parser's table
    NLScei cei = U_UTF8_CE;
    VXFlags flags = 0;
    VXJnlh jnl = nullptr;  // the parameters' journal, else the creator's
    State state = kFeeding;
    std::string text;
    Json root;
    // lookup and op_write accept only an element pointer found here. The root is added on a
    // successful parse, and each op_find_element answer is added. Anything else is VXSTS_INVALID.
    std::unordered_set<const void*> handles;  // elements handed out
    // Entries are never erased, so a text handed out stays at the same address until op_destroy.
    std::unordered_map<const Json*, std::vector<VXChar>> texts;  // findString answers
};

Parser* parser_of(JSNParseObject_S* p) { return reinterpret_cast<Parser*>(p); }

// Nothing is journaled when there is no journal. The char32_t format goes to messageToJnl as
// kernel text.
void journal(VXJnlh jnl, const char32_t* fmt, ...) {
    if (!jnl) return;
    va_list ap;
    va_start(ap, fmt);
    jnl->messageToJnl(jnl, VXSeverityError, reinterpret_cast<const VXChar*>(fmt), 0, ap);
    va_end(ap);
}

// Pieces are appended to `text` until the call with `last` set, which parses everything at once.
// `*root` stays null unless that parse succeeds.
VXStatus op_parse(JSNParseObject_S* ph, const void* bytes, VXMemSize len, VXBoolean last, JSNElement* root) {
    Parser* p = parser_of(ph);
    if (root) *root = nullptr;
    // A null `bytes` is accepted only with a zero length. A call after the last piece, or after a
    // failure, is refused.
    if (!p || (!bytes && len) || p->state != kFeeding) return VXSTS_INVALID;
    try {
        p->text.append(static_cast<const char*>(bytes), size_t(len));
        if (!last) return VX_OK;
        // Kernel-character text must be a whole number of VXChar. It is converted to UTF-8 before
        // parsing, and a leftover partial character fails the parser for good.
        if (p->cei == U_L_UCS4_CE) {
            if (p->text.size() % sizeof(VXChar)) {
                p->state = kFailed;
                journal(p->jnl, U"The JSON text is not whole kernel characters (%lld bytes).", (long long)p->text.size());
                return VXSTS_INVALID;
            }
            std::vector<VXChar> t(p->text.size() / sizeof(VXChar));
            if (!t.empty()) memcpy(t.data(), p->text.data(), p->text.size());
            p->text = jsonback::to_utf8(t.data(), t.size());
        }
        jsonback::Options o;
        size_t at = 0;
        bool ok;
        // The strict flag parses with default options through parse_one. Otherwise, comments are
        // enabled and parse_first is used. Either way, `at` receives the byte offset that the
        // failure message reports.
        if (p->flags & JSN_FLAG_STRICT) {
            ok = jsonback::parse_one(p->text.data(), p->text.size(), o, p->root, &at);
        } else {
            o.comments = true;
            ok = jsonback::parse_first(p->text.data(), p->text.size(), o, p->root, &at);
        }
        // The buffered text is released after any attempt, because no further piece can be fed.
        p->text.clear();
        p->text.shrink_to_fit();
        if (!ok) {
            p->state = kFailed;
            journal(p->jnl, U"The JSON text is not valid at byte %lld.", (long long)at);
            return VXSTS_INVALID;
        }
        p->state = kParsed;
        // The root becomes the first valid element handle.
        p->handles.insert(&p->root);
        if (root) *root = &p->root;
        return VX_OK;
    } catch (const std::bad_alloc&) {
        // Running out of memory while buffering or parsing also ends the parser in kFailed.
        p->state = kFailed;
        return VXSTS_NOMEM;
    }
}

// The value at `path` from `elem`, or null with *st saying why.
const Json* lookup(Parser* p, JSNElement elem, const VXChar* path, VXStrSize pathL, VXStatus* st) {
    // Queries need a parsed tree and an element that this parser handed out.
    if (!p || p->state != kParsed || !elem || !path || !p->handles.count(elem)) {
        *st = VXSTS_INVALID;
        return nullptr;
    }
    // A path length of zero or less means the path is zero-terminated.
    size_t n = 0;
    if (pathL > 0)
        n = size_t(pathL);
    else
        while (path[n]) ++n;
    bool malformed = false;
    const Json* v = jsonback::find_path(*static_cast<const Json*>(elem), path, n, &malformed);
    *st = malformed ? VXSTS_INVALID : v ? VX_OK : VXSTS_NOTFOUND_KEY;
    return v;
}

// Signed integers are returned as they are. Any other value type answers VXSTS_INVALID.
VXStatus op_find_int(JSNParseObject_S* ph, JSNElement elem, const VXChar* path, VXStrSize pathL, int64_t* value) {
    VXStatus st;
    const Json* v = lookup(parser_of(ph), elem, path, pathL, &st);
    if (!v) return st;
    if (!value) return VXSTS_INVALID;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        *value = v->get<int64_t>();
        return VX_OK;
    }
    // Unsigned values are accepted only up to INT64_MAX, so 9223372036854775808 is refused.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) {
        *value = int64_t(v->get<uint64_t>());
        return VX_OK;
    }
    return VXSTS_INVALID;
}

VXStatus op_find_dbl(JSNParseObject_S* ph, JSNElement elem, const VXChar* path, VXStrSize pathL, double* value) {
    VXStatus st;
    const Json* v = lookup(parser_of(ph), elem, path, pathL, &st);
    if (!v) return st;
    // Any number is accepted and converted to double.
    if (!value || !v->is_number()) return VXSTS_INVALID;
    *value = v->get<double>();
    return VX_OK;
}

VXStatus op_find_bool(JSNParseObject_S* ph, JSNElement elem, const VXChar* path, VXStrSize pathL,
                      VXBoolean* value) {
    VXStatus st;
    const Json* v = lookup(parser_of(ph), elem, path, pathL, &st);
    if (!v) return st;
    if (!value || !v->is_boolean()) return VXSTS_INVALID;
    *value = v->get<bool>() ? VX_TRUE : VX_FALSE;
    return VX_OK;
}

// The text is converted once per node, terminated with a zero, and cached in `texts`. `*textL`
// counts the characters without that zero.
VXStatus op_find_string(JSNParseObject_S* ph, JSNElement elem, const VXChar* path, VXStrSize pathL,
                        const VXChar** text, VXStrSize* textL) {
    Parser* p = parser_of(ph);
    VXStatus st;
    const Json* v = lookup(p, elem, path, pathL, &st);
    if (!v) return st;
    if (!text || !v->is_string()) return VXSTS_INVALID;
    try {
        auto it = p->texts.find(v);
        if (it == p->texts.end()) {
            std::vector<VXChar> t = jsonback::to_text(v->get_ref<const std::string&>());
            t.push_back(0);
            it = p->texts.emplace(v, std::move(t)).first;
        }
        *text = it->second.data();
        if (textL) *textL = VXStrSize(it->second.size() - 1);
        return VX_OK;
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

// The found node is registered so that it can serve as `elem` in later queries and writes.
VXStatus op_find_element(JSNParseObject_S* ph, JSNElement elem, const VXChar* path, VXStrSize pathL,
                         JSNElement* found) {
    Parser* p = parser_of(ph);
    VXStatus st;
    if (found) *found = nullptr;
    const Json* v = lookup(p, elem, path, pathL, &st);
    if (!v) return st;
    if (!found) return VXSTS_INVALID;
    try {
        p->handles.insert(v);
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
    *found = const_cast<Json*>(v);
    return VX_OK;
}

// The element's serialization is copied into the caller's pool with a trailing zero that `*textL`
// does not count. The buffer belongs to that pool.
VXStatus op_write(JSNParseObject_S* ph, JSNElement elem, VXPoolh pool, uint8_t** text, VXMemSize* textL) {
    Parser* p = parser_of(ph);
    if (text) *text = nullptr;
    if (textL) *textL = 0;
    if (!p || p->state != kParsed || !elem || !p->handles.count(elem) || !pool || !text) return VXSTS_INVALID;
    try {
        const std::string s = jsonback::dump(*static_cast<const Json*>(elem));
        auto* b = static_cast<uint8_t*>(pool->memAlloc(pool, s.size() + 1, 0));
        if (!b) return VXSTS_NOMEM;
        memcpy(b, s.data(), s.size());
        b[s.size()] = 0;
        *text = b;
        if (textL) *textL = s.size();
        return VX_OK;
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

// Deleting the Parser frees the tree, so every element handle and string answer it gave out goes
// with it.
VXStatus op_destroy(JSNParseObject_S* ph) {
    if (!ph) return VXSTS_INVALID;
    delete parser_of(ph);
    return VX_OK;
}

// Only UTF-8 and kernel-character text are accepted. The journal named in the parameters takes
// precedence over the one passed in.
VXStatus create_parser(VXEJsonExth xh, const JSNParseObjParms* parms, VXJnlh jnl, JSNParseObject_S** out) {
    if (out) *out = nullptr;
    if (!xh || !parms || !out) return VXSTS_INVALID;
    if (parms->textCEI != U_UTF8_CE && parms->textCEI != U_L_UCS4_CE) return VXSTS_UNSUPPORTED;
    Parser* p = new (std::nothrow) Parser();
    if (!p) return VXSTS_NOMEM;
    p->cei = parms->textCEI;
    p->flags = parms->flags;
    p->jnl = parms->jnl ? parms->jnl : jnl;
    p->pub.parse = op_parse;
    p->pub.findInt = op_find_int;
    p->pub.findDbl = op_find_dbl;
    p->pub.findBool = op_find_bool;
    p->pub.findString = op_find_string;
    p->pub.findElement = op_find_element;
    p->pub.destroy = op_destroy;
    p->pub.write = op_write;
    *out = &p->pub;
    return VX_OK;
}

// The record lives in its own pool, so destroying the pool frees the record too.
VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    return VX_DESTROY(reinterpret_cast<EjExt*>(ext)->pool);
}

}  // namespace

extern "C" {

// This sets `g_handle`, the handle used when vxejson is given none.
VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxejson(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXPoolh pool = h->poolCreate(h, nullptr, jnl, "vxejson pool");
    if (!pool) return nullptr;
    // The record is zero-filled, so table entries not set below stay null.
    auto* x = static_cast<EjExt*>(pool->memAlloc(pool, sizeof(EjExt), VXM_ZERO_FILL));
    if (!x) {
        VX_DESTROY(pool);
        return nullptr;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.createParser = create_parser;
    return &x->pub.ext;
}

}  // extern "C"
