// The XML stand-in: parsing through stream callbacks, new documents with
// namespaces and attributes, copies between documents, serialization, and
// documents that try to reach outside their stream.
#include <string>
#include <vector>

#include "heap_in_use.h"
#include "mk_fixture.h"
#include "vxexml_standin.h"
#include "vxtest.h"

namespace {

using vxtest::A;
using vxtest::heapInUse;

// Lengths arrive in bytes, so they are divided by the character size before conversion. The tests
// pass lengths as characters times 4.
std::string S(const VXChar* t, VXMemSize bytes) { return mktest::utf8(t, size_t(bytes / sizeof(VXChar))); }
std::string name(XMLNodeElementp e) { return S(e->name, e->nameL); }

// A stream over a text, handed out in pieces of `piece` bytes.
struct Stream {
    // `cb` must stay the first member: the callbacks cast the `XMLStreamCBp` they receive back to
    // `Stream*`.
    XMLStreamCB cb;
    std::string text;
    size_t piece, at = 0;
    int opens = 0, closes = 0, resolves = 0;
    // When nonzero, the second read answers this status instead of data.
    VXStatus failAt = 0;  // a status the second read answers
    int reads = 0;
};

VXStatus s_close(XMLStreamCBp s) {
    reinterpret_cast<Stream*>(s)->closes++;
    return VX_OK;
}
VXStatus s_open(XMLStreamCBp s, const VXChar*, VXMemSize, const VXChar*, VXMemSize, NLScei*) {
    reinterpret_cast<Stream*>(s)->opens++;
    return VX_OK;
}
// Hands out a pointer into `text` rather than a copy, at most `piece` bytes at a time. It answers
// VXSTS_EOF once `at` reaches the end, so `text` must outlive the parse.
VXStatus s_read(XMLStreamCBp s, char** buf, int64_t* bufL) {
    auto* st = reinterpret_cast<Stream*>(s);
    if (++st->reads == 2 && st->failAt) return st->failAt;
    if (st->at >= st->text.size()) return VXSTS_EOF;
    size_t n = std::min(st->piece, st->text.size() - st->at);
    *buf = &st->text[st->at];
    *bufL = int64_t(n);
    st->at += n;
    return VX_OK;
}
// Counts each request and refuses it with null; the tests expect no request at all.
XMLStreamCBp s_resolve(XMLStreamCBp s, const VXChar*, VXMemSize, const VXChar*, VXMemSize) {
    reinterpret_cast<Stream*>(s)->resolves++;
    return nullptr;
}

// Collects what a serialization writes.
struct Sink {
    // First member for the same cast as in `Stream`.
    VXStreamWriterCB cb;
    std::string out;
    int calls = 0, lasts = 0;
};
// Counts calls and end-of-blob flags and appends any bytes, so a serialization can be checked for
// exactly one final call.
VXStatus sink_write(VXStreamWriterCBp cb, VXMemPtr blob, VXMemSize blobL, VXBoolean eob) {
    auto* s = reinterpret_cast<Sink*>(cb);
    s->calls++;
    s->lasts += eob ? 1 : 0;
    if (blobL) s->out.append(static_cast<const char*>(blob), size_t(blobL));
    return VX_OK;
}

class Exml : public mktest::Booted {
protected:
    VXEXMLh x = nullptr;
    // A hook in the loaded `vxexml.so` that reports documents not yet destroyed; TearDown checks
    // it before the extension goes away.
    long (*live)(void) = nullptr;
    void* dl = nullptr;

    void SetUp() override {
        Booted::SetUp();
        if (HasFatalFailure()) return;
        static const VXChar kName[] = {'v', 'x', 'e', 'x', 'm', 'l'};
        x = reinterpret_cast<VXEXMLh>(h->loadExtension(h, kName, 6, nullptr));
        ASSERT_NE(x, nullptr);
        dl = dlopen(mktest::lib("vxexml.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        *reinterpret_cast<void**>(&live) = dlsym(dl, "vxexmltest_documents_live");
        ASSERT_NE(live, nullptr);
    }
    void TearDown() override {
        if (live) {
            EXPECT_EQ(live(), 0);
        }
        if (x) VX_DESTROY(x);
        if (dl) dlclose(dl);
        Booted::TearDown();
    }

    // The callbacks are listed in struct order: close, open, read, resolve. The document is read
    // as UTF-8 while callback text is 4-byte UCS4. A null return means the parse failed.
    XMLDocumentp parse(Stream& s) {
        s.cb = {s_close, s_open, s_read, s_resolve};
        XMLCreateParms p{};
        p.docCEI = U_UTF8_CE;
        p.cbCEI = U_L_UCS4_CE;
        p.flags = 0x84000200;
        p.stream = &s.cb;
        return x->createDocument(x, &p, nullptr, "test document");
    }
    // The default piece of 1 MiB delivers short texts in a single read.
    XMLDocumentp parse(const std::string& text, size_t piece = 1 << 20) {
        Stream s{{}, text, piece};
        return parse(s);
    }
    std::string serialize(XMLDocumentp d) {
        Sink s{{sink_write}, "", 0, 0};
        EXPECT_EQ(d->serStream(d, U_UTF8_CE, &s.cb, 0), VX_OK);
        EXPECT_EQ(s.lasts, 1);
        return s.out;
    }
    // Walks the sibling chain from the first child and keeps only elements, skipping text and
    // comment nodes.
    static std::vector<XMLNodeElementp> children(XMLNodeElementp e) {
        std::vector<XMLNodeElementp> out;
        for (XMLNodep n = e->node.child; n; n = n->next)
            if (n->type == XML_NODE_ELEMENT) out.push_back(reinterpret_cast<XMLNodeElementp>(n));
        return out;
    }
};

TEST_F(Exml, ParsesThroughStreamCallbacks) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<cfg:configuration xmlns:cfg=\"urn:test\" debug=\"yes\">\n"
        "  <appender name=\"S\" class=\"SocketAppender\">\n"
        "    <param name=\"port\" value=\"5 &amp; 6\"/>\n"
        "    <!-- a comment -->\n"
        "    <constants><constant name=\"A\" value=\"%S{pid}\"/></constants>\n"
        "  </appender>\n"
        "  <cfg:root>text &lt;here&gt;<![CDATA[ and <raw>]]></cfg:root>\n"
        "</cfg:configuration>\n";
    // Pieces of 1, 7 and the whole text check that results do not depend on where reads split the
    // input.
    for (size_t piece : {size_t(1), size_t(7), text.size()}) {
        Stream s{{}, text, piece};
        XMLDocumentp d = parse(s);
        ASSERT_NE(d, nullptr) << piece;
        EXPECT_EQ(s.opens, 1);
        EXPECT_EQ(s.closes, 1);
        EXPECT_EQ(s.resolves, 0);
        XMLNodeElementp root = d->root;
        EXPECT_EQ(name(root), "configuration");
        ASSERT_NE(root->ns, nullptr);
        EXPECT_EQ(S(root->ns->prefix, root->ns->prefixL), "cfg");
        EXPECT_EQ(S(root->ns->name, root->ns->nameL), "urn:test");
        ASSERT_NE(root->namespaces, nullptr);
        EXPECT_EQ(root->node.line, 2);
        EXPECT_EQ(root->node.column, 1);
        ASSERT_NE(root->attrs, nullptr);
        EXPECT_EQ(S(root->attrs->name, root->attrs->nameL), "debug");
        auto kids = children(root);
        ASSERT_EQ(kids.size(), 2u);
        EXPECT_EQ(name(kids[0]), "appender");
        EXPECT_EQ(kids[0]->node.line, 3);
        EXPECT_EQ(kids[0]->node.column, 3);
        EXPECT_EQ(kids[0]->ns, nullptr);
        auto inner = children(kids[0]);
        ASSERT_EQ(inner.size(), 2u);
        // `attrs->next` is the second attribute, `value`, with `&amp;` already expanded.
        EXPECT_EQ(S(inner[0]->attrs->next->value, inner[0]->attrs->next->valueL), "5 & 6");
        EXPECT_EQ(inner[1]->node.line, 6);
        XMLNodep t = kids[1]->node.child;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, XML_NODE_TEXT);
        auto* tx = reinterpret_cast<XMLNodeText_S*>(t);
        // Escaped text and the CDATA section join into a single text node.
        EXPECT_EQ(S(tx->text, tx->textL), "text <here> and <raw>");
        // The text is NUL-terminated just past its `textL / 4` characters.
        EXPECT_EQ(tx->text[tx->textL / 4], 0u);
        VX_DESTROY(d);
    }
}

TEST_F(Exml, FaultsGiveNoDocument) {
    // In order: empty input, an unclosed element, a mismatched end tag, a repeated attribute, no
    // element at all, and two root elements.
    const char* bad[] = {"", "<a>", "<a></b>", "<a x='1' x='2'/>", "text only", "<a/><b/>"};
    for (const char* t : bad) EXPECT_EQ(parse(t), nullptr) << t;
    Stream s{{}, "<a><b/></a>", 3};
    s.failAt = VXSTS_NOMEM;
    // A failing read gives no document, yet the stream is still closed exactly once.
    EXPECT_EQ(parse(s), nullptr);
    EXPECT_EQ(s.closes, 1);
    XMLCreateParms p{};
    EXPECT_EQ(x->createDocument(x, &p, nullptr, "no stream"), nullptr);
    EXPECT_EQ(x->createDocument(x, nullptr, nullptr, "none"), nullptr);
}

// Nothing outside the stream is read: no DTD, no external entity; entity
// expansion is bounded.
TEST_F(Exml, DocumentsReachNothingOutsideTheirStream) {
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"external DTD", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r>x</r>", true},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>", false},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>", true},
        {"internal entity", "<!DOCTYPE r [<!ENTITY e \"fine\">]><r>&e;</r>", true},
    };
    for (const auto& c : cases) {
        Stream s{{}, c.text, 1 << 20};
        XMLDocumentp d = parse(s);
        EXPECT_EQ(d != nullptr, c.parses) << c.what;
        EXPECT_EQ(s.resolves, 0) << c.what;
        if (d) {
            std::string out = serialize(d);
            EXPECT_EQ(out.find("root:"), std::string::npos) << c.what;  // no /etc/passwd text
            VX_DESTROY(d);
        }
    }
    // a thousand-fold nested expansion is refused
    std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    const char* prev = "a";
    std::string names[] = {"b", "c", "d", "e", "f"};
    for (const std::string& n : names) {
        laughs += "<!ENTITY " + n + " \"";
        for (int i = 0; i < 20; ++i) laughs += std::string("&") + prev + ";";
        laughs += "\">";
        // `prev` points into `names`, which outlives the loop. Each entity refers to the previous
        // one 20 times, so `f` would expand to 20^5 = 3,200,000 copies of `a`.
        prev = n.c_str();
    }
    laughs += "]><r>&f;</r>";
    EXPECT_EQ(parse(laughs), nullptr);
}

// A text that reaches the parser in many pieces (each entity reference is
// one) is one node, and the document holds memory in proportion to it, not
// to its pieces times its length.
TEST_F(Exml, TextInManyPiecesHoldsItsLength) {
    // Each `&amp;` is a separate piece, giving 4000 pieces that must end up as one text node of
    // 4000 '&'.
    constexpr size_t kPieces = 4000;
    std::string text = "<r>";
    for (size_t i = 0; i < kPieces; ++i) text += "&amp;";
    text += "</r>";
    const size_t before = heapInUse();
    XMLDocumentp d = parse(text);
    ASSERT_NE(d, nullptr);
    // Only memory gained during the parse is counted.
    const size_t held = heapInUse() - before;
    XMLNodep t = d->root->node.child;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->next, nullptr);
    auto* tx = reinterpret_cast<XMLNodeText_S*>(t);
    EXPECT_EQ(S(tx->text, tx->textL), std::string(kPieces, '&'));
    EXPECT_EQ(tx->text[tx->textL / 4], 0u);
    // every joined copy kept would be about kPieces^2 * 2 bytes (32 MB)
    EXPECT_LT(held, size_t(1) << 20);
    VX_DESTROY(d);
}

TEST_F(Exml, NewDocumentsCopiesAndRoundTrip) {
    std::vector<VXChar> nm = A("layout"), pre = A("l4q"), uri = A("urn:l4q");
    XMLCreateDocParms dp{};
    dp.name = nm.data();
    // Lengths are in bytes, so each character count is multiplied by 4.
    dp.nameL = nm.size() * 4;
    dp.nsPre = pre.data();
    dp.nsPreL = pre.size() * 4;
    dp.nsURI = uri.data();
    dp.nsURIL = uri.size() * 4;
    XMLDocumentp d = x->newDocument(x, &dp, nullptr, "Temporary layout doc");
    ASSERT_NE(d, nullptr);
    XMLNodeElementp root = d->root;
    EXPECT_EQ(name(root), "layout");
    std::vector<VXChar> p2 = A("x"), u2 = A("urn:x"), an = A("class"), av = A("Pattern\"Layout<&>");
    XMLNamespacep ns = root->node.nodeSvcs->createNS(root, p2.data(), p2.size() * 4, u2.data(), u2.size() * 4, 0);
    ASSERT_NE(ns, nullptr);
    // An unqualified attribute whose quote, `<`, `&` and `>` must be escaped on output.
    ASSERT_NE(root->node.nodeSvcs->createAttr(root, an.data(), an.size() * 4, av.data(), av.size() * 4, nullptr, 0),
              nullptr);
    // The same name in namespace x, with a value of 8 bytes, that is 2 characters: "Pa".
    ASSERT_NE(root->node.nodeSvcs->createAttr(root, an.data(), an.size() * 4, av.data(), 8, ns, 0), nullptr);

    // children of another document's element, copied deep
    XMLDocumentp src = parse(
        "<o:outer xmlns:o=\"urn:o\"><param name=\"ConversionPattern\" value=\"%p - %m%n\"/>"
        "<o:inner a=\"1\">t&amp;t</o:inner><!--c--></o:outer>");
    ASSERT_NE(src, nullptr);
    for (XMLNodep c = src->root->node.child; c; c = c->next)
        ASSERT_EQ(root->node.nodeSvcs->appendChild(&root->node, c, 0, nullptr, nullptr), VX_OK);
    VX_DESTROY(src);  // the copies stay
    auto kids = children(root);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->node.parent, &root->node);
    EXPECT_EQ(kids[0]->node.doc, d);
    EXPECT_EQ(name(kids[1]), "inner");

    std::string out = serialize(d);
    // The copied "o:inner" gains its own `xmlns:o` declaration, since the new root does not
    // declare that prefix.
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<l4q:layout xmlns:l4q=\"urn:l4q\" xmlns:x=\"urn:x\" class=\"Pattern&quot;Layout&lt;&amp;&gt;\" "
              "x:class=\"Pa\"><param name=\"ConversionPattern\" value=\"%p - %m%n\"/>"
              "<o:inner xmlns:o=\"urn:o\" a=\"1\">t&amp;t</o:inner><!--c--></l4q:layout>");
    // and back: the same document again
    XMLDocumentp again = parse(out, 5);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(serialize(again), out);
    VX_DESTROY(again);
    VX_DESTROY(d);
}

}  // namespace
