// The value extensions: the six value kinds, string objects as instances,
// dictionaries and arrays, and their reference counts.
#include <string.h>

#include "value_fixture.h"

namespace valtest {
namespace {

// Every type name the tests check, so that expectKind can test one object against all ten.
const char* const kKinds[] = {VXSTRING_TYPE_NAME, VXU8STRING_TYPE_NAME, VXBOOLEAN_TYPE_NAME, VXINT32_TYPE_NAME,
                              VXINT64_TYPE_NAME,  VXUINT32_TYPE_NAME,   VXUINT64_TYPE_NAME,  VXDOUBLE_TYPE_NAME,
                              VXARRAY_TYPE_NAME,  VXDICTIONARY_TYPE_NAME};

// isType is true for exactly the object's own kind.
void expectKind(const void* obj, const char* kind) {
    for (const char* k : kKinds) EXPECT_EQ(VXInstanceIsType(obj, k), strcmp(k, kind) == 0) << kind << " as " << k;
    EXPECT_FALSE(VXInstanceIsType(obj, nullptr));
    // A null name and the base instance name match nothing.
    EXPECT_FALSE(VXInstanceIsType(obj, "VXInstance"));
}

class ValueKinds : public Values {
protected:
    VXInstanceExth in = nullptr;
    VXStringExth str = nullptr;
    VXDictionaryExth dx = nullptr;
    VXArrayExth ax = nullptr;
    void SetUp() override {
        Values::SetUp();
        if (HasFatalFailure()) return;
        in = reinterpret_cast<VXInstanceExth>(load("vxinstance"));
        str = reinterpret_cast<VXStringExth>(load("vxstring"));
        dx = reinterpret_cast<VXDictionaryExth>(load("vxdictionary"));
        ax = reinterpret_cast<VXArrayExth>(load("vxarray"));
        ASSERT_TRUE(in && str && dx && ax);
    }
    // The length excludes the terminating zero that vx adds.
    VXString* vxs(const std::string& s) {
        std::vector<VXChar> t = vx(s);
        return str->stringCreate(str, pool, t.data(), VXStrSize(t.size() - 1), nullptr);
    }
};

TEST_F(ValueKinds, CreatorsAndTypes) {
    VXStatus st = -1;
    // The input 7 is stored as 1, and st is set through the pointer. Later creators pass null to
    // skip the status.
    VXBooleanInstance* b = in->createBoolean(in, pool, 7, &st);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(st, VX_OK);
    EXPECT_EQ(b->value, 1) << "a truth value is 0 or 1";
    VXInt32Instance* i32 = in->createInt32(in, pool, -5, nullptr);
    VXInt64Instance* i64 = in->createInt64(in, pool, INT64_MIN, nullptr);
    VXUInt32Instance* u32 = in->createUInt32(in, pool, 4000000000u, nullptr);
    VXUInt64Instance* u64 = in->createUInt64(in, pool, UINT64_MAX, nullptr);
    VXDoubleInstance* d = in->createDouble(in, pool, 2.5, nullptr);
    ASSERT_TRUE(i32 && i64 && u32 && u64 && d);
    EXPECT_EQ(i32->value, -5);
    EXPECT_EQ(i64->value, INT64_MIN);
    EXPECT_EQ(u32->value, 4000000000u);
    EXPECT_EQ(u64->value, UINT64_MAX);
    EXPECT_EQ(d->value, 2.5);
    expectKind(b, VXBOOLEAN_TYPE_NAME);
    expectKind(i32, VXINT32_TYPE_NAME);
    expectKind(i64, VXINT64_TYPE_NAME);
    expectKind(u32, VXUINT32_TYPE_NAME);
    expectKind(u64, VXUINT64_TYPE_NAME);
    expectKind(d, VXDOUBLE_TYPE_NAME);
    EXPECT_TRUE(in->isType(in, d, VXDOUBLE_TYPE_NAME));
    // isType called through the extension handle is false for a null object.
    EXPECT_FALSE(in->isType(in, nullptr, VXDOUBLE_TYPE_NAME));
    // string objects begin with the same instance header
    VXString* s = vxs("x");
    VXU8String* u = nullptr;
    ASSERT_EQ(str->u8StringCreate(str, &u, pool, reinterpret_cast<UTF8ConstStr>("y"), 1, 0), VX_OK);
    expectKind(s, VXSTRING_TYPE_NAME);
    expectKind(u, VXU8STRING_TYPE_NAME);
    VXDictionary* dict = nullptr;
    VXArray* arr = nullptr;
    ASSERT_EQ(dx->create(dx, pool, VXDICTIONARY_ORDERED, &dict), VX_OK);
    ASSERT_EQ(ax->create(ax, pool, 0, &arr), VX_OK);
    expectKind(dict, VXDICTIONARY_TYPE_NAME);
    expectKind(arr, VXARRAY_TYPE_NAME);
    // Every object, values and containers alike, is released through the same VX_DESTROY as an
    // instance.
    for (void* o : std::vector<void*>{b, i32, i64, u32, u64, d, s, u, dict, arr}) EXPECT_EQ(VX_DESTROY(static_cast<VXInstance*>(o)), VX_OK);
}

TEST_F(ValueKinds, AnAddedReferenceKeepsTheObject) {
    VXUInt32Instance* port = in->createUInt32(in, pool, 8500, nullptr);
    ASSERT_NE(port, nullptr);
    // One instance takes exactly one pool block.
    const VXMemSize held = blocks();
    EXPECT_EQ(held, blocksBefore + 1);
    // addRef raises the count to two, so the first destroy only brings it back to one.
    EXPECT_EQ(port->addRef(port), VX_OK);
    EXPECT_EQ(VX_DESTROY(port), VX_OK);
    EXPECT_EQ(blocks(), held) << "one reference is left";
    EXPECT_EQ(port->value, 8500u);
    EXPECT_EQ(VX_DESTROY(port), VX_OK);
    EXPECT_EQ(blocks(), blocksBefore) << "the last release gives the block back";
}

TEST_F(ValueKinds, CreationFailures) {
    VXStatus st = 0;
    // The very first allocation fails, so the creator returns null and reports not-enough-memory
    // through st.
    failAlloc(1);
    EXPECT_EQ(in->createInt64(in, pool, 1, &st), nullptr);
    EXPECT_EQ(st, VXSTS_NOMEM);
    VXDictionary* d = reinterpret_cast<VXDictionary*>(1);
    failAlloc(1);
    EXPECT_EQ(dx->create(dx, pool, 0, &d), VXSTS_NOMEM);
    EXPECT_EQ(d, nullptr);
    // A dictionary makes at least two blocks. Failing the second must also give back the first,
    // which TearDown's count confirms.
    failAlloc(2);
    EXPECT_EQ(dx->create(dx, pool, 0, &d), VXSTS_NOMEM) << "the second block";
    VXArray* a = nullptr;
    failAlloc(2);
    // An array made with room for 10 items gets that room from its second block.
    EXPECT_EQ(ax->create(ax, pool, 10, &a), VXSTS_NOMEM) << "the room for the items";
    disarm();
    // no pool: the extension's own
    VXInt32Instance* own = in->createInt32(in, nullptr, 3, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(blocks(), blocksBefore);
    VX_DESTROY(own);
}

TEST_F(ValueKinds, DictionaryOrderAndReplacement) {
    VXDictionary* d = nullptr;
    ASSERT_EQ(dx->create(dx, pool, VXDICTIONARY_ORDERED, &d), VX_OK);
    const char* names[] = {"ServiceID", "ServiceName", "ServicePort", "ServiceTags", "\u00e9t\u00e9"};
    for (const char* n : names) {
        VXString* v = vxs(std::string("v-") + n);
        std::vector<VXChar> k = vx(n);
        ASSERT_EQ(d->setValueVX(d, k.data(), 0, v), VX_OK);
        VX_DESTROY(v);  // the dictionary keeps its own reference
    }
    // replacing keeps the place and drops the old value
    VXInt64Instance* port = in->createInt64(in, pool, 8500, nullptr);
    std::vector<VXChar> pk = vx("ServicePort");
    // Here the key length is given as 11 instead of 0; the value is replaced in third place.
    ASSERT_EQ(d->setValueVX(d, pk.data(), VXStrSize(pk.size() - 1), port), VX_OK);
    VX_DESTROY(port);
    ASSERT_EQ(d->count(d), 5u);
    for (VXMemSize i = 0; i < 5; ++i) {
        const VXChar* name = nullptr;
        VXStrSize nameL = 0;
        VXInstance* v = nullptr;
        // entry walks the ordered entries by index, giving the name, its length and the value
        // without adding references.
        ASSERT_EQ(d->entry(d, i, &name, &nameL, &v), VX_OK);
        EXPECT_EQ(mktest::utf8(name, size_t(nameL)), names[i]);
        // Each name is followed by a zero after its length.
        EXPECT_EQ(name[nameL], 0u);
        if (i == 2) {
            ASSERT_TRUE(VXInstanceIsType(v, VXINT64_TYPE_NAME));
            EXPECT_EQ(reinterpret_cast<VXInt64Instance*>(v)->value, 8500);
        } else {
            ASSERT_TRUE(VXInstanceIsType(v, VXSTRING_TYPE_NAME));
            EXPECT_EQ(text(reinterpret_cast<VXString*>(v)), std::string("v-") + names[i]);
        }
    }
    // Index 5 is one past the last entry.
    EXPECT_EQ(d->entry(d, 5, nullptr, nullptr, nullptr), VXSTS_NOTFOUND_KEY);

    // the lookups
    VXInstance* v = nullptr;
    std::vector<VXChar> absent = vx("Missing");
    EXPECT_EQ(d->getValueVX(d, absent.data(), 0, &v), VXSTS_NOTFOUND_KEY);
    EXPECT_EQ(v, nullptr);
    std::vector<VXChar> sn = vx("ServiceName");
    EXPECT_EQ(d->getValueVX(d, sn.data(), 0, &v), VX_OK);
    EXPECT_TRUE(VXInstanceIsType(v, VXSTRING_TYPE_NAME));
    // getValueU8 returns a truth value, and length -1 reads up to the zero end.
    EXPECT_TRUE(d->getValueU8(d, reinterpret_cast<UTF8ConstStr>("\xC3\xA9t\xC3\xA9"), -1, &v));
    // The 10-byte prefix "ServiceNam" matches no key. The value pointer may be null when only
    // presence is asked for.
    EXPECT_FALSE(d->getValueU8(d, reinterpret_cast<UTF8ConstStr>("ServiceNam"), 10, nullptr));
    VXString* key = vxs("ServiceID");
    // getValue accepts either kind of string object as a key.
    EXPECT_NE(d->getValue(d, key), nullptr);
    VXU8String* ukey = nullptr;
    ASSERT_EQ(str->u8StringCreate(str, &ukey, pool, reinterpret_cast<UTF8ConstStr>("ServiceTags"), -1, 0), VX_OK);
    EXPECT_NE(d->getValue(d, ukey), nullptr);
    EXPECT_EQ(d->getValue(d, d), nullptr) << "a key is a string object";
    // setValue through a string key
    VXBooleanInstance* t = in->createBoolean(in, pool, 1, nullptr);
    // Replaces the value under "ServiceID", so the count stays at 5.
    EXPECT_EQ(d->setValue(d, key, t), VX_OK);
    EXPECT_EQ(d->getValue(d, key), reinterpret_cast<VXInstance*>(t));
    EXPECT_EQ(d->count(d), 5u);
    // A null value, or a null name with a non-zero length, is refused.
    EXPECT_EQ(d->setValue(d, key, nullptr), VXSTS_INVALID);
    EXPECT_EQ(d->setValueVX(d, nullptr, 3, t), VXSTS_INVALID);
    VX_DESTROY(t);
    VX_DESTROY(key);
    VX_DESTROY(ukey);
    VX_DESTROY(d);  // releases the values it held
}

TEST_F(ValueKinds, DictionaryHeaderPairs) {
    VXDictionary* d = nullptr;
    ASSERT_EQ(dx->create(dx, pool, 1, &d), VX_OK);
    const auto u = [](const char* s) { return reinterpret_cast<UTF8ConstStr>(s); };
    ASSERT_EQ(d->setValueU8(d, u("Accept"), -1, u("*/*"), -1), VX_OK);
    // The explicit lengths 12 and 16 work like -1, so the later "Content-Type" call replaces this
    // entry.
    ASSERT_EQ(d->setValueU8(d, u("Content-Type"), 12, u("application/json"), 16), VX_OK);
    ASSERT_EQ(d->setValueU8(d, u("Content-Length"), -1, u("0"), -1), VX_OK);
    // The same key again: the count stays at 3 and the entry stays at index 1.
    ASSERT_EQ(d->setValueU8(d, u("Content-Type"), -1, u("application/yaml"), -1), VX_OK);
    ASSERT_EQ(d->count(d), 3u);
    VXInstance* v = nullptr;
    ASSERT_TRUE(d->getValueU8(d, u("Content-Type"), -1, &v));
    // Values set through setValueU8 are stored as UTF-8 string objects.
    ASSERT_TRUE(VXInstanceIsType(v, VXU8STRING_TYPE_NAME));
    EXPECT_EQ(bytes(reinterpret_cast<VXU8String*>(v)), "application/yaml");
    const VXChar* name = nullptr;
    // The pointers for the name length and the value may be null.
    ASSERT_EQ(d->entry(d, 1, &name, nullptr, nullptr), VX_OK);
    EXPECT_EQ(mktest::utf8(name, 12), "Content-Type");
    VX_DESTROY(d);
}

TEST_F(ValueKinds, DictionaryKeepsValuesAlive) {
    VXDictionary* d = nullptr;
    ASSERT_EQ(dx->create(dx, pool, 1, &d), VX_OK);
    VXDoubleInstance* v = in->createDouble(in, pool, 1.25, nullptr);
    std::vector<VXChar> k = vx("k");
    ASSERT_EQ(d->setValueVX(d, k.data(), 0, v), VX_OK);
    VX_DESTROY(v);
    VXInstance* got = nullptr;
    ASSERT_EQ(d->getValueVX(d, k.data(), 0, &got), VX_OK);
    EXPECT_EQ(reinterpret_cast<VXDoubleInstance*>(got)->value, 1.25);
    // a caller that keeps a found value adds a reference
    EXPECT_EQ(got->addRef(got), VX_OK);
    const VXMemSize withAll = blocks();
    VX_DESTROY(d);
    // Destroying the dictionary frees its own blocks but not the double, which the caller still
    // holds.
    EXPECT_LT(blocks(), withAll);
    EXPECT_EQ(reinterpret_cast<VXDoubleInstance*>(got)->value, 1.25) << "still held by the caller";
    VX_DESTROY(got);
}

TEST_F(ValueKinds, DictionaryAllocationFailureLeavesItUnchanged) {
    VXDictionary* d = nullptr;
    ASSERT_EQ(dx->create(dx, pool, 1, &d), VX_OK);
    VXInt32Instance* v = in->createInt32(in, pool, 1, nullptr);
    // Fails each block allocation of one insertion in turn, for k up to 5, and stops at the first
    // insertion that succeeds.
    for (long k = 1; k < 6; ++k) {
        std::vector<VXChar> n = vx("n" + std::to_string(k));
        failAlloc(k);
        VXStatus st = d->setValueVX(d, n.data(), 0, v);
        disarm();
        if (st == VX_OK) break;
        EXPECT_EQ(st, VXSTS_NOMEM);
        // A failed insertion must leave the dictionary empty and the key absent.
        EXPECT_EQ(d->count(d), 0u);
        VXInstance* none = nullptr;
        EXPECT_EQ(d->getValueVX(d, n.data(), 0, &none), VXSTS_NOTFOUND_KEY);
    }
    // After the insertion that succeeded, d holds v as well, so both releases are needed.
    VX_DESTROY(v);
    VX_DESTROY(d);
}

TEST_F(ValueKinds, Base64VectorsOfRfc4648) {
    const struct {
        const char* text;
        VXStatus st;
        const char* bytes;
    } rows[] = {
        {"", VX_OK, ""},           {"Zg==", VX_OK, "f"},          {"Zm8=", VX_OK, "fo"},
        {"Zm9v", VX_OK, "foo"},    {"Zm9vYg==", VX_OK, "foob"},   {"Zm9vYmE=", VX_OK, "fooba"},
        {"Zm9vYmFy", VX_OK, "foobar"},
        {"Zm9v!", VXSTS_INVALID, ""}, {"Zg=a", VXSTS_INVALID, ""}, {"====", VXSTS_INVALID, ""},
        {"Zm9vY", VXSTS_INVALID, ""}, {"Zm9_", VXSTS_INVALID, ""},
    };
    // Valid rows decode the standard vectors, including empty input. Refused rows have a character
    // outside the alphabet ('!' or '_'), data after padding, padding only, or a length that is not
    // a multiple of 4.
    for (const auto& r : rows) {
        std::vector<VXChar> t = vx(r.text);
        uint8_t* out = nullptr;
        VXMemSize outL = 0;
        EXPECT_EQ(str->base64Decode(str, pool, t.data(), VXStrSize(t.size() - 1), &out, &outL), r.st) << r.text;
        // Refused rows give back no buffer to free; TearDown's block check would catch one left
        // behind.
        if (r.st != VX_OK) continue;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(outL)), r.bytes) << r.text;
        // The decoded bytes come from the pool and are returned to it.
        pool->memFree(pool, out);
    }
}

TEST_F(ValueKinds, Arrays) {
    VXArray* a = nullptr;
    // Made with room for 2 items.
    ASSERT_EQ(ax->create(ax, pool, 2, &a), VX_OK);
    EXPECT_EQ(a->count(a), 0u);
    VXString* tag = vxs("ssl");
    VXInt32Instance* n = in->createInt32(in, pool, 9, nullptr);
    ASSERT_EQ(a->addItem(a, tag), VX_OK);
    ASSERT_EQ(a->addItem(a, n), VX_OK);
    // The array keeps its own references, so the test's references are released.
    VX_DESTROY(tag);
    VX_DESTROY(n);
    EXPECT_EQ(a->addItem(a, nullptr), VXSTS_INVALID);
    ASSERT_EQ(a->count(a), 2u);
    EXPECT_EQ(text(reinterpret_cast<VXString*>(a->item(a, 0))), "ssl");
    // An index at or past the count gives null.
    EXPECT_EQ(a->item(a, 2), nullptr);
    // a copy holds the same objects
    VXArray* b = nullptr;
    ASSERT_EQ(ax->create(ax, pool, a->count(a), &b), VX_OK);
    // addItems shares the same objects rather than copying them, as the pointer checks show.
    ASSERT_EQ(b->addItems(b, a), VX_OK);
    ASSERT_EQ(b->count(b), 2u);
    EXPECT_EQ(b->item(b, 0), a->item(a, 0));
    EXPECT_EQ(b->item(b, 1), a->item(a, 1));
    // Destroying a leaves the items alive through b's references.
    VX_DESTROY(a);
    EXPECT_EQ(text(reinterpret_cast<VXString*>(b->item(b, 0))), "ssl") << "held by the copy";
    // onto itself, and growth past the room it was made with
    ASSERT_EQ(b->addItems(b, b), VX_OK);
    EXPECT_EQ(b->count(b), 4u);
    EXPECT_EQ(b->item(b, 2), b->item(b, 0));
    // 100 more appends bring it to 104 items, far past the room for 2 it was made with.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(b->addItem(b, b->item(b, 1)), VX_OK);
    EXPECT_EQ(b->count(b), 104u);
    EXPECT_EQ(b->addItems(b, nullptr), VXSTS_INVALID);
    VX_DESTROY(b);
}

}  // namespace
}  // namespace valtest
