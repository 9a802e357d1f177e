// The upload end to end: a file in chunks of 64 KiB and the server's
// digest of it, an empty file, the server stopping early, files that
// cannot be opened or read, the server's error dispositions, interim log
// lines, and a server that goes away.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kiv_road_fixture.h"
#include "vxext/vxioe.h"
#include "vxioe_standin.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

class KivUpload : public Road {
protected:
    // Paths returned by file(); TearDown unlinks each one, even when a test stopped at an
    // assertion.
    std::vector<std::string> files;
    // Stays null when SetUp stops before dlopen, and TearDown then skips the reset and the
    // dlclose.
    void* ioeImage = nullptr;
    // Value-initialised, so its function pointers stay null until vxioe_standin_bind fills them.
    vxioe_standin_api ioe{};

    void SetUp() override {
        Road::SetUp();
        // After a fatal failure in Road::SetUp there is nothing to build on, so the image is not
        // loaded.
        if (HasFatalFailure()) return;
        // the image the kernel loads by name, so that its controls are ours
        ioeImage = dlopen(lib("vxioe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // dlerror gives the loader's reason when dlopen returned null.
        ASSERT_NE(ioeImage, nullptr) << dlerror();
        ASSERT_EQ(vxioe_standin_bind(ioeImage, &ioe), 0);
        ioe.reset();
    }
    void TearDown() override {
        if (ioeImage) {
            // The reset calls into the image's own functions, so it has to run before dlclose
            // unmaps them.
            ioe.reset();
            dlclose(ioeImage);
        }
        for (const std::string& f : files) unlink(f.c_str());
        // The base fixture is torn down last, after everything built on top of it.
        Road::TearDown();
    }

    // A file of n pseudo-random bytes; its path.
    std::string file(size_t n) {
        // mkstemp needs the name to end in six X characters and rewrites them in place, which is
        // why the string's own buffer is passed.
        std::string path = ::testing::TempDir() + "kivupload-XXXXXX";
        int fd = mkstemp(&path[0]);
        // EXPECT rather than ASSERT because the helper returns a value; on failure fd is -1 and
        // the write below fails as well.
        EXPECT_GE(fd, 0);
        std::string data(n, '\0');
        // A fixed seed gives each file of a given size the same bytes on every run; bits 16 to 23
        // of each new state become the byte.
        uint32_t x = 12345;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            data[i] = char(x >> 16);
        }
        // One write of all n bytes; for n of 0 it returns 0 and the file stays empty.
        EXPECT_EQ(write(fd, data.data(), n), ssize_t(n));
        close(fd);
        files.push_back(path);
        return path;
    }

    // The SHA-256 of a file, by another hand.
    static std::string digest(const std::string& path) {
        // Python's hashlib reads the whole file and prints its hex digest; the path is wrapped in
        // single quotes for the shell.
        std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" + path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        // 80 bytes hold the 64 hex digits, the newline and the terminator.
        char buf[80] = "";
        if (p) {
            // No output leaves buf empty, so the digest is "" and the comparison with the server's
            // value fails.
            if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
            pclose(p);
        }
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    // The parameters: the upload's knobs as int32 items.
    static KIVValueList* knobs(std::vector<std::pair<const char*, int32_t>> items) {
        // Sized to the number of pairs, each pair becoming an int32 item at its own position; an
        // empty initialiser gives a list of no items, and the caller destroys the list.
        KIVValueList* p = kivValueListCreate(int32_t(items.size()), nullptr);
        for (size_t i = 0; i < items.size(); ++i) kivValueListSetInt32(p, int32_t(i), items[i].first, items[i].second);
        return p;
    }
};

std::vector<int64_t> ints(const VXKalValue* list) {
    std::vector<int64_t> out;
    // A null list gives an empty vector.
    for (int64_t i = 0; list && i < list->n_list_values; ++i) out.push_back(list->list_values[i]->int64_value);
    return out;
}

// The final response's results, as a Reply reads them.
struct Uploaded : Reply {
    // Stores the one response an upload returns so Reply's accessors read its results; a null
    // response is not stored.
    explicit Uploaded(KIVResponse* r) {
        if (r) responses.push_back(r);
    }
};

// Three sizes through one connection: 150000 bytes split into 65536, 65536 and 150000 - 131072 =
// 18928; an empty file sends no chunk; exactly 65536 sends one. Each case has one more read than
// chunks, the last read finding the end of the file.
TEST_F(KivUpload, FileInChunks) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    struct Case {
        size_t size;
        std::vector<int64_t> chunks;
        std::vector<int64_t> severities;
    } cases[] = {
        {150000, {65536, 65536, 18928}, {0, 0, 0, 0}},
        {0, {}, {0}},
        {65536, {65536}, {0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        std::string path = file(k.size);
        KIVValueList* p = knobs({{"tag", 7}});
        // So the read count below covers only this case.
        ioe.reset();
        Uploaded u(kivConnectionUpload(c, path.c_str(), p));
        ASSERT_NE(u.last(), nullptr) << kivConnectionGetLastErrorMessage(c);
        // A successful upload leaves the last error message empty.
        EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "");
        EXPECT_STREQ(kivResponseGetTypeName(u.last()), "response");
        EXPECT_STREQ(u.last()->hdr.pool->hdr.name, "Upload pool");
        EXPECT_EQ(kivResponseGetDispositionSeverity(u.last()), 0);
        EXPECT_EQ(u.i64("bytes"), int64_t(k.size));
        EXPECT_EQ(ints(u.value("chunks")), k.chunks);
        EXPECT_EQ(ints(u.value("severities")), k.severities);
        // The server's digest must match one computed apart from the client.
        EXPECT_EQ(u.str("sha256"), digest(path));
        // One read per severity entry: 4 for 150000 bytes, 1 for the empty file, 2 for 65536.
        EXPECT_EQ(ioe.calls(VXIOETEST_READ_CC), long(k.severities.size()));
        const VXKalValue* params = u.value("params");
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(item(params, "tag")->int64_value, 7) << "the caller's parameters reach the action";
        kivValueListDestroy(p);
    }
    EXPECT_EQ(kivConnectionHasPendingResponses(c), 0) << "the upload leaves the pending state alone";
    kivConnectionDestroy(c);
}

// 300000 bytes would take five chunks, four of 65536 and one of 37856, but stop_after 1 ends the
// exchange after the first and the client reads no further.
TEST_F(KivUpload, ServerStopsEarly) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    std::string path = file(300000);
    KIVValueList* p = knobs({{"stop_after", 1}});
    Uploaded u(kivConnectionUpload(c, path.c_str(), p));
    ASSERT_NE(u.last(), nullptr) << kivConnectionGetLastErrorMessage(c);
    EXPECT_EQ(ints(u.value("chunks")), std::vector<int64_t>{65536});
    EXPECT_EQ(ioe.calls(VXIOETEST_READ_CC), 1) << "nothing more is read";
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivUpload, FilesThatCannotBeOpenedOrRead) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    KIVValueList* p = knobs({});
    const std::string missing = ::testing::TempDir() + "kivupload-no-such-file";
    // The message names the path; with a null path below the name is empty, which leaves two
    // blanks in the text.
    EXPECT_EQ(kivConnectionUpload(c, missing.c_str(), p), nullptr);
    EXPECT_EQ(std::string(kivConnectionGetLastErrorMessage(c)), "The file " + missing + " could not be opened for upload.");
    EXPECT_EQ(kivConnectionUpload(c, nullptr, p), nullptr);
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The file  could not be opened for upload.");
    EXPECT_EQ(kivConnectionUpload(c, ::testing::TempDir().c_str(), p), nullptr) << "a directory is no file";
    // nothing was sent: the next action gets its own answer
    Reply echo;
    // Exactly one response to the echo shows the refused uploads left nothing unanswered on the
    // connection.
    ASSERT_EQ(noParams(c, "builtins.echo", echo), 0);
    EXPECT_EQ(echo.responses.size(), 1u);

    // a read that fails: its status travels as the reply's severity and the
    // final response still comes
    std::string path = file(100000);
    // The next read returns VXIOE_STS_SYSTEM; that status is the only severity reported and no
    // bytes arrive.
    ioe.fail_next(VXIOETEST_READ_CC, VXIOE_STS_SYSTEM);
    Uploaded u(kivConnectionUpload(c, path.c_str(), p));
    ASSERT_NE(u.last(), nullptr) << kivConnectionGetLastErrorMessage(c);
    EXPECT_EQ(ints(u.value("severities")), std::vector<int64_t>{int64_t(VXIOE_STS_SYSTEM)});
    EXPECT_EQ(u.i64("bytes"), 0);

    // A null parameter list is refused with its own message.
    EXPECT_EQ(kivConnectionUpload(c, path.c_str(), nullptr), nullptr);
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The parameter list is missing.");
    // A null connection returns null; there is no object to carry a message.
    EXPECT_EQ(kivConnectionUpload(nullptr, path.c_str(), p), nullptr);
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivUpload, ServerErrors) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    std::string path = file(1000);
    // the final response of a failed action, with a long status text
    KIVValueList* p = knobs({{"final_error", 300}});
    {
        Uploaded u(kivConnectionUpload(c, path.c_str(), p));
        ASSERT_NE(u.last(), nullptr);
        // The failed action's final response carries severity 2.
        EXPECT_EQ(kivResponseGetDispositionSeverity(u.last()), 2);
        std::string status = kivResponseGetDispositionStatus(u.last());
        ASSERT_EQ(status.size(), 300u);
        // The connection's message keeps only the first 199 of the 300 status characters.
        EXPECT_EQ(std::string(kivConnectionGetLastErrorMessage(c)), status.substr(0, 199));
    }
    kivValueListDestroy(p);
    // refused at once
    p = knobs({{"first_error", 1}});
    // So the count below covers only this upload.
    ioe.reset();
    {
        Uploaded u(kivConnectionUpload(c, path.c_str(), p));
        ASSERT_NE(u.last(), nullptr);
        EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The upload was refused.");
        // Refused before any chunk, so the file is not read at all.
        EXPECT_EQ(ioe.calls(VXIOETEST_READ_CC), 0);
    }
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivUpload, InterimLinesOnce) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    std::string path = file(150000);
    // 150000 bytes give three chunks; interim_every 1 with interim 2 has the server send two
    // interim responses.
    KIVValueList* p = knobs({{"interim_every", 1}, {"interim", 2}});
    {
        Uploaded u(kivConnectionUpload(c, path.c_str(), p));
        ASSERT_NE(u.last(), nullptr) << kivConnectionGetLastErrorMessage(c);
    }
    // The three replies are logged as they arrive, then the two interim lines, then the end note,
    // in this order.
    EXPECT_EQ(streams.out(),
              "NOTE: 1 replies received.\nNOTE: 2 replies received.\nNOTE: 3 replies received.\n"
              "NOTE: interim response 1.\nNOTE: interim response 2.\nNOTE: The upload has ended.\n");
    streams.clear();
    // With print_messages off the same upload prints nothing.
    ASSERT_EQ(kivConnectionSetBooleanOption(c, "print_messages", 0), 0);
    {
        Uploaded u(kivConnectionUpload(c, path.c_str(), p));
        ASSERT_NE(u.last(), nullptr);
    }
    EXPECT_TRUE(streams.lines.empty());
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

TEST_F(KivUpload, ServerGoesAway) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    std::string path = file(200000);
    KIVValueList* p = knobs({{"drop_after", 1}});
    // drop_after 1 has the server go away after the first chunk; the upload returns null with the
    // exchange message.
    EXPECT_EQ(kivConnectionUpload(c, path.c_str(), p), nullptr);
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The upload exchange with the server failed.");
    // The failed exchange leaves the connection disconnected, so a second upload stops at once.
    EXPECT_EQ(kivConnectionUpload(c, path.c_str(), p), nullptr);
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The connection is not connected.");
    kivValueListDestroy(p);
    kivConnectionDestroy(c);
}

}  // namespace
