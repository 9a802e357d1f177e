// Answers of the API server: a text parsed as fuzzed chunks reads the same
// as the text in one chunk; it is accepted exactly when a second,
// independent parser (fuzz_json_oracle.h) accepts it; and the job fields
// read from it (name, times in both encodings, counters) agree with that
// parser's reading of the same JSON.
//
// Input: byte 0 % 8 the number of cuts, that many bytes placing them
// (each a fraction b / 255 of the text), then the text.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "fuzz_json_oracle.h"
#include "fuzz_kube.h"
#include "fuzz_reach.h"

namespace {

using kubefuzz::Kube;

struct Fields {
    std::string name, start, completion;  // UTF-8, up to a zero byte; "\x01" when null
    std::u32string wideStart, wideCompletion;
    uint64_t active = 0, succeeded = 0, failed = 0;
};

const char kNull[] = "\x01";

std::string narrow(const void* p) { return p ? std::string(static_cast<const char*>(p)) : std::string(kNull); }
std::u32string wide(const void* p) {
    if (!p) return U"\x01";
    return std::u32string(reinterpret_cast<const char32_t*>(p));
}

// The job fields through the extension's own reading, in one encoding.
void read(Kube& k, JSNParseObject_S* parser, void* root, NLScei enc, Fields* f) {
    K8SJobP job;
    memset(&job, 0, sizeof job);
    job.context = k.ctx;
    job.pool = k.pool;
    job.encoding = enc;
    job.definition = parser;
    job.rootElem = root;
    FUZZ_CHECK(k8sParseJob(&job) == VX_OK);
    if (enc == U_UTF8_CE) {
        f->name = narrow(job.common.name);
        f->start = narrow(job.common.status.startTime);
        f->completion = narrow(job.common.status.completionTime);
    } else {
        f->wideStart = wide(job.common.status.startTime);
        f->wideCompletion = wide(job.common.status.completionTime);
    }
    f->active = job.common.status.active;
    f->succeeded = job.common.status.succeeded;
    f->failed = job.common.status.failed;
}

// The same fields from the oracle's reading.
std::string refText(const jsonoracle::Value& root, const char* a, const char* b) {
    const std::string* s = jsonoracle::string_at(root, a, b);
    return s ? s->substr(0, s->find('\0')) : kNull;
}
uint64_t refCount(const jsonoracle::Value& root, const char* b) {
    const jsonoracle::Value* v = jsonoracle::member(&root, "status", b);
    // read as a signed 64-bit integer: beyond that range, or no integer,
    // none (0); a negative one keeps its 64 bits
    if (v && v->kind == jsonoracle::Value::Int) return uint64_t(v->i);
    return v && v->kind == jsonoracle::Value::Uint && v->u <= uint64_t(INT64_MAX) ? v->u : 0;
}
std::u32string widened(const std::string& s) {
    if (s == kNull) return U"\x01";
    std::u32string w;
    FUZZ_CHECK(kubefuzz::decode(s, &w));
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    Kube& k = kubefuzz::kube();
    const size_t ncut = data[0] % 8;
    if (size < 1 + ncut) return 0;
    const uint8_t* text = data + 1 + ncut;
    const size_t n = size - 1 - ncut;
    std::vector<size_t> cuts = {0, n};
    for (size_t i = 0; i < ncut; ++i) cuts.push_back(size_t(data[1 + i]) * n / 255);
    std::sort(cuts.begin(), cuts.end());

    // the text in chunks (empty ones included), and whole
    std::vector<K8SDataBlock> blocks(cuts.size() - 1);
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        blocks[i] = K8SDataBlock{i + 2 < cuts.size() ? &blocks[i + 1] : nullptr, text + cuts[i], cuts[i + 1] - cuts[i], 0};
    K8SJsonData chunks{&blocks.front(), &blocks.back(), n};
    K8SDataBlock whole{nullptr, text, n, 0};
    K8SJsonData one{&whole, &whole, n};

    JSNParseObject_S *p1 = nullptr, *p2 = nullptr;
    void *r1 = nullptr, *r2 = nullptr;
    const VXStatus s1 = k8sParseJson(k.ctx, k.pool, &chunks, kubefuzz::quiet_journal(), &p1, &r1);
    const VXStatus s2 = k8sParseJson(k.ctx, k.pool, &one, kubefuzz::quiet_journal(), &p2, &r2);
    FUZZ_CHECK((s1 == VX_OK) == (s2 == VX_OK));
    jsonoracle::Value ref;
    FUZZ_CHECK((s1 == VX_OK) == jsonoracle::parse(text, n, &ref));
    if (s1 == VX_OK) {
        Fields a, b;
        read(k, p1, r1, U_UTF8_CE, &a);
        read(k, p1, r1, U_L_UCS4_CE, &a);
        read(k, p2, r2, U_UTF8_CE, &b);
        FUZZ_CHECK(a.name == b.name && a.start == b.start && a.completion == b.completion);
        FUZZ_CHECK(a.active == b.active && a.succeeded == b.succeeded && a.failed == b.failed);
        // both encodings say the same
        FUZZ_CHECK(widened(a.start) == a.wideStart.substr(0, a.wideStart.find(U'\0')));
        FUZZ_CHECK(widened(a.completion) == a.wideCompletion.substr(0, a.wideCompletion.find(U'\0')));
        // the oracle's reading
        FUZZ_CHECK(a.name == refText(ref, "metadata", "name"));
        FUZZ_CHECK(a.start == refText(ref, "status", "startTime"));
        FUZZ_CHECK(a.completion == refText(ref, "status", "completionTime"));
        FUZZ_CHECK(a.active == refCount(ref, "active"));
        FUZZ_CHECK(a.succeeded == refCount(ref, "succeeded"));
        FUZZ_CHECK(a.failed == refCount(ref, "failed"));
        if (a.name != kNull) FUZZ_REACHED();  // a job's fields compared
    }
    if (p1) p1->destroy(p1);
    if (p2) p2->destroy(p2);
    k.pool->poolReset(k.pool);
    return 0;
}
