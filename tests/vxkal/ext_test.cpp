// The identity ring and the bare extensions a connection holds, loaded by
// name through the stand-in kernel.
#include <dlfcn.h>

#include "mk_fixture.h"
#include "vxext/vxeavl.h"
#include "vxext/vxezx.h"
#include "vxext/vxidring.h"

namespace {

// The kernel booted for one test.
class KalExtTest : public mktest::Booted {};

VX_EXT_S* load(VXHndlp h, const char* name) {
    std::vector<VXChar> n(name, name + strlen(name));
    return h->loadExtension(h, n.data(), VXStrSize(n.size()), nullptr);
}

// The encoding the test server decodes (kal_test_server.py,
// decode_ring_password): the prefix, then each byte XOR 0x5A in hex.
TEST_F(KalExtTest, IdRingEncodesForTheServer) {
    const long before = img.api.live_total();
    VXIdRing* ring = reinterpret_cast<VXIdRing*>(load(h, "vxidring"));
    ASSERT_NE(ring, nullptr);
    const struct {
        std::string pw;
        const char* enc;
    } cases[] = {{"pw", "{QOR002}2a2d"}, {"", "{QOR002}"}, {"\xc3\xa9", "{QOR002}99f3"},
                 {std::string("a\0b", 3), "{QOR002}3b5a38"}};
    for (const auto& c : cases) {
        char* enc = nullptr;
        size_t encL = 0;
        ASSERT_EQ(ring->idRingEnc(ring, c.pw.data(), c.pw.size(), &enc, &encL, IdRingQOR002, nullptr), VX_OK);
        ASSERT_NE(enc, nullptr);
        EXPECT_STREQ(enc, c.enc);
        EXPECT_EQ(encL, strlen(c.enc));
        EXPECT_EQ(h->vxmGenericRlse(enc), VX_OK);
    }
    char* enc = reinterpret_cast<char*>(1);
    size_t encL = 9;
    EXPECT_EQ(ring->idRingEnc(ring, "pw", 2, &enc, &encL, 1, nullptr), VXSTS_UNSUPPORTED);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(encL, 0u);
    EXPECT_EQ(ring->idRingEnc(ring, nullptr, 2, &enc, &encL, IdRingQOR002, nullptr), VXSTS_INVALID);
    EXPECT_EQ(ring->idRingEnc(ring, "pw", 2, nullptr, &encL, IdRingQOR002, nullptr), VXSTS_INVALID);

    // the test control: the next encoding fails, the one after works again
    void* image = dlopen((std::string(VX_TEST_LIB_DIR) + "/vxidring.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(image, nullptr);
    auto failNext = reinterpret_cast<void (*)(VXStatus)>(dlsym(image, "vxidringtest_fail_next"));
    ASSERT_NE(failNext, nullptr);
    failNext(VXSTS_NOMEM);
    EXPECT_EQ(ring->idRingEnc(ring, "pw", 2, &enc, &encL, IdRingQOR002, nullptr), VXSTS_NOMEM);
    EXPECT_EQ(enc, nullptr);
    ASSERT_EQ(ring->idRingEnc(ring, "pw", 2, &enc, &encL, IdRingQOR002, nullptr), VX_OK);
    dlclose(image);
    // `enc` is not released: the extension's destroy releases it
    EXPECT_EQ(VX_DESTROY(ring), VX_OK);
    EXPECT_EQ(img.api.live_total(), before);
}

TEST_F(KalExtTest, BareExtensionsLoadAndGo) {
    const long before = img.api.live_total();
    for (const char* name : {"vxeavl", "vxezx"}) {
        VX_EXT_S* x = load(h, name);
        ASSERT_NE(x, nullptr) << name;
        EXPECT_EQ(x->hdr.eyecatcher, VX_EYECATCHER);
        EXPECT_EQ(x->hndl, h);
        EXPECT_EQ(VX_DESTROY(x), VX_OK);
    }
    EXPECT_EQ(img.api.live_total(), before);
}

}  // namespace
