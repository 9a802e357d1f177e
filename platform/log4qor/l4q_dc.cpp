// Diagnostic contexts of the stand-in framework: one per thread, made on
// demand, with a mapped context (MDC), a nested one (NDC) and named stacks
// with correlators (NS).
#include <pthread.h>
#include <string.h>

#include "l4q_internal.h"

namespace l4q {

namespace {

// dc_of accepts only records carrying this value, and dc_free sets it to 0 before deleting the
// record.
constexpr uint32_t kDCMagic = 0x44435254u;

struct DCRec {
    // dc_of casts the context pointer straight back to this record, so pub must stay the first
    // member.
    Log4QorDCRT pub{};  // first: the context the services receive
    uint32_t magic = kDCMagic;
    Framework* fw = nullptr;
    // Guards every member below.
    std::mutex mu;
    // A vector keeps the keys in the order they were first put. mdc_put_value keeps each key
    // unique.
    std::vector<std::pair<Text, Text>> mdc;
    std::vector<Text> ndc;
    Text ndcJoined;  // what NDC Get hands out
    std::map<Text, std::vector<std::pair<VXMemPtr, bool>>> ns;  // value, not cloned
    // Correlators in the order added. The last one is the current correlator.
    std::vector<VXMemPtr> corr;
    std::vector<VXMemPtr> nsFlat;  // what NS Get hands out
};


// A null pointer or a foreign pointer yields nullptr, and every service then does nothing, or
// answers empty or false.
DCRec* dc_of(const void* dc) {
    auto* r = reinterpret_cast<DCRec*>(const_cast<void*>(dc));
    return r && r->magic == kDCMagic ? r : nullptr;
}

// A null pointer or a length of 0 or less gives an empty text.
Text text(const VXChar* s, VXStrSize n) { return s && n > 0 ? Text(s, size_t(n)) : Text(); }

// ------------------------------------------------------------------ MDC

void mdc_clear(Log4QorDCp dc) {
    if (DCRec* r = dc_of(dc)) {
        std::lock_guard<std::mutex> g(r->mu);
        r->mdc.clear();
    }
}

// The entries are copied under the lock first, so the lock is not held while dest's services run,
// even when dest is this same context.
void mdc_clone(Log4QorDCp dc, Log4QorDCp dest) {
    DCRec* r = dc_of(dc);
    if (!r || !dest || !dest->mdcSvcs) return;
    std::vector<std::pair<Text, Text>> copy;
    {
        std::lock_guard<std::mutex> g(r->mu);
        copy = r->mdc;
    }
    for (const auto& kv : copy)
        dest->mdcSvcs->PutValue(dest, VX_TRUE, kv.first.data(), VXStrSize(kv.first.size()), kv.second.data(),
                                VXStrSize(kv.second.size()));
}

// Builds a new track with one entry per key, holding the key's bytes. The caller gets null on any
// failure.
VXTrackh mdc_get_keys(Log4QorDCp dc) {
    DCRec* r = dc_of(dc);
    if (!r) return nullptr;
    VXHndlp h = r->fw->h;
    VXTrackCreateParms_S parms{VXRA_Default, 0, 1, 0};
    VXTrackh t = h->trackCreate(h, &parms, nullptr, "log4qor MDC keys");
    if (!t) return nullptr;
    std::lock_guard<std::mutex> g(r->mu);
    for (size_t i = 0; i < r->mdc.size(); ++i) {
        const Text& k = r->mdc[i].first;
        VXStatus st = VX_OK;
        // the resource only tells entries apart
        if (!t->insert(t, 0, nullptr, reinterpret_cast<void*>(uintptr_t(i + 1)), nullptr, k.data(),
                       k.size() * sizeof(VXChar), &st)) {
            // A failed insert destroys the partly filled track rather than returning it.
            VX_DESTROY(t);
            return nullptr;
        }
    }
    return t;
}

// The answer points into the stored value rather than into a copy. A missing key gives null and 0.
void mdc_get_value(Log4QorDCp dc, const VXChar* key, VXStrSize keyL, VXChar** value, VXStrSize* valueL) {
    if (value) *value = nullptr;
    if (valueL) *valueL = 0;
    DCRec* r = dc_of(dc);
    if (!r) return;
    Text k = text(key, keyL);
    std::lock_guard<std::mutex> g(r->mu);
    for (auto& kv : r->mdc) {
        if (kv.first != k) continue;
        if (value) *value = &kv.second[0];
        if (valueL) *valueL = VXStrSize(kv.second.size());
        return;
    }
}

// The first VXBoolean is ignored. An empty key is refused. A put on an existing key replaces its
// value in place, and the value may be empty.
VXBoolean mdc_put_value(Log4QorDCp dc, VXBoolean, const VXChar* key, VXStrSize keyL, const VXChar* value,
                        VXStrSize valueL) {
    DCRec* r = dc_of(dc);
    if (!r || !key || keyL <= 0) return VX_FALSE;
    Text k = text(key, keyL), v = text(value, valueL);
    std::lock_guard<std::mutex> g(r->mu);
    for (auto& kv : r->mdc) {
        if (kv.first == k) {
            kv.second = v;
            return VX_TRUE;
        }
    }
    r->mdc.emplace_back(k, v);
    return VX_TRUE;
}

// Only the first match is erased. Keys are unique, and a missing key changes nothing.
void mdc_remove_key(Log4QorDCp dc, const VXChar* key, VXStrSize keyL) {
    DCRec* r = dc_of(dc);
    if (!r) return;
    Text k = text(key, keyL);
    std::lock_guard<std::mutex> g(r->mu);
    for (auto it = r->mdc.begin(); it != r->mdc.end(); ++it) {
        if (it->first == k) {
            r->mdc.erase(it);
            return;
        }
    }
}

const Log4QorMDCServices_S kMDC = {mdc_clear, mdc_clone, mdc_get_keys, mdc_get_value, mdc_put_value, mdc_remove_key};

// ------------------------------------------------------------------ NDC

void ndc_clear(Log4QorDCp dc) {
    if (DCRec* r = dc_of(dc)) {
        std::lock_guard<std::mutex> g(r->mu);
        r->ndc.clear();
    }
}

void ndc_clone(Log4QorDCp dc, Log4QorDCp dest) {
    DCRec* r = dc_of(dc);
    if (!r || !dest || !dest->ndcSvcs) return;
    std::vector<Text> copy;
    {
        std::lock_guard<std::mutex> g(r->mu);
        copy = r->ndc;
    }
    for (const Text& t : copy) dest->ndcSvcs->Push(dest, VX_TRUE, t.data(), VXStrSize(t.size()));
}

// Joins the stack from bottom to top with single spaces, so {"a", "b"} gives "a b". The result is
// rebuilt into ndcJoined on each call.
void ndc_get(Log4QorDCp dc, VXChar** value, VXStrSize* valueL) {
    if (value) *value = nullptr;
    if (valueL) *valueL = 0;
    DCRec* r = dc_of(dc);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    // An empty stack answers null and 0 and leaves ndcJoined as it was.
    if (r->ndc.empty()) return;
    r->ndcJoined.clear();
    for (size_t i = 0; i < r->ndc.size(); ++i) {
        if (i) r->ndcJoined.push_back(' ');
        r->ndcJoined += r->ndc[i];
    }
    if (value) *value = &r->ndcJoined[0];
    if (valueL) *valueL = VXStrSize(r->ndcJoined.size());
}

void ndc_peek(Log4QorDCp dc, VXChar** value, VXStrSize* valueL) {
    if (value) *value = nullptr;
    if (valueL) *valueL = 0;
    DCRec* r = dc_of(dc);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    if (r->ndc.empty()) return;
    // Points at the top entry itself, which stays on the stack.
    if (value) *value = &r->ndc.back()[0];
    if (valueL) *valueL = VXStrSize(r->ndc.back().size());
}

// *valueL gives the buffer's capacity in characters and returns the count copied, without a
// terminator. With a top of "abcdef" and a capacity of 4, the buffer gets "abcd" and *valueL
// becomes 4.
void ndc_pop(Log4QorDCp dc, VXChar* value, VXStrSize* valueL) {
    VXStrSize cap = valueL ? *valueL : 0;
    if (valueL) *valueL = 0;
    DCRec* r = dc_of(dc);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    if (r->ndc.empty()) return;
    Text top = r->ndc.back();
    // The top entry is removed even when nothing can be copied out.
    r->ndc.pop_back();
    size_t n = cap > 0 ? std::min(size_t(cap), top.size()) : 0;
    if (value && n) memcpy(value, top.data(), n * sizeof(VXChar));
    // With no buffer, the count returned is 0.
    if (valueL) *valueL = VXStrSize(value ? n : 0);
}

// The VXBoolean is ignored. A null or empty value pushes an empty entry.
VXBoolean ndc_push(Log4QorDCp dc, VXBoolean, const VXChar* value, VXStrSize valueL) {
    DCRec* r = dc_of(dc);
    if (!r) return VX_FALSE;
    std::lock_guard<std::mutex> g(r->mu);
    r->ndc.push_back(text(value, valueL));
    return VX_TRUE;
}

const Log4QorNDCServices_S kNDC = {ndc_clear, ndc_clone, ndc_get, ndc_peek, ndc_pop, ndc_push};

// ------------------------------------------------------- named stacks

void ns_clear(Log4QorDCRTp dcr) {
    // Clears the named stacks and the correlators, but not the MDC or NDC.
    if (DCRec* r = dc_of(dcr)) {
        std::lock_guard<std::mutex> g(r->mu);
        r->ns.clear();
        r->corr.clear();
    }
}

VXBoolean ns_push(Log4QorDCRTp dcr, VXBoolean, VXBoolean noClone, const VXChar* name, VXStrSize nameL,
                  VXMemPtr value) {
    DCRec* r = dc_of(dcr);
    if (!r) return VX_FALSE;
    std::lock_guard<std::mutex> g(r->mu);
    // Pushing onto an unknown name creates its stack.
    r->ns[text(name, nameL)].emplace_back(value, noClone != 0);
    return VX_TRUE;
}

// Entries marked noClone are skipped. The others are pushed into dest bottom-first, so each stack
// keeps its order. Correlators are not copied.
void ns_clone(Log4QorDCRTp dcr, Log4QorDCRTp dest) {
    DCRec* r = dc_of(dcr);
    if (!r || !dest || !dest->nsSvcs) return;
    std::map<Text, std::vector<std::pair<VXMemPtr, bool>>> copy;
    {
        std::lock_guard<std::mutex> g(r->mu);
        copy = r->ns;
    }
    for (const auto& s : copy)
        for (const auto& e : s.second)
            if (!e.second)
                dest->nsSvcs->Push(dest, VX_TRUE, VX_FALSE, s.first.data(), VXStrSize(s.first.size()), e.first);
}

// Flattens one stack into nsFlat, bottom-first, and hands that out. A missing or empty stack gives
// null and 0.
void ns_get(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr** value, int* count) {
    if (value) *value = nullptr;
    if (count) *count = 0;
    DCRec* r = dc_of(dcr);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    auto it = r->ns.find(text(name, nameL));
    if (it == r->ns.end() || it->second.empty()) return;
    r->nsFlat.clear();
    for (const auto& e : it->second) r->nsFlat.push_back(e.first);
    if (value) *value = r->nsFlat.data();
    if (count) *count = int(r->nsFlat.size());
}

void ns_peek(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value) {
    if (value) *value = nullptr;
    DCRec* r = dc_of(dcr);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    auto it = r->ns.find(text(name, nameL));
    // Peeking leaves the entry on the stack.
    if (it != r->ns.end() && !it->second.empty() && value) *value = it->second.back().first;
}

void ns_pop(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL, VXMemPtr* value) {
    if (value) *value = nullptr;
    DCRec* r = dc_of(dcr);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    auto it = r->ns.find(text(name, nameL));
    if (it == r->ns.end() || it->second.empty()) return;
    if (value) *value = it->second.back().first;
    // The entry is removed even when value is null. An emptied stack stays in the map until
    // ns_remove_stack or ns_clear.
    it->second.pop_back();
}

void ns_remove_stack(Log4QorDCRTp dcr, const VXChar* name, VXStrSize nameL) {
    DCRec* r = dc_of(dcr);
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mu);
    r->ns.erase(text(name, nameL));
}

// The same correlator may be added more than once.
VXBoolean ns_add_corr(Log4QorDCRTp dcr, VXMemPtr corr) {
    DCRec* r = dc_of(dcr);
    if (!r) return VX_FALSE;
    std::lock_guard<std::mutex> g(r->mu);
    r->corr.push_back(corr);
    return VX_TRUE;
}

// Removes the oldest matching entry. Answers corr when it was found and null otherwise.
VXMemPtr ns_remove_corr(Log4QorDCRTp dcr, VXMemPtr corr) {
    DCRec* r = dc_of(dcr);
    if (!r) return nullptr;
    std::lock_guard<std::mutex> g(r->mu);
    for (auto it = r->corr.begin(); it != r->corr.end(); ++it) {
        if (*it == corr) {
            r->corr.erase(it);
            return corr;
        }
    }
    return nullptr;
}

// The current correlator is the last one added, or null when there is none.
VXMemPtr ns_get_corr(Log4QorDCRTp dcr) {
    DCRec* r = dc_of(dcr);
    if (!r) return nullptr;
    std::lock_guard<std::mutex> g(r->mu);
    return r->corr.empty() ? nullptr : r->corr.back();
}

const Log4QorNSServices_S kNS = {ns_clear,        ns_clone,     ns_get,        ns_peek,       ns_pop,
                                 ns_push,         ns_remove_stack, ns_add_corr, ns_remove_corr, ns_get_corr};

// A thread's context stays its thread's until RemoveDC or the end.
VXStatus dc_destroy(void*) { return VX_OK; }

// The magic is cleared before delete so that dc_of stops accepting the pointer.
void dc_free(DCRec* r) {
    r->magic = 0;
    delete r;
}

}  // namespace

// A thread's context is kept under the framework's thread key (not in
// thread-local storage of this image, which does not survive its unloading
// cleanly); the key goes with the framework.
bool dc_key_create(Framework* fw) { return pthread_key_create(&fw->dcKey, nullptr) == 0; }

// Deleting the key does not free the contexts. dcs_release_all does that.
void dc_key_delete(Framework* fw) { pthread_key_delete(fw->dcKey); }

// Returns the calling thread's context, creating one only when create is set. A new context is
// also listed in fw->dcs so it can be freed later.
Log4QorDCp thread_dc(Framework* fw, bool create) {
    if (!fw) return nullptr;
    auto* mine = static_cast<DCRec*>(pthread_getspecific(fw->dcKey));
    if (mine) return &mine->pub.dc;
    if (!create) return nullptr;
    // A failed allocation answers null instead of throwing.
    auto* r = new (std::nothrow) DCRec;
    if (!r) return nullptr;
    r->fw = fw;
    r->pub.dc.hdr.eyecatcher = VX_EYECATCHER;
    r->pub.dc.hdr.name = "log4qor thread context";
    r->pub.dc.hdr.destroy = dc_destroy;
    r->pub.dc.mdcSvcs = &kMDC;
    r->pub.dc.ndcSvcs = &kNDC;
    r->pub.nsSvcs = &kNS;
    // A record that cannot be stored under the key is deleted before it is listed.
    if (pthread_setspecific(fw->dcKey, r) != 0) {
        delete r;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(fw->dcMu);
    fw->dcs.push_back(&r->pub.dc);
    return &r->pub.dc;
}

// Clears the thread's key before unlisting and freeing the context. A thread without a context
// gets VX_OK.
VXStatus thread_dc_remove(Framework* fw) {
    Log4QorDCp dc = thread_dc(fw, false);
    if (!dc) return VX_OK;
    pthread_setspecific(fw->dcKey, nullptr);
    {
        std::lock_guard<std::mutex> g(fw->dcMu);
        auto it = std::find(fw->dcs.begin(), fw->dcs.end(), dc);
        if (it != fw->dcs.end()) fw->dcs.erase(it);
    }
    dc_free(dc_of(dc));
    return VX_OK;
}

// The list is taken under dcMu and freed outside it. Every context still listed is freed,
// whichever thread it was made for.
void dcs_release_all(Framework* fw) {
    std::vector<Log4QorDCp> left;
    {
        std::lock_guard<std::mutex> g(fw->dcMu);
        left.swap(fw->dcs);
    }
    for (Log4QorDCp dc : left) dc_free(dc_of(dc));
}

// Answers an empty text when there is no context, no MDC services, or no value for the key.
Text dc_value(Log4QorDCp dc, const Text& key) {
    if (!dc || !dc->mdcSvcs) return Text();
    VXChar* v = nullptr;
    VXStrSize n = 0;
    dc->mdcSvcs->GetValue(dc, key.data(), VXStrSize(key.size()), &v, &n);
    return v && n > 0 ? Text(v, size_t(n)) : Text();
}

}  // namespace l4q
