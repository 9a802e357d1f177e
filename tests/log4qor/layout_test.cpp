// Rendering through the kernel's formatting, pattern layouts and their
// directives, layouts from XML elements, and the threads' diagnostic
// contexts.
#include <unistd.h>

#include <thread>

#include "l4q_fixture.h"
#include "vxext/vxexml.h"

namespace l4qtest {
namespace {

using mktest::V;

// Converts each line of a rendered message to a UTF-8 string, in order.
std::vector<std::string> textLines(const VXZRendered_S* r) {
    std::vector<std::string> out;
    for (VXStrSize i = 0; i < r->lineCount; ++i)
        out.push_back(mktest::utf8(r->lines[i].text, size_t(r->lines[i].textL)));
    return out;
}

class L4qLayout : public L4q {
protected:
    // Builds a layout with this ConversionPattern; the layout is returned even when activation
    // fails, so callers can still destroy it.
    Log4QorLayoutp pattern(const char* p, VXStatus* activation = nullptr) {
        Log4QorLayoutp l = fw->CreateLayout(fw);
        EXPECT_NE(l, nullptr);
        std::vector<VXChar> n = A("ConversionPattern"), v = A(p);
        // The value is terminated, but the length passed excludes the terminator; 17 is the length
        // of ConversionPattern.
        v.push_back(0);
        EXPECT_EQ(l->laySvcs->SetOption(l, n.data(), 17, v.data(), VXStrSize(v.size() - 1)), VX_OK);
        VXStatus st = l->laySvcs->ActivateOptions(l);
        if (activation) *activation = st;
        return l;
    }
    // The lines a recording appender with this layout receives for one event.
    std::vector<std::string> through(const char* p, LoggerLevel level, const char32_t* text, Log4QorDCp dc = nullptr) {
        // Clears what earlier calls recorded, so only this event's lines come back.
        ctl.reset();
        Loggerp lg = logger("lay.out");
        // LL_AllOn lets every level through to the appender.
        lg->logSvcs->SetLevel(lg, LL_AllOn);
        std::vector<VXChar> cls = A("RecordingAppender"), nm = A("L");
        // Each call creates and attaches a fresh recording appender named L, whose name length is
        // 1.
        Log4QorAppenderp a = fw->CreateAppender(fw, cls.data(), VXStrSize(cls.size()), nm.data(), 1);
        EXPECT_EQ(a->appSvcs->SetLayout(a, pattern(p)), VX_OK);
        lg->logSvcs->AddAppender(lg, a);
        lg->logSvcs->LogEvent(lg, level, 0, dc, nullptr, "77", "src/f.c", U_L_UCS4_CE, render(lg, U"%s", text), nullptr);
        std::vector<std::string> out;
        for (const log4qortest_event& e : events("L")) {
            std::string t = e.text;
            size_t start = 0;
            // Splits on newlines; i runs up to t.size() inclusive, so the last piece is kept, and
            // a text ending in a newline yields a final empty line, e.g. "100% hello\n" gives
            // {"100% hello", ""}.
            for (size_t i = 0; i <= t.size(); ++i)
                if (i == t.size() || t[i] == '\n') {
                    out.push_back(t.substr(start, i - start));
                    start = i + 1;
                }
        }
        // Detached and destroyed, so the next call starts with no appender.
        lg->logSvcs->RemoveAllAppenders(lg);
        VX_DESTROY(a);
        return out;
    }
};

// Every directive the extensions' formats use; a null text prints empty.
TEST_F(L4qLayout, RenderVTakesEveryDirective) {
    Loggerp lg = logger("render");
    const VXChar* vx = V(U"kernel text");
    const VXChar* none = nullptr;
    const char* nullNarrow = nullptr;
    void* ptr = reinterpret_cast<void*>(0xabc123);
    // Each case is one rendered line: %d and %lld in decimal (1 << 40 is 1099511627776), %x and %p
    // in lowercase hex without a prefix, %s for kernel text, %hs for narrow text, %Us for UTF-8,
    // and .* taking the count of characters to print.
    const struct {
        VXZRenderedp r;
        const char* want;
    } cases[] = {
        {render(lg, U"%d|%lld", -42, (long long)1 << 40), "-42|1099511627776"},
        {render(lg, U"0x%x 0x%p", 0x2a, ptr), "0x2a 0xabc123"},
        {render(lg, U"[%s][%.*s]", vx, 6, vx), "[kernel text][kernel]"},
        {render(lg, U"[%hs][%.*hs]", "narrow", 3, "narrow"), "[narrow][nar]"},
        {render(lg, U"[%Us][%U.*s]", "caf\xc3\xa9", 3, "utf8"), "[caf\xc3\xa9][utf]"},
        {render(lg, U"[%s][%hs][%Us]", none, nullNarrow, nullNarrow), "[][][]"},
        {render(lg, U"%hs=%s", "true", V(U"x")), "true=x"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.r, nullptr) << c.want;
        EXPECT_EQ(textLines(c.r), std::vector<std::string>{c.want});
        // Each rendered message is released through the kernel once it has been checked.
        h->vxmGenericRlse(c.r);
    }
    // A trailing newline here adds no empty last line: the result is three lines, not four.
    VXZRenderedp multi = render(lg, U"first\n%d\nthird\n", 2);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(textLines(multi), (std::vector<std::string>{"first", "2", "third"}));
    h->vxmGenericRlse(multi);
}

TEST_F(L4qLayout, PatternDirectives) {
    char host[256] = "";
    gethostname(host, sizeof host);
    std::string pid = std::to_string(getpid());
    // Expected lines come from through(), so %n's newline shows up as a trailing empty line;
    // %S{pid} and %S{hostname} are compared with this process's own values.
    const struct {
        const char* pattern;
        std::vector<std::string> lines;
    } cases[] = {
        {"%p %c %F:%L - %m", {"WARN lay.out src/f.c:77 - hello"}},
        {"100%% %m%n", {"100% hello", ""}},
        {"[%m]", {"[hello]"}},
        {"%S{pid}", {pid}},
        {"%S{hostname}", {host}},
        {"", {"hello"}},
    };
    for (const auto& c : cases) EXPECT_EQ(through(c.pattern, LL_Warn, U"hello"), c.lines) << c.pattern;
    // each line of the message through the pattern
    EXPECT_EQ(through("<%m>", LL_Info, U"a\nb"), (std::vector<std::string>{"<a>", "<b>"}));

    // Unknown directives, %X with no key or an empty one, an unknown %S key, %S without braces, a
    // lone % at the end and an unclosed brace all make activation fail.
    for (const char* bad : {"%q", "%X", "%X{}", "%S{uid}", "%S", "trailing %", "%X{open"}) {
        VXStatus st = VX_OK;
        Log4QorLayoutp l = pattern(bad, &st);
        EXPECT_EQ(st, VXSTS_INVALID) << bad;
        VX_DESTROY(l);
    }
    Log4QorLayoutp l = fw->CreateLayout(fw);
    std::vector<VXChar> other = A("Colour"), v = A("red");
    // A layout refuses any option other than ConversionPattern.
    EXPECT_EQ(l->laySvcs->SetOption(l, other.data(), 6, v.data(), 3), VXSTS_INVALID);
    VX_DESTROY(l);
}

// %X reads the context given to LogEvent, else the logging thread's own.
TEST_F(L4qLayout, MappedContextValues) {
    // GetDC with 1 creates the calling thread's context; the value put there is what %X{k} finds
    // when no context is given, and a missing key prints empty.
    Log4QorDCp mine = fw->GetDC(fw, 1);
    ASSERT_NE(mine, nullptr);
    std::vector<VXChar> k = A("k"), v1 = A("thread"), v2 = A("given");
    ASSERT_TRUE(mine->mdcSvcs->PutValue(mine, 0, k.data(), 1, v1.data(), 6));
    EXPECT_EQ(through("%X{k}|%X{none}|%m", LL_Info, U"m"), (std::vector<std::string>{"thread||m"}));

    Log4QorDCp other = nullptr;
    // Another thread makes its own context with a different value for k; passing that context to
    // LogEvent through through() makes %X read it, even though the event is logged on this thread.
    std::thread t([&] {
        other = fw->GetDC(fw, 1);
        other->mdcSvcs->PutValue(other, 0, k.data(), 1, v2.data(), 5);
    });
    t.join();
    ASSERT_NE(other, mine);
    EXPECT_EQ(through("%X{k}", LL_Info, U"m", other), (std::vector<std::string>{"given"}));
}

TEST_F(L4qLayout, LayoutsFromElements) {
    static const VXChar kXml[] = {'v', 'x', 'e', 'x', 'm', 'l'};
    // Loads the XML extension through the kernel, by its name given as six code units.
    auto* x = reinterpret_cast<VXEXMLh>(h->loadExtension(h, kXml, 6, nullptr));
    ASSERT_NE(x, nullptr);
    struct Blob {
        XMLStreamCB cb;
        std::string text;
        bool given;
    };
    // Parses a string into a document: the read callback hands over the whole text once and then
    // returns VXSTS_EOF; casting the callback pointer back to Blob works because cb is Blob's
    // first member.
    auto parse = [&](const std::string& text) {
        // b is static, so it outlives each call to parse and is overwritten by the next one.
        static Blob b;
        b = Blob{{[](XMLStreamCBp) -> VXStatus { return VX_OK; }, nullptr,
                  [](XMLStreamCBp s, char** buf, int64_t* bufL) -> VXStatus {
                      auto* bl = reinterpret_cast<Blob*>(s);
                      if (bl->given) return VXSTS_EOF;
                      bl->given = true;
                      *buf = &bl->text[0];
                      *bufL = int64_t(bl->text.size());
                      return VX_OK;
                  },
                  nullptr},
                 text, false};
        XMLCreateParms p{};
        p.docCEI = U_UTF8_CE;
        p.cbCEI = U_L_UCS4_CE;
        p.stream = &b.cb;
        return x->createDocument(x, &p, nullptr, "layout");
    };
    // A usable layout comes from any element name and from a parameter name in any case, and text
    // content is ignored; a bad pattern, another parameter or another child gives no layout.
    const struct {
        const char* xml;
        bool usable;
    } cases[] = {
        {"<layout class=\"PatternLayout\"><param name=\"ConversionPattern\" value=\"%m!\"/></layout>", true},
        {"<anything><param name=\"conversionpattern\" value=\"%m!\"/>text</anything>", true},
        {"<layout><param name=\"ConversionPattern\" value=\"%q\"/></layout>", false},
        {"<layout><param name=\"Other\" value=\"x\"/></layout>", false},
        {"<layout><other/></layout>", false},
    };
    Loggerp lg = logger("lay.el");
    for (const auto& c : cases) {
        XMLDocumentp d = parse(c.xml);
        ASSERT_NE(d, nullptr) << c.xml;
        Log4QorLayoutp l = fw->CreateLayoutFromElement(fw, d->root);
        EXPECT_EQ(l != nullptr, c.usable) << c.xml;
        if (l) {
            // A minimal event formatted directly by the layout with no appender; the pattern %m!
            // turns msg into msg!.
            LoggingEvent_S ev{};
            ev.logger = lg;
            ev.level = LL_Info;
            ev.msg = render(lg, U"msg");
            VXZRenderedp out = l->laySvcs->Format(l, &ev, 0, nullptr);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(textLines(out), std::vector<std::string>{"msg!"});
            h->vxmGenericRlse(out);
            // Both the formatted output and the event's message are released.
            h->vxmGenericRlse(ev.msg);
            VX_DESTROY(l);
        }
        VX_DESTROY(d);
    }
    EXPECT_EQ(fw->CreateLayoutFromElement(fw, nullptr), nullptr);
    VX_DESTROY(x);
}

// A thread's context: one per thread, kept until removed, with its three
// kinds of services.
TEST_F(L4qLayout, ThreadContexts) {
    // GetDC with 0 only looks up: it returns null until a context has been created with 1, and
    // returns that same context afterwards.
    EXPECT_EQ(fw->GetDC(fw, 0), nullptr);
    Log4QorDCp dc = fw->GetDC(fw, 1);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(fw->GetDC(fw, 1), dc);
    EXPECT_EQ(fw->GetDC(fw, 0), dc);
    const Log4QorMDCServices_S* m = dc->mdcSvcs;
    std::vector<VXChar> a = A("a"), b = A("b"), va = A("1"), vb = A("22");
    m->PutValue(dc, 0, a.data(), 1, va.data(), 1);
    m->PutValue(dc, 0, b.data(), 1, vb.data(), 2);
    VXChar* v = nullptr;
    // vl starts at -1 so the check shows that GetValue wrote it.
    VXStrSize vl = -1;
    m->GetValue(dc, b.data(), 1, &v, &vl);
    EXPECT_EQ(vxtest::S(v, size_t(vl)), "22");
    VXTrackh keys = m->GetKeys(dc);
    ASSERT_NE(keys, nullptr);
    VXMemSize n = 0;
    keys->resourceCount(keys, 0, &n, nullptr);
    EXPECT_EQ(n, 2u);
    EXPECT_NE(keys->findName(keys, 0, nullptr, b.data(), 4), nullptr);
    VX_DESTROY(keys);
    m->RemoveKey(dc, a.data(), 1);
    m->GetValue(dc, a.data(), 1, &v, &vl);
    // A removed key reads as a null value of length 0.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(vl, 0);

    const Log4QorNDCServices_S* nd = dc->ndcSvcs;
    nd->Push(dc, 0, a.data(), 1);
    nd->Push(dc, 0, vb.data(), 2);
    // Get joins the stack from bottom to top with spaces; Peek gives only the top entry.
    nd->Get(dc, &v, &vl);
    EXPECT_EQ(vxtest::S(v, size_t(vl)), "a 22");
    nd->Peek(dc, &v, &vl);
    EXPECT_EQ(vxtest::S(v, size_t(vl)), "22");
    VXChar popped[4];
    // vl holds the buffer's room before Pop and the popped length after it.
    vl = 4;
    nd->Pop(dc, popped, &vl);
    EXPECT_EQ(vxtest::S(popped, size_t(vl)), "22");

    // The context is the runtime record whose third table, after the generic header, holds the
    // named-stack services.
    auto* rt = reinterpret_cast<Log4QorDCRTp>(dc);
    const Log4QorNSServices_S* ns = rt->nsSvcs;
    int x1 = 0, x2 = 0;
    EXPECT_TRUE(ns->Push(rt, 0, 0, a.data(), 1, &x1));
    EXPECT_TRUE(ns->Push(rt, 0, 1, a.data(), 1, &x2));
    VXMemPtr* all = nullptr;
    int count = 0;
    // Get returns the stack's entries in push order, so the second push is at index 1; Pop then
    // takes that entry.
    ns->Get(rt, a.data(), 1, &all, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(all[1], &x2);
    VXMemPtr top = nullptr;
    ns->Pop(rt, a.data(), 1, &top);
    EXPECT_EQ(top, &x2);
    EXPECT_TRUE(ns->AddCorr(rt, &x1));
    // The correlation added is returned by GetCorr until RemoveCorr takes it back.
    EXPECT_EQ(ns->GetCorr(rt), &x1);
    EXPECT_EQ(ns->RemoveCorr(rt, &x1), &x1);
    EXPECT_EQ(ns->GetCorr(rt), nullptr);

    // clones carry the mapped values and what the named stacks may clone
    Log4QorDCp other = nullptr;
    std::thread t([&] { other = fw->GetDC(fw, 1); });
    t.join();
    // The target context was created on a thread that has since ended, and it still takes the
    // copied values.
    m->Clone(dc, other);
    other->mdcSvcs->GetValue(other, b.data(), 1, &v, &vl);
    EXPECT_EQ(vxtest::S(v, size_t(vl)), "22");

    // RemoveDC removes the calling thread's context, after which a look-up-only GetDC gives null
    // again.
    EXPECT_EQ(fw->RemoveDC(fw), VX_OK);
    EXPECT_EQ(fw->GetDC(fw, 0), nullptr);
}

}  // namespace
}  // namespace l4qtest
