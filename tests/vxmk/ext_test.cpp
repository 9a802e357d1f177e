// Extension loading by name and module loading by path.
#include <functional>

#include "mk_fixture.h"

using namespace mktest;

namespace {

// With RTLD_NOLOAD, dlopen returns a handle only for a library that is already mapped and never
// loads one; the dlclose drops the reference that this check took.
bool loaded(const std::string& file) {
    void* d = dlopen(lib(file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (d) dlclose(d);
    return d != nullptr;
}

class VxmkExtensions : public Booted {
protected:
    VX_EXT_S* load(const char32_t* name, VXJnlh jnl = nullptr) {
        return h->loadExtension(h, V(name), VXStrSize(vlen(name)), jnl);
    }
};

TEST_F(VxmkExtensions, LoadsOnceSharesAndUnloadsAtTheLastRelease) {
    VXIOh rec = nullptr;
    VXJnlh jnl = recordingJournal(&rec);
    // The second round proves that, after the last release unloaded the library, a new load runs
    // the version and entry calls again.
    for (int round = 0; round < 2; ++round) {  // a new load after the unload starts afresh
        SCOPED_TRACE(round);
        // Empties the event log by ending its C string at the first character.
        log.events[0] = 0;
        VX_EXT_S* e1 = load(U"vxmktestext", jnl);
        ASSERT_NE(e1, nullptr);
        EXPECT_STREQ(log.events, "vxextver,entry");
        EXPECT_EQ(log.verHandle, h);
        EXPECT_EQ(log.entryHandle, h);
        EXPECT_EQ(log.entryJnl, jnl);
        EXPECT_EQ(static_cast<void*>(e1), log.object);
        EXPECT_EQ(e1->hndl, h);
        EXPECT_STREQ(e1->hdr.name, "vxmktestext");
        EXPECT_EQ(reinterpret_cast<vxmktest_ext*>(e1)->answer(), 42);

        // A second load of the same name returns the same object; the entry does not run again,
        // and only one extension object is live.
        VX_EXT_S* e2 = load(U"vxmktestext", jnl);
        EXPECT_EQ(e2, e1);
        EXPECT_STREQ(log.events, "vxextver,entry");  // the entry ran once
        EXPECT_EQ(img.api.live(VXSI_EXTENSION), 1);

        // The first release only drops a reference, so the library stays mapped and realDestroy
        // has not run.
        EXPECT_EQ(VX_DESTROY(e1), VX_OK);
        EXPECT_TRUE(loaded("vxmktestext.so"));
        EXPECT_STREQ(log.events, "vxextver,entry");
        EXPECT_EQ(VX_DESTROY(e2), VX_OK);
        // realDestroy runs only at the last release, and the library is unmapped after it.
        EXPECT_STREQ(log.events, "vxextver,entry,realDestroy");
        EXPECT_FALSE(loaded("vxmktestext.so"));
        EXPECT_EQ(img.api.live(VXSI_EXTENSION), 0);
    }
    // No line reached the journal's store in either round, so neither a successful load nor a
    // release reports anything.
    EXPECT_EQ(img.api.recorder_count(rec), 0u);
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

TEST_F(VxmkExtensions, RefusedMissingAndMalformedNamesAnswerNull) {
    VXIOh rec = nullptr;
    VXJnlh jnl = recordingJournal(&rec);
    const char32_t withNul[] = U"vxmk\0testext";
    struct Case {
        const char* what;
        const char32_t* name;
        // An explicit length is needed for the embedded-zero case: its 12 characters count the
        // zero and the seven after it.
        VXStrSize nameL;  // 0: the name's length
        std::function<void()> arrange;
    } cases[] = {
        {"refused by the test control", U"vxmktestext", 0, [&] { img.api.refuse_extension("vxmktestext"); }},
        {"refused through the environment", U"vxmktestext", 0, [] { setenv("VXSTANDIN_REFUSE_EXT", "vxmktestext", 1); }},
        {"failed creation", U"vxmktestext", 0, [&] { img.api.fail_nth(VXSI_EXTENSION, 1); }},
        {"not on the path list", U"vxnothere", 0, [] {}},
        {"path separator", U"vxmktest/../vxmktestext", 0, [] {}},
        {"parent directory", U"../lib/vxmktestext", 0, [] {}},
        {"file suffix", U"vxmktestext.so", 0, [] {}},
        {"blank", U"vxmk testext", 0, [] {}},
        {"non-ASCII", U"vxmktest\u00e9xt", 0, [] {}},
        {"embedded zero", withNul, 12, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same state, with the test controls reset, the refusal variable
        // unset, the store emptied and the events cleared, so an earlier case's setup cannot cause
        // a later refusal.
        img.api.reset();
        unsetenv("VXSTANDIN_REFUSE_EXT");
        img.api.recorder_clear(rec);
        log.events[0] = 0;
        c.arrange();
        VXStrSize n = c.nameL ? c.nameL : VXStrSize(vlen(c.name));
        // A refusal returns null, runs no extension code, leaves the library unmapped and writes
        // exactly one error line that starts with "Extension ".
        EXPECT_EQ(h->loadExtension(h, V(c.name), n, jnl), nullptr);
        EXPECT_STREQ(log.events, "");
        EXPECT_FALSE(loaded("vxmktestext.so"));
        auto got = lines(rec);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second, VXSeverityError);
        EXPECT_EQ(got[0].first.rfind("Extension ", 0), 0u) << got[0].first;
    }
    img.api.reset();
    unsetenv("VXSTANDIN_REFUSE_EXT");
    // A null name or a zero length is refused as well, here with no journal given.
    EXPECT_EQ(h->loadExtension(h, nullptr, 3, nullptr), nullptr);
    EXPECT_EQ(h->loadExtension(h, V(U"vxmktestext"), 0, nullptr), nullptr);
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

// The loader is free while an extension's realDestroy runs: it may wait for
// a thread of its own that still loads or releases extensions.
TEST_F(VxmkExtensions, ReleaseMayWaitForAThreadThatUsesTheLoader) {
    // The variable is set only for this one load; the extension's later behavior shows it was read
    // during the load.
    setenv("VXMKTEST_EXT_THREAD", "load", 1);
    VX_EXT_S* e = load(U"vxmktestext");
    unsetenv("VXMKTEST_EXT_THREAD");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(reinterpret_cast<vxmktest_ext*>(e)->thread, nullptr);
    // -1 is not VX_OK, so passing the checks below proves the extension's thread wrote both
    // results while the release ran.
    log.threadWait = log.threadRelease = -1;
    EXPECT_EQ(VX_DESTROY(e), VX_OK);
    EXPECT_EQ(log.threadWait, VX_OK);
    EXPECT_EQ(log.threadRelease, VX_OK);
    // The thread's own loader work appears between the entry and realDestroy, and the release
    // still completes.
    EXPECT_STREQ(log.events, "vxextver,entry,vxextent,entry,realDestroy");
    EXPECT_FALSE(loaded("vxmktestext.so"));
}

// An extension's own message rows are read when it is loaded, before its
// entry runs, and stay after it is gone (a captured status may be rendered
// later).
TEST_F(VxmkExtensions, LoadAddsTheExtensionsMessageRows) {
    VXIOh rec = nullptr;
    VXJnlh jnl = recordingJournal(&rec);
    // Forwards its arguments as a va_list into a 128-character buffer and returns UTF-8.
    auto render = [&](VXStatus st, ...) {
        VXChar buf[128];
        VXStrSize n = 0;
        va_list ap;
        va_start(ap, st);
        EXPECT_EQ(jnl->statusToBuf(jnl, st, buf, 128, &n, ap), VX_OK);
        va_end(ap);
        return utf8(buf, size_t(n));
    };
    // Before the load, this status has no catalogue row and falls back to the generic hex form.
    EXPECT_EQ(render(VXMKTEST_STATUS, 7LL), "status 0x8abfc001");
    VX_EXT_S* e = load(U"vxmktestext");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(render(VXMKTEST_STATUS, 7LL), "Test extension status 7.");
    EXPECT_EQ(VX_DESTROY(e), VX_OK);
    // After the release, the row still renders, here with a new argument.
    EXPECT_EQ(render(VXMKTEST_STATUS, -1LL), "Test extension status -1.");
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

// An entry that returns null makes the load fail, and the library is unmapped with no live
// extension left.
TEST_F(VxmkExtensions, EntryThatAnswersNullIsUnloaded) {
    EXPECT_EQ(load(U"vxmktestnull"), nullptr);
    EXPECT_STREQ(log.events, "vxextent,entry");
    EXPECT_EQ(log.verHandle, h);
    EXPECT_FALSE(loaded("vxmktestnull.so"));
    EXPECT_EQ(img.api.live(VXSI_EXTENSION), 0);
}

TEST_F(VxmkExtensions, ShutDownReleasesWhatIsStillHeld) {
    // Two loads give two references, but shutdown runs realDestroy only once.
    ASSERT_NE(load(U"vxmktestext"), nullptr);
    ASSERT_NE(load(U"vxmktestext"), nullptr);
    EXPECT_EQ(shutdown(h), img.dl);
    h = nullptr;  // already down
    EXPECT_STREQ(log.events, "vxextver,entry,realDestroy");
    EXPECT_FALSE(loaded("vxmktestext.so"));
    expectNothingLive(img.api);
}

// ------------------------------------------------------------------ modules

using VxmkModules = Booted;

TEST_F(VxmkModules, LoadFindAndUnload) {
    std::vector<VXChar> exact;
    // Each byte of the path becomes one VXChar.
    for (char c : lib("vxmktestnull.so")) exact.push_back(VXChar(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        const VXChar* path;
        VXStrSize pathL;
        vxSearchPath_t search;
        bool found;
    } cases[] = {
        {"exact path", exact.data(), VXStrSize(exact.size()), vxNoSearch, true},
        {"on the path list", V(U"vxmktestnull.so"), 15, vxSearchPathList, true},
        {"path list with a directory", V(U"../lib/vxmktestnull.so"), 22, vxSearchPathList, false},
        {"not on the path list", V(U"vxnothere.so"), 12, vxSearchPathList, false},
        {"exact path missing", V(U"/nonexistent/x.so"), 17, vxNoSearch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VXModuleh m = h->vxExtModLoad(h, c.path, c.pathL, c.search, nullptr);
        ASSERT_EQ(m != nullptr, c.found);
        if (!m) continue;
        EXPECT_TRUE(loaded("vxmktestnull.so"));
        // A length of 8 covers "vxextent" exactly. vxextver is not exported by this library, so
        // its lookup returns null.
        EXPECT_NE(m->findFunction(m, V(U"vxextent"), 8, nullptr), nullptr);
        EXPECT_NE(m->findFunction(m, V(U"vxmktestnull"), 0, nullptr), nullptr);  // zero-terminated
        EXPECT_EQ(m->findFunction(m, V(U"vxextver"), 8, nullptr), nullptr);
        // Releasing the module handle unmaps the library again.
        EXPECT_EQ(VX_DESTROY(m), VX_OK);
        EXPECT_FALSE(loaded("vxmktestnull.so"));
    }
    // Makes the next module creation fail, so a path that loaded a moment ago now gives null.
    img.api.fail_nth(VXSI_MODULE, 1);
    EXPECT_EQ(h->vxExtModLoad(h, exact.data(), VXStrSize(exact.size()), vxNoSearch, nullptr), nullptr);
}

}  // namespace
