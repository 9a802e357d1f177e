// A stand-in "vxkal" whose server is a script (fuzz/fuzz_kiv_script.h):
// the client's exchange fuzz target sets the frames the server sends and
// reads back what the client sent. Bodies are decoded and encoded by the
// stand-in's codec, as the real instance does; there is no socket and no
// thread.
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "fuzz_kiv_script.h"
#include "kal_codec.h"
#include "vx_standin.h"

namespace {

// Handle that vxkal uses when its caller passes none; when both are null, vxkal returns null.
VXHndlp g_handle;

// The one script state that every instance made here shares. next indexes the next frame to hand
// out, and up says whether sends succeed and whether op_socket returns a socket.
struct Script {
    std::vector<KivFuzzFrame> frames;
    size_t next = 0;
    bool up = false;
    bool made = false;  // connectToServer succeeded once
    std::deque<std::string> bodies;  // what the sent records point into; a deque never moves them
    std::vector<KivFuzzSent> sent;
} g;

// Only its address is used: op_socket returns it as a non-null socket while the connection is up.
int g_socket;

// Hands out frames strictly in order. The first call that finds the frames used up, or the link
// down, also marks the link down, so later sends report VXKAL_STS_PEER_GONE until op_connect or
// vxkaltest_script raises it again.
bool take(KivFuzzFrame* f) {
    if (!g.up || g.next >= g.frames.size()) {
        g.up = false;  // the server is gone
        return false;
    }
    *f = g.frames[g.next++];
    return true;
}

// Copies the bytes into a string owned by the deque, so the recorded body stays valid after the
// caller frees its buffer, until vxkaltest_script clears the deque.
void record(int kind, int32_t type, int32_t tag, const void* p, size_t n) {
    g.bodies.emplace_back(static_cast<const char*>(p), n);
    g.sent.push_back(KivFuzzSent{kind, type, tag, reinterpret_cast<const uint8_t*>(g.bodies.back().data()), n});
}

VXStatus copy_body(VXPoolh pool, const KivFuzzFrame& f, VXKalMessage* m) {
    return kal_message_from_body(pool, f.type, f.tag, f.flags, f.body, f.len, m);
}

VXStatus op_connect(VXKalh, VXKalConnectParms* p) {
    if (!p) return VXSTS_INVALID;
    g.up = g.made = true;
    return VX_OK;
}
void* op_socket(VXKalh) { return g.up ? &g_socket : nullptr; }
const char* op_session(VXKalh) { return "fuzz-session"; }
const char* op_user(VXKalh) { return "fuzz"; }
VXStatus op_register(VXKalh, VXEventh ev) { return ev ? VX_OK : VXSTS_INVALID; }
VXStatus op_unregister(VXKalh) { return VX_OK; }

// An encoding failure returns its own status and records nothing. Otherwise the request is
// recorded even while the link is down, and then the call returns VXKAL_STS_PEER_GONE.
VXStatus op_send_request(VXKalh, VXKalRequest* req, int32_t, int32_t) {
    uint8_t* b = nullptr;
    size_t n = 0;
    VXStatus st = kal_encode_request_heap(req, 0, &b, &n);
    if (st == VX_OK) record(KIVFUZZ_SENT_REQUEST, VXKAL_MSG_REQUEST, VXKAL_TAG_CLIENT, b, n);
    free(b);
    return st ? st : g.up ? VX_OK : VXKAL_STS_PEER_GONE;
}

VXStatus op_send_response(VXKalh, VXKalResponse* resp, int32_t, int32_t) {
    uint8_t* b = nullptr;
    size_t n = 0;
    VXStatus st = kal_encode_response_heap(resp, 0, &b, &n);
    if (st == VX_OK) record(KIVFUZZ_SENT_RESPONSE, VXKAL_MSG_RESPONSE, VXKAL_TAG_DATA, b, n);
    free(b);
    return st ? st : g.up ? VX_OK : VXKAL_STS_PEER_GONE;
}

// A null blob is accepted only with length zero, and it is recorded as an empty body.
VXStatus op_send(VXKalh, VXKalMessage* m) {
    if (!m || (m->blobL && !m->blob)) return VXSTS_INVALID;
    record(KIVFUZZ_SENT_MESSAGE, m->type, m->tag, m->blob, size_t(m->blobL));
    return g.up ? VX_OK : VXKAL_STS_PEER_GONE;
}

// The control code goes into tag, with an empty body; the six numeric arguments are not kept.
VXStatus op_control(VXKalh, int32_t code, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, VXJnlh) {
    record(KIVFUZZ_SENT_CONTROL, VXKAL_MSG_REQUEST, code, "", 0);
    return g.up ? VX_OK : VXKAL_STS_PEER_GONE;
}

// As the real instance: messages that are no response are passed over.
VXStatus op_get_response(VXKalh, VXPoolh pool, VXKalResponse** resp, int32_t, int32_t) {
    if (!pool || !resp) return VXSTS_INVALID;
    *resp = nullptr;
    // Frames of any other type are used up and dropped. A response frame with an empty body
    // returns VX_OK while *resp stays null.
    for (KivFuzzFrame f; take(&f);) {
        if (f.type != VXKAL_MSG_RESPONSE0 && f.type != VXKAL_MSG_RESPONSE) continue;
        return f.len ? kal_decode_response(pool, f.body, f.len, resp) : VX_OK;
    }
    return VXKAL_STS_NOT_CONNECTED;
}

// Takes the next frame whatever its type.
VXStatus op_receive(VXKalh, VXPoolh pool, VXKalMessage* m) {
    if (!pool || !m) return VXSTS_INVALID;
    KivFuzzFrame f;
    return take(&f) ? copy_body(pool, f, m) : VXKAL_STS_NOT_CONNECTED;
}

VXStatus op_get_request2(VXKalh k, VXPoolh pool, VXKalRequest** req, int32_t, int32_t, VXKalRequestCallback cb,
                         void* ctx) {
    if (!pool || !req) return VXSTS_INVALID;
    *req = nullptr;
    // Frames that are not requests go to the callback as messages; without a callback they are
    // still decoded and then dropped. A decode or callback failure stops the wait with that
    // status, and the frame stays used up.
    for (KivFuzzFrame f; take(&f);) {
        if (f.type == VXKAL_MSG_REQUEST) return kal_decode_request(pool, f.body, f.len, req);
        VXKalMessage m;
        VXStatus st = copy_body(pool, f, &m);
        if (st == VX_OK && cb) st = cb(k, pool, &m, ctx);
        if (st != VX_OK) return st;
    }
    return VXKAL_STS_NOT_CONNECTED;
}

VXStatus op_blob_to_response(VXKalh, VXPoolh pool, const void* blob, VXMemSize blobL, VXKalResponse** resp) {
    // Larger bodies are refused before the size is narrowed to size_t.
    if (!pool || !resp || blobL > VXKAL_MAX_BODY) return VXSTS_INVALID;
    return kal_decode_response(pool, blob, size_t(blobL), resp);
}

VXStatus op_blob_to_request(VXKalh, VXPoolh pool, const void* blob, VXMemSize blobL, VXKalRequest** req) {
    if (!pool || !req || blobL > VXKAL_MAX_BODY) return VXSTS_INVALID;
    return kal_decode_request(pool, blob, size_t(blobL), req);
}

VXStatus op_response_to_blob(VXKalh, VXPoolh pool, VXKalResponse* resp, void** blob, VXMemSize* blobL) {
    return kal_encode_response_pool(resp, pool, blob, blobL);
}

VXStatus op_close(VXKalh) {
    g.up = false;
    return VX_OK;
}

VXStatus op_destroy(void* obj) {
    // Clearing made means a later script leaves the link down until a new connectToServer. The
    // frames and the sent records are kept.
    g.up = g.made = false;
    delete static_cast<VXKal*>(obj);
    return VX_OK;
}

// Every instance shares g; the factory, parameters, journal and name are ignored.
VXKalh create_instance(VXKalFh, VXKalCreateParms*, VXJnlh, const char*) {
    VXKal* k = new (std::nothrow) VXKal();
    if (!k) return nullptr;
    k->hdr.eyecatcher = VX_EYECATCHER;
    k->hdr.name = "vxkal script";
    k->hdr.destroy = op_destroy;
    k->connectToServer = op_connect;
    k->getVXSocket = op_socket;
    k->SessionUUID = op_session;
    k->getResolvedUser = op_user;
    k->registerEvent = op_register;
    k->unregisterEvent = op_unregister;
    k->sendRequest = op_send_request;
    k->getResponse = op_get_response;
    k->receive = op_receive;
    k->blobToResponse = op_blob_to_response;
    k->blobToRequest = op_blob_to_request;
    k->responseToBlob = op_response_to_blob;
    k->send = op_send;
    k->getRequest2 = op_get_request2;
    k->sendResponse = op_send_response;
    k->SendControl = op_control;
    k->closeConnection = op_close;
    return k;
}

VXStatus real_destroy(VX_EXT_S* ext) {
    delete reinterpret_cast<VXKalF*>(ext);
    return VX_OK;
}

}  // namespace

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* vxkal(VXHndlp h, VXJnlh) {
    // A null handle falls back to g_handle.
    if (!h) h = g_handle;
    if (!h) return nullptr;
    VXKalF* x = new (std::nothrow) VXKalF();
    if (!x) return nullptr;
    x->ext.hdr.eyecatcher = VX_EYECATCHER;
    x->ext.getReqVersion = vx_standin_req_version;
    x->ext.getVersion = vx_standin_version;
    x->ext.hndl = h;
    x->ext.realDestroy = real_destroy;
    x->createInstance = create_instance;
    return &x->ext;
}

VX_EXPORT void vxkaltest_script(const KivFuzzFrame* frames, size_t n) {
    g.frames.assign(frames, frames + n);
    g.next = 0;
    // A connection already made comes up again at once; otherwise it waits for connectToServer.
    // Clearing bodies also invalidates the body pointers handed out by earlier vxkaltest_sent
    // calls.
    g.up = g.made;
    g.bodies.clear();
    g.sent.clear();
}

// The array stays valid only until the next send appends to it or the next script clears it.
VX_EXPORT const KivFuzzSent* vxkaltest_sent(size_t* n) {
    *n = g.sent.size();
    return g.sent.data();
}

}  // extern "C"
