// The exchange's callbacks on their own, without a client: the body handed
// over within the room the client offers, and the index header's forms
// that an HTTP exchange cannot produce.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "consul_internal.h"

namespace {

TEST(ConsulCallbacks, BodyHandedOverWithinTheRoomOffered) {
    std::string body;
    for (int i = 0; body.size() < 100 * 1024; ++i) body += std::to_string(i) + ",";
    for (VXMemSize room : {VXMemSize(1), VXMemSize(7), VXMemSize(16 * 1024), VXMemSize(64 * 1024),
                           VXMemSize(body.size()), VXMemSize(body.size() + 100)}) {
        SCOPED_TRACE(room);
        ConsulData_S in{};
        in.dataBuf = &body[0];
        in.dataBufL = body.size();
        std::string got;
        int answer = 0;
        for (int calls = 0; answer == 0 && calls < 200000; ++calls) {
            std::vector<char> buf(static_cast<size_t>(room));  // exactly the room: ASan sees a write past it
            VXMemSize len = room;
            answer = vxConsulOnReadData(&in, buf.data(), &len);
            ASSERT_LE(len, room);
            got.append(buf.data(), size_t(len));
            if (answer == 0) {
                EXPECT_LT(got.size(), body.size()) << "\"more\" only while bytes remain";
            }
        }
        EXPECT_EQ(answer, VXHTTPC_READ_END);
        EXPECT_EQ(got, body);
    }
    // an empty body ends at once
    ConsulData_S none{};
    char b[4];
    VXMemSize len = sizeof b;
    EXPECT_EQ(vxConsulOnReadData(&none, b, &len), VXHTTPC_READ_END);
    EXPECT_EQ(len, 0u);
}

TEST(ConsulCallbacks, IndexHeaderLines) {
    const struct {
        std::u32string line;
        bool matched;
        uint32_t index;
    } rows[] = {
        {U"X-Consul-Index: 42", true, 42},
        {U"X-Consul-Index:\t42\t", true, 42},
        {U"X-Consul-Index: 42 \r", true, 42},
        {U"X-Consul-Index: \uff14\uff12", true, 0},  // full-width digits are no digits
        {U"X-Consul-Index: 42x", true, 0},
        {U"X-Consul-Index: 0", true, 0},
        {U"X-Consul-\u0130ndex: 42", false, 0},  // no case folding beyond ASCII
        {U"X-Consul-Index", false, 0},
        {U"X-Consul-Index ", false, 0},
        {U"X-Consul-Index : 42", false, 0},
        {U"", false, 0},
    };
    for (const auto& r : rows) {
        uint32_t index = 99;
        std::vector<VXChar> t(r.line.begin(), r.line.end());
        EXPECT_EQ(bool(vxConsulIndexHeader(t.data(), VXStrSize(t.size()), &index)), r.matched) << t.size();
        EXPECT_EQ(index, r.matched ? r.index : 99u) << t.size();
    }
    ConsulData_S out{};
    std::vector<VXChar> t = {'x', '-', 'c', 'o', 'n', 's', 'u', 'l', '-', 'i', 'n', 'd', 'e', 'x', ':', '7'};
    EXPECT_EQ(vxConsulOnHeader(&out, t.data(), VXStrSize(t.size())), 0);
    EXPECT_EQ(out.index, 7u);
    std::vector<VXChar> bad = {'X', '-', 'C', 'o', 'n', 's', 'u', 'l', '-', 'I', 'n', 'd', 'e', 'x', ':', 'x'};
    EXPECT_EQ(vxConsulOnHeader(&out, bad.data(), VXStrSize(bad.size())), 0) << "never aborts the read";
    EXPECT_EQ(out.index, 0u);
}

}  // namespace
