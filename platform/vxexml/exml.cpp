// The stand-in XML extension: documents parsed by expat from a stream or
// made new, their small DOM, deep copies between documents and UTF-8
// serialization.
#include <string.h>

#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <vector>

// the library is built with DTD support; its entity-expansion limits are
// declared only under this switch
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include "vxexml_standin.h"
#include "vx_standin.h"

namespace {

// This is a marker checked by doc_of. doc_destroy clears it.
constexpr uint32_t kDocMagic = 0x584d4c44u;
// Serialized text is passed to the writer callback whenever at least this many bytes have
// gathered.
constexpr size_t kChunk = 4096;

// Documents alive now: new_doc adds one and doc_destroy removes one. vxexmltest_documents_live
// reads the count.
std::atomic<long> g_live{0};
VXHndlp g_handle = nullptr;

using U32 = std::u32string;

// Nodes, attributes, namespaces and texts are kept in deques, which add at the back without moving
// existing elements. Pointers handed out into them therefore stay valid until the document is
// destroyed.
struct Doc {
    XMLDocument_S pub{};  // first: an XMLDocumentp is its record
    uint32_t magic = kDocMagic;
    std::deque<XMLNodeElement_S> elems;
    std::deque<XMLNodeText_S> texts;
    std::deque<XMLAttribute_S> attrs;
    std::deque<XMLNamespace_S> nss;
    // Every text of the DOM is kept here, zero-terminated.
    std::deque<U32> strings;  // every text of the DOM, zero-terminated
    std::string label;
};

// Null, or any pointer without the marker, gives null.
Doc* doc_of(XMLDocumentp d) {
    Doc* r = reinterpret_cast<Doc*>(d);
    return r && r->magic == kDocMagic ? r : nullptr;
}

// A node belongs to the document its `doc` field names.
Doc* doc_of_node(XMLNodep n) { return n ? doc_of(n->doc) : nullptr; }

// ------------------------------------------------------------------ text

U32 from_utf8(const char* s, size_t n) {
    U32 out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        uint32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        if (i + len > n) {
            out.push_back(0xFFFD);
            break;
        }
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        out.push_back(char32_t(c));
        i += len;
    }
    return out;
}

void put_utf8(std::string& out, char32_t c) {
    // Values that are no Unicode scalar are written as U+FFFD.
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

// A VXChar text of `bytes` bytes (as the contract counts them).
U32 vx(const VXChar* s, VXMemSize bytes) {
    // `bytes` is divided by sizeof(VXChar), so a trailing partial character is dropped. A null
    // text is empty.
    return s ? U32(reinterpret_cast<const char32_t*>(s), size_t(bytes / sizeof(VXChar))) : U32();
}

// Keeps a text in the document; its VXChar pointer and byte length.
VXChar* keep(Doc* d, const U32& t, VXMemSize* bytes) {
    // The text is copied into the document. Its pointer stays valid because the deque does not
    // move existing strings. The length counted excludes the terminator.
    d->strings.push_back(t);
    if (bytes) *bytes = VXMemSize(t.size() * sizeof(VXChar));
    return reinterpret_cast<VXChar*>(const_cast<char32_t*>(d->strings.back().c_str()));
}

U32 text_of(const VXChar* s, VXMemSize bytes) { return vx(s, bytes); }

// ------------------------------------------------------------ the tree

const XMLNodeServices_S* node_services();

// The child is added as the last child, after walking the sibling list.
void link_child(XMLNodep parent, XMLNodep child) {
    child->parent = parent;
    child->next = nullptr;
    if (!parent->child) {
        parent->child = child;
        return;
    }
    XMLNodep last = parent->child;
    while (last->next) last = last->next;
    last->next = child;
}

// The record is zeroed so that its list pointers start null.
XMLNodeElement_S* new_element(Doc* d, const U32& name, int64_t line, int64_t column) {
    d->elems.emplace_back();
    XMLNodeElement_S* e = &d->elems.back();
    memset(e, 0, sizeof *e);
    e->node.nodeSvcs = node_services();
    e->node.doc = &d->pub;
    e->node.type = XML_NODE_ELEMENT;
    e->node.line = line;
    e->node.column = column;
    e->name = keep(d, name, &e->nameL);
    return e;
}

XMLNodeText_S* new_text(Doc* d, int32_t type, const U32& text, int64_t line, int64_t column) {
    d->texts.emplace_back();
    XMLNodeText_S* t = &d->texts.back();
    memset(t, 0, sizeof *t);
    t->node.nodeSvcs = node_services();
    t->node.doc = &d->pub;
    t->node.type = type;
    t->node.line = line;
    t->node.column = column;
    t->text = keep(d, text, &t->textL);
    return t;
}

// The record is not linked to any element. The callers decide where it goes.
XMLNamespacep new_ns(Doc* d, const U32& prefix, const U32& uri) {
    d->nss.emplace_back();
    XMLNamespacep n = &d->nss.back();
    memset(n, 0, sizeof *n);
    n->prefix = keep(d, prefix, &n->prefixL);
    n->name = keep(d, uri, &n->nameL);
    return n;
}

// The namespace of that prefix and URI declared on the element or an
// ancestor; else a record of its own (serialization declares it).
XMLNamespacep scope_ns(Doc* d, XMLNodeElement_S* e, const U32& prefix, const U32& uri) {
    // Both the prefix and the URI must match on this element or an ancestor. Non-element nodes on
    // the way up are skipped.
    for (XMLNodep n = e ? &e->node : nullptr; n; n = n->parent) {
        if (n->type != XML_NODE_ELEMENT) continue;
        for (XMLNamespacep s = reinterpret_cast<XMLNodeElement_S*>(n)->namespaces; s; s = s->next)
            if (text_of(s->prefix, s->prefixL) == prefix && text_of(s->name, s->nameL) == uri) return s;
    }
    return new_ns(d, prefix, uri);
}

// An attribute with the same local name and namespace URI gets its value replaced. The old text
// stays in `strings`. Otherwise, the new attribute goes last, so document order is kept.
XMLAttributep add_attr(Doc* d, XMLNodeElement_S* e, const U32& name, const U32& value, XMLNamespacep ns) {
    const U32 uri = ns ? text_of(ns->name, ns->nameL) : U32();
    XMLAttributep* tail = &e->attrs;
    for (XMLAttributep a = e->attrs; a; a = a->next) {
        U32 auri = a->ns ? text_of(a->ns->name, a->ns->nameL) : U32();
        if (text_of(a->name, a->nameL) == name && auri == uri) {
            a->value = keep(d, value, &a->valueL);
            return a;
        }
        tail = &a->next;
    }
    d->attrs.emplace_back();
    XMLAttributep a = &d->attrs.back();
    memset(a, 0, sizeof *a);
    a->name = keep(d, name, &a->nameL);
    a->value = keep(d, value, &a->valueL);
    a->ns = ns;
    *tail = a;
    return a;
}

// Declaring a prefix the element already has rebinds it to the new URI instead of adding a second
// record.
XMLNamespacep declare_ns(Doc* d, XMLNodeElement_S* e, const U32& prefix, const U32& uri) {
    XMLNamespacep* tail = &e->namespaces;
    for (XMLNamespacep s = e->namespaces; s; s = s->next) {
        if (text_of(s->prefix, s->prefixL) == prefix) {
            s->name = keep(d, uri, &s->nameL);
            return s;
        }
        tail = &s->next;
    }
    XMLNamespacep n = new_ns(d, prefix, uri);
    *tail = n;
    return n;
}

// A copy of `src` (of any document) in document d, not yet linked.
XMLNodep copy_node(Doc* d, XMLNodep src, XMLNodeElement_S* scope) {
    if (src->type == XML_NODE_ELEMENT) {
        auto* se = reinterpret_cast<XMLNodeElement_S*>(src);
        XMLNodeElement_S* e = new_element(d, text_of(se->name, se->nameL), src->line, src->column);
        // link to the scope first so that namespace look-ups see the ancestors
        e->node.parent = scope ? &scope->node : nullptr;
        for (XMLNamespacep s = se->namespaces; s; s = s->next)
            declare_ns(d, e, text_of(s->prefix, s->prefixL), text_of(s->name, s->nameL));
        if (se->ns) e->ns = scope_ns(d, e, text_of(se->ns->prefix, se->ns->prefixL), text_of(se->ns->name, se->ns->nameL));
        for (XMLAttributep a = se->attrs; a; a = a->next) {
            XMLNamespacep ns = a->ns ? scope_ns(d, e, text_of(a->ns->prefix, a->ns->prefixL), text_of(a->ns->name, a->ns->nameL)) : nullptr;
            add_attr(d, e, text_of(a->name, a->nameL), text_of(a->value, a->valueL), ns);
        }
        // Each copied child keeps its order. Its ancestors during the recursion are the new
        // element and `scope`.
        for (XMLNodep c = src->child; c; c = c->next) link_child(&e->node, copy_node(d, c, e));
        // The parent is cleared again so that the caller's link_child sets the real one.
        e->node.parent = nullptr;
        return &e->node;
    }
    // Every node that is not an element is copied as a text record, keeping its type.
    auto* st = reinterpret_cast<XMLNodeText_S*>(src);
    return &new_text(d, src->type, text_of(st->text, st->textL), src->line, src->column)->node;
}

// ------------------------------------------------------- node services

VXStatus svc_append_child(XMLNodep parent, XMLNodep child, VXFlags, void*, void*) {
    // The child is copied, never moved, so the source node stays where it was. The source may be
    // in another document, and the parent must be an element.
    Doc* d = doc_of_node(parent);
    if (!d || !child || !doc_of_node(child) || parent->type != XML_NODE_ELEMENT) return VXSTS_INVALID;
    try {
        link_child(parent, copy_node(d, child, reinterpret_cast<XMLNodeElement_S*>(parent)));
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

XMLNamespacep svc_create_ns(XMLNodeElementp elem, const VXChar* prefix, VXMemSize prefixL, const VXChar* uri,
                            VXMemSize uriL, VXFlags) {
    Doc* d = elem ? doc_of_node(&elem->node) : nullptr;
    // An empty URI is refused. A prefix already declared on the element is rebound.
    if (!d || elem->node.type != XML_NODE_ELEMENT || !uri || uriL == 0) return nullptr;
    try {
        return declare_ns(d, elem, vx(prefix, prefixL), vx(uri, uriL));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

XMLAttributep svc_create_attr(XMLNodeElementp elem, const VXChar* name, VXMemSize nameL, const VXChar* value,
                              VXMemSize valueL, XMLNamespacep ns, VXFlags) {
    Doc* d = elem ? doc_of_node(&elem->node) : nullptr;
    if (!d || elem->node.type != XML_NODE_ELEMENT || !name || nameL == 0) return nullptr;
    try {
        // A namespace from the caller, possibly from another document, is resolved to a record of
        // this document. When none is in scope, a new one is made, and serialization declares it.
        XMLNamespacep own = ns ? scope_ns(d, elem, text_of(ns->prefix, ns->prefixL), text_of(ns->name, ns->nameL)) : nullptr;
        return add_attr(d, elem, vx(name, nameL), vx(value, valueL), own);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// node_services gives every node a pointer to this single table.
const XMLNodeServices_S kNodeServices = {svc_append_child, svc_create_ns, svc_create_attr};
const XMLNodeServices_S* node_services() { return &kNodeServices; }

// ------------------------------------------------------- serialization

struct Writer {
    VXStreamWriterCBp cb;
    std::string buf;
    VXStatus st = VX_OK;

    void flush(bool last) {
        if (st) return;
        // The final call is made even when nothing is buffered, with a null buffer and `last` set.
        if (!buf.empty() || last) st = cb->writer(cb, buf.empty() ? nullptr : &buf[0], buf.size(), last ? 1 : 0);
        buf.clear();
    }
    void text(const std::string& s) {
        buf += s;
        if (buf.size() >= kChunk) flush(false);
    }
};

std::string utf8(const VXChar* s, VXMemSize bytes) {
    std::string out;
    for (char32_t c : vx(s, bytes)) put_utf8(out, c);
    return out;
}

// In attribute values, quotes, tabs and newlines are also written as references, so parsing the
// text again keeps them as they are. For example, a"b becomes a&quot;b. Carriage returns are
// escaped everywhere.
std::string escaped(const VXChar* s, VXMemSize bytes, bool attr) {
    std::string out;
    for (char32_t c : vx(s, bytes)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attr ? "&quot;" : "\""; break;
            case '\t': out += attr ? "&#9;" : "\t"; break;
            case '\n': out += attr ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;
            default: put_utf8(out, c);
        }
    }
    return out;
}

using Scope = std::vector<std::pair<std::string, std::string>>;  // prefix -> URI, innermost last

// The innermost binding of a prefix decides. A prefix never bound counts as in scope only for the
// empty prefix with an empty URI.
bool in_scope(const Scope& sc, const std::string& prefix, const std::string& uri) {
    for (auto it = sc.rbegin(); it != sc.rend(); ++it)
        if (it->first == prefix) return it->second == uri;
    return prefix.empty() && uri.empty();
}

// The prefix, if any, comes before a colon. An unprefixed namespace gives just the local name.
std::string qname(XMLNamespacep ns, const VXChar* name, VXMemSize nameL) {
    std::string p = ns ? utf8(ns->prefix, ns->prefixL) : std::string();
    return p.empty() ? utf8(name, nameL) : p + ":" + utf8(name, nameL);
}

void write_node(Writer& w, XMLNodep n, Scope& sc) {
    if (n->type != XML_NODE_ELEMENT) {
        auto* t = reinterpret_cast<XMLNodeText_S*>(n);
        if (n->type == XML_NODE_TEXT)
            w.text(escaped(t->text, t->textL, false));
        else if (n->type == XML_NODE_COMMENT)
            w.text("<!--" + utf8(t->text, t->textL) + "-->");
        else if (n->type == XML_NODE_PI)
            w.text("<?" + utf8(t->text, t->textL) + "?>");
        return;
    }
    auto* e = reinterpret_cast<XMLNodeElement_S*>(n);
    // Bindings added for this element are dropped at its end, so siblings do not see them.
    size_t mark = sc.size();
    std::string decl;
    // An xmlns attribute is written only when the binding is not already in scope, and the binding
    // then stays in scope for the element's children.
    auto declare = [&](XMLNamespacep ns) {
        std::string p = utf8(ns->prefix, ns->prefixL), u = utf8(ns->name, ns->nameL);
        if (in_scope(sc, p, u)) return;
        sc.emplace_back(p, u);
        decl += (p.empty() ? " xmlns=\"" : " xmlns:" + p + "=\"") + escaped(ns->name, ns->nameL, true) + "\"";
    };
    // The element's own declarations come first, then its namespace and then its attributes'
    // namespaces. This keeps declared prefixes in their declared order.
    for (XMLNamespacep s = e->namespaces; s; s = s->next) declare(s);
    if (e->ns) declare(e->ns);
    for (XMLAttributep a = e->attrs; a; a = a->next)
        if (a->ns && a->ns->prefixL) declare(a->ns);  // an attribute never takes the default namespace
    std::string tag = qname(e->ns, e->name, e->nameL);
    w.text("<" + tag + decl);
    for (XMLAttributep a = e->attrs; a; a = a->next)
        w.text(" " + qname(a->ns, a->name, a->nameL) + "=\"" + escaped(a->value, a->valueL, true) + "\"");
    // An element with no children is written as an empty-element tag.
    if (!n->child) {
        w.text("/>");
    } else {
        w.text(">");
        for (XMLNodep c = n->child; c && !w.st; c = c->next) write_node(w, c, sc);
        w.text("</" + tag + ">");
    }
    sc.resize(mark);
}

VXStatus doc_ser_stream(XMLDocumentp doc, NLScei cei, VXStreamWriterCBp cb, VXFlags) {
    Doc* d = doc_of(doc);
    // Only UTF-8, or an encoding of 0, can be written.
    if (!d || !cb || !cb->writer || (cei != U_UTF8_CE && cei != 0)) return VXSTS_INVALID;
    try {
        Writer w{cb, std::string()};
        Scope sc;
        w.text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        // A document without a root gets only the XML declaration.
        if (d->pub.root) write_node(w, &d->pub.root->node, sc);
        w.flush(true);
        // The answer is the first failing status from the callback, or VX_OK.
        return w.st;
    } catch (const std::bad_alloc&) {
        return VXSTS_NOMEM;
    }
}

// The marker is cleared before the delete. A second destroy of the same pointer answers
// VXSTS_INVALID only while the memory still holds the cleared marker.
VXStatus doc_destroy(void* obj) {
    Doc* d = doc_of(static_cast<XMLDocumentp>(obj));
    if (!d) return VXSTS_INVALID;
    d->magic = 0;
    delete d;
    g_live.fetch_sub(1);
    return VX_OK;
}

// The label is copied, and hdr.name points into that copy for as long as the document lives.
Doc* new_doc(const char* label) {
    Doc* d = new (std::nothrow) Doc;
    if (!d) return nullptr;
    d->pub.hdr.eyecatcher = VX_EYECATCHER;
    d->label = label ? label : "XML document";
    d->pub.hdr.name = d->label.c_str();
    d->pub.hdr.destroy = doc_destroy;
    d->pub.serStream = doc_ser_stream;
    g_live.fetch_add(1);
    return d;
}

// -------------------------------------------------------------- parsing

struct Parse {
    // This state is shared by the expat callbacks during one parse. `cur` is the innermost open
    // element.
    XML_Parser p = nullptr;
    Doc* d = nullptr;
    XMLNodeElement_S* cur = nullptr;
    XMLNodeText_S* lastText = nullptr;
    // Adjacent pieces of text are added to this kept string instead of making new nodes.
    U32* lastString = nullptr;  // lastText's own kept text, grown in place
    // Namespace declarations reported before an element starts wait here until on_start gives them
    // to that element.
    std::vector<std::pair<U32, U32>> pendingNs;  // declared for the next element
    bool failed = false;
};

// expat numbers columns from 0; here they start at 1.
int64_t line(Parse* ps) { return int64_t(XML_GetCurrentLineNumber(ps->p)); }
int64_t column(Parse* ps) { return int64_t(XML_GetCurrentColumnNumber(ps->p)) + 1; }

// Stopping makes the current XML_Parse answer an error, and `failed` makes the loop see it.
void fail(Parse* ps) {
    ps->failed = true;
    XML_StopParser(ps->p, XML_FALSE);
}

// "uri\x01local\x01prefix" (any part may be missing) into its parts.
void split(const char* qn, U32* uri, U32* local, U32* prefix) {
    // With no separator, the name has no namespace. For example, "urn:a\x01item\x01p" gives the
    // URI "urn:a", the local name "item" and the prefix "p".
    const char* a = strchr(qn, '\x01');
    if (!a) {
        *uri = U32();
        *local = from_utf8(qn, strlen(qn));
        *prefix = U32();
        return;
    }
    const char* b = strchr(a + 1, '\x01');
    *uri = from_utf8(qn, size_t(a - qn));
    *local = from_utf8(a + 1, b ? size_t(b - a - 1) : strlen(a + 1));
    *prefix = b ? from_utf8(b + 1, strlen(b + 1)) : U32();
}

void XMLCALL on_ns_start(void* u, const XML_Char* prefix, const XML_Char* uri) {
    auto* ps = static_cast<Parse*>(u);
    try {
        ps->pendingNs.emplace_back(prefix ? from_utf8(prefix, strlen(prefix)) : U32(),
                                   uri ? from_utf8(uri, strlen(uri)) : U32());
    } catch (...) {
        fail(ps);
    }
}

// Declarations waiting in `pendingNs` go on this element before its namespace is resolved, so a
// prefix declared here can be used here. Exceptions become a stopped, failed parse.
void XMLCALL on_start(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* ps = static_cast<Parse*>(u);
    try {
        U32 uri, local, prefix;
        split(name, &uri, &local, &prefix);
        XMLNodeElement_S* e = new_element(ps->d, local, line(ps), column(ps));
        // With no open element, the new element becomes the root, but only if no root exists yet.
        if (ps->cur)
            link_child(&ps->cur->node, &e->node);
        else if (!ps->d->pub.root)
            ps->d->pub.root = e;
        // The parent is set here too, so that scope_ns can reach the ancestors.
        e->node.parent = ps->cur ? &ps->cur->node : nullptr;
        for (const auto& n : ps->pendingNs) declare_ns(ps->d, e, n.first, n.second);
        ps->pendingNs.clear();
        if (!uri.empty()) e->ns = scope_ns(ps->d, e, prefix, uri);
        // `atts` holds name and value pairs and ends at a null name.
        for (size_t i = 0; atts[i]; i += 2) {
            U32 auri, alocal, aprefix;
            split(atts[i], &auri, &alocal, &aprefix);
            // An unprefixed attribute has no namespace URI and so gets no namespace.
            XMLNamespacep ns = auri.empty() ? nullptr : scope_ns(ps->d, e, aprefix, auri);
            add_attr(ps->d, e, alocal, from_utf8(atts[i + 1], strlen(atts[i + 1])), ns);
        }
        // A new element ends any text run.
        ps->cur = e;
        ps->lastText = nullptr;
    } catch (...) {
        fail(ps);
    }
}

void XMLCALL on_end(void* u, const XML_Char*) {
    auto* ps = static_cast<Parse*>(u);
    // Closing the root leaves no current element.
    if (ps->cur) ps->cur = ps->cur->node.parent ? reinterpret_cast<XMLNodeElement_S*>(ps->cur->node.parent) : nullptr;
    ps->lastText = nullptr;
}

void XMLCALL on_text(void* u, const XML_Char* s, int len) {
    auto* ps = static_cast<Parse*>(u);
    // Pieces of text outside any element, or empty ones, are dropped.
    if (!ps->cur || len <= 0) return;  // nothing outside the root
    try {
        U32 t = from_utf8(s, size_t(len));
        // a text arrives in as many pieces as it has lines and entity
        // references: a copy kept per piece would cost its length squared
        if (ps->lastText) {
            ps->lastString->append(t);
            // The append may reallocate, so the node's pointer and byte length are set again each
            // time.
            ps->lastText->text = reinterpret_cast<VXChar*>(ps->lastString->data());
            ps->lastText->textL = VXMemSize(ps->lastString->size() * sizeof(VXChar));
            return;
        }
        XMLNodeText_S* n = new_text(ps->d, XML_NODE_TEXT, t, line(ps), column(ps));
        link_child(&ps->cur->node, &n->node);
        ps->lastText = n;
        // The string new_text just kept is the last one in `strings`.
        ps->lastString = &ps->d->strings.back();  // new_text kept it last
    } catch (...) {
        fail(ps);
    }
}

void XMLCALL on_comment(void* u, const XML_Char* s) {
    auto* ps = static_cast<Parse*>(u);
    // Comments outside the root are dropped.
    if (!ps->cur) return;
    try {
        link_child(&ps->cur->node, &new_text(ps->d, XML_NODE_COMMENT, from_utf8(s, strlen(s)), line(ps), column(ps))->node);
        ps->lastText = nullptr;
    } catch (...) {
        fail(ps);
    }
}

void XMLCALL on_pi(void* u, const XML_Char* target, const XML_Char* data) {
    auto* ps = static_cast<Parse*>(u);
    if (!ps->cur) return;
    try {
        // A processing instruction with data is kept as "target data". One without data is kept as
        // the target alone.
        std::string t = std::string(target) + (data && *data ? std::string(" ") + data : std::string());
        link_child(&ps->cur->node, &new_text(ps->d, XML_NODE_PI, from_utf8(t.data(), t.size()), line(ps), column(ps))->node);
        ps->lastText = nullptr;
    } catch (...) {
        fail(ps);
    }
}

// External entities are never opened: a reference to one ends the parse.
int XMLCALL on_external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    // Returning an error makes expat fail the parse.
    return XML_STATUS_ERROR;
}

// The stream is opened if it can be, read piece by piece into expat, and then closed. The
// callbacks build the document. Any failure, or a document without a root, destroys the document
// and answers null.
XMLDocumentp op_create_document(VXEXMLh, const XMLCreateParms* parms, VXJnlh, const char* label) {
    if (!parms || !parms->stream || !parms->stream->readStream) return nullptr;
    if (parms->docCEI != 0 && parms->docCEI != U_UTF8_CE) return nullptr;
    if (parms->cbCEI != 0 && parms->cbCEI != U_L_UCS4_CE) return nullptr;
    XMLStreamCBp strm = parms->stream;
    Parse ps;
    ps.d = new_doc(label);
    if (!ps.d) return nullptr;
    // With no encoding given, expat detects one itself. Names come back as URI, local name and
    // prefix joined by '\x01', which split takes apart.
    ps.p = XML_ParserCreateNS(parms->docCEI == U_UTF8_CE ? "UTF-8" : nullptr, '\x01');
    if (!ps.p) {
        doc_destroy(ps.d);
        return nullptr;
    }
    XML_SetReturnNSTriplet(ps.p, 1);
    XML_SetUserData(ps.p, &ps);
    XML_SetElementHandler(ps.p, on_start, on_end);
    XML_SetCharacterDataHandler(ps.p, on_text);
    XML_SetCommentHandler(ps.p, on_comment);
    XML_SetProcessingInstructionHandler(ps.p, on_pi);
    XML_SetStartNamespaceDeclHandler(ps.p, on_ns_start);
    XML_SetExternalEntityRefHandler(ps.p, on_external);
    // Parameter entities are never parsed. Entity expansion may amplify the input at most 16 times
    // once 64 KiB of output is reached.
    XML_SetParamEntityParsing(ps.p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(ps.p, 16.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(ps.p, 64 * 1024);

    bool ok = true;
    NLScei cei = parms->docCEI;
    // A stream with no openStream counts as already open.
    bool opened = !strm->openStream || strm->openStream(strm, nullptr, 0, nullptr, 0, &cei) == VX_OK;
    ok = opened;
    while (ok) {
        char* buf = nullptr;
        int64_t bufL = 0;
        VXStatus st = strm->readStream(strm, &buf, &bufL);
        if (st == VXSTS_EOF) break;
        // A read error, a negative length or data without a buffer fails the parse.
        if (st != VX_OK || bufL < 0 || (bufL > 0 && !buf)) {
            ok = false;
            break;
        }
        // expat takes an int length: feed a large piece in parts
        while (ok && bufL > 0) {
            int n = bufL > (1 << 30) ? (1 << 30) : int(bufL);
            ok = XML_Parse(ps.p, buf, n, XML_FALSE) == XML_STATUS_OK && !ps.failed;
            buf += n;
            bufL -= n;
        }
    }
    // The final empty call tells expat the input is complete.
    if (ok) ok = XML_Parse(ps.p, nullptr, 0, XML_TRUE) == XML_STATUS_OK && !ps.failed && ps.d->pub.root;
    // The stream is closed only if it was opened here.
    if (opened && strm->closeStream) (void)strm->closeStream(strm);
    XML_ParserFree(ps.p);
    if (!ok) {
        doc_destroy(ps.d);
        return nullptr;
    }
    return &ps.d->pub;
}

XMLDocumentp op_new_document(VXEXMLh, const XMLCreateDocParms* parms, VXJnlh, const char* label) {
    // The root's name must hold at least one character.
    if (!parms || !parms->name || parms->nameL < sizeof(VXChar)) return nullptr;
    Doc* d = new_doc(label);
    if (!d) return nullptr;
    try {
        XMLNodeElement_S* root = new_element(d, vx(parms->name, parms->nameL), 1, 1);
        // A namespace given in the parameters is declared on the root and used as the root's own
        // namespace.
        if (parms->nsURI && parms->nsURIL) root->ns = declare_ns(d, root, vx(parms->nsPre, parms->nsPreL), vx(parms->nsURI, parms->nsURIL));
        d->pub.root = root;
    } catch (const std::bad_alloc&) {
        doc_destroy(d);
        return nullptr;
    }
    return &d->pub;
}

// ------------------------------------------------------- extension header

struct Ext {
    VXEXML_S pub{};
};

VXStatus real_destroy(VX_EXT_S* x) {
    // The extension record owns nothing else, so deleting it is the whole destroy.
    delete reinterpret_cast<Ext*>(x);
    return VX_OK;
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxexml(VXHndlp h, VXJnlh) {
    Ext* e = new (std::nothrow) Ext;
    if (!e) return nullptr;
    VXEXML_S& p = e->pub;
    p.ext.hdr.eyecatcher = VX_EYECATCHER;
    p.ext.hdr.name = "vxexml";
    p.ext.getReqVersion = vx_standin_req_version;
    p.ext.getVersion = vx_standin_version;
    // A null handle falls back to the one the entry pair saved.
    p.ext.hndl = h ? h : g_handle;
    p.ext.realDestroy = real_destroy;
    p.ext.findFunction = vx_standin_no_function;
    p.createDocument = op_create_document;
    p.newDocument = op_new_document;
    return &p.ext;
}

// This counts documents created and not yet destroyed.
VX_EXPORT long vxexmltest_documents_live(void) { return g_live.load(); }

}  // extern "C"
