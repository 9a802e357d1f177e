// The extension's function vector: programmatic producers and runtime
// constants, the consumer's creation, queries, socket pairs and adjusted
// levels, the publish container, and producers on inherited sockets.
#include <sys/socket.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "sa_consumer_script.h"
#include "sa_ext_fixture.h"
#include "sa_producer.h"

namespace {

using satest::A;
using satest::Builder;
using satest::Bytes;
using satest::Handshake;
using satest::Received;
using satest::SaExt;
using satest::ScriptedConsumer;
using satest::ScriptedProducer;
using satest::WireEvent;

typedef VXStatus (*AddPublishedFn)(SocketAppenderExtP*, UTF8Str, UTF8ByteLength, UTF8Str, UTF8ByteLength, UTF8Str,
                                   UTF8ByteLength);
typedef VXStatus (*PublishLayoutFn)(SocketAppenderExtP*, UTF8Str, UTF8ByteLength);

class SaApi : public SaExt {
protected:
    VXIOh jnlRec = nullptr;
    VXJnlh jnl = nullptr;

    // The base fixture's setup runs first. The producer-socket variable is cleared here, and
    // SaInherit sets it again itself. Level "app" is switched fully on. The journal is then built
    // over a recorder, so the count in journalLines is whatever the extension wrote to it.
    void SetUp() override {
        SaExt::SetUp();
        unsetenv("SOCKET_APPENDER_AUTHKEY");
        unsetenv("SOCKET_APPENDER_PORT");
        unsetenv("SOCKET_APPENDER_PRODUCER_SOCKET");
        setLevel("app", LL_AllOn);
        jnlRec = img.api.recorder_create("api journal");
        VXJnlCreateParms_S p{};
        p.store = jnlRec;
        jnl = h->jnlCreate(h, &p, nullptr, "api journal");
    }
    // Teardown goes in this order: the root's appenders are removed, then the consumer is
    // destroyed, then the journal, then the recorder the journal writes into. The base teardown
    // runs last. The journal is destroyed before its store, because it was created with jnlRec as
    // its store.
    void TearDown() override {
        Loggerp root = fw->GetRootLogger(fw);
        if (root) (void)root->logSvcs->RemoveAllAppenders(root);
        if (ext) ext->pub.consumerDestroy(&ext->pub);
        if (jnl) VX_DESTROY(jnl);
        if (jnlRec) VX_DESTROY(jnlRec);
        SaExt::TearDown();
    }
    // Loads the extension on first use. Every later call returns the same function vector,
    // ext->pub.
    SocketAppenderExt* X() {
        if (!ext) load();
        return &ext->pub;
    }
    size_t journalLines() { return img.api.recorder_count(jnlRec); }

    // A creation block whose texts live with it.
    struct Parms {
        // The pointers in p point into these strings. So p is valid only while this Parms object
        // stays where it was built.
        std::u32string host, port, key, pattern;
        VX4ASOCKCreateParms p{};
        // Each byte is widened to one char32_t, so only ASCII text arrives unchanged. Empty host,
        // key or pattern become null pointers. The port is always set, in decimal: portNo 0 gives
        // "0", which the consumers below use to get a dynamic port.
        Parms(const std::string& h, uint16_t portNo, const std::string& k, VXFlags flags = 0,
              const std::string& pat = "")
            : host(h.begin(), h.end()), port(), key(k.begin(), k.end()), pattern(pat.begin(), pat.end()) {
            std::string ps = std::to_string(portNo);
            port.assign(ps.begin(), ps.end());
            p.host = h.empty() ? nullptr : (VXChar*)host.c_str();
            p.port = (VXChar*)port.c_str();
            p.key = k.empty() ? nullptr : (VXChar*)key.c_str();
            p.flags = flags;
            p.conversionPattern = pat.empty() ? nullptr : (VXChar*)pattern.c_str();
        }
    };

    // The scripted consumer serves on a second thread while producerCreate blocks on this one,
    // since the creation waits for the peer's answers. script.get() joins the serve before
    // returning, so hs is complete when the caller reads it. The serve result is checked only on
    // success.
    VXStatus producerCreate(Parms& parms, ScriptedConsumer& sc, const std::vector<Bytes>& config, Handshake* hs) {
        SocketAppenderExt* x = X();
        auto script = std::async(std::launch::async, [&] { return sc.serve(config, hs); });
        VXStatus st = x->producerCreate(x, &parms.p, jnl);
        bool served = script.get();  // a failed creation closed its connection
        if (!st) {
            EXPECT_TRUE(served);
        }
        return st;
    }
    // Counts through a track of the root's appenders, and destroys the track. Returns 0 when
    // GetAllAppenders gives no track.
    long rootAppenders() {
        Loggerp root = fw->GetRootLogger(fw);
        VXTrackh t = root->logSvcs->GetAllAppenders(root);
        VXMemSize n = 0;
        if (t) {
            (void)t->resourceCount(t, 0, &n, nullptr);
            VX_DESTROY(t);
        }
        return long(n);
    }
    // Returns the entry i places after the first in the track's walk, or null when there are fewer
    // than i+1. The track is destroyed before returning, so the pointer stays usable only while
    // the root keeps the appender.
    Log4QorAppenderp rootAppender(size_t i) {
        Loggerp root = fw->GetRootLogger(fw);
        VXTrackh t = root->logSvcs->GetAllAppenders(root);
        VX_RESDEF_S* e = t ? t->next(t, 0, nullptr, nullptr) : nullptr;
        while (e && i--) e = t->next(t, 0, nullptr, e);
        Log4QorAppenderp a = e ? static_cast<Log4QorAppenderp>(e->resource) : nullptr;
        if (t) VX_DESTROY(t);
        return a;
    }
    // The ASSERTs here end only this helper on failure; the calling test carries on.
    void logEvent(const std::string& loggerName, const std::string& text) {
        Loggerp lg = logger(loggerName);
        VXZRenderedp r = render(lg, U"%hs", text.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(lg->logSvcs->LogEvent(lg, LL_Info, 0, nullptr, nullptr, "1", "f.c", U_L_UCS4_CE, r, nullptr), VX_OK);
    }
    // valueL counts bytes, not characters. For example, two UTF-16 units make 4 bytes, and two
    // UCS-4 characters make 8. Both X() calls return the same vector.
    VXStatus setConstant(const std::string& name, const void* value, size_t valueL, NLScei cei) {
        std::vector<VXChar> n = A(name);
        return X()->producerSetConstant(X(), n.data(), VXStrSize(n.size()), cei, static_cast<const char*>(value),
                                        valueL, jnl);
    }
    SocketAppender* theConsumer() { return ext ? ext->consumer : nullptr; }
};

// ---------------------------------------------------------- producers

TEST_F(SaApi, ProducerCreateOnTheRoot) {
    ScriptedConsumer sc;
    // The pattern "P:%m" makes the logged text "x" arrive as "P:x".
    Parms parms("127.0.0.1", sc.port(), sc.key, 0, "P:%m");
    Handshake hs;
    long before = rootAppenders();
    ASSERT_EQ(producerCreate(parms, sc, sc.config(), &hs), VX_OK);
    EXPECT_EQ(rootAppenders(), before + 1);
    EXPECT_EQ(hs.caps, (std::vector<uint16_t>{2, 3}));
    logEvent("app.root", "x");
    // on the root it also carries the extension's own records
    WireEvent e;
    // Records from other loggers can arrive first, so events are skipped until the one from
    // app.root.
    do {
        ASSERT_TRUE(sc.event(&e));
    } while (e.logger != "app.root");
    EXPECT_EQ(e.text, "P:x");
    EXPECT_EQ(journalLines(), 0u);

    // a consumer that is not there: the root stays as it was, the journal
    // hears nothing of the activation
    uint16_t port;
    {
        // The listener closes at the end of this block. Its port then has nothing listening, so
        // the creation below fails with VXSTS_SYSCALL.
        wiretest::Listener gone;
        port = gone.port();
    }
    Parms bad("127.0.0.1", port, "k3y");
    SocketAppenderExt* x = X();
    // The recorder starts afresh before the failing creation, so the check at the end looks at
    // records from this step on.
    ctl.reset();
    ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
    EXPECT_EQ(x->producerCreate(x, &bad.p, jnl), VXSTS_SYSCALL);
    EXPECT_EQ(rootAppenders(), before + 1);
    EXPECT_EQ(journalLines(), 0u);
    EXPECT_TRUE(recorded("   Failed to activate producer SocketAppender"));
}

// A producer that would publish, in a process that already has a consumer:
// an INFO record, no second consumer, no publishing.
TEST_F(SaApi, PublishingProducerBesideAConsumer) {
    // The consumer is made first, so the publishing producer meets an existing one.
    Log4QorAppenderp c = consumer();
    ASSERT_NE(c, nullptr);
    ScriptedConsumer sc;
    Parms parms("127.0.0.1", sc.port(), sc.key, VX4ASOCK_CP_PUBLISH);
    Handshake hs;
    ASSERT_EQ(producerCreate(parms, sc, sc.config({}, {sc.b.layout("<layout/>")}), &hs), VX_OK);
    EXPECT_EQ(theConsumer(), SA(c));
    std::vector<VXStatus> st = statuses();
    EXPECT_NE(std::find(st.begin(), st.end(), VX4ASOCK_STS_NOT_PUBLISHING), st.end());
    // Root appender 0 is taken as the producer: TearDown leaves the root with no appenders between
    // tests. The producer's publish flag is found cleared, and the consumer received no layout.
    Log4QorAppenderp p = rootAppender(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SA(p)->flags & SA_FLAG_PUBLISH, 0u);
    EXPECT_EQ(SA(c)->layoutXMLL, 0u);
}

TEST_F(SaApi, RuntimeConstants) {
    SocketAppenderExt* x = X();
    // Each successful set adds one to setConstantsMod, even one that replaces a value. So two sets
    // of K give mod+2 with a single entry holding "v2".
    int64_t mod = ext->setConstantsMod;
    ASSERT_EQ(setConstant("K", "v1", 2, U_UTF8_CE), VX_OK);
    ASSERT_EQ(setConstant("K", "v2", 2, U_UTF8_CE), VX_OK);
    EXPECT_EQ(ext->setConstantsMod, mod + 2);
    ASSERT_NE(ext->setConstants, nullptr);
    EXPECT_EQ(ext->setConstants->next, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ext->setConstants->utf8Value)), "v2");
    // other encodings through a pipeline of their own
    const char16_t utf16[] = u"\u00e9\u20ac";
    const char32_t vx[] = U"\u00e9x";
    ASSERT_EQ(setConstant("W", utf16, 4, U_UTF16LE_CE), VX_OK);
    ASSERT_EQ(setConstant("V", vx, 8, U_L_UCS4_CE), VX_OK);
    std::map<std::string, std::string> got;
    // Names and values are read with their stored lengths, not up to a terminator.
    for (SASetConstant* k = ext->setConstants; k; k = k->next)
        got[std::string(reinterpret_cast<char*>(k->utf8Name), k->utf8NameL)] =
            std::string(reinterpret_cast<char*>(k->utf8Value), k->utf8ValueL);
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"K", "v2"}, {"W", "\xc3\xa9\xe2\x82\xac"}, {"V", "\xc3\xa9x"}}));
    EXPECT_EQ(ext->setConstantsMod, mod + 4);
    // no name: refused, reported, nothing changed
    EXPECT_EQ(x->producerSetConstant(x, nullptr, 0, U_UTF8_CE, "v", 1, jnl), VXSTS_INVALID);
    EXPECT_EQ(journalLines(), 1u);
    EXPECT_EQ(ext->setConstantsMod, mod + 4);
}

// ---------------------------------------------------------- consumers

TEST_F(SaApi, ConsumerCreateAndQueries) {
    SocketAppenderExt* x = X();
    // Port 0 asks for a dynamic port, so consumerGetPort must report a nonzero one that matches
    // c->port.
    Parms parms("127.0.0.1", 0, "k3y");
    ASSERT_EQ(x->consumerCreate(x, &parms.p, jnl), VX_OK);
    SocketAppender* c = theConsumer();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(x->consumerIsPresent(x));
    TCPPort port = 0;
    ASSERT_EQ(x->consumerGetPort(x, &port), VX_OK);
    EXPECT_NE(port, 0);
    EXPECT_EQ(port, c->port);

    VXMemPtr t = nullptr, again = nullptr;
    // UCS-4 requests return the consumer's own fields, portStr, host and key, as they are. Other
    // encodings come from converted entries that the consumer keeps and hands out again.
    ASSERT_EQ(x->consumerGetPortString(x, U_L_UCS4_CE, &t), VX_OK);
    EXPECT_EQ(t, c->portStr);
    ASSERT_EQ(x->consumerGetPortString(x, U_UTF8_CE, &t), VX_OK);
    EXPECT_EQ(std::string(static_cast<char*>(t)), std::to_string(port));
    ASSERT_EQ(x->consumerGetHost(x, U_L_UCS4_CE, &t), VX_OK);
    EXPECT_EQ(t, c->host);
    ASSERT_EQ(x->consumerGetHost(x, U_UTF8_CE, &t), VX_OK);
    EXPECT_EQ(std::string(static_cast<char*>(t)), "127.0.0.1");
    ASSERT_EQ(x->consumerGetHost(x, U_UTF8_CE, &again), VX_OK);
    EXPECT_EQ(again, t);  // the cache's entry
    ASSERT_EQ(x->consumerGetHost(x, U_UTF16LE_CE, &t), VX_OK);
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(t)), u"127.0.0.1");
    // The UTF-8 key is also the consumer's own field, utf8Key, not a kept entry.
    ASSERT_EQ(x->consumerGetKey(x, U_UTF8_CE, &t), VX_OK);
    EXPECT_EQ(t, c->utf8Key);
    ASSERT_EQ(x->consumerGetKey(x, U_L_UCS4_CE, &t), VX_OK);
    EXPECT_EQ(t, c->key);
    ASSERT_EQ(x->consumerGetProtocol(x, U_UTF8_CE, &t), VX_OK);
    EXPECT_EQ(std::string(static_cast<char*>(t)), "TCP");
    int entries = 0;
    for (SACEString* e = saConsumer(c)->strings; e; e = e->next) ++entries;
    EXPECT_EQ(entries, 4);  // port and host in UTF-8, host in UTF-16, protocol; never the key

    // a second consumer is refused and the first is untouched
    Parms second("127.0.0.1", 0, "other");
    // The refusal is the journal's only line so far.
    EXPECT_EQ(x->consumerCreate(x, &second.p, jnl), VX4ASOCK_STS_CONSUMER_EXISTS);
    EXPECT_EQ(theConsumer(), c);
    EXPECT_EQ(journalLines(), 1u);

    // accepted connections and pair ends count alike
    int64_t count = -1;
    // One accepted connection that passed the key step, plus one pair end from
    // consumerHandleCreate, make a count of 2. The count is polled, since connections are taken in
    // asynchronously. Destroying the end brings it back to 1.
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(port));
    ASSERT_TRUE(p.authenticate("k3y", port));
    VXSocketh end = nullptr;
    ASSERT_EQ(x->consumerHandleCreate(x, &end, jnl), VX_OK);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(satest::eventually([&] { return x->consumerGetProducerCount(x, &count) == VX_OK && count == 2; }));
    VX_DESTROY(end);
    EXPECT_TRUE(satest::eventually([&] { return x->consumerGetProducerCount(x, &count) == VX_OK && count == 1; }));

    // After destruction, consumerGetPort fails and writes 0 over the port it had reported.
    x->consumerDestroy(x);
    EXPECT_FALSE(x->consumerIsPresent(x));
    EXPECT_EQ(x->consumerGetPort(x, &port), VX4ASOCK_STS_NO_CONSUMER);
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(recorded("   No consumer defined"));

    // an inheriting consumer has neither host nor key: no text, no entry
    Parms inheriting("", 0, "", VX4ASOCK_CP_INHERIT);
    ASSERT_EQ(x->consumerCreate(x, &inheriting.p, jnl), VX_OK);
    c = theConsumer();
    ASSERT_NE(c, nullptr);
    for (NLScei cei : {U_L_UCS4_CE, U_UTF8_CE, U_UTF16LE_CE}) {
        SCOPED_TRACE(cei);
        // t is made non-null first, so finding nullptr afterwards proves that the call wrote it.
        t = &t;
        EXPECT_EQ(x->consumerGetHost(x, cei, &t), VX_OK);
        EXPECT_EQ(t, nullptr);
        t = &t;
        EXPECT_EQ(x->consumerGetKey(x, cei, &t), VX_OK);
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(saConsumer(c)->strings, nullptr);
}

// A publish container collects what a producer of the process publishes,
// refuses it once activated, and is taken over by the next creation.
TEST_F(SaApi, PublishContainer) {
    SocketAppenderExt* x = X();
    // Both entry points are looked up by name in the loaded library, not through the function
    // vector.
    auto addConstant = reinterpret_cast<AddPublishedFn>(dlsym(sockDl, "vx4asockConsumerAddConstant"));
    auto publishLayout = reinterpret_cast<PublishLayoutFn>(dlsym(sockDl, "vx4asockConsumerPublishLayout"));
    ASSERT_NE(addConstant, nullptr);
    ASSERT_NE(publishLayout, nullptr);
    uint8_t name[] = "N", pattern[] = "%S{pid}", doc[] = "<layout/>";
    // The lengths 1 and 7 are "N" and "%S{pid}" without their terminators. Before any consumer
    // exists, the call is refused with a record.
    EXPECT_EQ(addConstant(ext, name, 1, pattern, 7, nullptr, 0), VXSTS_INVALID);
    EXPECT_TRUE(recorded("   No consumer instance to receive published layout"));

    // a producer that publishes makes the container and fills it
    ScriptedConsumer sc;
    Builder& n = sc.b;
    std::string layout = "<layout><param name=\"ConversionPattern\" value=\"pub:%m\"/></layout>";
    Parms parms("127.0.0.1", sc.port(), sc.key, VX4ASOCK_CP_PUBLISH);
    Handshake hs;
    // A publishing producer with a layout and a constant in its configuration leaves behind a
    // container. The container has the container flag and no listen thread.
    ASSERT_EQ(producerCreate(parms, sc, sc.config({}, {n.layout(layout), n.constantDef("Pub", "%S{pid}", "dflt")}), &hs),
              VX_OK);
    SocketAppender* c = theConsumer();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(x->consumerIsPresent(x));
    EXPECT_NE(c->flags & SA_FLAG_PUBLISH_CONTAINER, 0u);
    EXPECT_EQ(saConsumer(c)->thread, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->layoutXML), c->layoutXMLL), layout);
    ASSERT_NE(c->constants, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->constants->utf8Name)), "Pub");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->constants->utf8Default)), "dflt");
    // a later layout replaces the first
    EXPECT_EQ(publishLayout(ext, doc, 9), VX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->layoutXML), c->layoutXMLL), "<layout/>");
    // The full layout is published again, so the producer that connects later must receive it.
    EXPECT_EQ(publishLayout(ext, reinterpret_cast<UTF8Str>(&layout[0]), layout.size()), VX_OK);

    // taken over and activated with the new parameters, keeping what it got
    Parms active("127.0.0.1", 0, "k3y");
    // Creation takes over the container: the same object loses the container flag, gains a listen
    // thread and a port, and keeps the layout and constant it was given.
    ASSERT_EQ(x->consumerCreate(x, &active.p, jnl), VX_OK);
    ASSERT_EQ(theConsumer(), c);
    EXPECT_EQ(c->flags & SA_FLAG_PUBLISH_CONTAINER, 0u);
    EXPECT_NE(saConsumer(c)->thread, nullptr);
    EXPECT_NE(c->port, 0);
    ScriptedProducer p;
    ASSERT_TRUE(p.connect(c->port));
    ASSERT_TRUE(p.authenticate("k3y", c->port));
    ASSERT_TRUE(p.handshake(true, true));
    bool sawLayout = false, sawConstant = false;
    for (const Received& m : p.config) {
        if (m.id == wiretest::kLayout) sawLayout = std::string(m.body.begin(), m.body.end()) == layout;
        // The first four bytes are "Pub" with its terminating zero, so a longer name starting
        // "Pub" does not count.
        if (m.id == wiretest::kConstant) sawConstant = sawConstant || std::string(m.body.begin(), m.body.begin() + 4) == std::string("Pub\0", 4);
    }
    EXPECT_TRUE(sawLayout);
    EXPECT_TRUE(sawConstant);
    // an activated consumer takes nothing published
    ctl.reset();
    ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
    // Once activated, both publishing calls are refused.
    EXPECT_EQ(publishLayout(ext, doc, 9), VXSTS_INVALID);
    EXPECT_EQ(addConstant(ext, name, 1, pattern, 7, nullptr, 0), VXSTS_INVALID);
    EXPECT_TRUE(recorded("   Activated consumer instance cannot receive published layout"));
}

// Adjusted levels reach producers that configure later; the latest wins.
TEST_F(SaApi, AdjustedLoggers) {
    SocketAppenderExt* x = X();
    // With no consumer, the adjustment is dropped, so adj.x's later Error level is not an earlier
    // one surviving.
    x->consumerAdjustLogger(x, logger("adj.x"), LL_Info);  // no consumer yet: nothing kept
    EXPECT_TRUE(recorded("   No consumer defined"));
    Log4QorAppenderp c = consumer();
    ASSERT_NE(c, nullptr);
    // adj.x is set twice; only the later level, Error, is sent. adj.y is sent with Warn.
    x->consumerAdjustLogger(x, logger("adj.x"), LL_Info);
    x->consumerAdjustLogger(x, logger("adj.x"), LL_Error);
    x->consumerAdjustLogger(x, logger("adj.y"), LL_Warn);
    ScriptedProducer p;
    uint16_t port = SA(c)->port;
    ASSERT_TRUE(p.connect(port));
    ASSERT_TRUE(p.authenticate("k3y", port));
    ASSERT_TRUE(p.handshake(true, false));
    std::vector<std::pair<std::string, int>> adjusted;
    for (const Received& m : p.config) {
        if (m.id != wiretest::kLogger) continue;
        // A logger message's body is one level byte followed by the name. rfind at position 0 is a
        // prefix test that keeps only the adj. loggers.
        std::string name(m.body.begin() + 1, m.body.end());
        if (name.rfind("adj.", 0) == 0) adjusted.push_back({name, m.body[0]});
    }
    EXPECT_EQ(adjusted, (std::vector<std::pair<std::string, int>>{{"adj.x", LL_Error}, {"adj.y", LL_Warn}}));
}

// A producer on an inherited socket: found by the environment, with and
// without the launch support; no key step, no TLS.
class SaInherit : public SaApi {
protected:
    // vxkls is whether the launch support is expected to be loaded. named is whether the variable
    // names the pair's other end. status is what activation must return.
    void inherit(bool vxkls, bool named, VXStatus status) {
        ScriptedConsumer sc;
        wiretest::Pair pair;
        if (named)
            envSetTo("SOCKET_APPENDER_PRODUCER_SOCKET", std::to_string(pair.other));
        else
            unsetenv("SOCKET_APPENDER_PRODUCER_SOCKET");
        ctl.reset();
        ASSERT_EQ(ctl.attach_recorder("Logging.Appender.Socket", "R"), VX_OK);
        Log4QorAppenderp a = create("inheriting");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(ext->vxkls != nullptr, vxkls);
        // Activation still succeeds with TLS and a nonexistent key file, so these options are not
        // acted on for an inherited socket.
        ASSERT_EQ(setOptions(a, {{"runMode", "producer"}, {"inherit", "true"}, {"protocol", "TLS"},
                                 {"publickey", "/nonexistent.pem"}}),
                  VX_OK);
        sc.peer = std::move(pair.script);
        Handshake hs;
        std::future<bool> script;
        // A serve runs only when the activation is expected to succeed. On failure, nothing reads
        // the pair.
        if (status == VX_OK) script = std::async(std::launch::async, [&] { return sc.serve(sc.config(), &hs, false); });
        EXPECT_EQ(activate(a), status);
        if (status == VX_OK) {
            pair.take();  // the producer's socket now
            EXPECT_TRUE(script.get());
            // An empty authentication shows that no key step took place.
            EXPECT_EQ(hs.auth.length, 0);
            EXPECT_EQ(hs.caps, (std::vector<uint16_t>{2, 3}));
            Loggerp app = logger("app");
            // The appender is attached to "app" so the app.inh event goes through it. It is
            // removed again before drop.
            ASSERT_EQ(app->logSvcs->AddAppender(app, a), VX_OK);
            logEvent("app.inh", "through the pair");
            WireEvent e;
            ASSERT_TRUE(sc.event(&e));
            EXPECT_EQ(e.text, "through the pair");
            ASSERT_EQ(app->logSvcs->RemoveAppender(app, a), VX_OK);
        } else {
            EXPECT_TRUE(recorded("   Failed to fetch inherited handle"));
            bool error = false;
            // At least one error-level record with non-empty text must be among R's events.
            for (const log4qortest_event& e : events("R")) error = error || (e.level == LL_Error && e.text[0]);
            EXPECT_TRUE(error);
            // A failed activation leaves the producer with no socket.
            EXPECT_EQ(SA(a) ? reinterpret_cast<SAProducer*>(a)->sock : nullptr, nullptr);
        }
        drop(a);
    }
};

TEST_F(SaInherit, ByName) { inherit(false, true, VX_OK); }

TEST_F(SaInherit, ThroughTheLaunchSupport) {
    std::vector<VXChar> flag = A("SOCKET_APPENDER_USE_VXKLS");
    VXBoolean on = VX_TRUE;
    // Setting this boolean name turns on the launch support. With it on, a named socket still
    // works, but without the variable the activation fails with VXSTS_NAME_NOT_FOUND.
    ASSERT_EQ(h->nameSet(h, flag.data(), VXStrSize(flag.size()), 0, VXNameBoolean, &on, 1, nullptr, 0), VX_OK);
    inherit(true, true, VX_OK);
    inherit(true, false, VXSTS_NAME_NOT_FOUND);
}

}  // namespace
