// Batch jobs: launches from each source of definition, the job's fields,
// refresh, name copies, the one delete, and failures after the server
// created the job.
#include <stdio.h>

#include "kube_fixture.h"

namespace {

using namespace kubetest;

// The template's {name} and {img} placeholders are filled from the fixture's values dictionary;
// kReplaced is the result with name job-1 and img busybox.
const char kDef[] = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {name}\nspec:\n  image: {img}\n";
const char kReplaced[] = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: job-1\nspec:\n  image: busybox\n";

// Each test gets a scripted HTTP server, a proxy context pointed at that server's port, and a
// dictionary holding the two replacement values.
class Jobs : public Kube {
protected:
    httptest::Server s;
    K8SContext* c = nullptr;
    VXDictionary* values = nullptr;

    // SetUp stops early if the base setup already failed fatally. The starting script puts kDef
    // under key job in config map ns1/defs, so config-map launches find the template.
    void SetUp() override {
        Kube::SetUp();
        if (HasFatalFailure()) return;
        startApi(s, json{{"k8s", {{"configmaps", {{"ns1/defs", {{"job", kDef}}}}}}}});
        c = proxy(s.port());
        ASSERT_NE(c, nullptr);
        values = newDict();
        put(values, "name", u8("job-1"));
        put(values, "img", u8("busybox"));
    }
    // The values dictionary is released before the base teardown runs.
    void TearDown() override {
        if (values) VX_DESTROY(values);
        Kube::TearDown();
    }

    // A launch from an inline definition, by default in UTF-8.
    K8SJobLaunchParms def(NLScei enc = U_UTF8_CE) {
        K8SJobLaunchParms p{};
        p.encoding = enc;
        p.type = K8S_JLT_DEF;
        p.definition = kDef;
        return p;
    }
    // Any status other than VX_OK is flagged here, and the job, possibly null, is still returned
    // to the caller.
    K8SJob* launch(const K8SJobLaunchParms& p) {
        K8SJob* job = nullptr;
        VXStatus st = c->launchJob(c, pool, &p, values, &job);
        EXPECT_EQ(hex(st), hex(VX_OK));
        return job;
    }
    // Returns the server's recorded requests for one method, in the order they arrived.
    std::vector<httptest::Request> requests(const std::string& method) {
        std::vector<httptest::Request> out;
        for (httptest::Request& r : s.requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
    // The server completes the job.
    void complete(const std::string& name) {
        s.setScript(json{{"k8s",
                          {{"jobs",
                            {{name,
                              {{"status",
                                {{"startTime", "2024-05-01T10:00:00Z"},
                                 {"completionTime", "2024-05-01T10:00:07Z"},
                                 {"succeeded", 1},
                                 {"active", 0},
                                 {"failed", 2}}}}}}}}}});
    }
};

// A launch reads only the name. The status fields stay empty, with null times, zero counts and
// encoding 0, until the first refresh.
TEST_F(Jobs, DefinitionLaunchPostsTheReplacedYaml) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(job->name), "job-1");
    EXPECT_EQ(job->status.startTime, nullptr);
    EXPECT_EQ(job->status.completionTime, nullptr);
    EXPECT_EQ(job->status.active + job->status.succeeded + job->status.failed, 0u);
    EXPECT_EQ(job->status.encoding, 0);
    const std::vector<httptest::Request> posts = requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/apis/batch/v1/namespaces/ns1/jobs");
    EXPECT_EQ(posts[0].body, kReplaced);
    expectHeaders(posts[0], "application/yaml");
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
}

// With no out pointer the launch still creates the job on the server, but no job object is made,
// so nothing is deleted.
TEST_F(Jobs, LaunchWithoutJobHandsOutNothing) {
    K8SJobLaunchParms p = def();
    EXPECT_EQ(c->launchJob(c, pool, &p, values, nullptr), VX_OK);
    EXPECT_EQ(requests("POST").size(), 1u);
    EXPECT_TRUE(requests("DELETE").empty()) << "no job was made, so none is deleted";
}

TEST_F(Jobs, RefreshAfterCompletionInBothEncodings) {
    for (NLScei enc : {U_UTF8_CE, U_L_UCS4_CE}) {
        SCOPED_TRACE(enc);
        K8SJobLaunchParms p = def(enc);
        // Each byte of kDef is widened to a UCS-4 character; sizeof minus 1 leaves out the
        // terminator.
        const std::u32string wide(kDef, kDef + sizeof kDef - 1);
        if (enc == U_L_UCS4_CE) p.definition = wide.c_str();
        K8SJob* job = launch(p);
        ASSERT_NE(job, nullptr);
        complete("job-1");
        ASSERT_EQ(job->refreshStatus(job), VX_OK);
        EXPECT_EQ(job->status.succeeded, 1u);
        EXPECT_EQ(job->status.active, 0u);
        EXPECT_EQ(job->status.failed, 2u);
        if (enc == U_UTF8_CE) {
            EXPECT_STREQ(static_cast<const char*>(job->status.startTime), "2024-05-01T10:00:00Z");
            EXPECT_STREQ(static_cast<const char*>(job->status.completionTime), "2024-05-01T10:00:07Z");
        } else {
            // In UCS-4 each time is a wide string: 20 characters plus the terminator, so 21 are
            // compared for the start time.
            EXPECT_EQ(u32(static_cast<const VXChar*>(job->status.startTime), 21), std::u32string(U"2024-05-01T10:00:00Z") + U'\0');
            EXPECT_EQ(u32(static_cast<const VXChar*>(job->status.completionTime), 20), U"2024-05-01T10:00:07Z");
        }
        EXPECT_STREQ(reinterpret_cast<const char*>(job->name), "job-1") << "the name stays UTF-8";
        const std::vector<httptest::Request> gets = requests("GET");
        ASSERT_FALSE(gets.empty());
        EXPECT_EQ(gets.back().target, "/apis/batch/v1/namespaces/ns1/jobs/job-1");
        expectHeaders(gets.back(), "application/yaml");
        EXPECT_EQ(VX_DESTROY(job), VX_OK);
        // The script is cleared so the next encoding starts from the server's defaults.
        s.setScript(json::object());
    }
}

// A refresh answered with 500 returns K8SSTS_REQUEST_FAILED and replaces nothing: the same
// startTime pointer and counts remain, and both an error and a debug record are written.
TEST_F(Jobs, FailedRefreshKeepsTheFields) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    complete("job-1");
    ASSERT_EQ(job->refreshStatus(job), VX_OK);
    const void* start = job->status.startTime;
    s.setScript(json{{"routes", {{{"method", "GET"}, {"prefix", "/apis/batch/v1/namespaces/ns1/jobs/"},
                                  {"answers", {{{"status", 500}, {"reason", "Internal Server Error"}, {"body", "{}"}}}}}}}});
    forgetRecords();
    EXPECT_EQ(job->refreshStatus(job), K8SSTS_REQUEST_FAILED);
    EXPECT_EQ(job->status.startTime, start);
    EXPECT_EQ(job->status.succeeded, 1u);
    EXPECT_TRUE(recorded("ERROR " + hex(NETWIRE_STS_HTTP_STATUS)));
    EXPECT_TRUE(recorded("DEBUG Failed to get job status"));
    s.setScript(json::object());
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
}

// A job watched for a long time: every refresh reads an answer into the
// job's pool, and none of it may stay there once the fields are read (a
// failed refresh included).
TEST_F(Jobs, RefreshesLeaveTheJobsPoolWhereTheFirstLeftIt) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    complete("job-1");
    ASSERT_EQ(job->refreshStatus(job), VX_OK);
    // The block count after the first refresh is the level that all later refreshes must keep.
    const VXMemSize first = blocksOf(pool);
    for (int i = 2; i <= 100; ++i) {
        ASSERT_EQ(job->refreshStatus(job), VX_OK) << "refresh " << i;
        ASSERT_EQ(blocksOf(pool), first) << "refresh " << i;
    }
    EXPECT_STREQ(static_cast<const char*>(job->status.startTime), "2024-05-01T10:00:00Z");
    EXPECT_STREQ(static_cast<const char*>(job->status.completionTime), "2024-05-01T10:00:07Z");
    EXPECT_EQ(job->status.succeeded, 1u);
    s.setScript(json{{"routes", {{{"method", "GET"}, {"prefix", "/apis/batch/v1/namespaces/ns1/jobs/"},
                                  {"answers", {{{"status", 500}, {"body", R"({"kind":"Status"})"}}}}}}}});
    EXPECT_EQ(job->refreshStatus(job), K8SSTS_REQUEST_FAILED);
    EXPECT_EQ(blocksOf(pool), first) << "a failed refresh";
    EXPECT_STREQ(static_cast<const char*>(job->status.startTime), "2024-05-01T10:00:00Z");
    s.setScript(json::object());
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
    // 101 GETs: the first refresh, 99 more in the loop, and the failed one.
    EXPECT_EQ(requests("GET").size(), 101u);
}

// A job's whole life, or a launch that hands out none, leaves the
// caller's pool as it found it: the answers read on the way (the create,
// the config map, the delete) stay nowhere.
TEST_F(Jobs, LaunchAndDeleteLeaveThePoolAsTheyFoundIt) {
    const K8SDeleteOpts background{7, K8S_PROP_BACKGROUND};
    const json refused = {{"status", 409}, {"reason", "Conflict"}, {"body", R"({"kind":"Status"})"}};
    const struct {
        const char* what;
        K8SJobLaunchType type;
        bool wanted;        // a job handed out
        const char* fails;  // the method the server refuses, or null
        VXStatus launched;
    } cases[] = {
        {"launch and destroy", K8S_JLT_DEF, true, nullptr, VX_OK},
        {"launch from a config map", K8S_JLT_CFGMAP, true, nullptr, VX_OK},
        {"launch handing out no job", K8S_JLT_DEF, false, nullptr, VX_OK},
        {"a launch the server refuses", K8S_JLT_DEF, true, "POST", K8SSTS_REQUEST_FAILED},
        {"a delete the server refuses", K8S_JLT_DEF, true, "DELETE", VX_OK},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // a job of its own: a job left in the cluster cannot clash with the next
        put(values, "name", u8("job-" + std::to_string(++n)));
        json script = {{"k8s", {{"configmaps", {{"ns1/defs", {{"job", kDef}}}}}}}};
        // The refused method gets a 409 for every path, on top of the config map script.
        if (k.fails) script["routes"] = {{{"method", k.fails}, {"prefix", "/"}, {"answers", {refused}}}};
        s.setScript(script);
        K8SJobLaunchParms p = def();
        p.type = k.type;
        p.name = "defs";
        p.key = "job";
        const VXMemSize before = blocksOf(pool);
        K8SJob* job = nullptr;
        // When no job is wanted, a null out pointer is passed; the launch status is still checked.
        EXPECT_EQ(hex(c->launchJob(c, pool, &p, values, k.wanted ? &job : nullptr)), hex(k.launched));
        if (job) {
            // Inside this branch, fails can be set only for the refused delete, because a refused
            // POST hands out no job.
            EXPECT_EQ(hex(job->jobDelete(job, &background)), hex(k.fails ? K8SSTS_REQUEST_FAILED : VX_OK));
            EXPECT_EQ(VX_DESTROY(job), VX_OK);
        }
        EXPECT_EQ(blocksOf(pool), before);
    }
    // Three jobs were handed out: the inline one, the config-map one and the one whose delete was
    // refused. Each sent one DELETE, and destroy sent no second.
    EXPECT_EQ(requests("DELETE").size(), 3u) << "one for each job handed out";
}

// A null options block sends an empty body, and K8S_PROP_NULL sends only the grace period; the
// other policies come before the grace line. A second delete, and the later destroy, return VX_OK
// without sending a request.
TEST_F(Jobs, DeleteBodiesAndTheOneDelete) {
    const K8SDeleteOpts orphan{30, K8S_PROP_ORPHAN}, background{7, K8S_PROP_BACKGROUND}, foreground{0, K8S_PROP_FOREGROUND},
        grace{5, K8S_PROP_NULL};
    const struct {
        const char* what;
        const K8SDeleteOpts* opts;
        std::string body;
    } cases[] = {
        {"no options", nullptr, ""},
        {"grace only", &grace, "gracePeriodSeconds: 5\n"},
        {"orphan", &orphan, "propagationPolicy: Orphan\ngracePeriodSeconds: 30\n"},
        {"background", &background, "propagationPolicy: Background\ngracePeriodSeconds: 7\n"},
        {"foreground", &foreground, "propagationPolicy: Foreground\ngracePeriodSeconds: 0\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        K8SJob* job = launch(def());
        ASSERT_NE(job, nullptr);
        const size_t before = requests("DELETE").size();
        EXPECT_EQ(job->jobDelete(job, k.opts), VX_OK);
        EXPECT_EQ(job->jobDelete(job, &foreground), VX_OK) << "a second delete answers 0";
        EXPECT_EQ(VX_DESTROY(job), VX_OK);
        const std::vector<httptest::Request> dels = requests("DELETE");
        ASSERT_EQ(dels.size(), before + 1) << "one DELETE, whatever follows";
        EXPECT_EQ(dels.back().target, "/apis/batch/v1/namespaces/ns1/jobs/job-1");
        EXPECT_EQ(dels.back().body, k.body);
        expectHeaders(dels.back(), "application/yaml");
    }
}

// If the job was never deleted, destroy sends one DELETE itself, with the Foreground policy and a
// grace period of 0.
TEST_F(Jobs, DestroyWithoutDeleteDeletesInTheForeground) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
    const std::vector<httptest::Request> dels = requests("DELETE");
    ASSERT_EQ(dels.size(), 1u);
    EXPECT_EQ(dels[0].body, "propagationPolicy: Foreground\ngracePeriodSeconds: 0\n");
    EXPECT_EQ(k8sJobDestroy(nullptr), VX_OK);
}

// A DELETE that fails still counts as the job's one delete: the next jobDelete returns VX_OK,
// destroy sends nothing, and the server sees a single DELETE.
TEST_F(Jobs, FailedDeleteStillCountsAsTheOne) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    s.setScript(json{{"default", {{"status", 500}, {"reason", "Oops"}}}, {"routes", {{{"method", "DELETE"}, {"prefix", "/"},
                                                                                    {"answers", {{{"status", 500}}}}}}}});
    forgetRecords();
    EXPECT_EQ(job->jobDelete(job, nullptr), K8SSTS_REQUEST_FAILED);
    EXPECT_TRUE(recorded("ERROR " + hex(NETWIRE_STS_HTTP_STATUS)));
    EXPECT_EQ(job->jobDelete(job, nullptr), VX_OK);
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
    EXPECT_EQ(requests("DELETE").size(), 1u);
}

TEST_F(Jobs, DefinitionFromConfigMapAndFile) {
    K8SJobLaunchParms p{};
    p.encoding = U_UTF8_CE;
    p.type = K8S_JLT_CFGMAP;
    p.name = "defs";
    p.key = "job";
    K8SJob* job = launch(p);
    ASSERT_NE(job, nullptr);
    // A config-map launch first reads the map with a GET, then posts the filled template.
    EXPECT_EQ(requests("GET").front().target, "/api/v1/namespaces/ns1/configmaps/defs");
    EXPECT_EQ(requests("POST").back().body, kReplaced);
    EXPECT_EQ(VX_DESTROY(job), VX_OK);

    httptest::TempDir dir;
    const std::string file = dir.file("job.yaml");
    std::ofstream(file) << kDef;
    // The path is widened byte by byte for the UCS-4 case.
    const std::u32string wideFile(file.begin(), file.end());
    for (NLScei enc : {U_UTF8_CE, U_L_UCS4_CE}) {
        SCOPED_TRACE(enc);
        K8SJobLaunchParms f{};
        f.encoding = enc;
        f.type = K8S_JLT_FILE;
        f.filepath = enc == U_UTF8_CE ? static_cast<const void*>(file.c_str()) : wideFile.c_str();
        job = launch(f);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(requests("POST").back().body, kReplaced);
        EXPECT_EQ(VX_DESTROY(job), VX_OK);
    }
}

// Each bad parameter block fails with VXSTS_INVALID, overwrites the 0x1 sentinel with null, writes
// its own record, and sends nothing to the server. Even an empty definition fails, at the
// replacement step.
TEST_F(Jobs, InvalidLaunchParameters) {
    K8SJobLaunchParms noDef = def();
    noDef.definition = nullptr;
    K8SJobLaunchParms noName{};
    noName.type = K8S_JLT_CFGMAP;
    noName.key = "job";
    K8SJobLaunchParms noKey{};
    noKey.type = K8S_JLT_CFGMAP;
    noKey.name = "defs";
    K8SJobLaunchParms noPath{};
    noPath.type = K8S_JLT_FILE;
    K8SJobLaunchParms badType = def();
    badType.type = K8SJobLaunchType(7);
    K8SJobLaunchParms empty = def();
    empty.definition = "";
    const struct {
        const char* what;
        const K8SJobLaunchParms* p;
        std::string record;
    } cases[] = {
        {"no definition", &noDef, "DEBUG JobLaunchParms must have definition for JLT_DEF type."},
        {"no config map name", &noName, "DEBUG JobLaunchParms must have name and key for JLT_CFGMAP type"},
        {"no config map key", &noKey, "DEBUG JobLaunchParms must have name and key for JLT_CFGMAP type"},
        {"no file path", &noPath, "DEBUG JobLaunchParms must have filepath for JLT_FILE type"},
        {"another type", &badType, "DEBUG Invalid JobLaunchType"},
        {"an empty definition", &empty, "DEBUG Failed to process replacements"},
        {"no parameters", nullptr, "DEBUG JobLaunchParms and a pool are required"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        forgetRecords();
        K8SJob* job = reinterpret_cast<K8SJob*>(0x1);
        EXPECT_EQ(c->launchJob(c, pool, k.p, values, &job), VXSTS_INVALID);
        EXPECT_EQ(job, nullptr);
        EXPECT_TRUE(recorded(k.record)) << ::testing::PrintToString(records());
    }
    EXPECT_TRUE(s.requests().empty());
}

TEST_F(Jobs, FailedCreateRequestAndMissingDefinitionSources) {
    httptest::TempDir dir;
    K8SJobLaunchParms f{};
    f.encoding = U_UTF8_CE;
    f.type = K8S_JLT_FILE;
    const std::string missing = dir.file("missing.yaml");
    f.filepath = missing.c_str();
    K8SJob* job = nullptr;
    // A missing definition file returns VXIOE_STS_NOT_FOUND, and a missing config map key returns
    // VXSTS_NOTFOUND_KEY.
    EXPECT_EQ(c->launchJob(c, pool, &f, values, &job), VXIOE_STS_NOT_FOUND);
    EXPECT_TRUE(recorded("DEBUG Failed to read file"));

    K8SJobLaunchParms m{};
    m.encoding = U_UTF8_CE;
    m.type = K8S_JLT_CFGMAP;
    m.name = "defs";
    m.key = "nope";
    EXPECT_EQ(c->launchJob(c, pool, &m, values, &job), VXSTS_NOTFOUND_KEY);
    EXPECT_TRUE(recorded("DEBUG Failed to read job definition from configmap"));

    s.setScript(json{{"routes", {{{"method", "POST"}, {"prefix", "/"},
                                  {"answers", {{{"status", 409}, {"reason", "Conflict"}, {"body", "{}"}}}}}}}});
    K8SJobLaunchParms d = def();
    // A refused POST creates nothing, so no DELETE follows.
    EXPECT_EQ(c->launchJob(c, pool, &d, values, &job), K8SSTS_REQUEST_FAILED);
    EXPECT_EQ(job, nullptr);
    EXPECT_TRUE(recorded("DEBUG Kubernetes job create failed with http status: 409"));
    EXPECT_TRUE(recorded("ERROR " + hex(NETWIRE_STS_HTTP_STATUS)));
    EXPECT_TRUE(requests("DELETE").empty());
}

// A 201 answer that names no job: the launch fails as a name that cannot
// be read does, hands out no job, leaves nothing behind, sends no delete
// (there is no name to send it to) and says why in the kernel's journal.
TEST_F(Jobs, CreatedAnswerWithoutANameHandsOutNoJob) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"an empty body", ""},
        {"null", "null"},
        {"an empty object", "{}"},
        {"an array", "[]"},
        {"metadata without a name", R"({"kind":"Job","metadata":{}})"},
        {"a name that is a number", R"({"kind":"Job","metadata":{"name":5}})"},
        {"a name that is an object", R"({"kind":"Job","metadata":{"name":{"a":"b"}}})"},
        {"a null name", R"({"kind":"Job","metadata":{"name":null}})"},
        {"an empty name", R"({"kind":"Job","metadata":{"name":""}})"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        s.setScript(json{{"routes", {{{"method", "POST"}, {"prefix", "/"},
                                      {"answers", {{{"status", 201}, {"reason", "Created"}, {"body", k.body}}}}}}}});
        clearKernelJournal();
        forgetRecords();
        const long live = img.api.live_total();
        // A fresh pool for each case lets the block count be compared while the pool lives, and
        // the live total checked after it is gone.
        VXPoolh p = h->poolCreate(h, nullptr, nullptr, "launch pool");
        ASSERT_NE(p, nullptr);
        const VXMemSize blocks = blocksOf(p);
        K8SJob* job = reinterpret_cast<K8SJob*>(0x1);
        K8SJobLaunchParms lp = def();
        EXPECT_EQ(hex(c->launchJob(c, p, &lp, values, &job)), hex(K8SSTS_NO_NAME));
        EXPECT_EQ(job, nullptr);
        EXPECT_EQ(blocksOf(p), blocks) << "counted while the pool lives";
        EXPECT_EQ(VX_DESTROY(p), VX_OK);
        EXPECT_EQ(img.api.live_total(), live) << "nothing left behind";
        EXPECT_EQ(nw.connections_live(), 0);
        EXPECT_TRUE(recorded("DEBUG Failed to get job name"));
        EXPECT_TRUE(recorded("DEBUG Failed to create job structure"));
        // Exactly one kernel journal message, with this text, for each refused answer.
        EXPECT_EQ(kernelJournal(), std::vector<std::string>{"The cluster API server's answer to the job launch "
                                                            "carried no job name ($.metadata.name); no job is "
                                                            "handed out."});
    }
    // One POST for each case, and no GET to refresh or DELETE to clean up.
    EXPECT_EQ(requests("POST").size(), sizeof cases / sizeof cases[0]);
    EXPECT_TRUE(requests("DELETE").empty());
    EXPECT_TRUE(requests("GET").empty());
}

TEST_F(Jobs, CopyName) {
    K8SJob* job = launch(def());
    ASSERT_NE(job, nullptr);
    VXMemPtr n = nullptr;
    ASSERT_EQ(job->copyName(job, pool, U_UTF8_CE, &n), VX_OK);
    EXPECT_STREQ(static_cast<const char*>(n), "job-1");
    VXMemPtr w = nullptr;
    ASSERT_EQ(job->copyName(job, pool, U_L_UCS4_CE, &w), VX_OK);
    EXPECT_EQ(u32(static_cast<const VXChar*>(w), 6), std::u32string(U"job-1") + U'\0');
    VXMemPtr d = nullptr;
    // An encoding the job does not know, such as 99, falls back to the job's own UTF-8.
    ASSERT_EQ(job->copyName(job, pool, 99, &d), VX_OK) << "the job's encoding";
    EXPECT_STREQ(static_cast<const char*>(d), "job-1");

    forgetRecords();
    VXMemPtr none = nullptr;
    EXPECT_EQ(job->copyName(job, nullptr, U_UTF8_CE, &none), VXSTS_INVALID);
    EXPECT_TRUE(recorded("DEBUG A pool is required"));
    // With the job's encoding also set to an unknown value, neither encoding can be used, so the
    // copy is refused. The encoding is restored before destroy.
    reinterpret_cast<K8SJobP*>(job)->encoding = 99;
    EXPECT_EQ(job->copyName(job, pool, 98, &none), VXSTS_INVALID);
    EXPECT_TRUE(recorded("DEBUG Invalid encoding"));
    EXPECT_EQ(none, nullptr);
    reinterpret_cast<K8SJobP*>(job)->encoding = U_UTF8_CE;
    EXPECT_EQ(VX_DESTROY(job), VX_OK);
}

// An allocation that fails anywhere in a launch: the launch fails with no
// job handed out and nothing left in the pool; when the failure comes
// after the server created the job and its name was read, the job is
// deleted from the cluster, once.
TEST_F(Jobs, AllocationFailuresDuringALaunchLeaveNothing) {
    const VXMemSize blocks = blocksOf(pool);
    // generateName: a job left behind cannot get in the way of the next
    static const char kGen[] = "apiVersion: batch/v1\nkind: Job\nmetadata:\n  generateName: gen-\n";
    K8SJobLaunchParms p = def();
    p.definition = kGen;
    // the answer's times are read after the name
    s.setScript(json{{"k8s", {{"jobs", {{"*", {{"status", {{"startTime", "t0"}, {"completionTime", "t1"}}}}}}}}}});
    int deletedAfterCreate = 0;
    bool succeeded = false;
    // nth grows from 1 until a launch makes fewer than nth blocks, which means it ran with no
    // failure; 999 is the upper bound.
    for (long nth = 1; nth < 1000 && !succeeded; ++nth) {
        SCOPED_TRACE(nth);
        const size_t posts = requests("POST").size(), dels = requests("DELETE").size();
        K8SJob* job = reinterpret_cast<K8SJob*>(0x1);
        const long made = img.api.created(VXSI_BLOCK);
        img.api.fail_nth(VXSI_BLOCK, nth);
        const VXStatus st = c->launchJob(c, pool, &p, values, &job);
        img.api.fail_nth(VXSI_BLOCK, 0);
        // If fewer than nth blocks were created, the nth allocation never happened, so this launch
        // ran without any failure.
        if (img.api.created(VXSI_BLOCK) - made < nth) {
            // the whole launch made fewer blocks: nothing failed
            EXPECT_EQ(st, VX_OK);
            succeeded = true;
        }
        if (st == VX_OK) {
            // the failure hit a record, which is dropped without a word
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(VX_DESTROY(job), VX_OK);
            EXPECT_EQ(blocksOf(pool), blocks) << "leaks nothing";
            continue;
        }
        EXPECT_EQ(job, nullptr);
        EXPECT_EQ(blocksOf(pool), blocks) << "leaks nothing";
        EXPECT_EQ(nw.connections_live(), 0);
        const size_t newDels = requests("DELETE").size() - dels;
        // A failure may happen before the POST, or after it; once the created job's name is known,
        // it is deleted exactly once.
        EXPECT_LE(newDels, 1u) << "deleted at most once";
        // Counts the failures that came after the server created the job and that were cleaned up
        // with a DELETE.
        if (requests("POST").size() > posts && newDels == 1) ++deletedAfterCreate;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GE(deletedAfterCreate, 1) << "some failure came after the name was read";
}

}  // namespace
