// The key-exchange digest: SHA-256 of the cipher stand-in against known
// answers, the hasher's HMAC against OpenSSL's HMAC(), its refusals, and a
// missing cipher extension.
#include <openssl/hmac.h>

#include <random>

#include "sa_fixture.h"
#include "sa_hasher.h"
#include "vxeeam_standin.h"

namespace {

using satest::SaKernel;

// Lower-case hex, high nibble first: bytes {0xab, 0x01} give "ab01".
std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Fixture that loads vxeeam through the handle and finds its count of live ciphers; TearDown
// expects that count to be zero, so every test must destroy each cipher it creates.
class Digest : public SaKernel {
protected:
    EAMh eam = nullptr;
    void* eamDl = nullptr;
    long (*ciphersLive)(void) = nullptr;

    void SetUp() override {
        SaKernel::SetUp();
        if (HasFatalFailure()) return;
        static const VXChar kEam[] = {'v', 'x', 'e', 'e', 'a', 'm'};
        eam = reinterpret_cast<EAMh>(h->loadExtension(h, kEam, 6, nullptr));
        ASSERT_NE(eam, nullptr);
        // RTLD_NOLOAD reaches the image already mapped by loadExtension without loading a second
        // copy.
        eamDl = dlopen(satest::lib("vxeeam.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(eamDl, nullptr);
        *reinterpret_cast<void**>(&ciphersLive) = dlsym(eamDl, "vxeeamtest_ciphers_live");
        ASSERT_NE(ciphersLive, nullptr);
    }
    void TearDown() override {
        if (ciphersLive) {
            EXPECT_EQ(ciphersLive(), 0);
        }
        if (eam) VX_DESTROY(eam);
        if (eamDl) dlclose(eamDl);
        SaKernel::TearDown();
    }
};

TEST_F(Digest, Sha256KnownAnswers) {
    static const VXChar kSha[] = {'S', 'H', 'A', '2', '5', '6'}, kMd5[] = {'M', 'D', '5'};
    EAMCipherCreateParms parms{kSha, 6, nullptr};
    EAMCipherp c = eam->createCipher(eam, &parms, nullptr);
    ASSERT_NE(c, nullptr);
    const struct {
        std::string data;
        int repeat;
        const char* digest;
    } cases[] = {
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {std::string(1000, 'a'), 1000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Each case feeds its data repeat times, then finalizes; the third feeds 1000 pieces of 1000
    // 'a', a million bytes. Because digestFinal starts the next digest afresh, all cases share one
    // cipher.
    for (const auto& k : cases) {
        for (int i = 0; i < k.repeat; ++i)
            ASSERT_EQ(c->alg->digestUpdate(c, k.data.data(), k.data.size()), VX_OK);
        uint8_t out[32];
        VXMemSize len = sizeof out;
        ASSERT_EQ(c->alg->digestFinal(c, out, &len), VX_OK);  // also starts the next one afresh
        EXPECT_EQ(len, 32u);
        EXPECT_EQ(hex(out, 32), k.digest) << k.data.substr(0, 3) << " x" << k.repeat;
    }
    // A buffer of 31 bytes, one short of the 32-byte digest, is refused with VXSTS_INVALID.
    uint8_t small[31];
    VXMemSize len = sizeof small;
    EXPECT_EQ(c->alg->digestFinal(c, small, &len), VXSTS_INVALID);
    EXPECT_EQ(eam->destroyCipher(eam, c), VX_OK);
    EAMCipherCreateParms md5{kMd5, 3, nullptr};
    // Only the SHA256 name is accepted here: MD5 gives no cipher.
    EXPECT_EQ(eam->createCipher(eam, &md5, nullptr), nullptr);
}

TEST_F(Digest, HmacEqualsOpenSsl) {
    // A fixed seed makes keys and data repeat from run to run. Key lengths of 63, 64 and 65 sit
    // around the 64-byte SHA-256 block, above which HMAC hashes the key first.
    std::mt19937 rng(20191104);
    for (size_t keyL : {0, 1, 63, 64, 65, 200}) {
        std::vector<uint8_t> key(keyL);
        for (auto& b : key) b = uint8_t(rng());
        int status = -1;
        SocketAppenderHasher* hs = vx4asockHasherCreate(appPool, key.data(), int(keyL), lg, &status);
        ASSERT_NE(hs, nullptr) << keyL;
        EXPECT_EQ(status, VX_OK);
        EXPECT_STREQ(hs->gen.name, "SocketAppenderHasher instance");
        for (int round = 0; round < 3; ++round) {
            SocketAppenderHashData data;
            data.timeStamp = (uint64_t(rng()) << 32) | rng();
            data.listenPort = TCPPort(rng());
            char got[32];
            ASSERT_EQ(hs->buildDigest(hs, &data, got, 32), VX_OK);
            uint8_t want[32];
            unsigned wantL = 0;
            // The reference HMAC covers the raw bytes of the struct, so the hasher must digest
            // SocketAppenderHashData exactly as laid out in memory.
            HMAC(EVP_sha256(), key.data(), int(keyL), reinterpret_cast<const uint8_t*>(&data), sizeof data, want, &wantL);
            ASSERT_EQ(wantL, 32u);
            EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(got), 32), hex(want, 32)) << "key of " << keyL << " bytes";
        }
        EXPECT_EQ(VX_DESTROY(hs), VX_OK);
    }
}

TEST_F(Digest, RefusalsAndAMissingExtension) {
    recordAll();
    const char key[] = "key";
    // A null status pointer must be accepted.
    SocketAppenderHasher* hs = vx4asockHasherCreate(appPool, const_cast<char*>(key), 3, lg, nullptr);
    ASSERT_NE(hs, nullptr);
    SocketAppenderHashData data{1, 2};
    char out[40];
    // Only a length of exactly 32 is accepted; the trace line for 31 gives the expected and the
    // given length.
    for (int bad : {31, 33}) EXPECT_EQ(hs->buildDigest(hs, &data, out, bad), VXSTS_INVALID) << bad;
    EXPECT_TRUE(recorded("   Invalid buffer length, expected 32 given 31"));
    VX_DESTROY(hs);

    long blocks = img.api.live(VXSI_BLOCK);
    long exts = img.api.live(VXSI_EXTENSION);
    // With the fixture's reference gone and vxeeam refused, the hasher's own load fails: null,
    // VXSTS_NOMEM, no block left behind, and one extension fewer because the fixture's was
    // released.
    VX_DESTROY(eam);  // the fixture's reference: none left loaded
    eam = nullptr;
    img.api.refuse_extension("vxeeam");
    int status = 0;
    EXPECT_EQ(vx4asockHasherCreate(appPool, const_cast<char*>(key), 3, lg, &status), nullptr);
    EXPECT_EQ(status, VXSTS_NOMEM);
    EXPECT_TRUE(recorded("   Failed to load EAM support"));
    EXPECT_EQ(img.api.live(VXSI_BLOCK), blocks);
    EXPECT_EQ(img.api.live(VXSI_EXTENSION), exts - 1);
    // A null name clears the refusal.
    img.api.refuse_extension(nullptr);
}

}  // namespace
