// What the client API reads of the server's messages: an action's
// messages through kivConnectionReceive (src/vxkiv/kiv_receive.c), the
// server's data requests it answers on its own, the responses and requests
// it decodes (kiv_message.c) and what their getters give (kiv_response.c),
// and the upload's exchange (kiv_upload.c). The client runs for real on
// the stand-in kernel; its protocol instance is a script
// (fuzz/fuzz_kiv_script.h) that plays the input's frames as the server.
// The references are the frames as the stand-in's codec decodes them on
// their own, and the rules of the exchange written here:
//  - receive hands out every frame in order, except the data requests it
//    answers itself (unless the caller asked to see them) with one data
//    response each (a "nrecs" of 0 and a normal disposition); it ends
//    after a response with a disposition, or when the server is gone;
//  - a response or request decodes exactly when the codec decodes its
//    body (an empty body is none), and its getters give the record's
//    texts, counts and numbers, and the names of levels, reasons, update
//    flags, types and tags from their tables;
//  - the upload sends the action, then answers each data request (until
//    one whose "status" is an integer other than 0, or of a type that
//    holds none) with the file's next chunk of at most 64 KiB, the empty
//    reply after the last; the final response decides, a server's error
//    disposition handing out its response and making its status text the
//    connection's message;
//  - every pool and kernel object a run made is gone after it.
// Input: byte 0 picks the road (bit 0: receive or upload) and the switches
// (bit 1: the caller sees data requests; bit 2: parameter numbers counted
// from 0), byte 1 the upload's file size; then the server's frames in the
// wire format ("VXK1", type, tag, flags, u64 length, body).
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_kiv_script.h"
#include "fuzz_reach.h"
#include "kal_codec.h"
#include "kiv_internal.h"
#include "vxkiv/kivconnection.h"
#include "vxkiv/kivinit.h"
#include "vxkiv/kivio.h"
#include "vxkiv/kivmessage.h"
#include "vxkiv/kivresponse.h"
#include "vxkiv/kivvalue.h"
#include "vxstandin.h"

namespace {

kivfuzz_script_fn setScript;
kivfuzz_sent_fn sentList;
vxstandin_api kernel;
KIVConnection* conn;
std::string dir;  // the upload files
const size_t kFileSizes[] = {0, 1, 65535, 65536, 150000};
constexpr size_t kChunk = 65536;

uint8_t fileByte(size_t i) { return uint8_t(i * 7 + (i >> 9)); }

std::string fileName(size_t size) { return dir + "/upload-" + std::to_string(size); }

// The references' decodings, in a kernel pool emptied after each input
// (its blocks count as live, so before the live count is compared).
VXPoolh refPool;

// The codec's reading of a body, or null.
const VXKalResponse* refResponse(const KivFuzzFrame& f) {
    VXKalResponse* r = nullptr;
    return f.len && kal_decode_response(refPool, f.body, f.len, &r) == VX_OK ? r : nullptr;
}
const VXKalRequest* refRequest(const KivFuzzFrame& f) {
    VXKalRequest* r = nullptr;
    return f.len && kal_decode_request(refPool, f.body, f.len, &r) == VX_OK ? r : nullptr;
}

bool isResponse(const KivFuzzFrame& f) { return f.type == VXKAL_MSG_RESPONSE0 || f.type == VXKAL_MSG_RESPONSE; }

bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// ------------------------------------------------------ the tables' rules

const char* levelName(int32_t l) {
    static const char* const k[] = {"all", "trace", "debug", "info", "warn", "error", "fatal"};
    return l >= 0 && l < 7 ? k[l] : nullptr;
}
const char* reasonName(int32_t r) {
    static const char* const k[] = {nullptr,          "authorization", "network",         "memory",
                                    "authentication", "exception",     "abort",           "io",
                                    "expired-token",  "session-warning", "session-error", "session-retry",
                                    "batch",          "expired-ticket"};
    return r >= 0 && r < 14 ? k[r] : "unknown";
}
const char* flagName(int b) {
    static const char* const k[] = {"update-kivlibs",      "update-tables",       "update-actionsets",
                                    "update-datasources",  "update-perm-kivlibs", "update-perm-actions",
                                    "update-perm-bwlists", "update-perm-admins"};
    return k[b];
}
const char* typeName(int32_t t) {
    static const char* const k[] = {"response", "ident", "request", "response"};
    return t >= VXKAL_MSG_USER ? "user" : t >= 0 && t < 4 ? k[t] : nullptr;
}
const char* tagName(int32_t t) {
    static const char* const k[] = {"client",    "ident",     "client",           "control",         "data",
                                    "start-ssl", "reset-ssl", "ssl-not-required", "ssl-config-error"};
    return t >= VXKAL_TAG_USER ? "user" : t >= 0 && t < 9 ? k[t] : "unknown";
}

// ------------------------------------------------------ checks

// A parameter-error response whose texts the client renumbers.
bool renumbered(const VXKalResponse* k, bool zeroIndexed) {
    return zeroIndexed && k->disposition && k->disposition->status_code / 10000 == 272;
}

void checkResponse(KIVResponse* r, const VXKalResponse* k, bool zeroIndexed) {
    FUZZ_CHECK(kivResponseGetNMessages(r) == int32_t(uint32_t(k->n_log_messages)));
    for (size_t i = 0; i < k->n_log_messages; ++i) {
        const VXKalLogMessage* m = k->log_messages[i];
        FUZZ_CHECK(sameText(kivResponseGetMessageLevel(r), m ? levelName(m->level) : nullptr));
        const char* text = kivResponseGetNextMessage(r);
        if (!renumbered(k, zeroIndexed)) FUZZ_CHECK(sameText(text, m ? m->text : nullptr));
    }
    FUZZ_CHECK(!kivResponseGetNextMessage(r) && !kivResponseGetMessageLevel(r));

    FUZZ_CHECK(kivResponseGetNResults(r) == int32_t(uint32_t(k->n_results)));
    for (size_t i = 0; i < k->n_results; ++i) {
        KIVValue* v = kivResponseGetNextResult(r);
        FUZZ_CHECK(v && sameText(kivValueGetKey(v), k->results[i] ? k->results[i]->key : nullptr));
    }
    FUZZ_CHECK(!kivResponseGetNextResult(r));

    int64_t flags = 0;
    for (int b = 0; b < 8; ++b) flags += (k->updateflags >> b) & 1;
    FUZZ_CHECK(kivResponseGetNUpdateFlags(r) == flags);
    for (int b = 0; b < 8; ++b)
        if ((k->updateflags >> b) & 1) FUZZ_CHECK(sameText(kivResponseGetNextUpdateFlag(r), flagName(b)));
    FUZZ_CHECK(!kivResponseGetNextUpdateFlag(r));

    const VXKalDisposition* d = k->disposition;
    FUZZ_CHECK(kivResponseHasDisposition(r) == (d ? 1 : 0));
    FUZZ_CHECK(kivResponseGetDispositionSeverity(r) == (d ? d->severity : 0));
    FUZZ_CHECK(sameText(kivResponseGetDispositionReason(r), d ? reasonName(d->reason) : nullptr));
    FUZZ_CHECK(sameText(kivResponseGetDispositionStatus(r), d ? d->formatted_status : nullptr));
    FUZZ_CHECK(sameText(kivResponseGetDispositionDebug(r), d ? d->debug_info : nullptr));
    FUZZ_CHECK(kivResponseGetDispositionStatusCode(r) == (d ? int32_t(d->status_code) : 0));

    const VXKalPerformance* p = k->performance;
    FUZZ_CHECK(sameBits(kivResponseGetElapsedTime(r), p ? p->elapsed_time : 0));
    FUZZ_CHECK(sameBits(kivResponseGetCPUUserTime(r), p ? p->cpu_user_time : 0));
    FUZZ_CHECK(sameBits(kivResponseGetCPUSystemTime(r), p ? p->cpu_system_time : 0));
    FUZZ_CHECK(sameBits(kivResponseGetDataMovementTime(r), p ? p->data_movement_time : 0));
    FUZZ_CHECK(kivResponseGetSystemTotalMemory(r) == (p ? p->system_total_memory : 0));
    FUZZ_CHECK(kivResponseGetSystemNodes(r) == (p ? p->system_nodes : 0));
    FUZZ_CHECK(kivResponseGetSystemCores(r) == (p ? p->system_cores : 0));
    FUZZ_CHECK(kivResponseGetMemory(r) == (p ? p->memory : 0));
    FUZZ_CHECK(kivResponseGetMemoryOS(r) == (p ? p->memory_os : 0));
    FUZZ_CHECK(kivResponseGetMemorySystem(r) == (p ? p->memory_system : 0));
    FUZZ_CHECK(kivResponseGetMemoryQuota(r) == (p ? p->memory_quota : 0));
    FUZZ_CHECK(kivResponseGetDataMovementBytes(r) == (p ? p->data_movement_bytes : 0));
    FUZZ_CHECK(kivResponseGetRowsRead(r) == (p ? p->rows_read : 0));
    FUZZ_CHECK(kivResponseGetRowsWritten(r) == (p ? p->rows_written : 0));
}

// The client's own answer to a data request.
void checkDataAnswer(const KivFuzzSent& s) {
    FUZZ_CHECK(s.kind == KIVFUZZ_SENT_MESSAGE && s.type == VXKAL_MSG_RESPONSE && s.tag == VXKAL_TAG_DATA);
    VXKalResponse* r = nullptr;
    FUZZ_CHECK(kal_decode_response(refPool, s.body, s.len, &r) == VX_OK);
    FUZZ_CHECK(r->disposition && r->disposition->severity == VXKAL_SEVERITY_NORMAL);
    bool nrecs = false;
    for (size_t i = 0; i < r->n_results; ++i) {
        const VXKalValue* v = r->results[i];
        if (v && v->key && strcmp(v->key, "nrecs") == 0) nrecs = v->type == VXKAL_VALUE_TYPE_INT64 && v->int64_value == 0;
    }
    FUZZ_CHECK(nrecs);
}

void checkRequestSent(const KivFuzzSent& s, const char* action) {
    FUZZ_CHECK(s.kind == KIVFUZZ_SENT_REQUEST);
    VXKalRequest* q = nullptr;
    FUZZ_CHECK(kal_decode_request(refPool, s.body, s.len, &q) == VX_OK);
    FUZZ_CHECK(strcmp(q->action_name, action) == 0 && q->n_parameters == 0);
}

// ------------------------------------------------------ the receive road

void receiveRoad(KIVConnection* c, const std::vector<KivFuzzFrame>& frames, bool post, bool zeroIndexed) {
    // the reference: what receive hands out (a response with its reading,
    // kept for the comparison), and the requests it answers
    struct Handed {
        size_t frame;
        const VXKalResponse* response;
    };
    std::vector<Handed> handed;
    size_t answered = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const KivFuzzFrame& f = frames[i];
        if (f.type == VXKAL_MSG_REQUEST && f.tag == VXKAL_TAG_DATA && !post) {
            ++answered;
            continue;
        }
        const VXKalResponse* k = isResponse(f) ? refResponse(f) : nullptr;
        handed.push_back(Handed{i, k});
        if (k && k->disposition) break;  // the action has ended
    }

    KIVValueList* none = kivValueListCreate(0, nullptr);
    FUZZ_CHECK(none);
    FUZZ_CHECK(kivConnectionInvoke(c, "fuzz.act", none) == 0);
    kivValueListDestroy(none);
    size_t got = 0;
    for (KIVMessage* m; (m = kivConnectionReceive(c)) != nullptr; ++got) {
        FUZZ_CHECK(got < handed.size());
        const KivFuzzFrame& f = frames[handed[got].frame];
        FUZZ_CHECK(sameText(kivMessageGetType(m), typeName(int32_t(f.type))));
        FUZZ_CHECK(sameText(kivMessageGetTag(m), tagName(int32_t(f.tag))));
        FUZZ_CHECK(kivMessageGetFlags(m) == int32_t(f.flags));
        if (isResponse(f)) {
            const VXKalResponse* k = handed[got].response;
            KIVResponse* r = kivMessageToResponse(m, c);
            FUZZ_CHECK((r != nullptr) == (k != nullptr));
            if (r) {
                checkResponse(r, k, zeroIndexed);
                kivResponseDestroy(r);
            }
        } else if (f.type == VXKAL_MSG_REQUEST) {
            const VXKalRequest* k = refRequest(f);
            KIVRequest* q = kivMessageToRequest(m, c);
            FUZZ_CHECK((q != nullptr) == (k != nullptr));
            if (q) {
                FUZZ_CHECK(sameText(kivRequestGetActionName(q), k->action_name));
                FUZZ_CHECK(kivRequestGetNParameters(q) == int32_t(uint32_t(uint64_t(k->n_parameters))));
                kivRequestDestroy(q);
            }
        }
        kivMessageDestroy(m);
    }
    FUZZ_CHECK(got == handed.size());

    size_t n = 0;
    const KivFuzzSent* sent = sentList(&n);
    FUZZ_CHECK(n == 1 + answered);
    checkRequestSent(sent[0], "fuzz.act");
    for (size_t i = 1; i < n; ++i) checkDataAnswer(sent[i]);
}

// ------------------------------------------------------ the upload road

// An integer "status" other than 0, or one of another type, says stop;
// a request without one leaves the last word standing.
void readStatus(const VXKalRequest* q, bool* stop) {
    for (int64_t i = 0; i < q->n_parameters; ++i) {
        const VXKalValue* v = q->parameters[i];
        if (!v || !v->key || strcmp(v->key, "status") != 0) continue;
        if (v->type == VXKAL_VALUE_TYPE_INT32 || v->type == VXKAL_VALUE_TYPE_DATE)
            *stop = int32_t(uint32_t(uint64_t(v->int64_value))) != 0;
        else if (v->type == VXKAL_VALUE_TYPE_INT64)
            *stop = v->int64_value != 0;
        else if (v->type == VXKAL_VALUE_TYPE_BOOLEAN)
            *stop = (v->int64_value & 0xFF) != 0;
        else
            *stop = true;
        return;
    }
}

struct UploadWant {
    bool output = false;           // a response is handed out
    const VXKalResponse* response = nullptr;
    const char* serverText = nullptr;  // the error disposition's status text
    std::vector<size_t> chunks;    // reply sizes; a 0 is the empty reply
};

// Walks the frames as the upload's rules say.
UploadWant uploadReference(const std::vector<KivFuzzFrame>& frames, size_t fileSize) {
    UploadWant w;
    size_t i = 0;
    auto nextResponse = [&](const VXKalResponse** r, bool* ok) {
        *r = nullptr;
        *ok = false;
        for (; i < frames.size(); ++i)
            if (isResponse(frames[i])) {
                const KivFuzzFrame& f = frames[i++];
                *r = refResponse(f);
                *ok = f.len == 0 || *r;
                return;
            }
    };
    auto serverError = [&](const VXKalResponse* r) {
        w.output = true;
        w.response = r;
        w.serverText = r->disposition->formatted_status ? r->disposition->formatted_status : "";
    };
    const VXKalResponse* r;
    bool ok;
    nextResponse(&r, &ok);
    if (!ok) return w;
    if (r && r->disposition && r->disposition->severity == VXKAL_SEVERITY_ERROR) {
        serverError(r);
        return w;
    }
    // the data requests
    size_t at = 0;
    bool stop = false;
    for (;;) {
        const VXKalResponse* interim = nullptr;
        const VXKalRequest* q = nullptr;
        bool failed = true;
        for (; i < frames.size(); ++i) {
            const KivFuzzFrame& f = frames[i];
            if (f.type == VXKAL_MSG_REQUEST) {
                q = refRequest(f);
                ++i;
                failed = q == nullptr;
                break;
            }
            if (f.type == VXKAL_MSG_RESPONSE && f.len) {
                interim = refResponse(f);
                if (!interim) {
                    ++i;
                    break;
                }
            }
        }
        if (failed) {
            if (interim) {
                w.output = true;
                w.response = interim;
            }
            return w;
        }
        if (q->n_parameters == 0) continue;
        readStatus(q, &stop);
        if (stop) break;
        const size_t n = fileSize - at < kChunk ? fileSize - at : kChunk;
        w.chunks.push_back(n);
        at += n;
        if (n == 0) break;  // the end of the file
    }
    // interim responses, then the final one
    for (;;) {
        nextResponse(&r, &ok);
        if (!ok || !r) return w;
        if (!r->disposition) continue;
        if (r->disposition->severity == VXKAL_SEVERITY_ERROR)
            serverError(r);
        else {
            w.output = true;
            w.response = r;
        }
        return w;
    }
}

void uploadRoad(KIVConnection* c, const std::vector<KivFuzzFrame>& frames, size_t fileSize, bool zeroIndexed) {
    const UploadWant want = uploadReference(frames, fileSize);
    KIVValueList* none = kivValueListCreate(0, nullptr);
    FUZZ_CHECK(none);
    KIVResponse* r = kivConnectionUpload(c, fileName(fileSize).c_str(), none);
    kivValueListDestroy(none);
    FUZZ_CHECK((r != nullptr) == want.output);
    if (r) {
        checkResponse(r, want.response, zeroIndexed);
        kivResponseDestroy(r);
    }
    if (want.serverText) {
        const size_t n = strlen(want.serverText) < KIV_MESSAGE_SIZE - 1 ? strlen(want.serverText) : KIV_MESSAGE_SIZE - 1;
        FUZZ_CHECK(strlen(c->hdr.message) == n && memcmp(c->hdr.message, want.serverText, n) == 0);
    }

    size_t n = 0;
    const KivFuzzSent* sent = sentList(&n);
    FUZZ_CHECK(n == 1 + want.chunks.size());
    checkRequestSent(sent[0], "vxkivtab.upload");
    size_t at = 0;
    for (size_t k = 0; k < want.chunks.size(); ++k) {
        const KivFuzzSent& s = sent[k + 1];
        FUZZ_CHECK(s.kind == KIVFUZZ_SENT_RESPONSE);
        VXKalResponse* reply = nullptr;
        FUZZ_CHECK(kal_decode_response(refPool, s.body, s.len, &reply) == VX_OK);
        FUZZ_CHECK(reply->disposition && reply->disposition->severity == VXKAL_SEVERITY_NORMAL);
        if (want.chunks[k] == 0) {
            FUZZ_CHECK(reply->n_results == 0);
            continue;
        }
        FUZZ_CHECK(reply->n_results == 1);
        const VXKalValue* v = reply->results[0];
        FUZZ_CHECK(v->type == VXKAL_VALUE_TYPE_BLOB && strcmp(v->key, "datablob") == 0);
        FUZZ_CHECK(v->blob_size == want.chunks[k]);
        for (size_t b = 0; b < want.chunks[k]; ++b) FUZZ_CHECK(static_cast<const uint8_t*>(v->blob_data)[b] == fileByte(at + b));
        at += want.chunks[k];
    }
}

// ------------------------------------------------------ set-up

void removeFiles() {
    for (size_t s : kFileSizes) unlink(fileName(s).c_str());
    rmdir(dir.c_str());
}

void ignoreStreams(void*, KIVStream, const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string lib = VX_FUZZ_LIB_DIR;
    setenv("VXPATH", (lib + "/kivfuzz:" + lib).c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    void* script = dlopen((lib + "/kivfuzz/vxkal.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* mk = dlopen((lib + "/vxmk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!script || !mk || vxstandin_bind(mk, &kernel) != 0) abort();
    setScript = reinterpret_cast<kivfuzz_script_fn>(dlsym(script, "vxkaltest_script"));
    sentList = reinterpret_cast<kivfuzz_sent_fn>(dlsym(script, "vxkaltest_sent"));
    VXHndlp h = setScript && sentList ? InitializeVX(nullptr) : nullptr;
    if (!h) abort();
    refPool = h->poolCreate(h, nullptr, nullptr, "reference");
    if (!refPool) abort();
    kivSetStreamWriter(ignoreStreams, nullptr);
    // what the kernel keeps once made (the thread's temporary pool, the
    // extensions a connection loads) is made before the first count
    VXPoolh warm = h->xmsPopPool(h);
    if (!warm || h->xmsPushPool(h, warm, 0) != VX_OK) abort();
    // one connection serves every input, each with a server of its own
    setScript(nullptr, 0);
    conn = kivConnectionOpen("fuzzhost", 1, "fuzz", nullptr, nullptr);
    if (!conn) abort();
    char tmpl[] = "/tmp/kivfuzz.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    for (size_t s : kFileSizes) {
        FILE* f = fopen(fileName(s).c_str(), "wb");
        if (!f) abort();
        for (size_t i = 0; i < s; ++i) fputc(fileByte(i), f);
        fclose(f);
    }
    atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool upload = data[0] & 1, post = data[0] & 2, zeroIndexed = data[0] & 4;
    const size_t fileSize = kFileSizes[data[1] % (sizeof kFileSizes / sizeof kFileSizes[0])];
    std::vector<KivFuzzFrame> frames;
    // the frames, as far as whole ones come
    for (size_t at = 2; size - at >= KAL_FRAME_HEADER;) {
        KalFrameHeader h;
        if (kal_frame_header_get(data + at, &h) != VX_OK || h.bodyLen > size - at - KAL_FRAME_HEADER) break;
        frames.push_back(KivFuzzFrame{h.type, h.tag, h.flags, data + at + KAL_FRAME_HEADER, size_t(h.bodyLen)});
        at += KAL_FRAME_HEADER + size_t(h.bodyLen);
    }
    // each body in a block of its own, so a read past its end shows
    std::vector<std::vector<uint8_t>> bodies;
    for (KivFuzzFrame& f : frames) {
        bodies.emplace_back(f.body, f.body + f.len);
        f.body = bodies.back().data();
    }

    const long live = kernel.live_total();
    setScript(frames.data(), frames.size());
    KIVConnection* c = conn;
    c->pending = 0;  // what an earlier input left unread belongs to its server
    c->postdatamsgs = post;
    c->zero_indexed = zeroIndexed;
    if (upload)
        uploadRoad(c, frames, fileSize, zeroIndexed);
    else
        receiveRoad(c, frames, post, zeroIndexed);
    refPool->poolReset(refPool);
    FUZZ_CHECK(kernel.live_total() == live);
    if (!frames.empty()) FUZZ_REACHED();
    return 0;
}
