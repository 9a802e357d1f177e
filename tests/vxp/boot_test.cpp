// Boot and shut-down against fake kernel images: option environment, the
// boot callback, failure texts and their copy, entry failure and retry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "boot_helpers.h"
#include "bootint.h"
#include "fake_image.h"
#include "vxhost/vxbootapi.h"
#include "vxhost/vxhandle.h"

using namespace vxptest;

namespace {

// The variables the option-environment tests compare; a case's expected map lists exactly those of
// them that must end up set.
const char* const kObserved[] = {"CMDLINE_VXPATH", "VXPATH", "VX_RTRACE_ON", "VX_CMDLINE_OPTIONS",
                                 "ELSLOG"};

// Collects only the observed variables that are set, so a comparison with an expected map fails on
// a missing variable and on an extra one alike; an empty result means none was set.
std::map<std::string, std::string> observedEnv() {
    std::map<std::string, std::string> m;
    for (const char* n : kObserved)
        if (const char* v = getenv(n)) m[n] = v;
    return m;
}

// A name after "-set" must match a table entry exactly, case included: "vxpath" and "VXPATH" set
// different variables, and "VxPath" sets none. In the fourth case "vxPATH" matches nothing, so the
// walk steps on by one word, meets "-rtrace" and stores "r1" in VX_RTRACE_ON. In the tenth case
// "vxpath" takes "-set" as its value and the walk resumes at "VXPATH", which no "-set" precedes,
// so VXPATH stays unset. "elslog" and "ELSLOG" both map to ELSLOG, and the later value "b"
// remains.
TEST(OptionEnvironment, SetAndRtraceWords) {
    // argc is kept apart from the list's size so that a count shorter than the list, or zero, can
    // be passed.
    struct Case {
        std::vector<std::string> words;
        size_t argc;
        std::map<std::string, std::string> expect;
    } cases[] = {
        {{"prog", "-set", "vxpath", "/d"}, 4, {{"CMDLINE_VXPATH", "/d"}}},
        {{"prog", "-set", "VXPATH", "/d"}, 4, {{"VXPATH", "/d"}}},
        {{"prog", "-set", "VxPath", "/d"}, 4, {}},
        // the unmatched name's value is a word of its own
        {{"-set", "vxPATH", "-rtrace", "r1"}, 4, {{"VX_RTRACE_ON", "r1"}}},
        {{"prog", "-set"}, 2, {}},
        // the value lies at argc: the array's further words do not count
        {{"prog", "-set", "vxpath", "/d"}, 3, {}},
        {{"prog", "-rtrace"}, 2, {}},
        {{"prog", "-rtrace", "7", "-set", "vxopt", "o"}, 6,
         {{"VX_RTRACE_ON", "7"}, {"VX_CMDLINE_OPTIONS", "o"}}},
        {{"-set", "vxphat", "p"}, 3, {{"VX_CMDLINE_OPTIONS", "p"}}},
        // after a matched value the walk resumes behind it
        {{"-set", "vxpath", "-set", "VXPATH", "/u"}, 5, {{"CMDLINE_VXPATH", "-set"}}},
        {{"-SET", "vxpath", "/d"}, 3, {}},
        {{"-set", "vxpath", "/d"}, 0, {}},
        {{"-set", "elslog", "a", "-set", "ELSLOG", "b"}, 6, {{"ELSLOG", "b"}}},
    };
    // A CleanEnv per case clears the boot's variables before the walk and again at the end of the
    // iteration, so one case's settings never reach the next.
    for (auto& c : cases) {
        CleanEnv clean;
        Words w(c.words);
        // The case's count, not the list's size, is passed: with count 3 the word "/d" lies at
        // index 3 and must not be taken as the value.
        bk_initialize_option_environment(c.argc, w.argv(), vx_startup_env_table);
        EXPECT_EQ(observedEnv(), c.expect) << "words[0]=" << c.words[0] << " argc=" << c.argc;
    }
    // A null list with a nonzero count must set nothing and must not be read.
    CleanEnv clean;
    bk_initialize_option_environment(3, nullptr, vx_startup_env_table);
    EXPECT_TRUE(observedEnv().empty());
}

// A table whose pair has no variable name sets nothing for that name, and
// the walk goes on behind its value.
TEST(OptionEnvironment, PairWithoutVariableSetsNothing) {
    // The table ends at the all-null pair; its first entry names an option but no variable.
    const VX_ENV_TABLE table[] = {{"x", nullptr}, {"vxpath", "CMDLINE_VXPATH"}, {nullptr, nullptr}};
    // In the third case "x" matches and takes "-set" as its value, setting nothing; the walk then
    // sees "vxpath" and "/d" with no "-set" before them, so CMDLINE_VXPATH stays unset.
    struct Case {
        std::vector<std::string> words;
        std::map<std::string, std::string> expect;
    } cases[] = {
        {{"-set", "x", "v"}, {}},
        {{"-set", "x", "v", "-set", "vxpath", "/d"}, {{"CMDLINE_VXPATH", "/d"}}},
        // the matched name takes the next word as its value
        {{"-set", "x", "-set", "vxpath", "/d"}, {}},
    };
    for (auto& c : cases) {
        CleanEnv clean;
        Words w(c.words);
        // Here the list's own size is the count, so every word is walked.
        bk_initialize_option_environment(w.size(), w.argv(), table);
        EXPECT_EQ(observedEnv(), c.expect) << c.words.size();
    }
}

// The startup table must hold exactly twenty names before its null name, and each, tried alone,
// must set its listed variable. Lowercase and uppercase forms can differ: "vxpath" feeds
// CMDLINE_VXPATH while "VXPATH" feeds VXPATH, and "vxopt" and "vxphat" both feed
// VX_CMDLINE_OPTIONS.
TEST(OptionEnvironment, EveryNameOfTheStartupTable) {
    const std::pair<const char*, const char*> expected[] = {
        {"vxopt", "VX_CMDLINE_OPTIONS"}, {"VXPHAT", "VXPHAT"},       {"vxphat", "VX_CMDLINE_OPTIONS"},
        {"VX_OPTIONS", "VX_OPTIONS"},    {"vx_options", "VX_OPTIONS"}, {"VXPATH", "VXPATH"},
        {"vxpath", "CMDLINE_VXPATH"},    {"vxconfig", "VXCONFIG"},   {"elslog", "ELSLOG"},
        {"ELSLOG", "ELSLOG"},            {"ELSDEBUG", "ELSDEBUG"},   {"elsopt", "ELSOPT"},
        {"ELSOPT", "ELSOPT"},            {"elsdebug", "ELSDEBUG"},   {"WHICHVX", "WHICHVX"},
        {"whichvx", "WHICHVX"},          {"VXDEBUG", "VXDEBUG"},     {"vxdebug", "VXDEBUG"},
        {"VXMKNAME", "VXMKNAME"},        {"vxmkname", "VXMKNAME"},
    };
    // Counts entries up to the first null option name, the same end marker the walk relies on.
    size_t n = 0;
    while (vx_startup_env_table[n].optionname) n++;
    EXPECT_EQ(n, sizeof expected / sizeof expected[0]);
    for (auto& e : expected) {
        CleanEnv clean;
        // The name's "-set" stands first in the list, so the walk must examine the first word too
        // and not skip it as a program name.
        Words w{"-set", e.first, "value"};
        bk_initialize_option_environment(w.size(), w.argv(), vx_startup_env_table);
        EXPECT_EQ(env(e.second), "value") << e.first;
    }
}

// The startup clear table must unset the two command-line variables and VX_Default_Options while
// leaving VXPATH alone.
TEST(OptionEnvironment, ClearingStopsAtTheFirstNullName) {
    CleanEnv clean;
    setenv("VX_CMDLINE_OPTIONS", "a", 1);
    setenv("CMDLINE_VXPATH", "b", 1);
    setenv("VX_Default_Options", "c", 1);
    setenv("VXPATH", "d", 1);
    bk_clear_option_environment(vx_startup_clear_env_table);
    EXPECT_EQ(env("VX_CMDLINE_OPTIONS"), "<unset>");
    EXPECT_EQ(env("CMDLINE_VXPATH"), "<unset>");
    EXPECT_EQ(env("VX_Default_Options"), "<unset>");
    EXPECT_EQ(env("VXPATH"), "d");

    // The second entry has no variable name; clearing is expected to stop there, so ELSLOG keeps
    // "e" although its entry follows in the table.
    const VX_ENV_TABLE table[] = {{"a", "VXPATH"}, {"b", nullptr}, {"c", "ELSLOG"}, {nullptr, nullptr}};
    setenv("ELSLOG", "e", 1);
    bk_clear_option_environment(table);
    EXPECT_EQ(env("VXPATH"), "<unset>");
    EXPECT_EQ(env("ELSLOG"), "e");

    // A null default-option text leaves VX_Default_Options unset, while a text is stored as given,
    // inner blank included.
    bk_initialize_default_options(nullptr);
    EXPECT_EQ(env("VX_Default_Options"), "<unset>");
    bk_initialize_default_options("x y");
    EXPECT_EQ(env("VX_Default_Options"), "x y");
}

// Pushes and pops keep a depth: a push makes the given handle current, a pop while more than one
// push is open keeps the current handle, and only the pop back to depth zero restores the handle
// current before the first push. Trace: before, push h1, push h2, pop (still h2), pop (before).
TEST(HandleManager, NestedPushesAreUndoneByTheOutermostPop) {
    VX_HNDL_S before{}, h1{}, h2{}, other{};
    Exported_VXHandle = &before;
    vxboot_handle_manager(&h1);
    EXPECT_EQ(Exported_VXHandle, &h1);
    vxboot_handle_manager(&h2);
    EXPECT_EQ(Exported_VXHandle, &h2);
    vxboot_handle_manager(nullptr);
    EXPECT_EQ(Exported_VXHandle, &h2);
    vxboot_handle_manager(nullptr);
    EXPECT_EQ(Exported_VXHandle, &before);
    // a pop at depth 0 changes nothing
    Exported_VXHandle = &other;
    // With no push open a pop returns 0 and leaves whatever the global holds; vxDestroy of a null
    // handle also returns 0.
    EXPECT_EQ(vxboot_handle_manager(nullptr), 0);
    EXPECT_EQ(Exported_VXHandle, &other);
    EXPECT_EQ(vxDestroy(nullptr), 0);
    // The global is shared by every test in the process, so it is reset to null for those that
    // follow.
    Exported_VXHandle = nullptr;
}

// A boot that finds no image: the caller's buffer of each size receives the
// text by the copy rule.
TEST(BootFailure, CannotLocateTextIsCopiedToFit) {
    CleanEnv clean;
    TempDir t;
    // The directory name is 163 characters, making the text 193: 29 before the directory and one
    // closing bracket, longer than the 128-byte case so that case truncates.
    const std::string dir = "/nonexistent/" + std::string(150, 'x');
    setenv("VXPATH", dir.c_str(), 1);
    const std::string text = " Cannot Locate [vxmk.so] in [" + dir + "]";
    const VXStrSize n = (VXStrSize)text.size();
    // Copy rule traced with n = 193: a buffer of size s receives at most s - 1 characters and a
    // terminating zero, and the length becomes the count copied; size n + 1 takes all 193, size n
    // keeps 192, size 128 keeps 127, size 1 keeps only the zero and reports 0.
    struct Case {
        VXStrSize size;
        std::string expect;
        VXStrSize expectL;
    } cases[] = {
        {8192, text, n},
        {n + 1, text, n},
        {n, text.substr(0, n - 1), n - 1},
        {128, text.substr(0, 127), 127},
        {1, "", 0},
    };
    for (auto& c : cases) {
        char buf[8192];
        // The filler makes any byte written past the terminator visible.
        memset(buf, '#', sizeof buf);
        VXStrSize len = c.size;
        Words w{t.sub("prog")};
        EXPECT_EQ(vxBoot(w.size(), w.argv(), buf, &len), nullptr);
        EXPECT_EQ(len, c.expectL) << c.size;
        EXPECT_EQ(std::string(buf), c.expect) << c.size;
        // buf[expectL] is the terminator; the byte after it must still be the filler.
        EXPECT_EQ(buf[c.expectL + 1], '#') << "wrote behind the text, size " << c.size;
    }
    // no room at all, or no length: nothing is written
    char buf[16] = "untouched";
    // A length of zero means no room: the buffer and the length stay as they were.
    VXStrSize len = 0;
    Words w{t.sub("prog")};
    EXPECT_EQ(vxBoot(w.size(), w.argv(), buf, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "untouched");
    // Without a length the buffer is not written either.
    EXPECT_EQ(vxBoot(w.size(), w.argv(), buf, nullptr), nullptr);
    EXPECT_STREQ(buf, "untouched");
    // A failed boot leaves no handle current.
    EXPECT_EQ(Exported_VXHandle, nullptr);
}

TEST(BootFailure, MissingOrShortWordListsAreGuarded) {
    CleanEnv clean;
    TempDir t;
    setenv("VXPATH", t.path().c_str(), 1);
    char buf[256];
    VXStrSize len = sizeof buf;
    // A null word list with count 3 must still reach the search, which fails in the empty VXPATH
    // directory with the usual text.
    EXPECT_EQ(vxBoot(3, nullptr, buf, &len), nullptr);
    EXPECT_EQ(std::string(buf), " Cannot Locate [vxmk.so] in [" + t.path() + "]");
    // a count beyond the list's end stops at its null word
    Words w{"-set", "vxpath"};
    len = sizeof buf;
    // The count 7 runs past the two-word list; the walk stops at its null word, so "vxpath" has no
    // value and CMDLINE_VXPATH stays unset. The option count 3 comes with a null option list.
    EXPECT_EQ(vxBootOpt(7, w.argv(), 3, nullptr, buf, &len), nullptr);
    EXPECT_EQ(env("CMDLINE_VXPATH"), "<unset>");
}

// Each test gets a private lib directory holding a copy of the fake image under the name vxmk.so,
// with VXPATH naming that directory.
class FakeImageBoot : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = t_.dir("lib");
        image_ = lib_ + "/vxmk.so";
        copyFile(libPath("vxp_fake_image.so"), image_);
        setenv("VXPATH", lib_.c_str(), 1);
    }
    // Declared before t_, so the environment is cleared before SetUp sets VXPATH, and cleared
    // again after the temporary directory is removed.
    CleanEnv clean_;
    TempDir t_;
    std::string lib_, image_;
};

// WHICHVX makes a successful boot print the loaded file's path in a "VX: [...]" line; the fake
// image, reached through the returned handle, shows what the boot passed on.
TEST_F(FakeImageBoot, BootOptPassesWordsAndOptionsAndShutsDown) {
    setenv("WHICHVX", "1", 1);
    Words words{t_.sub("prog"), "-set", "vxopt", "fast"};
    Words opts{"delaylaunch", "noauth"};
    char buf[128] = "";
    VXStrSize len = sizeof buf;
    StdoutCapture out;
    out.start();
    VXHndlp h = vxBootOpt(words.size(), words.argv(), 2, opts.chars(), buf, &len);
    std::string printed = out.stop();
    ASSERT_NE(h, nullptr) << buf;
    EXPECT_EQ(printed, "VX: [" + image_ + "]\n");
    EXPECT_EQ(Exported_VXHandle, h);
    EXPECT_TRUE(isLoaded(image_));

    // The handle is the fake's first member, so the cast reaches what its entry recorded.
    FakeImage* f = reinterpret_cast<FakeImage*>(h);
    EXPECT_EQ(f->argc, words.size());
    EXPECT_EQ(f->argv, words.argv());
    EXPECT_EQ(f->options, opts.chars());
    EXPECT_EQ(f->optionCount, 2);
    EXPECT_EQ(f->manager, &vxboot_handle_manager);
    EXPECT_EQ(f->record.option_count, 2);
    EXPECT_EQ(f->record.options, opts.chars());
    // The record carries 8192 although the caller's buffer holds 128, so the entry gets a length
    // of the boot's own rather than the caller's.
    EXPECT_EQ(f->record.error_message_length, 8192);
    EXPECT_EQ(f->record.date_time, 0);
    EXPECT_EQ(f->record.usage_table, nullptr);
    EXPECT_EQ(f->record.debugversion, 0);
    EXPECT_STREQ(f->record.vxmkname, "vxmk.so");
    ASSERT_NE(f->bootInfo, nullptr);
    // image is the first word and users_paths the VXPATH value; the root is empty since neither a
    // definition library nor an alternate root exists here.
    EXPECT_STREQ(f->bootInfo->image, t_.sub("prog").c_str());
    EXPECT_STREQ(f->bootInfo->users_paths, lib_.c_str());
    EXPECT_STREQ(f->bootInfo->qorroot, "");
    EXPECT_EQ(env("VX_CMDLINE_OPTIONS"), "fast");
    EXPECT_EQ(env("VX_PATHLIST"), lib_);
    // VX_Default_Options is set to an empty text, not left unset.
    EXPECT_EQ(env("VX_Default_Options"), "");

    // Shut-down pops the handle back to null and unloads the image whose library handle the fake
    // gives back.
    EXPECT_EQ(vxDestroy(h), 0);
    EXPECT_EQ(Exported_VXHandle, nullptr);
    EXPECT_FALSE(isLoaded(image_));
}

// Without options the entry sees a null list with count 0, and without a caller's length the
// record's length is 0.
TEST_F(FakeImageBoot, BootWithoutOptionsOrLengthPassesNone) {
    Words words{t_.sub("prog")};
    char buf[64] = "";
    VXHndlp h = vxBoot(words.size(), words.argv(), buf, nullptr);
    ASSERT_NE(h, nullptr);
    FakeImage* f = reinterpret_cast<FakeImage*>(h);
    EXPECT_EQ(f->options, nullptr);
    EXPECT_EQ(f->optionCount, 0);
    EXPECT_EQ(f->record.error_message_length, 0);
    vxDestroy(h);
    EXPECT_FALSE(isLoaded(image_));
}

// The entry fails first: its text comes back with length 19, that of "fake kernel refused", the
// earlier handle stays current and the image is unloaded. Booting again with the same words must
// then succeed, and destroying that handle restores the earlier one.
TEST_F(FakeImageBoot, EntryFailureUnloadsTheImageAndALaterBootSucceeds) {
    VX_HNDL_S before{};
    Exported_VXHandle = &before;
    setenv("FAKEVXMK_FAIL", "fake kernel refused", 1);
    Words words{t_.sub("prog")};
    char buf[128] = "";
    VXStrSize len = sizeof buf;
    EXPECT_EQ(vxBoot(words.size(), words.argv(), buf, &len), nullptr);
    EXPECT_STREQ(buf, "fake kernel refused");
    EXPECT_EQ(len, 19);
    EXPECT_EQ(Exported_VXHandle, &before);
    EXPECT_FALSE(isLoaded(image_));

    unsetenv("FAKEVXMK_FAIL");
    len = sizeof buf;
    VXHndlp h = vxBoot(words.size(), words.argv(), buf, &len);
    ASSERT_NE(h, nullptr) << buf;
    EXPECT_EQ(Exported_VXHandle, h);
    vxDestroy(h);
    EXPECT_EQ(Exported_VXHandle, &before);
    EXPECT_FALSE(isLoaded(image_));
    Exported_VXHandle = nullptr;
}

// A missing list, or a count past the list's null word, is not handed on
// to the kernel: it sees only the words there are.
TEST_F(FakeImageBoot, EntrySeesOnlyTheWordsThereAre) {
    char buf[128] = "";
    VXStrSize len = sizeof buf;
    // The count 3 comes with a null list; the entry must receive count 0 and a null list.
    VXHndlp h = vxBoot(3, nullptr, buf, &len);
    ASSERT_NE(h, nullptr) << buf;
    FakeImage* f = reinterpret_cast<FakeImage*>(h);
    EXPECT_EQ(f->argc, 0u);
    EXPECT_EQ(f->argv, nullptr);
    vxDestroy(h);

    Words words{t_.sub("prog")};
    len = sizeof buf;
    // The count 5 exceeds the one-word list and is cut to 1; the option count 2 with a null option
    // list becomes 0 in the arguments and in the record.
    h = vxBootOpt(5, words.argv(), 2, nullptr, buf, &len);
    ASSERT_NE(h, nullptr) << buf;
    f = reinterpret_cast<FakeImage*>(h);
    EXPECT_EQ(f->argc, 1u);
    EXPECT_EQ(f->argv, words.argv());
    EXPECT_EQ(f->options, nullptr);
    EXPECT_EQ(f->optionCount, 0);
    EXPECT_EQ(f->record.option_count, 0);
    vxDestroy(h);
    EXPECT_FALSE(isLoaded(image_));
}

// With no part of the search path at all the kernel file is looked for in
// the root directory: a name relative to it reaches the image.
TEST_F(FakeImageBoot, EmptySearchPathLooksInTheRootDirectory) {
    unsetenv("VXPATH");
    // VXPATH is unset and VXMKNAME is the image's absolute path without its leading slash, so only
    // a lookup from the root directory finds the file.
    setenv("VXMKNAME", image_.c_str() + 1, 1);
    setenv("WHICHVX", "1", 1);
    Words words{t_.sub("prog")};
    char buf[512] = "";
    VXStrSize len = sizeof buf;
    StdoutCapture out;
    out.start();
    VXHndlp h = vxBoot(words.size(), words.argv(), buf, &len);
    std::string printed = out.stop();
    ASSERT_NE(h, nullptr) << buf;
    // VX_PATHLIST is set to an empty text rather than left unset.
    EXPECT_EQ(env("VX_PATHLIST"), "");
    EXPECT_EQ(printed, "VX: [" + image_ + "]\n");
    FakeImage* f = reinterpret_cast<FakeImage*>(h);
    EXPECT_EQ(std::string(f->path), image_);
    // A name from VXMKNAME is expected to give debugversion 2 even without VXDEBUG.
    EXPECT_EQ(f->record.debugversion, 2);
    vxDestroy(h);
    EXPECT_FALSE(isLoaded(image_));
}

// Which file is opened, from where, and the texts of a refused one.
TEST_F(FakeImageBoot, ImageChoice) {
    // a is a second good directory, empty has no image, bad holds a file that is not a library,
    // noentry a library without the boot entry, and open a sticky directory writable by all.
    const std::string a = t_.dir("a"), empty = t_.dir("empty"), bad = t_.dir("bad"),
                      noentry = t_.dir("noentry"), open = t_.dir("open");
    copyFile(libPath("vxp_fake_image.so"), a + "/vxmk.so");
    copyFile(libPath("vxp_fake_image.so"), lib_ + "/vxmkd.so");
    copyFile(libPath("vxp_fake_image.so"), lib_ + "/custom.so");
    copyFile(libPath("vxp_fake_image.so"), open + "/vxmk.so");
    writeFile(bad + "/vxmk.so", "not a library\n");
    copyFile(libPath("vxp_fake_noentry.so"), noentry + "/vxmk.so");
    chmod(open.c_str(), 01777);
    // a world-writable file, a link into the open directory, and a directory
    // that only our group may write to
    const std::string loose = t_.dir("loose"), linked = t_.dir("linked"), group = t_.dir("group");
    copyFile(libPath("vxp_fake_image.so"), loose + "/vxmk.so");
    chmod((loose + "/vxmk.so").c_str(), 0666);
    fs::create_symlink(open + "/vxmk.so", linked + "/vxmk.so");
    copyFile(libPath("vxp_fake_image.so"), group + "/vxmk.so");
    chmod(group.c_str(), 0770);
    // A name of 255 characters is expected to be ignored in favour of the default, while one of
    // 254 is accepted and then looked for.
    const std::string long255(255, 'n'), long254(254, 'n');

    // VXMK's directory is tried before the search path; one without the file falls back to the
    // path, but a refused file there ends the boot, and so does a refused or entry-less file in an
    // earlier path directory. Runs of separators are skipped, VXDEBUG selects vxmkd.so with
    // debugversion 1, a file writable by others or reached through a link into such a directory is
    // refused, and group write access is accepted.
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string loaded;  // empty: the boot fails
        int debugversion;
        std::string failure;  // a prefix of the failure text
    } cases[] = {
        {"VXMK first", {{"VXMK", a}}, a + "/vxmk.so", 0, ""},
        {"VXMK without image", {{"VXMK", empty}}, image_, 0, ""},
        {"VXMK with a refused image", {{"VXMK", bad}}, "", 0, " Cannot dlopen [vxmk.so] : ["},
        {"later directory not tried", {{"VXPATH", bad + ":" + lib_}}, "", 0,
         " Cannot dlopen [vxmk.so] : ["},
        {"no entry", {{"VXPATH", noentry + ":" + lib_}}, "", 0,
         " 'vxBoot'  Entry point missing : [vxmk.so]\n"},
        {"separator runs", {{"VXPATH", empty + ":::" + lib_}}, image_, 0, ""},
        {"debug", {{"VXDEBUG", "1"}}, lib_ + "/vxmkd.so", 1, ""},
        {"named", {{"VXMKNAME", "custom.so"}, {"VXDEBUG", "1"}}, lib_ + "/custom.so", 2, ""},
        {"name too long", {{"VXMKNAME", long255}, {"VXDEBUG", "1"}}, image_, 0, ""},
        {"longest name", {{"VXMKNAME", long254}}, "", 0,
         " Cannot Locate [" + long254 + "] in [" + lib_ + "]"},
        {"others can write", {{"VXPATH", open}}, "", 0,
         " Cannot dlopen [vxmk.so] : [" + open + "/vxmk.so: refused"},
        {"others can write the file", {{"VXPATH", loose + ":" + lib_}}, "", 0,
         " Cannot dlopen [vxmk.so] : [" + loose + "/vxmk.so: refused"},
        {"link into a directory others can write", {{"VXPATH", linked}}, "", 0,
         " Cannot dlopen [vxmk.so] : [" + linked + "/vxmk.so: refused"},
        {"our group can write", {{"VXPATH", group}}, group + "/vxmk.so", 0, ""},
    };
    for (auto& c : cases) {
        // The static clear is used because the fixture's CleanEnv acts only at its own start and
        // end; VXPATH and WHICHVX are then set afresh for each case.
        CleanEnv::clear();
        setenv("VXPATH", lib_.c_str(), 1);
        setenv("WHICHVX", "1", 1);
        for (auto& kv : c.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        Words words{t_.sub("prog")};
        char buf[512] = "";
        VXStrSize len = sizeof buf;
        StdoutCapture out;
        out.start();
        VXHndlp h = vxBoot(words.size(), words.argv(), buf, &len);
        std::string printed = out.stop();
        // A refused boot must report its text's exact length and print no "VX:" line, which only a
        // loaded image gets.
        if (c.loaded.empty()) {
            EXPECT_EQ(h, nullptr) << c.what;
            EXPECT_EQ(std::string(buf).substr(0, c.failure.size()), c.failure) << c.what << ": " << buf;
            EXPECT_EQ(len, (VXStrSize)strlen(buf)) << c.what;
            EXPECT_EQ(printed, "") << c.what;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.what << ": " << buf;
        FakeImage* f = reinterpret_cast<FakeImage*>(h);
        EXPECT_EQ(std::string(f->path), c.loaded) << c.what;
        EXPECT_EQ(printed, "VX: [" + c.loaded + "]\n") << c.what;
        EXPECT_EQ(f->record.debugversion, c.debugversion) << c.what;
        vxDestroy(h);
        // Each loaded file must be unmapped by shut-down before the next case loads one.
        EXPECT_FALSE(isLoaded(c.loaded)) << c.what;
    }
}

}  // namespace
