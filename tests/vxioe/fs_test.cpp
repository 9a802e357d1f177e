// Presence, directories, removal and fresh names.
#include <sys/stat.h>

#include <set>

#include "ioe_fixture.h"

namespace ioetest {
namespace {

// Each case pairs a path with the status exist must give. A path below a regular file counts as
// absent, and so does a dangling link, because exist follows links; present() in the fixture uses
// lstat and would see that link.
TEST_F(IoeTest, ExistAnswersZeroOnlyForPresentPaths) {
    writeFile(path("f"), "x");
    // The link names a path that is never created, so it dangles from the start.
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
    const struct {
        std::string p;
        VXStatus status;
    } cases[] = {
        {path("f"), VX_OK},
        {dir, VX_OK},
        {path("missing"), VXIOE_STS_NOT_FOUND},
        {path("f/below"), VXIOE_STS_NOT_FOUND},
        {path("dangling"), VXIOE_STS_NOT_FOUND},  // links are followed
    };
    VXIOh rec;
    // The journal goes in the parameters, so any failure exist chose to journal would land in rec;
    // the size check after the loop relies on that.
    VXJnlh jnl = recordingJournal(&rec);
    VXIOE_PARMS_S parms{0, jnl};
    for (auto& c : cases) {
        // Tags any failure inside the loop with the path being checked.
        SCOPED_TRACE(c.p);
        EXPECT_EQ(exist(c.p, &parms), c.status);
    }
    EXPECT_EQ(lines(rec).size(), 0u) << "an absent path is an answer, not a failure";
    // The journal stores into rec, so it is released first; recordingJournal leaves both to the
    // caller.
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

TEST_F(IoeTest, MakeDirMakesOnePrivateDirectory) {
    // With umask 022 the owner bits are never masked, so a result of exactly 0700 shows that
    // makeDir itself asked for no group or other access; the old mask is put back at the end.
    mode_t old = umask(022);
    const std::string d = path("made");
    EXPECT_EQ(makeDir(d), VX_OK);
    struct stat sb;
    ASSERT_EQ(stat(d.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    // Only the permission bits are compared, because st_mode also carries the file type.
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_EQ(exist(d), VX_OK);

    // A second call on the same path is a failure with EXISTS, not a quiet success.
    EXPECT_EQ(makeDir(d), VXIOE_STS_EXISTS);
    // The parent "no" is missing and is not created, so only the last path component is ever made.
    EXPECT_EQ(makeDir(path("no/such")), VXIOE_STS_NOT_FOUND);  // one level only

    VXIOh rec;
    VXJnlh jnl = recordingJournal(&rec);
    VXIOE_PARMS_S parms{0, jnl};
    // The same EXISTS failure, now with a journal in the parameters, must be journaled exactly
    // once.
    EXPECT_EQ(makeDir(d, &parms), VXIOE_STS_EXISTS);
    auto l = lines(rec);
    ASSERT_EQ(l.size(), 1u);
    // The journaled line must contain the directory's path; streaming the line shows it whole when
    // the check fails.
    EXPECT_NE(l[0].first.find(d), std::string::npos) << l[0].first;
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
    // Restores the process umask so later tests see the one they started with.
    umask(old);
}

TEST_F(IoeTest, RemoveDeletesFilesLinksAndDirectories) {
    writeFile(path("f"), "x");
    writeFile(path("target"), "stays");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("full").c_str(), 0700), 0);
    writeFile(path("full/f"), "x");

    EXPECT_EQ(remove(path("f"), 0), VX_OK);
    EXPECT_EQ(remove(path("link"), 0), VX_OK);  // the link, not what it names
    EXPECT_EQ(remove(path("empty"), 0), VX_OK);
    // Without the recursive flag a non-empty directory is refused, and its file survives (checked
    // below).
    EXPECT_EQ(remove(path("full"), 0), VXIOE_STS_NOT_EMPTY);
    // The file was removed two lines up, so a second removal reports NOT_FOUND.
    EXPECT_EQ(remove(path("f"), 0), VXIOE_STS_NOT_FOUND);
    // A flags value of 2 is refused as invalid, and the directory stays as it was.
    EXPECT_EQ(remove(path("full"), 2), VXSTS_INVALID);
    // present() uses lstat, so a link left behind would be found here even if its target were
    // gone.
    EXPECT_FALSE(present(path("f")));
    EXPECT_FALSE(present(path("link")));
    EXPECT_FALSE(present(path("empty")));
    // The target keeps its content, so removing "link" unlinked only the link.
    EXPECT_EQ(readFile(path("target")), "stays");
    EXPECT_EQ(readFile(path("full/f")), "x");
}

// A tree with links out of it: everything inside goes, nothing outside.
TEST_F(IoeTest, RecursiveRemoveStaysInsideTheTree) {
    ASSERT_EQ(mkdir(path("outside").c_str(), 0700), 0);
    writeFile(path("outside/keep"), "keep");
    const std::string t = path("tree");
    ASSERT_EQ(mkdir(t.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((t + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((t + "/a/b").c_str(), 0700), 0);
    writeFile(t + "/a/b/deep", "x");
    writeFile(t + "/top", "x");
    // A link to a directory outside the tree; recursive removal must unlink it and not descend
    // through it.
    ASSERT_EQ(symlink(path("outside").c_str(), (t + "/dirlink").c_str()), 0);
    // A link to a file outside the tree, one level down, must go without its target.
    ASSERT_EQ(symlink(path("outside/keep").c_str(), (t + "/a/filelink").c_str()), 0);

    EXPECT_EQ(remove(t, VXIOERemoveRecursive), VX_OK);
    EXPECT_FALSE(present(t));
    // The outside file keeps its content after the tree is gone.
    EXPECT_EQ(readFile(path("outside/keep")), "keep");
    // Once the tree is gone, a repeat of the recursive form gives NOT_FOUND like the plain one.
    EXPECT_EQ(remove(t, VXIOERemoveRecursive), VXIOE_STS_NOT_FOUND);

    // a file or a link given to the recursive form goes alone
    writeFile(path("single"), "x");
    EXPECT_EQ(remove(path("single"), VXIOERemoveRecursive), VX_OK);
    ASSERT_EQ(symlink(path("outside").c_str(), path("top-link").c_str()), 0);
    // The recursive form given a link to a directory deletes only the link; the next line shows
    // the target's content untouched.
    EXPECT_EQ(remove(path("top-link"), VXIOERemoveRecursive), VX_OK);
    EXPECT_EQ(readFile(path("outside/keep")), "keep");
}

// One createName result: its status, and the name converted to UTF-8, which stays empty unless the
// status is VX_OK.
struct Named {
    VXStatus status;
    std::string name;
};

// Wraps createName so every call also checks the output contract and releases the returned name.
class CreateName : public IoeTest {
protected:
    // Takes the directory as kernel text and a length, so tests can pass a null directory; an
    // empty extension is passed as a null pointer with length 0.
    Named make(const VXChar* d, VXStrSize dL, const std::string& prefix, const std::string& ext,
               VXFlags flags = VXIOECreateNameFile) {
        std::vector<VXChar> p = K(prefix), e = K(ext);
        VXIOECreateNameParms_S cn{p.data(), VXStrSize(p.size()), e.empty() ? nullptr : e.data(),
                                  VXStrSize(e.size()), flags};
        // Both outputs start as impossible values (pointer 1, length -1), so the checks below
        // prove createName writes them on every outcome: a name on success, null and 0 on failure.
        VXChar* name = reinterpret_cast<VXChar*>(1);
        VXStrSize nameL = -1;
        Named r;
        r.status = x->createName(x, d, dL, &cn, nullptr, &name, &nameL);
        if (r.status == VX_OK) {
            EXPECT_NE(name, nullptr);
            // Reads the element just past the reported length, which must be a zero terminator.
            EXPECT_EQ(name[nameL], 0u) << "zero-terminated";
            r.name = U8(name, size_t(nameL));
            // The name belongs to the caller and goes back through createNameDestroy once it has
            // been copied into r.name.
            EXPECT_EQ(x->createNameDestroy(x, name), VX_OK);
        } else {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(nameL, 0);
        }
        return r;
    }
    // Converts a UTF-8 directory to kernel text; the vector lives until the inner call returns.
    Named make(const std::string& d, const std::string& prefix, const std::string& ext,
               VXFlags flags = VXIOECreateNameFile) {
        std::vector<VXChar> w = K(d);
        return make(w.data(), VXStrSize(w.size()), prefix, ext, flags);
    }
};

// prefix, 16 characters of [A-Za-z0-9], extension
void expectForm(const std::string& name, const std::string& head, const std::string& ext) {
    // The size must be exact: for instance, a 13-character head and ".cu" give 13 + 16 + 3 = 32.
    ASSERT_EQ(name.size(), head.size() + 16 + ext.size()) << name;
    EXPECT_EQ(name.compare(0, head.size(), head), 0) << name;
    EXPECT_EQ(name.compare(name.size() - ext.size(), ext.size(), ext), 0) << name;
    // The cast to unsigned char keeps isalnum defined for bytes above 0x7F.
    for (size_t i = head.size(); i < head.size() + 16; ++i) EXPECT_TRUE(isalnum(static_cast<unsigned char>(name[i]))) << name;
}

TEST_F(CreateName, NamesAreFreshUniqueAndInsideTheDirectory) {
    std::set<std::string> seen;
    // 200 calls into one directory, each name kept in seen to catch repeats.
    for (int i = 0; i < 200; ++i) {
        Named n = make(dir, "vximc_", ".cu");
        ASSERT_EQ(n.status, VX_OK);
        expectForm(n.name, dir + "/vximc_", ".cu");
        // A fresh name must not yet exist on disk, even as a dangling link.
        EXPECT_FALSE(present(n.name));
        EXPECT_TRUE(seen.insert(n.name).second) << "repeated: " << n.name;
        // Each name is then taken by an empty file, so every later call runs in a directory with
        // more occupied names.
        writeFile(n.name, "");  // taken names must not come back
    }
    // a trailing "/" adds none; a prefix may be any text but "/"
    Named n = make(dir + "/", "\xc3\xa9t\xc3\xa9-", "");
    ASSERT_EQ(n.status, VX_OK);
    expectForm(n.name, dir + "/\xc3\xa9t\xc3\xa9-", "");
}

TEST_F(CreateName, DefaultDirectoryIsTmpdirWhenAbsolute) {
    // The old value is copied into saved, because setenv may replace the storage that old points
    // to.
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    // A null directory of length 0 makes createName use TMPDIR, here the scratch directory.
    Named n = make(nullptr, 0, "vximc-", "", VXIOECreateNameDir);
    ASSERT_EQ(n.status, VX_OK);
    expectForm(n.name, dir + "/vximc-", "");
    // A relative TMPDIR is ignored and "/tmp" is used instead, the same rule SetUp applies to its
    // scratch directory.
    setenv("TMPDIR", "relative/dir", 1);
    n = make(nullptr, 0, "vximc-", "", VXIOECreateNameDir);
    ASSERT_EQ(n.status, VX_OK);
    expectForm(n.name, "/tmp/vximc-", "");
    // Restores or removes TMPDIR so later tests, whose SetUp reads it, see the environment they
    // started with.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(CreateName, RefusesWhatCannotGiveAFreshNameThere) {
    writeFile(path("file"), "x");
    // The directory itself must exist and must be a directory, or the call fails before any name
    // is made.
    EXPECT_EQ(make(path("missing"), "p", "").status, VXIOE_STS_NOT_FOUND);
    EXPECT_EQ(make(path("file"), "p", "").status, VXIOE_STS_NOT_DIR);
    // A prefix or extension holding "/" would place the name outside the directory, so both are
    // invalid.
    EXPECT_EQ(make(dir, "../p", "").status, VXSTS_INVALID);
    EXPECT_EQ(make(dir, "p", "/x").status, VXSTS_INVALID);
    // 250 + 16 = 266 characters cannot be one path component, so the call is refused instead of
    // giving a name that cannot be created.
    EXPECT_EQ(make(dir, std::string(250, 'p'), "").status, VXSTS_INVALID);  // no such file name
    // A flags value of 4 is refused as invalid.
    EXPECT_EQ(make(dir, "p", "", 4).status, VXSTS_INVALID);
    VXChar* name;
    VXStrSize nameL;
    // A null pointer for either output is invalid, even with null parameters as well.
    EXPECT_EQ(x->createName(x, nullptr, 0, nullptr, nullptr, nullptr, &nameL), VXSTS_INVALID);
    EXPECT_EQ(x->createName(x, nullptr, 0, nullptr, nullptr, &name, nullptr), VXSTS_INVALID);
    // Destroying a null name is accepted and gives VX_OK.
    EXPECT_EQ(x->createNameDestroy(x, nullptr), VX_OK);
}

// The temporary-directory sequence of a compiler: a private directory under
// a fresh name, a fresh file in it written once, then the whole removed.
TEST_F(CreateName, DirectoryFilesAndRemovalTogether) {
    std::vector<VXChar> d = K(dir);
    // Starts with no prefix; the next lines fill it in from pre, which must outlive the call.
    VXIOECreateNameParms_S dn{nullptr, 0, nullptr, 0, VXIOECreateNameDir};
    std::vector<VXChar> pre = K("vximc-");
    dn.prefix = pre.data();
    dn.prefixL = VXStrSize(pre.size());
    VXChar* tmp;
    VXStrSize tmpL;
    // createName only picks a name for the directory; makeDir on the next line creates it.
    ASSERT_EQ(x->createName(x, d.data(), VXStrSize(d.size()), &dn, nullptr, &tmp, &tmpL), VX_OK);
    ASSERT_EQ(x->makeDir(x, tmp, tmpL, nullptr), VX_OK);
    // The directory name is copied because tmp is released on the next line but the path is needed
    // to the end.
    std::vector<VXChar> tempdir(tmp, tmp + tmpL);
    EXPECT_EQ(x->createNameDestroy(x, tmp), VX_OK);

    std::vector<VXChar> mod = K("vximc_");
    VXIOECreateNameParms_S fn{mod.data(), VXStrSize(mod.size()), nullptr, 0, VXIOECreateNameFile};
    VXChar* file;
    VXStrSize fileL;
    ASSERT_EQ(x->createName(x, tempdir.data(), VXStrSize(tempdir.size()), &fn, nullptr, &file, &fileL), VX_OK);
    // The file name is copied and ".cu" is added as kernel characters; file is released once the
    // stream is done.
    std::vector<VXChar> src(file, file + fileL);
    for (char c : std::string(".cu")) src.push_back(VXChar(c));
    VXIOEOpenParms_S op{};
    // The device field is compared as 8 bytes, so all 8 are copied.
    memcpy(op.device, VXIOE_DEVICE_DISK, 8);
    op.mode = VXIOEOpenOutput;
    op.ap = VXIOEAccessSequential;
    op.recfm = VXIOERecfmBinary;
    // Zeroed parameters carry no flags and no journal.
    VXIOE_PARMS_S zero{};
    VXStatus st = -1;
    VXIOEh s = x->openStream(x, src.data(), VXStrSize(src.size()), &op, nullptr, nullptr, "vxclang src file", &st, &zero);
    ASSERT_NE(s, nullptr);
    const std::string code = "__global__ void k() {}";
    // Written with VXIOE_NEWLINE, so the file should end in "\n", as checked below.
    EXPECT_EQ(s->writeCC(s, code.data(), code.size(), VXIOE_NEWLINE, 0, &zero), VX_OK);
    EXPECT_EQ(VX_DESTROY(s), VX_OK);
    EXPECT_EQ(x->createNameDestroy(x, file), VX_OK);
    EXPECT_EQ(readFile(U8(src.data(), src.size())), code + "\n");

    EXPECT_EQ(x->exist(x, tempdir.data(), VXStrSize(tempdir.size()), nullptr), VX_OK);
    // The recursive form removes the directory along with the file written into it.
    EXPECT_EQ(x->remove(x, tempdir.data(), VXStrSize(tempdir.size()), VXIOERemoveRecursive, nullptr), VX_OK);
    EXPECT_EQ(x->exist(x, tempdir.data(), VXStrSize(tempdir.size()), nullptr), VXIOE_STS_NOT_FOUND);
}

}  // namespace
}  // namespace ioetest
