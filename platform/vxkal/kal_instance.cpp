// Client instances of the stand-in client-protocol library: the login, the
// reader thread that queues arriving messages and posts the registered
// event, and the operations that send, or take queued messages and decode
// them on the caller's thread.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "kal_internal.h"

namespace kal {

namespace {

// The login answer is small; a server that sends more is not ours.
constexpr uint64_t kMaxWelcome = 64 * 1024;
constexpr int kLoginTimeoutMs = 30000;
// What the reader queues ahead of the caller: past these it stops reading,
// and a server that sends faster than the client takes waits on its socket
// instead of filling the client's memory. One message larger than the
// bytes' bound still passes when the queue is empty.
constexpr size_t kMaxQueuedBytes = 16u << 20;
constexpr size_t kMaxQueuedFrames = 1024;
// The reader's chunk of the stream.
constexpr size_t kReadChunk = 64 * 1024;

Instance* inst(VXKalh k) {
    Instance* I = reinterpret_cast<Instance*>(k);
    return (I && I->magic == kInstanceMagic) ? I : nullptr;
}

// ---- queue and event; the callers hold I->mu

void note_unwatched(Instance* I) {
    if (!I->event && !I->queue.empty()) I->pub.flags1 |= VXKAL_FLAGS1_UNWATCHED;
}

void post_event(Instance* I) {
    if (I->event) I->event->post(I->event, VX_OK);
}

void drop_queue(Instance* I) {
    for (Frame& f : I->queue) free(f.body);
    I->queue.clear();
    I->queuedBytes = 0;
}

bool has_room(const Instance* I, size_t len) {
    return I->queue.empty() || (I->queue.size() < kMaxQueuedFrames && I->queuedBytes + len <= kMaxQueuedBytes);
}

// ---- the reader thread

// Queues one message once there is room for it; false (and the body
// freed) when the connection is being ended meanwhile.
bool enqueue(Instance* I, const Frame& f) {
    std::unique_lock<std::mutex> lk(I->mu);
    I->room.wait(lk, [&] { return I->stopping || has_room(I, f.len); });
    if (I->stopping) {
        free(f.body);
        return false;
    }
    I->queue.push_back(f);
    I->queuedBytes += f.len;
    post_event(I);
    I->cv.notify_all();
    return true;
}

void reader_main(Instance* I) {
    const int fd = I->fd;
    KalFrameReader r;
    kal_frames_init(&r);
    uint8_t* chunk = static_cast<uint8_t*>(malloc(kReadChunk));
    bool ok = chunk != nullptr;
    while (ok) {
        const size_t n = net_read_some(fd, chunk, kReadChunk);
        if (!n) break;
        for (size_t off = 0; ok && off < n;) {
            KalFrame f;
            size_t used = 0;
            int done = 0;
            // not our protocol, or no memory: drop the connection
            ok = kal_frames_feed(&r, chunk + off, n - off, &used, &f, &done) == VX_OK;
            off += used;
            if (ok && done) ok = enqueue(I, f);
        }
    }
    kal_frames_clear(&r);
    free(chunk);
    net_shutdown(fd);
    std::lock_guard<std::mutex> g(I->mu);
    I->up = false;
    I->lost = true;
    post_event(I);
    I->cv.notify_all();
}

// Stops the reader and closes the socket; what was queued is dropped.
// The event is forgotten first: a close is no news to its owner, who may
// release the event right after.
void end_connection(Instance* I) {
    {
        std::lock_guard<std::mutex> g(I->mu);
        I->event = nullptr;
        I->stopping = true;  // a reader waiting for room gives up
    }
    I->room.notify_all();
    if (I->reader.joinable()) {
        net_shutdown(I->fd);
        I->reader.join();
    }
    net_close(I->fd);
    I->fd = -1;
    std::lock_guard<std::mutex> g(I->mu);
    drop_queue(I);
    I->up = false;
    I->lost = false;
    I->stopping = false;
}

// Waits for the next queued message. The registered event is cleared when
// this takes the last message of a live connection, so that it stays
// posted exactly while there is something to take or to notice.
VXStatus take(Instance* I, Frame* f) {
    std::unique_lock<std::mutex> lk(I->mu);
    I->cv.wait(lk, [I] { return !I->queue.empty() || !I->up; });
    if (I->queue.empty()) return VXKAL_STS_NOT_CONNECTED;
    *f = I->queue.front();
    I->queue.pop_front();
    I->queuedBytes -= f->len;
    I->room.notify_one();
    if (I->event && I->queue.empty() && I->up) I->event->clear(I->event);
    note_unwatched(I);
    return VX_OK;
}

// A message that could not be handed out for want of memory goes back.
void put_back(Instance* I, const Frame& f) {
    std::lock_guard<std::mutex> g(I->mu);
    I->queue.push_front(f);
    I->queuedBytes += f.len;
    post_event(I);
    note_unwatched(I);
}

VXStatus copy_body(VXPoolh pool, const Frame& f, VXKalMessage* m) {
    return kal_message_from_body(pool, f.type, f.tag, f.flags, f.body, f.len, m);
}

// Sends one frame: `buf` holds room for the header, then the body (or the
// body is `extra`). A failed write means the server is gone.
VXStatus send_frame(Instance* I, uint32_t type, uint32_t tag, uint32_t flags, uint8_t* buf, size_t bufL,
                    const void* extra, size_t extraL) {
    {
        std::lock_guard<std::mutex> g(I->mu);
        note_unwatched(I);
        if (!I->up) return I->lost ? VXKAL_STS_PEER_GONE : VXKAL_STS_NOT_CONNECTED;
    }
    kal_frame_header_put(buf, type, tag, flags, bufL - KAL_FRAME_HEADER + extraL);
    if (net_write_all(I->fd, buf, bufL, extra, extraL)) return VX_OK;
    net_shutdown(I->fd);  // the reader ends too
    std::lock_guard<std::mutex> g(I->mu);
    I->up = false;
    I->lost = true;
    post_event(I);
    I->cv.notify_all();
    return VXKAL_STS_PEER_GONE;
}

// ---- operations

VXStatus login(Instance* I, int fd, VXKalConnectParms* p, uint32_t index, KalWelcome* w) {
    KalHello hello;
    memset(&hello, 0, sizeof hello);
    hello.userid = p->userid;
    hello.password = p->password;
    hello.authinfos = p->authinfos;
    hello.numAuthinfos = uint32_t(p->numAuthinfos);
    hello.uuid = p->uuid;
    hello.locale = p->locale;
    hello.numberOfNodes = p->number_of_nodes;
    hello.hosts = p->hosts;
    hello.numHosts = uint32_t(p->numHosts);
    hello.hostIndex = index;
    uint8_t* buf = nullptr;
    size_t len = 0;
    VXStatus st = kal_encode_hello_heap(&hello, KAL_FRAME_HEADER, &buf, &len);
    if (st) return st;
    kal_frame_header_put(buf, VXKAL_MSG_IDENT, VXKAL_TAG_IDENT, 0, len - KAL_FRAME_HEADER);
    bool sent = net_write_all(fd, buf, len, nullptr, 0);
    free(buf);
    if (!sent) return VXKAL_STS_PROTOCOL;
    uint8_t hdr[KAL_FRAME_HEADER];
    KalFrameHeader h;
    if (!net_read_exact(fd, hdr, sizeof hdr, kLoginTimeoutMs) || kal_frame_header_get(hdr, &h) != VX_OK ||
        h.type != VXKAL_MSG_IDENT || h.tag != VXKAL_TAG_IDENT || h.bodyLen > kMaxWelcome)
        return VXKAL_STS_PROTOCOL;
    std::vector<uint8_t> body(size_t(h.bodyLen));
    if (h.bodyLen && !net_read_exact(fd, body.data(), body.size(), kLoginTimeoutMs)) return VXKAL_STS_PROTOCOL;
    st = kal_decode_welcome(I->pool, body.data(), body.size(), w);
    return st == VXKAL_STS_MALFORMED ? VXKAL_STS_PROTOCOL : st;
}

VXStatus op_connect(VXKalh k, VXKalConnectParms* p) {
    Instance* I = inst(k);
    if (!I || !p || p->numHosts < 0 || (p->numHosts > 0 && !p->hosts) || p->numAuthinfos < 0 ||
        (p->numAuthinfos > 0 && !p->authinfos) || p->port <= 0 || p->port > 65535)
        return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(I->mu);
        if (I->up) return VXKAL_STS_CONNECTED;
    }
    end_connection(I);  // a connection the server ended
    uint32_t index = 0;
    int fd = net_connect_first(p->hosts, p->numHosts, p->port, &index);
    if (fd < 0) return VXKAL_STS_UNREACHABLE;
    KalWelcome w;
    VXStatus st = login(I, fd, p, index, &w);
    if (st == VX_OK && w.status != 0) st = VXStatus(w.status);  // the server's refusal, as it is
    if (st == VX_OK) {
        I->welcomed = true;
        I->session = w.session ? w.session : "";
        I->user = w.user ? w.user : "";
    }
    I->pool->poolReset(I->pool);
    if (st) {
        net_close(fd);
        return st;
    }
    I->fd = fd;
    {
        std::lock_guard<std::mutex> g(I->mu);
        I->up = true;
        I->lost = false;
    }
    try {
        I->reader = std::thread(reader_main, I);
    } catch (const std::system_error&) {
        end_connection(I);
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

void* op_get_socket(VXKalh k) {
    Instance* I = inst(k);
    if (!I) return nullptr;
    std::lock_guard<std::mutex> g(I->mu);
    note_unwatched(I);
    return I->up ? &I->fd : nullptr;
}

const char* op_session(VXKalh k) {
    Instance* I = inst(k);
    return (I && I->welcomed) ? I->session.c_str() : nullptr;
}

const char* op_user(VXKalh k) {
    Instance* I = inst(k);
    return (I && I->welcomed) ? I->user.c_str() : nullptr;
}

VXStatus op_register(VXKalh k, VXEventh ev) {
    Instance* I = inst(k);
    if (!I || !ev) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(I->mu);
    I->event = ev;
    // level-triggered: what is already there must not wait for the next arrival
    if (!I->queue.empty() || I->lost) post_event(I);
    return VX_OK;
}

VXStatus op_unregister(VXKalh k) {
    Instance* I = inst(k);
    if (!I) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(I->mu);
    I->event = nullptr;
    note_unwatched(I);
    return VX_OK;
}

VXStatus op_send_request(VXKalh k, VXKalRequest* req, int32_t, int32_t) {
    Instance* I = inst(k);
    if (!I || !req) return VXSTS_INVALID;
    uint8_t* buf = nullptr;
    size_t len = 0;
    VXStatus st = kal_encode_request_heap(req, KAL_FRAME_HEADER, &buf, &len);
    if (st == VX_OK) st = send_frame(I, VXKAL_MSG_REQUEST, VXKAL_TAG_CLIENT, 0, buf, len, nullptr, 0);
    free(buf);
    return st;
}

VXStatus op_send_response(VXKalh k, VXKalResponse* resp, int32_t, int32_t) {
    Instance* I = inst(k);
    if (!I || !resp) return VXSTS_INVALID;
    uint8_t* buf = nullptr;
    size_t len = 0;
    VXStatus st = kal_encode_response_heap(resp, KAL_FRAME_HEADER, &buf, &len);
    if (st == VX_OK) st = send_frame(I, VXKAL_MSG_RESPONSE, VXKAL_TAG_DATA, 0, buf, len, nullptr, 0);
    free(buf);
    return st;
}

VXStatus op_send(VXKalh k, VXKalMessage* m) {
    Instance* I = inst(k);
    if (!I || !m || (m->blobL && !m->blob) || m->blobL > VXKAL_MAX_BODY) return VXSTS_INVALID;
    uint8_t hdr[KAL_FRAME_HEADER];
    return send_frame(I, uint32_t(m->type), uint32_t(m->tag), uint32_t(m->flags), hdr, sizeof hdr, m->blob,
                      size_t(m->blobL));
}

VXStatus op_send_control(VXKalh k, int32_t code, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5,
                         int64_t a6, VXJnlh) {
    Instance* I = inst(k);
    if (!I) return VXSTS_INVALID;
    const int64_t args[6] = {a1, a2, a3, a4, a5, a6};
    uint8_t* buf = nullptr;
    size_t len = 0;
    VXStatus st = kal_encode_control_heap(code, args, KAL_FRAME_HEADER, &buf, &len);
    if (st == VX_OK) st = send_frame(I, VXKAL_MSG_REQUEST, VXKAL_TAG_CONTROL, 0, buf, len, nullptr, 0);
    free(buf);
    return st;
}

VXStatus op_get_response(VXKalh k, VXPoolh pool, VXKalResponse** resp, int32_t, int32_t) {
    Instance* I = inst(k);
    if (!I || !pool || !resp) return VXSTS_INVALID;
    *resp = nullptr;
    for (;;) {
        Frame f{};
        VXStatus st = take(I, &f);
        if (st) return st;
        if (f.type != VXKAL_MSG_RESPONSE0 && f.type != VXKAL_MSG_RESPONSE) {
            free(f.body);  // not a response: not what the caller waits for
            continue;
        }
        st = f.len ? kal_decode_response(pool, f.body, f.len, resp) : VX_OK;
        if (st == VXSTS_NOMEM) {
            put_back(I, f);
            return st;
        }
        free(f.body);
        return st;
    }
}

VXStatus op_receive(VXKalh k, VXPoolh pool, VXKalMessage* m) {
    Instance* I = inst(k);
    if (!I || !pool || !m) return VXSTS_INVALID;
    Frame f{};
    VXStatus st = take(I, &f);
    if (st) return st;
    st = copy_body(pool, f, m);
    if (st) {
        put_back(I, f);
        return st;
    }
    free(f.body);
    return VX_OK;
}

VXStatus op_get_request2(VXKalh k, VXPoolh pool, VXKalRequest** req, int32_t, int32_t, VXKalRequestCallback cb,
                         void* ctx) {
    Instance* I = inst(k);
    if (!I || !pool || !req) return VXSTS_INVALID;
    *req = nullptr;
    for (;;) {
        Frame f{};
        VXStatus st = take(I, &f);
        if (st) return st;
        if (f.type == VXKAL_MSG_REQUEST) {
            st = kal_decode_request(pool, f.body, f.len, req);
            if (st == VXSTS_NOMEM) {
                put_back(I, f);
                return st;
            }
            free(f.body);
            return st;
        }
        VXKalMessage m;
        st = copy_body(pool, f, &m);
        if (st) {
            put_back(I, f);
            return st;
        }
        free(f.body);
        if (cb && (st = cb(k, pool, &m, ctx)) != VX_OK) return st;
    }
}

VXStatus op_blob_to_response(VXKalh k, VXPoolh pool, const void* blob, VXMemSize blobL, VXKalResponse** resp) {
    if (!inst(k) || !pool || !resp || blobL > VXKAL_MAX_BODY) return VXSTS_INVALID;
    return kal_decode_response(pool, blob, size_t(blobL), resp);
}

VXStatus op_blob_to_request(VXKalh k, VXPoolh pool, const void* blob, VXMemSize blobL, VXKalRequest** req) {
    if (!inst(k) || !pool || !req || blobL > VXKAL_MAX_BODY) return VXSTS_INVALID;
    return kal_decode_request(pool, blob, size_t(blobL), req);
}

VXStatus op_response_to_blob(VXKalh k, VXPoolh pool, VXKalResponse* resp, void** blob, VXMemSize* blobL) {
    if (!inst(k)) return VXSTS_INVALID;
    return kal_encode_response_pool(resp, pool, blob, blobL);
}

VXStatus op_close(VXKalh k) {
    Instance* I = inst(k);
    if (!I) return VXSTS_INVALID;
    end_connection(I);
    return VX_OK;
}

VXStatus op_destroy(void* obj) {
    Instance* I = inst(static_cast<VXKalh>(obj));
    if (!I) return VXSTS_INVALID;
    end_connection(I);
    {
        std::lock_guard<std::mutex> g(I->ext->mu);
        auto& v = I->ext->live;
        v.erase(std::remove(v.begin(), v.end(), I), v.end());
    }
    VXStatus st = VX_DESTROY(I->pool);
    I->magic = 0;
    delete I;
    return st;
}

}  // namespace

VXKalh instance_create(Ext* x, VXHndlp h, VXJnlh jnl, const char* name) {
    if (!x || !h) return nullptr;
    Instance* I = new (std::nothrow) Instance;
    if (!I) return nullptr;
    I->pool = h->poolCreate(h, nullptr, jnl, "vxkal instance pool");
    if (!I->pool) {
        delete I;
        return nullptr;
    }
    I->ext = x;
    I->h = h;
    I->name = name ? name : "vxkal";
    memset(&I->pub, 0, sizeof I->pub);
    I->pub.hdr.eyecatcher = VX_EYECATCHER;
    I->pub.hdr.name = I->name.c_str();
    I->pub.hdr.destroy = op_destroy;
    I->pub.connectToServer = op_connect;
    I->pub.getVXSocket = op_get_socket;
    I->pub.SessionUUID = op_session;
    I->pub.getResolvedUser = op_user;
    I->pub.registerEvent = op_register;
    I->pub.unregisterEvent = op_unregister;
    I->pub.sendRequest = op_send_request;
    I->pub.getResponse = op_get_response;
    I->pub.receive = op_receive;
    I->pub.blobToResponse = op_blob_to_response;
    I->pub.blobToRequest = op_blob_to_request;
    I->pub.responseToBlob = op_response_to_blob;
    I->pub.send = op_send;
    I->pub.getRequest2 = op_get_request2;
    I->pub.sendResponse = op_send_response;
    I->pub.SendControl = op_send_control;
    I->pub.closeConnection = op_close;
    std::lock_guard<std::mutex> g(x->mu);
    x->live.push_back(I);
    return &I->pub;
}

void instances_close_all(Ext* x) {
    std::lock_guard<std::mutex> g(x->mu);
    for (Instance* I : x->live) end_connection(I);
}

}  // namespace kal
