// The image search on its own: search path, "nopath" letters, the root, the
// definition library and the notes.
#include <gtest/gtest.h>

#include <cstring>

#include "boot_helpers.h"
#include "bootint.h"
#include "vxhost/vxbootapi.h"

using namespace vxptest;

namespace {

// One search with its own boot record; releases what the search left.
class Search {
public:
    // The record points at the 8192-byte buffer with its full size and gets fresh boot info; an
    // option list is set only when options were given, so an empty one leaves count 0 and a null
    // list. The search runs here and its result is kept.
    explicit Search(std::vector<std::string> words, std::vector<std::string> options = {})
        : words_(std::move(words)), options_(std::move(options)) {
        buf_[0] = '\0';
        rec_.error_message = buf_;
        rec_.error_message_length = sizeof buf_;
        rec_.boot_options = vxp_bootinfo_new();
        if (!options_.texts().empty()) {
            rec_.option_count = (int)options_.texts().size();
            rec_.options = options_.chars();
        }
        ok_ = bk_find_vx(words_.size(), words_.argv(), &rec_);
    }
    // Unloads only after a successful search; a message the search moved out of buf_ is freed, and
    // the boot info is always released.
    ~Search() {
        if (ok_) bk_unload_vx(rec_.handle);
        if (rec_.error_message != buf_) free(rec_.error_message);
        vxzBootInfoFree(rec_.boot_options);
    }
    bool ok() const { return ok_; }
    std::string failure() const { return rec_.error_message; }
    const SKBoot_info& record() const { return rec_; }
    const vxzBootInfo& defs() const { return *rec_.boot_options; }

private:
    // Holds option texts with a null-terminated list of pointers into them; the strings are not
    // changed after construction, so the pointers stay valid as long as the Texts.
    class Texts {
    public:
        explicit Texts(std::vector<std::string> t) : t_(std::move(t)) {
            for (auto& s : t_) p_.push_back(&s[0]);
            p_.push_back(nullptr);
        }
        const std::vector<std::string>& texts() const { return t_; }
        char** chars() { return p_.data(); }

    private:
        std::vector<std::string> t_;
        std::vector<char*> p_;
    };
    Words words_;
    Texts options_;
    SKBoot_info rec_{};
    char buf_[8192];
    bool ok_ = false;
};

// A token "nopath" followed by a blank makes the next token a run of letters, with t = 0x1, i =
// 0x2, c = 0x4, p = 0x8 and e = 0x10; the runs of all options are ORed, so "nopath t" and "nopath
// e" give 0x11. In "nopath xyz t" the run "xyz" adds nothing and "t" is no run. Matching is
// case-sensitive, leading blanks and tabs before a token are skipped, and only a blank ends one.
TEST(FindVx, NopathMask) {
    struct Case {
        std::vector<const char*> options;
        int expect;
    } cases[] = {
        {{"nopath tc"}, 0x5},
        {{"nopath"}, 0},
        {{"nopathtc"}, 0},
        {{"x nopath \tp"}, 0x8},
        {{"nopath tcipe"}, 0x1f},
        {{"nopath t", "other", "nopath e"}, 0x11},
        {{"nopath xyz t"}, 0},  // the run ends at the blank; "t" is a token of its own
        {{"  nopath  it  nopath c"}, 0x7},
        {{"Nopath t"}, 0},
        // only a blank ends a token: a tab inside makes it another one
        {{"nopath\tt"}, 0},
        {{"nopath\t t"}, 0},
        {{"\tnopath \tt"}, 0x1},
    };
    for (auto& c : cases) {
        SKBoot_info rec{};
        rec.option_count = (int)c.options.size();
        rec.options = const_cast<char**>(c.options.data());
        EXPECT_EQ(bk_initial_pathstate(&rec), c.expect) << c.options[0];
    }
    // A zero option count or a null option list gives an empty mask even when the text would set
    // bits.
    SKBoot_info rec{};
    const char* one[] = {"nopath t"};
    rec.options = const_cast<char**>(one);
    rec.option_count = 0;
    EXPECT_EQ(bk_initial_pathstate(&rec), 0);
    rec.option_count = 1;
    rec.options = nullptr;
    EXPECT_EQ(bk_initial_pathstate(&rec), 0);
}

// VX_PATHLIST from its five parts; the install list comes from a definition
// library beside the program image.
TEST(FindVx, PathListParts) {
    // The list joins PRE_VXPATH, the command-line path, VXPATH, the install list and POST_VXPATH
    // with colons, leaving out empty parts. From the cases, nopath t drops VXPATH, i the install
    // list, c the command-line path and e the POST part, while "nopathtc" drops nothing.
    TempDir t;
    const std::string bin = t.dir("bin");
    copyFile(libPath("vxp_fake_def.so"), bin + "/vxdef.so");
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> extraWords;
        std::vector<std::string> options;
        std::string expect;
    } cases[] = {
        {{{"PRE_VXPATH", "/p"}, {"VXPATH", "/u1:/u2"}, {"FAKEDEF_INSTALL", "/i"}}, {}, {}, "/p:/u1:/u2:/i"},
        {{{"PRE_VXPATH", "/p"}, {"VXPATH", "/u1:/u2"}, {"FAKEDEF_INSTALL", "/i"}}, {}, {"nopath ti"}, "/p"},
        {{}, {}, {}, ""},
        {{{"PRE_VXPATH", "/p"}, {"VXPATH", "/u"}, {"FAKEDEF_INSTALL", "/i"}, {"POST_VXPATH", "/e"}},
         {"-set", "vxpath", "/c"}, {}, "/p:/c:/u:/i:/e"},
        {{{"PRE_VXPATH", "/p"}, {"VXPATH", "/u"}, {"FAKEDEF_INSTALL", "/i"}, {"POST_VXPATH", "/e"}},
         {"-set", "vxpath", "/c"}, {"nopath e c"}, "/p:/c:/u:/i"},
        {{{"PRE_VXPATH", "/p"}, {"VXPATH", "/u"}, {"POST_VXPATH", "/e"}}, {"-set", "vxpath", "/c"},
         {"nopathtc"}, "/p:/c:/u:/e"},
        // an inherited command-line path is removed before the words apply
        {{{"CMDLINE_VXPATH", "/old"}, {"POST_VXPATH", "/e"}}, {}, {}, "/e"},
        {{{"VXPATH", "/u"}}, {"-set", "VXPATH", "/w"}, {}, "/w"},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        for (auto& kv : c.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<std::string> words{bin + "/prog"};
        words.insert(words.end(), c.extraWords.begin(), c.extraWords.end());
        Search s(words, c.options);
        // No directory in any list holds vxmk.so, so each search fails with a text naming the
        // list, and the record's length becomes that text's length.
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(env("VX_PATHLIST"), c.expect);
        EXPECT_EQ(s.failure(), " Cannot Locate [vxmk.so] in [" + c.expect + "]");
        EXPECT_EQ(s.record().error_message_length, (VXStrSize)s.failure().size());
    }
    // the record keeps the parts in effect; the install list keeps its value
    CleanEnv clean;
    // After the search the record holds the dropped parts as empty texts, and image is the first
    // word.
    setenv("PRE_VXPATH", "/p", 1);
    setenv("VXPATH", "/u1:/u2", 1);
    setenv("FAKEDEF_INSTALL", "/i", 1);
    Search s({bin + "/prog", "-set", "vxpath", "/c"}, {"nopath tc"});
    EXPECT_STREQ(s.defs().pre_paths, "/p");
    EXPECT_STREQ(s.defs().users_paths, "");
    EXPECT_STREQ(s.defs().commandline_paths, "");
    EXPECT_STREQ(s.defs().install_paths, "/i");
    EXPECT_STREQ(s.defs().post_paths, "");
    EXPECT_STREQ(s.defs().image, (bin + "/prog").c_str());
}

// vxdef.dat is preferred to vxdef.so, and a .dat that is not a library yields no definitions even
// with a good .so beside it. A directory writable by all, a file writable by all and a link into
// such a directory are refused, as is a directory with neither file; then the texts are empty and
// VX_Default_Options is set to an empty text.
TEST(FindVx, DefinitionLibraryChoice) {
    TempDir t;
    const std::string datFirst = t.dir("dat"), soOnly = t.dir("so"), datBroken = t.dir("broken"),
                      open = t.dir("open"), none = t.dir("none");
    copyFile(libPath("vxp_fake_def.so"), datFirst + "/vxdef.dat");
    writeFile(datFirst + "/vxdef.so", "not a library");
    copyFile(libPath("vxp_fake_def.so"), soOnly + "/vxdef.so");
    writeFile(datBroken + "/vxdef.dat", "not a library");
    copyFile(libPath("vxp_fake_def.so"), datBroken + "/vxdef.so");
    copyFile(libPath("vxp_fake_def.so"), open + "/vxdef.so");
    chmod(open.c_str(), 01777);
    const std::string loose = t.dir("loose"), linked = t.dir("linked");
    copyFile(libPath("vxp_fake_def.so"), loose + "/vxdef.so");
    chmod((loose + "/vxdef.so").c_str(), 0666);
    fs::create_symlink(open + "/vxdef.so", linked + "/vxdef.so");
    struct Case {
        std::string dir;
        bool read;
    } cases[] = {{datFirst, true}, {soOnly, true}, {datBroken, false}, {open, false},
                 {none, false},    {loose, false}, {linked, false}};
    for (auto& c : cases) {
        CleanEnv clean;
        setenv("FAKEDEF_INSTALL", "/i", 1);
        setenv("FAKEDEF_OPTIONS", "-opt", 1);
        Search s({c.dir + "/prog"});
        EXPECT_STREQ(s.defs().install_paths, c.read ? "/i" : "") << c.dir;
        EXPECT_STREQ(s.defs().options, c.read ? "-opt" : "") << c.dir;
        EXPECT_EQ(env("VX_Default_Options"), c.read ? "-opt" : "") << c.dir;
    }
}

// The library's texts: directory token, flag characters, the root.
TEST(FindVx, DefinitionLibraryTexts) {
    // @VXDEFDIR@ becomes the library's directory with links resolved, hence canon rather than the
    // link path. A single leading '0' is removed and sets that field's security flag; a leading
    // '1' is kept and sets none. VX_Default_Options drops one more leading '0' or '1' from the
    // record's text: "1opt" gives "opt", and "00x" gives "0x" in the record and "x" in the
    // variable. The root "not*initialized" counts as none, leaving QORROOT unset.
    TempDir t;
    const std::string real = t.dir("real");
    copyFile(libPath("vxp_fake_def.so"), real + "/vxdef.so");
    fs::create_directory_symlink(real, t.sub("link"));
    const std::string canon = fs::canonical(real).string();
    struct Case {
        const char* install;
        const char* options;
        const char* root;
        std::string expInstall, expOptions, expDefault, expRoot;
        int pathsSec, optionsSec, rootSec;
    } cases[] = {
        {"@VXDEFDIR@/a:@VXDEFDIR@", nullptr, nullptr, canon + "/a:" + canon, "", "", "", 0, 0, 0},
        {"0/i", "0opt", "0/r", "/i", "opt", "opt", "/r", 1, 1, 1},
        {"1/i", "1opt", "1/r", "1/i", "1opt", "opt", "1/r", 0, 0, 0},
        {nullptr, "00x", "not*initialized", "", "0x", "x", "", 0, 1, 0},
        {"", "", "", "", "", "", "", 0, 0, 0},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        if (c.install) setenv("FAKEDEF_INSTALL", c.install, 1);
        if (c.options) setenv("FAKEDEF_OPTIONS", c.options, 1);
        if (c.root) setenv("FAKEDEF_ROOT", c.root, 1);
        Search s({t.sub("link/prog")});
        const vxzBootInfo& d = s.defs();
        EXPECT_EQ(d.install_paths, c.expInstall);
        EXPECT_EQ(d.options, c.expOptions);
        EXPECT_EQ(env("VX_Default_Options"), c.expDefault);
        EXPECT_EQ(d.qorroot, c.expRoot);
        EXPECT_EQ(env("QORROOT"), c.expRoot.empty() ? "<unset>" : c.expRoot);
        EXPECT_EQ(d.pathssecurity, c.pathsSec);
        EXPECT_EQ(d.optionssecurity, c.optionsSec);
        EXPECT_EQ(d.qorrootsecurity, c.rootSec);
    }
}

// The library's root "not*initialized" gives way to the alternate root from "-set qorroot", in the
// record and in QORROOT.
TEST(FindVx, UninitializedRootFallsBackToTheAlternateRoot) {
    CleanEnv clean;
    TempDir t;
    const std::string bin = t.dir("bin");
    copyFile(libPath("vxp_fake_def.so"), bin + "/vxdef.so");
    setenv("FAKEDEF_ROOT", "not*initialized", 1);
    Search s({bin + "/prog", "-set", "qorroot", "/alt"});
    EXPECT_STREQ(s.defs().altqorroot, "/alt");
    EXPECT_STREQ(s.defs().qorroot, "/alt");
    EXPECT_EQ(env("QORROOT"), "/alt");
}

// Later sources override earlier ones: an image in <root>/qorexe or <root>/utilities/bin gives
// <root>, while /qorexe/prog, other directories and a bare name give none; then QORV9_OPTIONS,
// split at blanks and tabs, where "-set" or "-SET" with "qorroot" or "QORROOT" counts and the last
// pair wins; then the words, where only "-set" counts, with either spelling of the name.
TEST(FindVx, AlternateRoot) {
    struct Case {
        std::string image;
        const char* q9;
        std::vector<std::string> words;
        std::string expect;
    } cases[] = {
        {"/opt/q/qorexe/prog", nullptr, {}, "/opt/q"},
        {"/opt/q/utilities/bin/prog", nullptr, {}, "/opt/q"},
        {"/qorexe/prog", nullptr, {}, ""},
        {"/opt/q/bin/prog", nullptr, {}, ""},
        {"prog", nullptr, {}, ""},
        {"/opt/q/qorexe/prog", "-SET QORROOT /q9", {}, "/q9"},
        {"/p", "-set\tqorroot\t/q1 -set  qorroot /q2", {}, "/q2"},
        {"/p", "-set other /x -set qorroot /y", {}, "/y"},
        {"/p", "-setqorroot /x", {}, ""},
        // only "-set" and "-SET", "qorroot" and "QORROOT" count
        {"/p", "-Set qorroot /x", {}, ""},
        {"/p", "-set Qorroot /x", {}, ""},
        {"/p", "-set qorroot /q9", {"-set", "QORROOT", "/w"}, "/w"},
        {"/p", nullptr, {"-set", "qorroot", "/w1", "-set", "qorroot", "/w2"}, "/w2"},
        {"/p", nullptr, {"-SET", "qorroot", "/w"}, ""},
        // a missing value ends the walk; the root then comes from the image
        {"/opt/q/qorexe/prog", nullptr, {"-set", "qorroot"}, "/opt/q"},
        // the word behind another name is examined as a word of its own
        {"/p", nullptr, {"-set", "other", "-set", "qorroot", "/v"}, "/v"},
        {"/p", nullptr, {"-set", "other", "qorroot", "/v"}, ""},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        if (c.q9) setenv("QORV9_OPTIONS", c.q9, 1);
        std::vector<std::string> words{c.image};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Search s(words);
        EXPECT_EQ(s.defs().altqorroot, c.expect) << c.image << " " << (c.q9 ? c.q9 : "");
        EXPECT_EQ(env("QORROOT"), c.expect.empty() ? "<unset>" : c.expect);
    }
}

// A valid alternate root supplies the install list and, when the image's
// directory has none, the definition library; the notes come in the order
// of the steps.
TEST(FindVx, ValidAlternateRoot) {
    // The root has a qorexe directory and is accepted: the install list becomes its qorexe and
    // utilities/bin, and vxdef.so is read from the root since the image's directory has none.
    // VXDEFV prints the notes checked below.
    CleanEnv clean;
    TempDir t;
    const std::string root = t.path();
    t.dir("qorexe");
    const std::string bin = t.dir("elsewhere");
    copyFile(libPath("vxp_fake_def.so"), root + "/vxdef.so");
    setenv("FAKEDEF_OPTIONS", "from-root", 1);
    setenv("VXDEFV", "1", 1);
    StdoutCapture out;
    out.start();
    Search s({bin + "/prog", "-set", "qorroot", root});
    std::string notes = out.stop();
    const std::string install = root + "/qorexe:" + root + "/utilities/bin";
    EXPECT_EQ(s.defs().install_paths, install);
    EXPECT_EQ(env("VX_PATHLIST"), install);
    EXPECT_EQ(env("VX_Default_Options"), "from-root");
    EXPECT_EQ(s.defs().qorroot, root);
    EXPECT_EQ(notes, "NOTE: ALT QORROOT [" + root + "]\n"
                     "realpath(\"" + root + "/vxdef.so\") => \"" + fs::canonical(root).string() + "\"\n"
                     "NOTE: VXDEF Location      [" + root + "/vxdef.so] \n"
                     "NOTE:       Install       [" + install + "] \n"
                     "NOTE:       Options       [from-root] \n"
                     "NOTE:       QORROOT       [" + root + "] \n"
                     "NOTE: PUTENV [QORROOT=" + root + "]\n"
                     "NOTE: PUTENV [VX_PATHLIST=" + install + "]\n");

    // A root that does not exist is reported Not Valid: it gives no install list and an empty
    // VX_PATHLIST, yet QORROOT is still set to it.
    CleanEnv::clear();
    setenv("VXDEFV", "1", 1);
    out.start();
    Search invalid({bin + "/prog", "-set", "qorroot", root + "/none"});
    notes = out.stop();
    EXPECT_STREQ(invalid.defs().altqorroot, (root + "/none").c_str());
    EXPECT_STREQ(invalid.defs().install_paths, "");
    EXPECT_EQ(notes, "NOTE: ALT QORROOT [" + root + "/none] Not Valid\n"
                     "NOTE: VX Paths accessed from image [ ]\n"
                     "NOTE: PUTENV [QORROOT=" + root + "/none]\n"
                     "NOTE: PUTENV [VX_PATHLIST=]\n");
}

// The image's path is resolved before the root is taken from it: a link to
// <root>/qorexe/prog, or a path through a link to <root>/qorexe, gives
// <root>; a link that leads nowhere leaves the path as written.
TEST(FindVx, AlternateRootFollowsLinks) {
    TempDir t;
    t.dir("inst/qorexe");
    writeFile(t.sub("inst/qorexe/prog"), "");
    t.dir("elsewhere");
    fs::create_symlink(t.sub("inst/qorexe/prog"), t.sub("elsewhere/prog"));
    fs::create_directory_symlink(t.sub("inst/qorexe"), t.sub("linked"));
    t.dir("q/qorexe");
    fs::create_symlink(t.sub("nowhere/prog"), t.sub("q/qorexe/dangling"));
    // The temporary prefix may itself pass through a link, so the expected root is resolved the
    // same way; the dangling case expects the path as written.
    const std::string root = fs::canonical(t.sub("inst")).string();
    struct Case {
        std::string image, expect;
    } cases[] = {
        {t.sub("elsewhere/prog"), root},
        {t.sub("linked/prog"), root},
        {t.sub("q/qorexe/dangling"), t.sub("q")},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        Search s({c.image});
        EXPECT_EQ(s.defs().altqorroot, c.expect) << c.image;
        EXPECT_EQ(env("QORROOT"), c.expect) << c.image;
    }
}

// QORROOT is the alternate root when there is one, even when the definition
// library names another root; without one it is the library's.
TEST(FindVx, AlternateRootWinsOverTheLibrarysRoot) {
    TempDir t;
    const std::string bin = t.dir("bin");
    copyFile(libPath("vxp_fake_def.so"), bin + "/vxdef.so");
    struct Case {
        std::vector<std::string> words;
        std::string root, alt, qorroot;
    } cases[] = {
        {{bin + "/prog", "-set", "qorroot", "/alt"}, "/libroot", "/alt", "/alt"},
        {{bin + "/prog"}, "/libroot", "", "/libroot"},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        setenv("FAKEDEF_ROOT", "/libroot", 1);
        Search s(c.words);
        // The record's qorroot keeps the library's "/libroot" in both cases; only the variable
        // follows the alternate root.
        EXPECT_EQ(s.defs().qorroot, c.root);
        EXPECT_EQ(s.defs().altqorroot, c.alt);
        EXPECT_EQ(env("QORROOT"), c.qorroot);
    }
}

// Each result is a new allocation the caller frees; every occurrence is replaced, and an empty
// token leaves the text unchanged.
TEST(FindVx, StringReplace) {
    struct Case {
        const char* text;
        const char* token;
        const char* with;
        const char* expect;
    } cases[] = {
        {"@D@/a:@D@/b", "@D@", "/x", "/x/a:/x/b"},
        {"none", "@D@", "/x", "none"},
        {"@D@", "@D@", "", ""},
        // the search goes on behind the inserted text
        {"aa", "a", "aa", "aaaa"},
        {"abc", "", "x", "abc"},
    };
    for (auto& c : cases) {
        char* r = skz_strreplace(c.text, c.token, c.with);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.expect) << c.text;
        free(r);
    }
}

}  // namespace
