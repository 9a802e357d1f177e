// The JSON stand-ins: text to value objects (vxinstjson), value objects to
// text (vxcjson) and path queries over pieces fed one by one (vxejson).
#include <string.h>

#include "value_fixture.h"
#include "vxext/vxcjson.h"
#include "vxext/vxejson.h"
#include "vxext/vxinstjson.h"

namespace valtest {
namespace {

// Fixture for the JSON tests: it loads the four extensions these tests use and casts each generic
// extension pointer that load returns. load has already recorded each one, so teardown releases
// them in reverse order.
class Json : public Values {
protected:
    VXInstJsonExth ij = nullptr;
    VXCJsonExth cj = nullptr;
    VXInstanceExth in = nullptr;
    VXDictionaryExth dx = nullptr;
    // If the base setup failed fatally there is no kernel or pool, so loading is skipped. The
    // ASSERT below then stops the test if any extension did not load.
    void SetUp() override {
        Values::SetUp();
        if (HasFatalFailure()) return;
        ij = reinterpret_cast<VXInstJsonExth>(load("vxinstjson"));
        cj = reinterpret_cast<VXCJsonExth>(load("vxcjson"));
        in = reinterpret_cast<VXInstanceExth>(load("vxinstance"));
        dx = reinterpret_cast<VXDictionaryExth>(load("vxdictionary"));
        ASSERT_TRUE(ij && cj && in && dx);
    }

    // Passes the text's pointer and an explicit byte count, so zero bytes inside the string reach
    // the parser instead of ending the text. Any object it creates comes from the test pool.
    VXStatus parse(const std::string& t, const VXInstJSONParseOptions& o, VXInstance** out) {
        return ij->parse(ij, pool, t.data(), t.size(), &o, out);
    }

    // The compact text of a document holding `v` as member "v".
    std::string write(void* v) {
        // The document is created with no parameters, so it starts empty and "v" becomes its only
        // member.
        VXCJsonDoc_S* doc = nullptr;
        EXPECT_EQ(cj->createDoc(cj, nullptr, &doc), VX_OK);
        // vx appends a terminating zero, and the name goes in with length 0 together with that
        // zero end.
        std::vector<VXChar> n = vx("v");
        EXPECT_EQ(doc->AddValue(doc, n.data(), 0, v), VX_OK);
        VXU8String* s = nullptr;
        EXPECT_EQ(doc->GetBuffer(doc, pool, U_UTF8_CE, &s), VX_OK);
        // If GetBuffer fails, s stays null and an empty string is returned instead of reading
        // through a null pointer.
        std::string r = s ? bytes(s) : "";
        if (s) VX_DESTROY(s);
        VX_DESTROY(doc);
        return r;
    }

    // Parses `text` and writes it back.
    std::string roundTrip(const std::string& text, VXInstJSONParseOptions o = VXInstJSONParseOptions{}) {
        VXInstance* v = nullptr;
        EXPECT_EQ(parse(text, o, &v), VX_OK) << text;
        // A top-level null parses to VX_OK with no object (see Nulls), and that shows up here as
        // "(nothing)".
        if (!v) return "(nothing)";
        std::string w = write(v);
        VX_DESTROY(v);
        return w;
    }
};

TEST_F(Json, RoundTrips) {
    VXInstJSONParseOptions unsignedInts{};
    unsignedInts.useUnsignedIntegers = 1;
    VXInstJSONParseOptions vxText{};
    vxText.useVXEncoding = 1;
    // Each row holds the input text, the expected document text with the parsed value under "v",
    // and the parse options to use.
    struct Row {
        std::string in, out;
        VXInstJSONParseOptions o;
    } rows[] = {
        {R"({"z":1,"a":2,"m":{"y":true,"b":[1,-2,3.5,"s"]}})", R"({"v":{"z":1,"a":2,"m":{"y":true,"b":[1,-2,3.5,"s"]}}})", {}},
        {R"([-9223372036854775808, 9223372036854775807])", R"({"v":[-9223372036854775808,9223372036854775807]})", {}},
        {"18446744073709551615", R"({"v":18446744073709551615})", unsignedInts},
        {"18446744073709551615", R"({"v":1.8446744073709552e+19})", {}},  // beyond int64: a double
        {R"("caf\u00e9 \ud83d\ude00")", "{\"v\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", vxText},
        {R"("caf\u00e9")", "{\"v\":\"caf\xC3\xA9\"}", {}},
        {R"({"dup":1,"x":2,"dup":3})", R"({"v":{"dup":3,"x":2}})", {}},
        {"  [ ]  ", R"({"v":[]})", {}},
        {"false", R"({"v":false})", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(roundTrip(r.in, r.o), r.out) << r.in;
}

TEST_F(Json, KindsOfTheParsedObjects) {
    // With both options on, strings come back as VXString objects and non-negative integers as
    // unsigned ones, while -1 stays a signed 64-bit value.
    VXInstJSONParseOptions o{};
    o.useVXEncoding = 1;
    o.useUnsignedIntegers = 1;
    VXInstance* v = nullptr;
    ASSERT_EQ(parse(R"({"s":"x","n":-1,"u":1,"d":0.5,"b":true,"a":[],"o":{}})", o, &v), VX_OK);
    ASSERT_TRUE(VXInstanceIsType(v, VXDICTIONARY_TYPE_NAME));
    // The cast is made only after the type check above has confirmed a dictionary.
    VXDictionary* d = reinterpret_cast<VXDictionary*>(v);
    const struct {
        const char* name;
        const char* kind;
    } kinds[] = {{"s", VXSTRING_TYPE_NAME}, {"n", VXINT64_TYPE_NAME}, {"u", VXUINT64_TYPE_NAME},
                 {"d", VXDOUBLE_TYPE_NAME}, {"b", VXBOOLEAN_TYPE_NAME}, {"a", VXARRAY_TYPE_NAME},
                 {"o", VXDICTIONARY_TYPE_NAME}};
    for (const auto& k : kinds) {
        std::vector<VXChar> n = vx(k.name);
        VXInstance* m = nullptr;
        // getValueVX returns the stored object without adding a reference. That is why m is never
        // destroyed here: destroying v releases it, and TearDown's block check would catch a leak.
        ASSERT_EQ(d->getValueVX(d, n.data(), 0, &m), VX_OK) << k.name;
        EXPECT_TRUE(VXInstanceIsType(m, k.kind)) << k.name;
    }
    VX_DESTROY(v);
    // without useVXEncoding strings are UTF-8 string objects
    ASSERT_EQ(parse(R"(["t"])", VXInstJSONParseOptions{}, &v), VX_OK);
    VXArray* a = reinterpret_cast<VXArray*>(v);
    // item returns the first element without adding a reference, so it is used only while v still
    // owns it.
    ASSERT_TRUE(VXInstanceIsType(a->item(a, 0), VXU8STRING_TYPE_NAME));
    EXPECT_EQ(bytes(reinterpret_cast<VXU8String*>(a->item(a, 0))), "t");
    VX_DESTROY(v);
}

TEST_F(Json, Nulls) {
    VXInstJSONParseOptions blank{};
    // blankNulls turns every null into an empty string, both for a member value and for an array
    // item.
    blank.blankNulls = 1;
    blank.useVXEncoding = 1;
    EXPECT_EQ(roundTrip(R"({"a":null,"b":[null,1]})", blank), R"({"v":{"a":"","b":["",1]}})");
    // Without blankNulls, null members and null array items are dropped entirely, so [null,1]
    // shrinks to [1].
    EXPECT_EQ(roundTrip(R"({"a":null,"b":[null,1],"c":2})"), R"({"v":{"b":[1],"c":2}})") << "left out";
    // v starts as a non-null marker, so the test proves that the parser writes null for a
    // top-level null rather than leaving the output untouched.
    VXInstance* v = reinterpret_cast<VXInstance*>(1);
    EXPECT_EQ(parse("null", VXInstJSONParseOptions{}, &v), VX_OK);
    EXPECT_EQ(v, nullptr);
}

TEST_F(Json, OptionsAndRefusals) {
    // Each options struct turns on a single leniency. The refused rows below use the defaults
    // unless a row names one of these.
    VXInstJSONParseOptions comments{}, concat{}, trim{};
    comments.allowComment = 1;
    concat.allowConcat = 1;
    trim.trimWhitespace = 1;
    EXPECT_EQ(roundTrip("// lead\n{\"a\": /* in */ 1}", comments), R"({"v":{"a":1}})");
    // With allowConcat, several top-level values are gathered into one array in the order they
    // appear.
    EXPECT_EQ(roundTrip("1 2 {\"x\":[3]}", concat), R"({"v":[1,2,{"x":[3]}]})");
    EXPECT_EQ(roundTrip("[4]", concat), R"({"v":[4]})") << "one value answers itself";
    // trimWhitespace cuts spaces, tabs and line breaks from both ends of each string while keeping
    // inner spaces. So " a b \t" becomes "a b" and "\n" becomes empty.
    EXPECT_EQ(roundTrip(R"([" a b \t", "\n"])", trim), R"({"v":["a b",""]})");
    struct Row {
        const char* text;
        VXInstJSONParseOptions o;
    } refused[] = {
        {"{\"a\": /* c */ 1}", {}}, {"// c\n1", {}}, {"1 2", {}},  {"{} x", concat}, {"", {}},
        {"[1,]", {}},               {"{\"a\" 1}", {}}, {"\"\\x\"", {}}, {"/* open", comments}, {"tru", {}},
    };
    // These texts are refused: a comment or a second value without the matching option, trailing
    // text even with allowConcat, empty text, a trailing comma, a missing colon, an unknown
    // escape, an unclosed comment and a cut-off literal. Each must return invalid and clear the
    // output.
    for (const Row& r : refused) {
        // The marker 1 again, so a parser that fails without clearing the output is caught.
        VXInstance* v = reinterpret_cast<VXInstance*>(1);
        EXPECT_EQ(parse(r.text, r.o, &v), VXSTS_INVALID) << r.text;
        EXPECT_EQ(v, nullptr) << r.text;
    }
    // a zero byte is no end of the text: what stands after it would pass unread
    VXInstance* v = nullptr;
    // The three texts put a zero after a whole value, at the end of an array, and where a value
    // should be. Their lengths of 3, 4 and 7 include the zero byte.
    for (const std::string& t : {std::string("1\0x", 3), std::string("[1]\0", 4), std::string("{\"a\":\0}", 7)}) {
        EXPECT_EQ(parse(t, VXInstJSONParseOptions{}, &v), VXSTS_INVALID) << t.size();
        EXPECT_EQ(v, nullptr);
    }
    // nesting beyond 512 is refused; 512 is not
    ASSERT_EQ(parse(std::string(512, '[') + std::string(512, ']'), VXInstJSONParseOptions{}, &v), VX_OK);
    // The deep parse that succeeded built a chain of arrays, which must be released before
    // TearDown counts blocks.
    VX_DESTROY(v);
    EXPECT_EQ(parse(std::string(513, '[') + std::string(513, ']'), VXInstJSONParseOptions{}, &v), VXSTS_INVALID);
    // An unclosed run of 100000 braces must still come back invalid, and TearDown's block check
    // shows that nothing it built is left in the pool.
    EXPECT_EQ(parse("[" + std::string(100000, '{'), VXInstJSONParseOptions{}, &v), VXSTS_INVALID);
    // A null text pointer with length 3 is refused; the options pointer is null here as well.
    EXPECT_EQ(ij->parse(ij, pool, nullptr, 3, nullptr, &v), VXSTS_INVALID);
}

// Comments and values one after the other: a "//" comment ends at either
// line end, between values as inside one; a byte order mark is passed over
// at the start only; a zero byte is refused wherever the text is read.
TEST_F(Json, CommentsBetweenValuesAndTheirEdges) {
    // Both comments and concatenation are allowed, so each row tests only the edge named in the
    // comment above.
    VXInstJSONParseOptions lenient{};
    lenient.allowComment = 1;
    lenient.allowConcat = 1;
    struct Row {
        std::string text;
        const char* out;  // null: refused
    } rows[] = {
        {"1 //c\r2", R"({"v":[1,2]})"},
        {"[1, //c\r2\n]", R"({"v":[1,2]})"},
        {"\xEF\xBB\xBF [1] 2", R"({"v":[[1],2]})"},
        {"1 \xEF\xBB\xBF" "2", nullptr},
        {std::string("1 //\0", 5), nullptr},
        {std::string("1 /*\0*/", 7), nullptr},
    };
    // Rows with expected output go through a round trip. Refused rows must return invalid and
    // clear the marker.
    for (const Row& r : rows) {
        if (r.out) {
            EXPECT_EQ(roundTrip(r.text, lenient), r.out) << r.text;
            continue;
        }
        VXInstance* v = reinterpret_cast<VXInstance*>(1);
        EXPECT_EQ(parse(r.text, lenient, &v), VXSTS_INVALID) << r.text;
        EXPECT_EQ(v, nullptr) << r.text;
    }
}

// The text mixes arrays, strings and an object, so the parse needs many block allocations, and
// each pass fails a later one.
TEST_F(Json, AllocationFailureLeavesNothing) {
    const std::string text = R"({"a":[1,"x",{"b":true}],"c":"d"})";
    // k selects which block allocation fails. The loop ends at the first k where the parse
    // finishes: if the parse needs 12 blocks, k runs from 1 to 12 failing and succeeds at 13, so
    // every allocation is failed once.
    for (long k = 1;; ++k) {
        VXInstance* v = reinterpret_cast<VXInstance*>(1);
        failAlloc(k);
        VXStatus st = parse(text, VXInstJSONParseOptions{}, &v);
        // Disarmed before the checks, so nothing after the parse is made to fail.
        disarm();
        if (st == VX_OK) {
            VX_DESTROY(v);
            break;
        }
        EXPECT_EQ(st, VXSTS_NOMEM) << k;
        EXPECT_EQ(v, nullptr) << k;
        // A failed parse must release every partial object, returning the pool to its baseline
        // count.
        EXPECT_EQ(blocks(), blocksBefore) << "released at failure " << k;
        // Stops the loop after 100 passes if success never comes.
        ASSERT_LT(k, 100);
    }
}

TEST_F(Json, DocumentsKeepTheOrderAdded) {
    VXCJsonDoc_S* doc = nullptr;
    ASSERT_EQ(cj->createDoc(cj, nullptr, &doc), VX_OK);
    std::vector<VXChar> id = vx("id"), name = vx("name"), port = vx("port"), val = vx("web-1"), val2 = vx("w\u00e9b");
    ASSERT_EQ(doc->AddVXText(doc, id.data(), 0, val.data(), 0), VX_OK);
    // This name's length is given explicitly (4, without the terminator) and the value as 3
    // characters. The other calls pass 0 with zero-terminated text.
    ASSERT_EQ(doc->AddVXText(doc, name.data(), VXStrSize(name.size() - 1), val2.data(), 3), VX_OK);
    VXUInt32Instance* p = in->createUInt32(in, pool, 8500, nullptr);
    ASSERT_EQ(doc->AddValue(doc, port.data(), 0, p), VX_OK);
    // p is released right after being added, and the output below still shows 8500, so the
    // document does not depend on the caller's reference.
    VX_DESTROY(p);
    // Adding "id" a second time replaces its value but keeps it in first place.
    ASSERT_EQ(doc->AddVXText(doc, id.data(), 0, name.data(), 0), VX_OK) << "in its old place";
    VXU8String* s = nullptr;
    ASSERT_EQ(doc->GetBuffer(doc, pool, U_UTF8_CE, &s), VX_OK);
    // The é of the value is written as its two UTF-8 bytes.
    EXPECT_EQ(bytes(s), "{\"id\":\"name\",\"name\":\"w\xC3\xA9\x62\",\"port\":8500}");
    // The buffer carries a zero byte after its len bytes, so it can also be read as a C string.
    EXPECT_EQ(s->stg[s->len], 0);
    VX_DESTROY(s);
    // Asking for UCS-4 output is refused as unsupported; only the UTF-8 request above succeeds.
    EXPECT_EQ(doc->GetBuffer(doc, pool, U_L_UCS4_CE, &s), VXSTS_UNSUPPORTED);
    // A null value is refused even for a name the document already holds.
    EXPECT_EQ(doc->AddValue(doc, id.data(), 0, nullptr), VXSTS_INVALID);
    VX_DESTROY(doc);
}

TEST_F(Json, DocumentFromADictionary) {
    VXDictionary* body = nullptr;
    ASSERT_EQ(dx->create(dx, pool, 1, &body), VX_OK);
    const char* names[] = {"id", "name", "address", "port"};
    for (const char* n : names) {
        // Each value is the length of its name: id 2, name 4, address 7, port 4. The output lists
        // them in the order they were inserted.
        VXInt32Instance* v = in->createInt32(in, pool, int32_t(strlen(n)), nullptr);
        std::vector<VXChar> k = vx(n);
        ASSERT_EQ(body->setValueVX(body, k.data(), 0, v), VX_OK);
        // The dictionary holds its own reference, so the test's reference is released at once.
        VX_DESTROY(v);
    }
    // Zero-initialized parameters with only srcDict set make the document start from the
    // dictionary's members.
    VXCJsonDocParms_S parms{};
    parms.srcDict = body;
    VXCJsonDoc_S* doc = nullptr;
    ASSERT_EQ(cj->createDoc(cj, &parms, &doc), VX_OK);
    VX_DESTROY(body);  // the document took a copy
    VXU8String* s = nullptr;
    ASSERT_EQ(doc->GetBuffer(doc, pool, U_UTF8_CE, &s), VX_OK);
    EXPECT_EQ(bytes(s), R"({"id":2,"name":4,"address":7,"port":4})");
    VX_DESTROY(s);
    VX_DESTROY(doc);
    parms.srcDict = nullptr;
    parms.flags = 1;
    // With no source dictionary but a non-zero flag, createDoc returns invalid.
    EXPECT_EQ(cj->createDoc(cj, &parms, &doc), VXSTS_INVALID);
}

TEST_F(Json, DictionaryHoldingItselfIsRefused) {
    VXDictionary* d = nullptr;
    ASSERT_EQ(dx->create(dx, pool, 1, &d), VX_OK);
    std::vector<VXChar> k = vx("self");
    // Storing d under a key of its own gives it a reference to itself.
    ASSERT_EQ(d->setValueVX(d, k.data(), 0, d), VX_OK);
    VXCJsonDoc_S* doc = nullptr;
    ASSERT_EQ(cj->createDoc(cj, nullptr, &doc), VX_OK);
    // Adding a dictionary that contains itself to the document is refused as invalid.
    EXPECT_EQ(doc->AddValue(doc, k.data(), 0, d), VXSTS_INVALID);
    VX_DESTROY(doc);
    // the cycle holds a reference on itself: broken by hand
    VXInt32Instance* z = in->createInt32(in, pool, 0, nullptr);
    // Replacing the self entry with z drops the self-reference, so the final destroy can free d
    // and TearDown's block count matches.
    ASSERT_EQ(d->setValueVX(d, k.data(), 0, z), VX_OK);
    VX_DESTROY(z);
    VX_DESTROY(d);
}

// ------------------------------------------------------------- vxejson

class EJson : public Values {
protected:
    VXEJsonExth ej = nullptr;
    void SetUp() override {
        Values::SetUp();
        if (HasFatalFailure()) return;
        ej = reinterpret_cast<VXEJsonExth>(load("vxejson"));
        ASSERT_NE(ej, nullptr);
    }
    // Builds a parser for the given input encoding and flags, leaving the two remaining parameter
    // fields null, with an optional journal that receives failure messages. On failure it records
    // the check and returns null.
    JSNParseObject_S* parser(VXFlags flags, NLScei cei = U_UTF8_CE, VXJnlh jnl = nullptr) {
        JSNParseObjParms parms{cei, flags, nullptr, nullptr};
        JSNParseObject_S* p = nullptr;
        EXPECT_EQ(ej->createParser(ej, &parms, jnl, &p), VX_OK);
        return p;
    }
    // Looks up a string at a "$." path, relative to element e. It returns "" on any failure and,
    // when st is given, reports the status through it; n is read only after a successful lookup.
    std::string str(JSNParseObject_S* p, JSNElement e, const char* path, VXStatus* st = nullptr) {
        std::vector<VXChar> pa = vx(path);
        const VXChar* t = nullptr;
        VXStrSize n = -1;
        VXStatus s = p->findString(p, e, pa.data(), 0, &t, &n);
        if (st) *st = s;
        return s == VX_OK ? mktest::utf8(t, size_t(n)) : "";
    }
};

// A job document for the path tests, holding strings, nested objects, a key with a dot in it, an
// integer, a double and a boolean.
const char kJob[] = R"({"apiVersion":"batch/v1","kind":"Job","metadata":{"name":"pi-42","labels":{"a.b":"c"}},)"
                    R"("status":{"active":1,"succeeded":0,"startTime":"2024-01-01T00:00:00Z","ratio":0.25,"done":false}})";

TEST_F(EJson, PathsOverPiecesFedOneByteAtATime) {
    JSNParseObject_S* p = parser(JSN_FLAG_STRICT);
    ASSERT_NE(p, nullptr);
    const std::string text = kJob;
    // root starts as a marker, so each call that is not the last must set it to null.
    JSNElement root = reinterpret_cast<JSNElement>(1);
    int reported = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The fourth argument marks the last piece. The root is produced only when the final byte
        // arrives with that mark set.
        ASSERT_EQ(p->parse(p, &text[i], 1, i + 1 == text.size(), &root), VX_OK) << i;
        if (root) reported++;
        if (i + 1 < text.size()) {
            ASSERT_EQ(root, nullptr);
        }
    }
    EXPECT_EQ(reported, 1) << "the root is reported once";
    ASSERT_NE(root, nullptr);
    // Once the last piece has been given, the parser takes no more text. A null root pointer is
    // passed because nothing is expected back.
    EXPECT_EQ(p->parse(p, "x", 1, 1, nullptr), VXSTS_INVALID) << "nothing after the last piece";

    EXPECT_EQ(str(p, root, "$.apiVersion"), "batch/v1");
    EXPECT_EQ(str(p, root, "$.metadata.name"), "pi-42");
    EXPECT_EQ(str(p, root, "$.status.startTime"), "2024-01-01T00:00:00Z");
    std::vector<VXChar> active = vx("$.status.active"), ratio = vx("$.status.ratio"), done = vx("$.status.done");
    int64_t n = -1;
    EXPECT_EQ(p->findInt(p, root, active.data(), 0, &n), VX_OK);
    EXPECT_EQ(n, 1);
    double d = 0;
    EXPECT_EQ(p->findDbl(p, root, ratio.data(), 0, &d), VX_OK);
    EXPECT_EQ(d, 0.25);
    // findDbl accepts an integer and converts it (1 becomes 1.0), while findInt on the double 0.25
    // below is refused.
    EXPECT_EQ(p->findDbl(p, root, active.data(), 0, &d), VX_OK);
    EXPECT_EQ(d, 1.0);
    VXBoolean b = 1;
    EXPECT_EQ(p->findBool(p, root, done.data(), 0, &b), VX_OK);
    EXPECT_EQ(b, 0);
    // a sub-element, queried from itself
    std::vector<VXChar> meta = vx("$.metadata"), self = vx("$");
    JSNElement m = nullptr;
    ASSERT_EQ(p->findElement(p, root, meta.data(), 0, &m), VX_OK);
    EXPECT_EQ(str(p, m, "$.name"), "pi-42");
    EXPECT_EQ(str(p, m, "$.labels.a"), "") << "a name runs to the next dot";
    uint8_t* w = nullptr;
    VXMemSize wl = 0;
    // write serializes only the sub-element, into memory from the pool that must be given back
    // with memFree.
    ASSERT_EQ(p->write(p, m, pool, &w, &wl), VX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w), wl), R"({"name":"pi-42","labels":{"a.b":"c"}})");
    pool->memFree(pool, w);

    // absent paths, other kinds, malformed paths
    VXStatus st;
    // An absent key, and a path that goes through a string, both give not-found. A string lookup
    // on an integer, and a path without the "$" root, are invalid.
    str(p, root, "$.status.completionTime", &st);
    EXPECT_EQ(st, VXSTS_NOTFOUND_KEY);
    str(p, root, "$.kind.x", &st);
    EXPECT_EQ(st, VXSTS_NOTFOUND_KEY);
    str(p, root, "$.status.active", &st);
    EXPECT_EQ(st, VXSTS_INVALID);
    str(p, root, "status", &st);
    EXPECT_EQ(st, VXSTS_INVALID);
    EXPECT_EQ(p->findInt(p, root, ratio.data(), 0, &n), VXSTS_INVALID);
    // A null element, or a pointer that is not one of this parser's elements, is refused before
    // the path is read.
    EXPECT_EQ(p->findInt(p, nullptr, active.data(), 0, &n), VXSTS_INVALID);
    EXPECT_EQ(p->findInt(p, &n, active.data(), 0, &n), VXSTS_INVALID) << "not an element of this parser";
    JSNElement whole = nullptr;
    // "$" on its own names the element itself, so the root comes back unchanged.
    EXPECT_EQ(p->findElement(p, root, self.data(), 0, &whole), VX_OK);
    EXPECT_EQ(whole, root);
    EXPECT_EQ(p->destroy(p), VX_OK);
}

TEST_F(EJson, StrictAndLenient) {
    struct Row {
        const char* text;
        bool strictOk, lenientOk;
    } rows[] = {
        {R"({"a":"b"})", true, true},
        {"{\"a\":\"b\"} trailing", false, true},
        {"// lead\n{\"a\":\"b\"}", false, true},
        {"{\"a\": /* c */ \"b\"}", false, true},
        {"{\"a\":\"b\"}{\"a\":\"c\"}", false, true},
        {"{\"a\":", false, false},
        {"", false, false},
    };
    for (const Row& r : rows) {
        for (bool strict : {true, false}) {
            // Each row is parsed in one piece, once strict and once lenient. The lenient parser
            // reads only the first value, so "$.a" is "b" even when a second object follows.
            JSNParseObject_S* p = parser(strict ? JSN_FLAG_STRICT : 0);
            ASSERT_NE(p, nullptr);
            JSNElement root = nullptr;
            VXStatus st = p->parse(p, r.text, strlen(r.text), 1, &root);
            EXPECT_EQ(st == VX_OK, strict ? r.strictOk : r.lenientOk) << r.text << (strict ? " strict" : " lenient");
            if (st == VX_OK) {
                EXPECT_EQ(str(p, root, "$.a"), "b");
            }
            p->destroy(p);
        }
    }
    // a zero byte ends nothing: the strict parser refuses it
    const std::string zeros[] = {std::string("{\"a\":\"b\"}\0x", 11), std::string("{\"a\":\0\"b\"}", 10)};
    for (const std::string& t : zeros) {
        JSNParseObject_S* p = parser(JSN_FLAG_STRICT);
        ASSERT_NE(p, nullptr);
        JSNElement root = nullptr;
        EXPECT_NE(p->parse(p, t.data(), t.size(), 1, &root), VX_OK) << t.size();
        p->destroy(p);
    }
}

// Without the strict flag the first value is read and what follows it is
// not; before it, comments, a byte order mark and a zero byte are taken as
// vxinstjson's lenient reading takes them.
TEST_F(EJson, LenientFirstValueEdges) {
    struct Row {
        std::string text;
        const char* root;  // its written text; null: refused
    } rows[] = {
        {"// c\r{\"a\":1}", R"({"a":1})"},
        {"\xEF\xBB\xBF /* c */ {\"a\":1}", R"({"a":1})"},
        {" \xEF\xBB\xBF" "1", nullptr},
        {std::string("1\0", 2), nullptr},
        {std::string("/*\0*/1", 6), nullptr},
        {std::string("[1]\0", 4), "[1]"},  // what follows the value is not read
    };
    // The rows are: a "//" comment ended by a carriage return; a byte order mark at the very start
    // followed by a block comment; a byte order mark after whitespace (refused); 1 followed by a
    // zero (refused); a zero inside a comment (refused); and [1] followed by a zero, which is
    // accepted.
    for (const Row& r : rows) {
        JSNParseObject_S* p = parser(0);
        ASSERT_NE(p, nullptr);
        JSNElement root = nullptr;
        const VXStatus st = p->parse(p, r.text.data(), r.text.size(), 1, &root);
        if (!r.root) {
            EXPECT_EQ(st, VXSTS_INVALID) << r.text;
        } else {
            EXPECT_EQ(st, VX_OK) << r.text;
            uint8_t* w = nullptr;
            VXMemSize wl = 0;
            if (st == VX_OK) {
                EXPECT_EQ(p->write(p, root, pool, &w, &wl), VX_OK);
            }
            // w stays null when the parse failed, so "(none)" is compared and the mismatch is
            // reported.
            EXPECT_EQ(w ? std::string(reinterpret_cast<char*>(w), wl) : "(none)", r.root) << r.text;
            if (w) pool->memFree(pool, w);
        }
        p->destroy(p);
    }
}

TEST_F(EJson, FailuresGoToTheJournalWithoutTheText) {
    VXIOh rec = nullptr;
    // recordingJournal returns a journal whose lines are kept in rec so the test can inspect them.
    VXJnlh jnl = recordingJournal(&rec);
    JSNParseObject_S* p = parser(JSN_FLAG_STRICT, U_UTF8_CE, jnl);
    const char secret[] = "{\"token\": \"s3cr3t\" oops}";
    JSNElement root = nullptr;
    EXPECT_EQ(p->parse(p, secret, strlen(secret), 1, &root), VXSTS_INVALID);
    EXPECT_EQ(root, nullptr);
    auto l = lines(rec);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].second, VXSeverityError);
    // The message must name byte 19, where the "o" of "oops" stands (counting from 0), and must
    // not repeat the string value.
    EXPECT_NE(l[0].first.find("byte 19"), std::string::npos) << l[0].first;
    EXPECT_EQ(l[0].first.find("s3cr3t"), std::string::npos);
    std::vector<VXChar> a = vx("$.token");
    const VXChar* t = nullptr;
    // After the failed parse root is null, so the lookup is refused.
    EXPECT_EQ(p->findString(p, root, a.data(), 0, &t, nullptr), VXSTS_INVALID);
    p->destroy(p);
    // The journal and its recorder are released only after the parser that wrote to them.
    VX_DESTROY(jnl);
    VX_DESTROY(rec);
}

TEST_F(EJson, KernelTextInput) {
    JSNParseObject_S* p = parser(JSN_FLAG_STRICT, U_L_UCS4_CE);
    std::vector<VXChar> t = vx("{\"k\":\"\u00e9\"}");
    JSNElement root = nullptr;
    // t ends with vx's zero, so one character less, times the character size, gives the byte
    // count. For {"k":"é"} that is 9 characters.
    ASSERT_EQ(p->parse(p, t.data(), (t.size() - 1) * sizeof(VXChar), 1, &root), VX_OK);
    EXPECT_EQ(str(p, root, "$.k"), "\u00e9");
    p->destroy(p);
    JSNParseObjParms other{U_WLATIN1_CE, 0, nullptr, nullptr};
    JSNParseObject_S* none = reinterpret_cast<JSNParseObject_S*>(1);
    // Latin-1 input is not supported: createParser refuses it and sets the output, which starts as
    // a marker, to null.
    EXPECT_EQ(ej->createParser(ej, &other, nullptr, &none), VXSTS_UNSUPPORTED);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace valtest
