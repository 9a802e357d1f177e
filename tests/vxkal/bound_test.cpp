// What a server can make the client hold: a header that announces a large
// body costs only the bytes that arrived, and messages that nobody takes
// fill the queue only up to its bound, while the rest waits in the
// server's socket; every message still arrives, in order, once taken.
// The peer is a small loopback server of the test's own, so it can send
// exactly the bytes each case needs.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "heap_in_use.h"
#include "kal_codec.h"
#include "kal_fixture.h"
#include "vxtest.h"
#include "wire_script.h"

namespace {

using kaltest::KalTest;
using vxtest::heapInUse;

// Waits (at most 10 s) until the heap has not moved for 300 ms: the
// client's reader has taken what it will take.
size_t settledHeap() {
    size_t last = heapInUse();
    int still = 0;
    for (int i = 0; i < 200 && still < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        size_t now = heapInUse();
        still = (now > last ? now - last : last - now) < 4096 ? still + 1 : 0;
        last = now;
    }
    return last;
}

std::string frameBytes(uint32_t type, uint32_t tag, uint64_t bodyLen, const std::string& body) {
    std::string out(KAL_FRAME_HEADER, '\0');
    kal_frame_header_put(reinterpret_cast<uint8_t*>(&out[0]), type, tag, 0, bodyLen);
    return out + body;
}

// Accepts one connection, welcomes its login, then, once released, writes
// `bytes`; finished once the socket took them all.
class Peer {
public:
    std::atomic<bool> finished{false};

    ~Peer() { stop(); }

    bool start(std::string bytes) {
        bytes_ = std::move(bytes);
        listener_.emplace();
        if (!listener_->ok()) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    int port() const { return listener_ ? listener_->port() : 0; }

    void release() {
        std::lock_guard<std::mutex> g(mu_);
        go_ = true;
        cv_.notify_all();
    }

    // Ends the connection from this side and waits for the thread.
    void stop() {
        release();
        {
            // the shutdown wakes a write the client does not take
            std::lock_guard<std::mutex> g(mu_);
            stopping_ = true;
            if (conn_.fd() >= 0) shutdown(conn_.fd(), SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        conn_.close();
        listener_.reset();
    }

private:
    void run() {
        wiretest::Peer accepted = listener_->accept(10000);
        {
            // the connection is closed only after the thread ended, so
            // stop() never shuts down a descriptor reused meanwhile
            std::lock_guard<std::mutex> g(mu_);
            conn_ = std::move(accepted);
            if (conn_.fd() < 0 || stopping_) return;
        }
        wiretest::Bytes hdr;
        KalFrameHeader h;
        if (!conn_.readExact(hdr, KAL_FRAME_HEADER, 10000) || kal_frame_header_get(hdr.data(), &h) != VX_OK) return;
        wiretest::Bytes hello;
        if (h.bodyLen && !conn_.readExact(hello, size_t(h.bodyLen), 10000)) return;
        // status 0, a session id, the resolved user
        std::string welcome("\0\0\0\0\1\0\0\0s\6\0\0\0tester", 19);
        welcome = frameBytes(VXKAL_MSG_IDENT, VXKAL_TAG_IDENT, welcome.size(), welcome);
        if (!conn_.write(reinterpret_cast<const uint8_t*>(welcome.data()), welcome.size())) return;
        {
            std::unique_lock<std::mutex> lk(mu_);
            if (!cv_.wait_for(lk, std::chrono::seconds(20), [this] { return go_; }) || stopping_) return;
        }
        if (conn_.write(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size())) finished = true;
    }

    std::string bytes_;
    std::optional<wiretest::Listener> listener_;
    wiretest::Peer conn_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool go_ = false, stopping_ = false;
};

class KalBoundTest : public KalTest {
protected:
    // Connects to the peer, lets it write and answers what the client's
    // heap grew by once its reader settled.
    size_t heldAfterWrites(VXKalh k, Peer& peer) {
        EXPECT_EQ(connectTo(k, peer.port()), VX_OK);
        const size_t before = settledHeap();
        peer.release();
        const size_t after = settledHeap();
        return after - std::min(before, after);
    }
};

TEST_F(KalBoundTest, AnAnnouncedBodyCostsWhatArrived) {
    const struct {
        uint64_t announced;
        size_t sent;
    } cases[] = {
        {VXKAL_MAX_BODY, 0},
        {VXKAL_MAX_BODY, 10},
        {VXKAL_MAX_BODY, 300000},
        {256u << 20, 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.announced << " announced, " << c.sent << " sent");
        Peer peer;
        ASSERT_TRUE(peer.start(frameBytes(VXKAL_MSG_RESPONSE, VXKAL_TAG_CLIENT, c.announced, std::string(c.sent, 'b'))));
        VXKalh k = instance();
        ASSERT_NE(k, nullptr);
        // the body's buffer, the reader's chunk buffer and slack
        EXPECT_LE(heldAfterWrites(k, peer), std::max<size_t>(64 << 10, 2 * c.sent) + (64 << 10) + (256 << 10));
        peer.stop();
        ASSERT_TRUE(vxtest::eventually([&] { return !k->getVXSocket(k); }));
        VXKalMessage m{};
        EXPECT_EQ(k->receive(k, pool, &m), VXKAL_STS_NOT_CONNECTED) << "half a message is none";
        EXPECT_EQ(k->closeConnection(k), VX_OK);
    }
}

TEST_F(KalBoundTest, MessagesNobodyTakesWaitInTheServersSocket) {
    const struct {
        const char* what;
        size_t count, size;
        size_t maxHeld;  // well below what the whole stream would take
    } cases[] = {
        {"64 messages of 1 MiB", 64, 1 << 20, 24u << 20},
        {"50,000 empty messages", 50000, 0, 512u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream;
        for (size_t i = 0; i < c.count; ++i)
            stream += frameBytes(VXKAL_MSG_USER + uint32_t(i % 7), uint32_t(i), c.size,
                                 std::string(c.size, char('a' + i % 26)));
        Peer peer;
        ASSERT_TRUE(peer.start(std::move(stream)));
        VXKalh k = instance();
        ASSERT_NE(k, nullptr);
        EXPECT_LE(heldAfterWrites(k, peer), c.maxHeld);
        if (c.size) {
            EXPECT_FALSE(peer.finished) << "the server's writes wait while nobody takes";
        }
        for (size_t i = 0; i < c.count; ++i) {
            VXKalMessage m{};
            ASSERT_EQ(k->receive(k, pool, &m), VX_OK) << i;
            ASSERT_EQ(m.type, int32_t(VXKAL_MSG_USER + i % 7)) << i;
            ASSERT_EQ(m.tag, int32_t(i));
            ASSERT_EQ(size_t(m.blobL), c.size) << i;
            if (c.size) {
                const char* b = static_cast<const char*>(m.blob);
                EXPECT_TRUE(b[0] == char('a' + i % 26) && b[c.size - 1] == b[0]) << i;
                pool->memFree(pool, m.blob);
            }
        }
        EXPECT_TRUE(vxtest::eventually([&] { return peer.finished.load(); }, 10000));
        EXPECT_EQ(k->closeConnection(k), VX_OK);
        peer.stop();
    }
}

}  // namespace
