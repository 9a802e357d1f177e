// The codec of the client-protocol library: the golden vectors that the
// test server's Python codec is checked against too (test_kalcodec.py
// builds the same records), decoding through the instance into a pool,
// and bodies that break the format.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kal_codec.h"
#include "kal_fixture.h"
#include "ktbblob.h"

namespace {

using kaltest::KalTest;
using kaltest::Values;

// Spells each byte as two lowercase hex digits, high nibble first, so 0x3a becomes "3a"; the tests
// compare these strings so that a mismatch prints readable bytes.
std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Same spelling for a byte string, such as an encoded body or a golden vector.
std::string hex(const std::string& b) { return hex(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

// Turns each pair of hex digits back into one byte, so "3a00" gives the bytes 0x3a and 0x00; the i
// + 1 < size test drops a trailing odd digit.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(strtol(h.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Reads golden.txt once, on the first call, into a function-local static map from name to bytes.
// Blank lines and lines starting with '#' are skipped. Each other line is a name and a hex string
// split at whitespace, and a later line with the same name replaces the earlier one. If the file
// cannot be opened, the map stays empty and every lookup fails in G.
const std::map<std::string, std::string>& golden() {
    static const std::map<std::string, std::string> g = [] {
        std::map<std::string, std::string> m;
        std::ifstream f(VX_SOURCE_DIR "/tests/vxkal/golden.txt");
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream is(line);
            std::string name, data;
            is >> name >> data;
            m[name] = unhex(data);
        }
        return m;
    }();
    return g;
}

// Looks up a golden vector by name. A missing name records a non-fatal failure naming it and
// yields a static empty string, so the calling test runs on and reports its own mismatches. The
// reference stays valid for the whole run because both the map and the empty string are static.
const std::string& G(const char* name) {
    auto it = golden().find(name);
    EXPECT_NE(it, golden().end()) << name;
    static const std::string none;
    return it == golden().end() ? none : it->second;
}

// Takes ownership of a malloc'd buffer: it copies the n bytes into a string and frees the buffer,
// so p must not be used after the call.
std::string take(uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<char*>(p), n);
    free(p);
    return s;
}

// Encodes with flags 0 into a heap buffer and returns its bytes; an encoder failure is recorded,
// but the test goes on with whatever p and n hold.
std::string encodeRequest(const VXKalRequest& q) {
    uint8_t* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(kal_encode_request_heap(&q, 0, &p, &n), VX_OK);
    return take(p, n);
}

// The response counterpart of encodeRequest, with the same hand-over of the heap buffer to take.
std::string encodeResponse(const VXKalResponse& r) {
    uint8_t* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(kal_encode_response_heap(&r, 0, &p, &n), VX_OK);
    return take(p, n);
}

// Copies the object bytes of v, so the result is the little-endian wire form only on a
// little-endian host; there, le(int32_t(1)) gives 01 00 00 00.
template <class T>
std::string le(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The table of every column kind (test_kalcodec.py: table_all_kinds).
std::string tableAllKinds() {
    // The attributes below point at these locals, so the locals must outlive the ktb_blob_* calls
    // that read them.
    const int32_t seven = 7, oneTwoThree[3] = {1, 2, 3}, two = 2;
    const int64_t big = int64_t(1) << 40, pair[2] = {-1, 1};
    const double half = 0.5;
    // Each attribute is a name, a kind, a pointer to its value and the value's byte size: "three"
    // holds three int32 values, so its size is 12.
    const KtbBlobAttr iAttrs[] = {{"one", VXKTB_COL_INT, &seven, 4}, {"three", VXKTB_COL_INT, oneTwoThree, 12}};
    const KtbBlobAttr lAttrs[] = {{"big", VXKTB_COL_INT64, &big, 8}, {"pair", VXKTB_COL_INT64, pair, 16}};
    const KtbBlobAttr dAttrs[] = {{"ratio", VXKTB_COL_DBL, &half, 8}};
    const KtbBlobAttr cAttrs[] = {{"note", VXKTB_COL_CHAR, "hello", 5}};
    const KtbBlobAttr vcAttrs[] = {{"desc", VXKTB_COL_VARCHAR, "a varchar", 9}};
    // The kind is the bare code 13 rather than a named constant, and its two bytes are passed as
    // given.
    const KtbBlobAttr qAttrs[] = {{"odd", 13, "\x01\x02", 2}};
    const KtbBlobAttr tAttrs[] = {{"origin", VXKTB_COL_VARCHAR, "test", 4}, {"version", VXKTB_COL_INT, &two, 4}};
    // Thirteen columns, one of each kind plus the bare code 11 in "q". The fifth field is the cell
    // width in bytes and the sixth the element count, so "iv" is three int32 in 12 bytes and "d"
    // is two doubles in 16.
    const KtbBlobColumn cols[] = {
        {"i", nullptr, "F8.", VXKTB_COL_INT, 4, 1, -1, iAttrs, 2},
        {"iv", "Vector", nullptr, VXKTB_COL_INT, 12, 3, -1, nullptr, 0},
        {"l", nullptr, nullptr, VXKTB_COL_INT64, 8, 1, -1, lAttrs, 2},
        {"d", nullptr, nullptr, VXKTB_COL_DBL, 16, 2, -1, dAttrs, 1},
        {"c", nullptr, nullptr, VXKTB_COL_CHAR, 8, 1, -1, cAttrs, 1},
        {"vc", nullptr, nullptr, VXKTB_COL_VARCHAR, 16, 1, -1, vcAttrs, 1},
        {"ds", nullptr, nullptr, VXKTB_COL_DECSEXT, 6, 1, -1, nullptr, 0},
        {"b", nullptr, nullptr, VXKTB_COL_BINARY, 3, 1, -1, nullptr, 0},
        {"vb", nullptr, nullptr, VXKTB_COL_VARBINARY, 16, 1, -1, nullptr, 0},
        {"dt", nullptr, nullptr, VXKTB_COL_DATE, 4, 1, -1, nullptr, 0},
        {"tm", nullptr, nullptr, VXKTB_COL_TIME, 8, 1, -1, nullptr, 0},
        {"dtm", nullptr, nullptr, VXKTB_COL_DATETIME, 8, 1, -1, nullptr, 0},
        {"q", nullptr, nullptr, 11, 4, 1, -1, qAttrs, 1},
    };
    // Thirteen columns and two rows, matching cols and the two row blocks below. The writer is fed
    // the columns first, then the table attributes, then every cell row by row in column order.
    KtbBlobWriter* w = ktb_blob_begin("cars", "Cars", "All kinds", 13, 2);
    EXPECT_NE(w, nullptr);
    for (const KtbBlobColumn& c : cols) EXPECT_EQ(ktb_blob_column(w, &c), VX_OK);
    EXPECT_EQ(ktb_blob_table_attrs(w, tAttrs, 2), VX_OK);
    // Hands over one fixed-width cell; its size must equal the column width exactly, and the
    // writer test below checks this by refusing a 2-byte cell in a 4-byte column.
    auto fixed = [&](const std::string& b) { EXPECT_EQ(ktb_blob_fixed(w, b.data(), b.size()), VX_OK); };
    // Writes a raw 64-bit pattern, so a double cell can carry an exact bit pattern instead of a
    // value passed through le(double).
    auto bits = [](uint64_t b) { return le(b); };
    // row 0
    fixed(le(int32_t(1)));
    fixed(le(int32_t(1)) + le(int32_t(2)) + le(int32_t(3)));
    fixed(le(int64_t(-1)));
    fixed(le(0.5) + bits(0x8000000000000000ull));
    fixed("ab      ");
    // The varchar cell goes through ktb_blob_varying and takes six bytes of UTF-8 for five
    // characters.
    EXPECT_EQ(ktb_blob_varying(w, "h\xc3\xa9llo", 6), VX_OK);
    fixed("12.50 ");
    // Binary cells may hold zero bytes, so the string is built with an explicit length.
    fixed(std::string("\x00\x01\x02", 3));
    EXPECT_EQ(ktb_blob_varying(w, "\xff\x00", 2), VX_OK);
    // This row and row 1 place INT32_MIN and INT64_MIN in the date and datetime cells, so the
    // golden bytes cover both ends of those ranges.
    fixed(le(int32_t(INT32_MIN)));
    fixed(le(int64_t(0)));
    fixed(le(int64_t(86400000000)));
    fixed("\xde\xad\xbe\xef");
    // row 1
    fixed(le(int32_t(-7)));
    fixed(std::string(12, '\0'));
    fixed(le(int64_t(1) << 62));
    fixed(bits(0x7ff8000000000000ull) + le(double(INFINITY)));
    fixed("        ");
    // A null pointer with length 0 here, and a null pointer with length 5 in "vb" below, are both
    // accepted; the golden vector fixes the bytes each one produces.
    EXPECT_EQ(ktb_blob_varying(w, nullptr, 0), VX_OK);
    fixed("-1    ");
    fixed(std::string(3, '\0'));
    EXPECT_EQ(ktb_blob_varying(w, nullptr, 5), VX_OK);
    fixed(le(int32_t(0)));
    fixed(le(int64_t(INT64_MIN)));
    fixed(le(int64_t(1)));
    fixed(std::string(4, '\0'));
    uint8_t* blob = nullptr;
    size_t n = 0;
    // Finishing hands back a malloc'd blob, which take copies and frees.
    EXPECT_EQ(ktb_blob_finish(w, &blob, &n), VX_OK);
    return take(blob, n);
}

// Builds a request with one parameter of every scalar type, each at an edge value. Values v owns
// the VXKalValue objects, and q.parameters points into params, so q is valid only while this
// object lives where it was built.
struct Scalars {
    Values v;
    std::vector<VXKalValue*> params;
    VXKalRequest q{};
    Scalars() {
        const std::string bl("\x01\x00\x02", 3);
        // Besides the named types, "u6", "u17" and the keyless value carry the bare type codes 6,
        // 17 and -3, and "bnull" is a null blob with size 5; the pool test checks that decoding
        // keeps both the null and the size.
        params = {v.i32("i32", -5),
                  v.i64("i64", (int64_t(1) << 40) + 7),
                  v.dbl("dbl", 1.5),
                  v.dblBits("nan", 0xFFFFFE0000000000ull),
                  v.dbl("ninf", -INFINITY),
                  v.string("s", "h\xc3\xa9llo"),
                  v.string("snull", nullptr),
                  v.word(VXKAL_VALUE_TYPE_BOOLEAN, "b", 256),
                  v.word(VXKAL_VALUE_TYPE_DATE, "d", INT32_MIN),
                  v.word(VXKAL_VALUE_TYPE_TIME, "t", 43200000000),
                  v.word(VXKAL_VALUE_TYPE_DATETIME, "dt", INT64_MIN),
                  v.make(VXKAL_VALUE_TYPE_NIL, "n"),
                  v.make(6, "u6"),
                  v.make(-3, nullptr),
                  v.make(17, "u17"),
                  v.blob("bl", &bl),
                  v.blob("bnull", nullptr, 5)};
        q.action_name = "builtins.echo";
        // The count is signed; the encoder test further down refuses a count of -1.
        q.n_parameters = int64_t(params.size());
        q.parameters = params.data();
    }
};

// Builds a request with nested lists (three levels in the second parameter), an ITEMS-typed list
// and an empty one. It also sets the header fields that Scalars leaves zero: log level, session
// id, sequence number and a negative timestamp.
struct Nested {
    Values v;
    std::vector<VXKalValue*> params;
    VXKalRequest q{};
    Nested() {
        params = {v.list("vars", {v.string("type", "num"), v.string("name", "x")}),
                  v.list(nullptr, {v.i64(nullptr, 1), v.i64(nullptr, 2), v.list(nullptr, {v.i64(nullptr, 3)})}),
                  v.list("it", {}, VXKAL_VALUE_TYPE_ITEMS), v.list("empty", {})};
        q.action_name = "table.loadTable";
        q.n_parameters = int64_t(params.size());
        q.parameters = params.data();
        q.log_level = 3;
        q.session_id = "s-1";
        q.sequence_number = 42;
        q.timestamp = -1;
    }
};

// Builds a response that fills every part: disposition, results including the all-kinds table
// typed as TABLE, log messages, performance figures and update flags.
struct Full {
    Values v;
    // Declared before results, so the table is built before the constructor body points a result
    // at its bytes.
    std::string table = tableAllKinds();
    // Levels 0 to 7, then -1 and a message with null text, so the codec must carry a level outside
    // 0..7 and a missing text.
    VXKalLogMessage logs[10] = {{0, (char*)"all"},    {1, (char*)"trace"},  {2, (char*)"debug"},
                                {3, (char*)"info"},   {4, (char*)"warn"},   {5, (char*)"error"},
                                {6, (char*)"fatal"},  {7, (char*)"level 7"}, {-1, (char*)"level -1"},
                                {3, nullptr}};
    // The response holds pointers to messages, so the constructor fills this array with the
    // addresses of logs.
    VXKalLogMessage* logp[10];
    std::vector<VXKalValue*> results;
    VXKalDisposition d{2, 16, (char*)"Status text.", (char*)"Debug text.", 0x89fff80bu};
    VXKalPerformance perf{1.25, 0.5, 0.25, 0.125, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    VXKalResponse r{};
    Full() {
        for (int i = 0; i < 10; ++i) logp[i] = &logs[i];
        results = {v.i64("rows", 3), v.blob("t", &table, 0, VXKAL_VALUE_TYPE_TABLE), v.string("k", "v")};
        r.disposition = &d;
        r.n_results = results.size();
        r.results = results.data();
        r.n_log_messages = 10;
        r.log_messages = logp;
        r.performance = &perf;
        r.updateflags = 0x1FF;
    }
};

// ------------------------------------------------------------ golden vectors

TEST(KalGolden, EncodersWriteTheGoldenBytes) {
    Values v;
    VXKalValue* a = v.i32("a", -5);
    VXKalResponse one{};
    one.n_results = 1;
    one.results = &a;
    // Comparing hex strings rather than raw strings makes a failure show both bodies as readable
    // digits.
    EXPECT_EQ(hex(encodeResponse(one)), hex(G("response_int32")));
    // A zero-initialized response: every count is zero and every pointer is null.
    VXKalResponse empty{};
    EXPECT_EQ(hex(encodeResponse(empty)), hex(G("response_empty")));
    Scalars s;
    EXPECT_EQ(hex(encodeRequest(s.q)), hex(G("request_scalars")));
    Nested n;
    EXPECT_EQ(hex(encodeRequest(n.q)), hex(G("request_nested")));
    Full f;
    EXPECT_EQ(hex(f.table), hex(G("table_all_kinds")));
    EXPECT_EQ(hex(encodeResponse(f.r)), hex(G("response_full")));

    const char* auth[] = {"a1", "a2"};
    const char* hosts[] = {"127.0.0.2", "localhost"};
    // Uses the same long locale that the connection test sends; the golden vector fixes the bytes
    // this hello produces.
    KalHello hello{"user", "{QOR002}2a2d", auth, 2, nullptr, "en_US_with_a_long_tail", 4, hosts, 2, 1};
    uint8_t* p = nullptr;
    size_t len = 0;
    // ASSERT rather than EXPECT, because take must get the buffer the encoder set.
    ASSERT_EQ(kal_encode_hello_heap(&hello, 0, &p, &len), VX_OK);
    EXPECT_EQ(hex(take(p, len)), hex(G("hello")));
    const int64_t args[6] = {1, 2, 3, 4, 5, 6};
    // p and len are reused: take already freed the hello buffer, so the control encoder writes a
    // fresh one.
    ASSERT_EQ(kal_encode_control_heap(VXKAL_CONTROL_STOP_ACTION, args, 0, &p, &len), VX_OK);
    EXPECT_EQ(hex(take(p, len)), hex(G("control")));
}

TEST(KalGolden, FrameHeader) {
    uint8_t h[KAL_FRAME_HEADER];
    // The header is four leading bytes followed by little-endian fields, three 32-bit words and
    // then one 64-bit word. So 0x1234 appears as 34 12 00 00, and 5 appears as 05 followed by
    // seven zero bytes.
    kal_frame_header_put(h, 3, 4, 0x1234, 5);
    EXPECT_EQ(hex(h, sizeof h), "56584b31" "03000000" "04000000" "34120000" "0500000000000000");
    KalFrameHeader out{};
    EXPECT_EQ(kal_frame_header_get(h, &out), VX_OK);
    EXPECT_EQ(out.flags, 0x1234u);
    // A changed first byte makes the header unreadable.
    h[0] = 'X';
    EXPECT_EQ(kal_frame_header_get(h, &out), VXKAL_STS_PROTOCOL);
    // On read, the last field is checked against VXKAL_MAX_BODY, so one past the limit is refused
    // even though put wrote it.
    kal_frame_header_put(h, 3, 4, 0, VXKAL_MAX_BODY + 1);
    EXPECT_EQ(kal_frame_header_get(h, &out), VXKAL_STS_PROTOCOL);
}

// --------------------------------------------------- decoding into a pool

TEST_F(KalTest, GoldenBodiesDecodeToTheirRecordsAndBack) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    VXKalRequest* q = nullptr;
    const std::string& scalars = G("request_scalars");
    // Decodes into the fixture's pool, which supplies the record together with its strings and
    // arrays.
    ASSERT_EQ(k->blobToRequest(k, pool, scalars.data(), scalars.size(), &q), VX_OK);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->action_name, "builtins.echo");
    // All seventeen parameters come back, in the order they were encoded.
    ASSERT_EQ(q->n_parameters, 17);
    const VXKalValue* nanv = kaltest::findKey(q->parameters, 17, "nan");
    ASSERT_NE(nanv, nullptr);
    uint64_t bits;
    // The double is compared through its bits, so the exact pattern must survive, not just an
    // equal value.
    memcpy(&bits, &nanv->double_value, 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    const VXKalValue* bl = kaltest::findKey(q->parameters, 17, "bl");
    ASSERT_NE(bl, nullptr);
    EXPECT_EQ(bl->blob_size, 3u);
    EXPECT_EQ(memcmp(bl->blob_data, "\x01\x00\x02\x00", 4), 0) << "a zero byte follows the blob";
    const VXKalValue* bnull = kaltest::findKey(q->parameters, 17, "bnull");
    ASSERT_NE(bnull, nullptr);
    EXPECT_EQ(bnull->blob_data, nullptr);
    EXPECT_EQ(bnull->blob_size, 5u);
    EXPECT_EQ(kaltest::findKey(q->parameters, 17, "snull")->string_value, nullptr);
    // Index 13 is the v.make(-3, nullptr) parameter of Scalars, so the bare negative type and the
    // null key both decode as given.
    EXPECT_EQ(q->parameters[13]->type, -3);
    EXPECT_EQ(q->parameters[13]->key, nullptr);
    // Re-encoding the decoded record gives the golden bytes again, so decoding and encoding agree
    // in both directions.
    EXPECT_EQ(encodeRequest(*q), scalars);

    ASSERT_EQ(k->blobToRequest(k, pool, G("request_nested").data(), G("request_nested").size(), &q), VX_OK);
    EXPECT_STREQ(q->session_id, "s-1");
    EXPECT_EQ(q->timestamp, -1);
    // parameters[1] is the keyless list {1, 2, {3}}, so [2][0] reaches the innermost 3.
    EXPECT_EQ(q->parameters[1]->list_values[2]->list_values[0]->int64_value, 3);
    EXPECT_EQ(q->parameters[2]->type, VXKAL_VALUE_TYPE_ITEMS);
    EXPECT_EQ(encodeRequest(*q), G("request_nested"));

    VXKalResponse* r = nullptr;
    const std::string& full = G("response_full");
    ASSERT_EQ(k->blobToResponse(k, pool, full.data(), full.size(), &r), VX_OK);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->disposition, nullptr);
    EXPECT_EQ(r->disposition->status_code, 0x89fff80bu);
    EXPECT_STREQ(r->disposition->formatted_status, "Status text.");
    ASSERT_EQ(r->n_log_messages, 10u);
    EXPECT_EQ(r->log_messages[8]->level, -1);
    EXPECT_EQ(r->log_messages[9]->text, nullptr);
    ASSERT_NE(r->performance, nullptr);
    EXPECT_EQ(r->performance->rows_written, 10);
    EXPECT_EQ(r->performance->data_movement_time, 0.125);
    EXPECT_EQ(r->updateflags, 0x1FF);
    // The table result comes back byte for byte as the writer produced it.
    EXPECT_EQ(std::string(static_cast<char*>(r->results[1]->blob_data), r->results[1]->blob_size),
              G("table_all_kinds"));
    void* blob = nullptr;
    VXMemSize blobL = 0;
    // responseToBlob allocates the body from the same pool.
    ASSERT_EQ(k->responseToBlob(k, pool, r, &blob, &blobL), VX_OK);
    EXPECT_EQ(std::string(static_cast<char*>(blob), size_t(blobL)), full);
    EXPECT_EQ(h->vxmGenericRlse(blob), VX_OK) << "the body is one block of the pool";

    KalWelcome w;
    // The welcome decoder takes the pool directly instead of going through the instance.
    ASSERT_EQ(kal_decode_welcome(pool, G("welcome").data(), G("welcome").size(), &w), VX_OK);
    EXPECT_EQ(w.status, 0u);
    EXPECT_STREQ(w.session, "sid-1");
    EXPECT_STREQ(w.user, "user");
}

// Every cut of a body, and a body with a byte more, is refused, and a
// refused decode gives back every block it took from the pool.
TEST_F(KalTest, CutOrLongerBodiesAreRefusedAndLeaveThePoolAsItWas) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    // The block count before any decode; each refused decode must leave it unchanged.
    const VXMemSize before = blocks();
    for (const char* name : {"request_scalars", "request_nested", "response_full", "response_int32"}) {
        std::string body = G(name);
        // The third character tells the two kinds of name apart: "request_..." has 'q' there and
        // "response_..." has 's'.
        const bool isRequest = name[2] == 'q';
        // n runs from 0 to the body size. Each n below the size gives a prefix, starting with the
        // empty body, and n equal to the size gives the whole body plus one zero byte. A 10-byte
        // body thus yields 10 cuts and one longer body.
        for (size_t n = 0; n <= body.size(); ++n) {
            std::string b = n < body.size() ? body.substr(0, n) : body + '\0';
            VXStatus st;
            if (isRequest) {
                VXKalRequest* q = nullptr;
                st = k->blobToRequest(k, pool, b.data(), b.size(), &q);
                // A refused decode leaves the out pointer null.
                EXPECT_EQ(q, nullptr);
            } else {
                VXKalResponse* r = nullptr;
                st = k->blobToResponse(k, pool, b.data(), b.size(), &r);
                EXPECT_EQ(r, nullptr);
            }
            // ASSERT stops at the first failing length, so one break does not flood the output
            // with every later cut.
            ASSERT_EQ(st, VXKAL_STS_MALFORMED) << name << " of " << b.size() << " bytes";
            ASSERT_EQ(blocks(), before) << name << " of " << b.size() << " bytes";
        }
    }
}

TEST_F(KalTest, BrokenBodiesAreRefused) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    // Builds a response header by hand: a 32-bit word, a 64-bit zero, then two 64-bit counts, 28
    // bytes in all; the cases below vary the first word and the two counts.
    auto head = [](uint32_t parts, uint64_t nlogs, uint64_t nres) {
        return le(parts) + le(int64_t(0)) + le(nlogs) + le(nres);
    };
    // A value head is a 32-bit type followed by a second 32-bit word, which is 0xFFFFFFFF in every
    // head built here; the "text past the body" case puts 5 in that place with only two bytes
    // after it.
    auto valueHead = [](int32_t type) { return le(type) + le(uint32_t(0xFFFFFFFF)); };
    std::string deep;
    // deep nests VXKAL_MAX_DEPTH one-element lists around a NIL, one level more than deepest
    // below. The limit is thus pinned exactly: refused on one side, accepted on the other.
    for (int i = 0; i < VXKAL_MAX_DEPTH; ++i) deep += valueHead(VXKAL_VALUE_TYPE_LIST) + le(uint64_t(1));
    deep += valueHead(VXKAL_VALUE_TYPE_NIL);
    std::string deepest;  // as deep as allowed
    for (int i = 1; i < VXKAL_MAX_DEPTH; ++i) deepest += valueHead(VXKAL_VALUE_TYPE_LIST) + le(uint64_t(1));
    deepest += valueHead(VXKAL_VALUE_TYPE_NIL);
    // Each case is a body and the status it must give. The byte after a blob or table head is a
    // flag. 0 is followed by a length and that many bytes. 1 marks a null, which is accepted with
    // a length and no bytes. 2 is refused. A table's bytes must start with "KTB1" and a 64-bit
    // length equal to the value's own length, 12 here, and must be at least that 12-byte header
    // long.
    const struct {
        const char* what;
        std::string body;
        VXStatus st;
    } cases[] = {
        {"unknown parts", head(4, 0, 0), VXKAL_STS_MALFORMED},
        {"count past the body", head(0, uint64_t(1) << 60, 0), VXKAL_STS_MALFORMED},
        {"results past the body", head(0, 0, uint64_t(1) << 61), VXKAL_STS_MALFORMED},
        {"blob null flag 2", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_BLOB) + "\x02" + le(uint64_t(0)),
         VXKAL_STS_MALFORMED},
        {"blob past the body", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_BLOB) + std::string(1, '\0') +
                                   le(uint64_t(100)) + "abc",
         VXKAL_STS_MALFORMED},
        {"text past the body", head(0, 0, 1) + le(int32_t(VXKAL_VALUE_TYPE_STRING)) + le(uint32_t(5)) + "ab",
         VXKAL_STS_MALFORMED},
        {"table of another length", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_TABLE) + std::string(1, '\0') +
                                        le(uint64_t(12)) + "KTB1" + le(uint64_t(13)),
         VXKAL_STS_MALFORMED},
        {"table without its magic", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_TABLE) + std::string(1, '\0') +
                                        le(uint64_t(12)) + "KTB2" + le(uint64_t(12)),
         VXKAL_STS_MALFORMED},
        {"table shorter than its header", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_TABLE) +
                                              std::string(1, '\0') + le(uint64_t(4)) + "KTB1",
         VXKAL_STS_MALFORMED},
        {"a null table", head(0, 0, 1) + valueHead(VXKAL_VALUE_TYPE_TABLE) + "\x01" + le(uint64_t(12)), VX_OK},
        {"nested too deep", head(0, 0, 1) + deep, VXKAL_STS_MALFORMED},
        {"nested as deep as allowed", head(0, 0, 1) + deepest, VX_OK},
    };
    for (const auto& c : cases) {
        VXKalResponse* r = nullptr;
        EXPECT_EQ(k->blobToResponse(k, pool, c.body.data(), c.body.size(), &r), c.st) << c.what;
        // The response pointer is set exactly when the status is VX_OK.
        EXPECT_EQ(r != nullptr, c.st == VX_OK) << c.what;
    }
}

TEST_F(KalTest, RecordsThatCannotBeEncodedAreRefused) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    Values v;
    // Builds four records the encoder must refuse. They are a list count of -1, a list whose
    // second entry is null, and a count of 2 with no items behind it. The fourth is an int32
    // wrapped in VXKAL_MAX_DEPTH lists, as deep as the body that decoding refuses.
    VXKalValue* negative = v.list("l", {});
    negative->n_list_values = -1;
    VXKalValue* holes = v.list("l", {v.i32("a", 1), nullptr});
    VXKalValue* noItems = v.list("l", {});
    noItems->n_list_values = 2;
    VXKalValue* deep = v.i32(nullptr, 1);
    for (int i = 1; i <= VXKAL_MAX_DEPTH; ++i) deep = v.list(nullptr, {deep});
    for (VXKalValue* bad : {negative, holes, noItems, deep}) {
        VXKalResponse r{};
        r.n_results = 1;
        r.results = &bad;
        // Both outputs start with non-zero values, so the checks below show that a refusal writes
        // null and 0 rather than leaving them alone.
        void* blob = reinterpret_cast<void*>(1);
        VXMemSize blobL = 7;
        EXPECT_EQ(k->responseToBlob(k, pool, &r, &blob, &blobL), VXKAL_STS_MALFORMED);
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(blobL, 0u);
    }
    VXKalRequest q{};
    q.action_name = "a";
    // The heap encoders keep the same rules: a negative parameter count is refused, and below, so
    // is a log count of one with no log array.
    q.n_parameters = -1;
    uint8_t* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(kal_encode_request_heap(&q, 0, &p, &n), VXKAL_STS_MALFORMED);
    EXPECT_EQ(p, nullptr);
    VXKalResponse noLogs{};
    noLogs.n_log_messages = 1;
    EXPECT_EQ(kal_encode_response_heap(&noLogs, 0, &p, &n), VXKAL_STS_MALFORMED);
}

// A pool that runs dry mid-decode: the decode fails with VXSTS_NOMEM and
// gives back what it took.
TEST_F(KalTest, DecodingWithoutMemoryGivesBackWhatItTook) {
    VXKalh k = instance();
    ASSERT_NE(k, nullptr);
    const std::string& full = G("response_full");
    // The block count that every failed decode must return to.
    const VXMemSize before = blocks();
    // fail the first, second, ... allocation until the decode has all it needs
    long nth = 1;
    // Each pass makes the nth block allocation fail, and the first pass whose decode succeeds ends
    // the loop. So nth ends one past the number of block allocations the body needs.
    for (; nth < 1000; ++nth) {
        img.api.fail_nth(VXSI_BLOCK, nth);
        VXKalResponse* r = nullptr;
        VXStatus st = k->blobToResponse(k, pool, full.data(), full.size(), &r);
        // Turned off with 0 straight after the call, so the failure cannot reach the checks or the
        // next pass.
        img.api.fail_nth(VXSI_BLOCK, 0);
        if (st == VX_OK) break;
        EXPECT_EQ(st, VXSTS_NOMEM) << nth;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(blocks(), before) << nth;
    }
    EXPECT_GT(nth, 20) << "the body takes one block per value, text and array";
    // nth stays below 1000 only if the loop ended on a success rather than running out.
    EXPECT_LT(nth, 1000);
}

// ------------------------------------------------------------ table writer

TEST(KtbBlobWriter, RefusesCellsThatDoNotFitTheirColumn) {
    // vcCol is a varchar with two elements per row; badWidth gives an INT64 column only 4 bytes.
    const KtbBlobColumn intCol = {"i", nullptr, nullptr, VXKTB_COL_INT, 4, 1, -1, nullptr, 0};
    const KtbBlobColumn vcCol = {"v", nullptr, nullptr, VXKTB_COL_VARCHAR, 16, 2, -1, nullptr, 0};
    const KtbBlobColumn badWidth = {"w", nullptr, nullptr, VXKTB_COL_INT64, 4, 1, 0, nullptr, 0};
    {  // a numeric column whose width is not its elements'
        KtbBlobWriter* w = ktb_blob_begin("t", nullptr, nullptr, 1, 0);
        EXPECT_EQ(ktb_blob_column(w, &badWidth), VXSTS_INVALID);
        uint8_t* b = nullptr;
        size_t n = 0;
        // Once a column is refused, finish fails too and hands back no blob.
        EXPECT_EQ(ktb_blob_finish(w, &b, &n), VXSTS_INVALID);
        EXPECT_EQ(b, nullptr);
    }
    {  // a fixed cell of the wrong size, a varying call on a fixed column, a missing cell
        // Two columns and one row. Variant 0 gives the int cell 2 of its 4 bytes. Variant 1 sends
        // a varying cell to the int column. Variant 2 fills the int cell but sends only one of the
        // varchar's two elements.
        for (int variant = 0; variant < 3; ++variant) {
            KtbBlobWriter* w = ktb_blob_begin("t", nullptr, nullptr, 2, 1);
            ASSERT_EQ(ktb_blob_column(w, &intCol), VX_OK);
            ASSERT_EQ(ktb_blob_column(w, &vcCol), VX_OK);
            ASSERT_EQ(ktb_blob_table_attrs(w, nullptr, 0), VX_OK);
            const int32_t one = 1;
            if (variant == 0) { EXPECT_EQ(ktb_blob_fixed(w, &one, 2), VXSTS_INVALID); }
            if (variant == 1) { EXPECT_EQ(ktb_blob_varying(w, "x", 1), VXSTS_INVALID); }
            if (variant == 2) {
                EXPECT_EQ(ktb_blob_fixed(w, &one, 4), VX_OK);
                EXPECT_EQ(ktb_blob_varying(w, "x", 1), VX_OK);  // one of two elements
            }
            uint8_t* b = nullptr;
            size_t n = 0;
            EXPECT_EQ(ktb_blob_finish(w, &b, &n), VXSTS_INVALID) << variant;
            EXPECT_EQ(b, nullptr);
        }
    }
    {  // varying columns without elements take no call; maxWritten is computed
        // A varbinary column with zero elements, which takes no varying call in any row.
        const KtbBlobColumn empty = {"e", nullptr, nullptr, VXKTB_COL_VARBINARY, 16, 0, -1, nullptr, 0};
        KtbBlobWriter* w = ktb_blob_begin(nullptr, nullptr, nullptr, 2, 2);
        ASSERT_EQ(ktb_blob_column(w, &empty), VX_OK);
        ASSERT_EQ(ktb_blob_column(w, &vcCol), VX_OK);
        ASSERT_EQ(ktb_blob_table_attrs(w, nullptr, 0), VX_OK);
        // Two rows of the two-element varchar take four calls: "a", "abcd", then a null pointer
        // with length 9, then "ab". The longest text written is "abcd" at 4 bytes, and the null
        // cell's 9 is not counted, so maxWritten reads back 4.
        for (const char* s : std::vector<const char*>{"a", "abcd", nullptr, "ab"}) EXPECT_EQ(ktb_blob_varying(w, s, s ? int64_t(strlen(s)) : 9), VX_OK);
        uint8_t* b = nullptr;
        size_t n = 0;
        ASSERT_EQ(ktb_blob_finish(w, &b, &n), VX_OK);
        std::string blob = take(b, n);
        uint64_t total;
        // The 64-bit word after the first four bytes is the blob's total length.
        memcpy(&total, blob.data() + 4, 8);
        EXPECT_EQ(total, blob.size());
        // header, three null texts, counts; column "e" whole; column "v" up to its maxWritten
        const size_t vcMax = (4 + 8) + 3 * 4 + 2 * 8 + (5 + 4 + 4 + 4 + 3 * 8 + 8) + (5 + 4 + 4 + 4 + 2 * 8);
        int64_t maxWritten;
        memcpy(&maxWritten, blob.data() + vcMax, 8);
        EXPECT_EQ(maxWritten, 4);
    }
}

}  // namespace
