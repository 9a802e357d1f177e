// Data buffers: creation, the field and row checks, the record layout of
// every setter, the chain of varying-data blocks and its memory, and what
// a send puts on the wire, as the test server receives it.
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_road_fixture.h"

using namespace kivtest;

namespace {

::testing::Environment* const g_shutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

using KivDataBuffer = Kiv;
using KivDataBufferSend = Road;

// Copies row `row` of the buffer as one string of `reclen` bytes, starting at byte `row * reclen`,
// so whole records can be compared before and after a call.
std::string record(KIVDataBuffer* db, int64_t row) {
    return std::string(reinterpret_cast<const char*>(db->buffer + row * db->reclen), size_t(db->reclen));
}

// Reads the varying-data descriptor stored `offset` bytes into record `row`; memcpy is used
// because the descriptor may sit at any byte offset in the record.
KIVVaryingDesc desc(KIVDataBuffer* db, int64_t row, int64_t offset) {
    KIVVaryingDesc d;
    memcpy(&d, db->buffer + row * db->reclen + offset, sizeof d);
    return d;
}

// Returns the buffer's last error message; it reads as empty after a call whose checks passed.
std::string msg(KIVDataBuffer* db) { return kivDataBufferGetLastErrorMessage(db); }

TEST_F(KivDataBuffer, CreateAndDestroy) {
    // 16-byte records times 3 rows gives the 48 zeroed bytes checked below; the options come back
    // without their trailing blank.
    KIVDataBuffer* db = kivDataBufferCreate(16, 3, "a=1 ");
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(kivDataBufferGetTypeName(db), "databuffer");
    EXPECT_STREQ(kivDataBufferGetSOptions(db), "a=1");
    EXPECT_STREQ(db->hdr.pool->hdr.name, "KIVDataBuffer pool");
    EXPECT_STREQ(db->hdr.jnl->hdr.name, "KIVDataBuffer");
    EXPECT_NE(db->hdr.error, nullptr);
    EXPECT_EQ(db->reclen, 16);
    EXPECT_EQ(db->nrecs, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db->buffer), 48), std::string(48, '\0'));
    EXPECT_EQ(db->vPool, nullptr);
    kivDataBufferDestroy(db);
    // Destroying a null buffer is expected to be accepted.
    kivDataBufferDestroy(nullptr);

    // Even zero records of zero length yield a non-null buffer pointer.
    KIVDataBuffer* none = kivDataBufferCreate(0, 0, nullptr);  // as the automatic answer makes it
    ASSERT_NE(none, nullptr);
    EXPECT_NE(none->buffer, nullptr);
    kivDataBufferDestroy(none);

    struct {
        int64_t reclen, nrecs;
    } refused[] = {{-1, 1}, {1, -1}, {INT64_MAX, 2}, {int64_t(1) << 40, int64_t(1) << 40}};
    // Each pair is refused: a negative length or count, or a product too large for int64, such as
    // INT64_MAX times 2 or 2^40 times 2^40.
    for (auto& k : refused) {
        // A fresh error object per attempt ensures the message checked comes from that attempt
        // alone.
        KIVError* e = kivErrorCreate(nullptr);
        EXPECT_EQ(kivDataBufferCreateWithError(k.reclen, k.nrecs, nullptr, e), nullptr);
        EXPECT_STREQ(kivErrorGetLastErrorMessage(e), "A buffer could not be allocated.");
        kivErrorDestroy(e);
    }
    expectNothingLeft("after refused creations");
}

// The checks refuse and change nothing: the field first, then the row.
TEST_F(KivDataBuffer, FieldAndRowChecks) {
    // Two 16-byte records, so valid rows are 0 and 1, and a field fits only while offset plus
    // width is at most 16.
    KIVDataBuffer* db = kivDataBufferCreate(16, 2, nullptr);
    ASSERT_NE(db, nullptr);
    const std::string field = "The data buffer field lies beyond the record length.";
    const std::string row = "The data buffer row is not below the number of records.";
    // `text` is the message the refused call must leave; an empty `text` means the call sets no
    // message, so its status is checked against VXSTS_INVALID instead. With row 5 and offset 9 for
    // an int64, both are wrong, and the field message wins.
    struct Case {
        const char* what;
        std::function<int64_t()> set;
        std::string text;
    } cases[] = {
        {"row = nrecs", [&] { return kivDataBufferSetInt32(db, 2, 0, 1); }, row},
        {"row -1", [&] { return kivDataBufferSetInt64(db, -1, 0, 1); }, row},
        {"offset -1", [&] { return kivDataBufferSetDouble(db, 0, -1, 1.0); }, field},
        {"one byte past", [&] { return kivDataBufferSetInt32(db, 0, 13, 1); }, field},
        {"field before row", [&] { return kivDataBufferSetInt64(db, 5, 9, 1); }, field},
        {"varying past", [&] { return kivDataBufferSetString(db, 0, 1, "x"); }, field},
        {"huge offset", [&] { return kivDataBufferSetInt64(db, 0, INT64_MAX - 4, 1); }, field},
        {"negative width", [&] { return kivDataBufferSetFixedString(db, 0, 0, "x", -1); }, field},
        {"huge row", [&] { return kivDataBufferSetInt32(db, INT64_MAX, 0, 1); }, row},
        {"null text", [&] { return kivDataBufferSetString(db, 0, 0, nullptr); }, ""},
        {"null fixed text", [&] { return kivDataBufferSetFixedString(db, 0, 0, nullptr, 4); }, ""},
        {"negative length", [&] { return kivDataBufferSetBinary(db, 0, 0, "x", -1); }, ""},
        {"negative fixed length", [&] { return kivDataBufferSetFixedBinary(db, 0, 0, "x", -1, 4); }, ""},
    };
    // A snapshot of both records proves that no refusal writes a byte.
    const std::string before = record(db, 0) + record(db, 1);
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        int64_t st = k.set();
        EXPECT_LT(st, 0);
        if (k.text.empty()) {
            EXPECT_EQ(st, sx(VXSTS_INVALID));
        } else {
            EXPECT_EQ(msg(db), k.text);
        }
        EXPECT_EQ(record(db, 0) + record(db, 1), before);
        // No refused setter may start a varying-data block.
        EXPECT_EQ(db->vBufCnt, 0);
    }
    // Offset 12 plus 4 bytes is exactly 16, in the last row, so this is the boundary that passes.
    EXPECT_EQ(kivDataBufferSetInt32(db, 1, 12, 1), 0) << "the last 4 bytes fit";
    EXPECT_EQ(msg(db), "");

    // a missing buffer answers without text
    EXPECT_EQ(kivDataBufferSetInt32(nullptr, 0, 0, 1), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivDataBufferSetString(nullptr, 0, 0, "x"), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivDataBufferSetBinaryFromBase64(nullptr, 0, 0, "AA=="), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivDataBufferSetFixedBinaryFromBase64(nullptr, 0, 0, "AA==", 1), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivDataBufferSetInt64FromString(nullptr, 0, 0, "1"), sx(KIVSTS_MISSING));
    EXPECT_EQ(kivDataBufferSend(nullptr, nullptr, 1), sx(KIVSTS_MISSING));
    // A null connection is answered as missing even when the buffer is valid.
    EXPECT_EQ(kivDataBufferSend(db, nullptr, 1), sx(KIVSTS_MISSING));
    kivDataBufferDestroy(db);
}

TEST_F(KivDataBuffer, FixedFields) {
    // 40-byte record with fields at offsets 0, 5, 10, 15, 20, 28 and 32.
    KIVDataBuffer* db = kivDataBufferCreate(40, 1, nullptr);
    ASSERT_NE(db, nullptr);
    // Fixed strings are padded with blanks to the width ("abc" becomes "abc  ") and cut when
    // longer ("abcdefg" keeps "abcde").
    ASSERT_EQ(kivDataBufferSetFixedString(db, 0, 0, "abc", 5), 0);
    ASSERT_EQ(kivDataBufferSetFixedString(db, 0, 5, "abcdefg", 5), 0);
    // Fixed binary keeps the first 5 of 7 bytes; the next call's 3 bytes are padded with two
    // blanks.
    ASSERT_EQ(kivDataBufferSetFixedBinary(db, 0, 10, "\x01\x02\x03\x04\x05\x06\x07", 7, 5), 0);
    ASSERT_EQ(kivDataBufferSetFixedBinary(db, 0, 15, "\x01\x02\x03", 3, 5), 0);
    // The NaN is expected to be stored as the fixed 8-byte pattern compared below.
    ASSERT_EQ(kivDataBufferSetDouble(db, 0, 20, nan("1")), 0);
    // The expected bytes fe ff ff ff show -2 stored least significant byte first.
    ASSERT_EQ(kivDataBufferSetInt32(db, 0, 28, -2), 0);
    // Blanks around the digits are accepted by the string-to-int64 setter.
    ASSERT_EQ(kivDataBufferSetInt64FromString(db, 0, 32, " 1234567890123 "), 0);
    std::string r = record(db, 0);
    EXPECT_EQ(r.substr(0, 5), "abc  ");
    EXPECT_EQ(r.substr(5, 5), "abcde");
    EXPECT_EQ(r.substr(10, 5), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(r.substr(15, 5), "\x01\x02\x03  ");
    EXPECT_EQ(r.substr(20, 8), std::string("\0\0\0\0\0\xfe\xff\xff", 8));
    EXPECT_EQ(r.substr(28, 4), "\xfe\xff\xff\xff");
    int64_t v;
    memcpy(&v, r.data() + 32, 8);
    EXPECT_EQ(v, 1234567890123LL);
    // An ordinary double overwrites the NaN pattern and reads back unchanged.
    ASSERT_EQ(kivDataBufferSetDouble(db, 0, 20, -0.5), 0);
    double d;
    memcpy(&d, db->buffer + 20, 8);
    EXPECT_EQ(d, -0.5);

    // base64: decoded bytes; an invalid text answers the decoder's status
    // and leaves the message as it was
    ASSERT_EQ(kivDataBufferSetFixedBinaryFromBase64(db, 0, 0, "AQID", 5), 0);
    // "AQID" decodes to the three bytes 01 02 03, padded with two blanks to width 5.
    EXPECT_EQ(record(db, 0).substr(0, 5), "\x01\x02\x03  ");
    // Row 9 of a one-row buffer is refused on purpose, leaving a known message so the base64
    // failures can be shown not to touch it.
    kivDataBufferSetInt32(db, 9, 0, 1);
    const std::string previous = msg(db);
    EXPECT_EQ(kivDataBufferSetFixedBinaryFromBase64(db, 0, 0, "A", 5), sx(VXSTS_INVALID));
    EXPECT_EQ(kivDataBufferSetBinaryFromBase64(db, 0, 0, "!!!!"), sx(VXSTS_INVALID));
    EXPECT_EQ(msg(db), previous);
    // the parse comes after the checks, which empty the message
    EXPECT_NE(kivDataBufferSetInt64FromString(db, 0, 32, "x12"), 0);
    EXPECT_EQ(msg(db), "");
    EXPECT_EQ(record(db, 0).substr(0, 5), "\x01\x02\x03  ");
    kivDataBufferDestroy(db);
}

TEST_F(KivDataBuffer, VaryingBlocks) {
    // Descriptors go at offsets 0 and 16 of a 32-byte record.
    KIVDataBuffer* db = kivDataBufferCreate(32, 4, nullptr);
    ASSERT_NE(db, nullptr);
    // Both fields share one block, and descriptor offsets count from the start of its data:
    // "0123456789" takes offsets 0 to 9, so "abcde" starts at 10.
    ASSERT_EQ(kivDataBufferSetString(db, 0, 0, "0123456789"), 0);
    ASSERT_EQ(kivDataBufferSetBinary(db, 0, 16, "abcde", 5), 0);
    EXPECT_EQ(desc(db, 0, 0).offset, 0);
    EXPECT_EQ(desc(db, 0, 0).length, 10);
    EXPECT_EQ(desc(db, 0, 16).offset, 10);
    EXPECT_EQ(desc(db, 0, 16).length, 5);
    EXPECT_EQ(db->vBufCnt, 1);
    EXPECT_STREQ(db->vPool->hdr.name, "VELM VaryingDataBuffer pool");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(KIV_VARYING_DATA(db->vBufHead)), 15), "0123456789abcde");
    EXPECT_EQ(db->vBufHead->used, 15);
    // A block allocates 1114112 bytes, which is 1 MiB plus 64 KiB.
    EXPECT_EQ(db->vBufHead->allocLen, 1114112);
    kivDataBufferDestroy(db);

    // a field longer than 1 MiB gets a block of its own; the next field,
    // however short, starts a second one
    db = kivDataBufferCreate(32, 2, nullptr);
    // 1048577 bytes is one byte over 1 MiB.
    std::string big(1048577, 'x');
    ASSERT_EQ(kivDataBufferSetBinary(db, 0, 0, big.data(), int64_t(big.size())), 0);
    EXPECT_EQ(desc(db, 0, 0).offset, 0);
    EXPECT_EQ(desc(db, 0, 0).length, 1048577);
    EXPECT_EQ(db->vBufHead->allocLen, 1114112);
    // The first block still has 65535 bytes free, yet "y" is expected to go into a new block at
    // offset 0.
    ASSERT_EQ(kivDataBufferSetString(db, 1, 0, "y"), 0);
    EXPECT_EQ(db->vBufCnt, 2);
    EXPECT_EQ(desc(db, 1, 0).offset, 0);
    EXPECT_EQ(db->vBufHead->next, db->vBufCurr);
    EXPECT_EQ(db->vBufCurr->allocLen, 1114112) << "a later block is no larger than its data needs";
    // An empty string still gets a descriptor: offset 1, right after "y", with length 0.
    ASSERT_EQ(kivDataBufferSetString(db, 1, 16, ""), 0);
    EXPECT_EQ(desc(db, 1, 16).offset, 1);
    EXPECT_EQ(desc(db, 1, 16).length, 0);
    kivDataBufferDestroy(db);
}

// Memory of the varying data grows with the data, not with the square of
// the block count.
TEST_F(KivDataBuffer, VaryingMemoryGrowsLinearly) {
    // The same field of one 16-byte record is set 24 times, and each value is appended as new
    // varying data.
    KIVDataBuffer* db = kivDataBufferCreate(16, 1, nullptr);
    ASSERT_NE(db, nullptr);
    std::string piece(700 * 1024, 'p');
    const int n = 24;
    // Two 700 KiB pieces make 1400 KiB, more than 1 MiB, so each set starts its own block.
    for (int i = 0; i < n; ++i) ASSERT_EQ(kivDataBufferSetBinary(db, 0, 0, piece.data(), int64_t(piece.size())), 0);
    EXPECT_EQ(db->vBufCnt, n) << "700 KiB twice does not fit 1 MiB";
    VX_POOL_INFO_S info{};
    ASSERT_EQ(db->vPool->poolInfo(db->vPool, &info), VX_OK);
    // The pool may hold at most one 1114112-byte allocation per block, 24 in all.
    EXPECT_LE(info.total_size, VXMemSize(n) * 1114112u);
    kivDataBufferDestroy(db);
}

TEST_F(KivDataBufferSend, WhatTheServerReceives) {
    KIVConnection* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kivConnectionEnableDataMessages(c), 0);
    // The server sends three data requests, each awaiting a data response, then one response whose
    // results are the recorded answers read below.
    ASSERT_EQ(invokeScript(c, R"([{"datarequest": {}, "expect": "dataresponse"},
        {"datarequest": {}, "expect": "dataresponse"},
        {"datarequest": {}, "expect": "dataresponse"},
        {"response": {"results": "$recorded", "disposition": {}}}])"),
              0);
    // 24-byte records hold an int64 at offset 0 and a string descriptor at offset 8.
    KIVDataBuffer* db = kivDataBufferCreate(24, 3, nullptr);
    ASSERT_NE(db, nullptr);
    for (int64_t r = 0; r < 3; ++r) {
        ASSERT_EQ(kivDataBufferSetInt64(db, r, 0, 100 + r), 0);
        ASSERT_EQ(kivDataBufferSetString(db, r, 8, ("row" + std::to_string(r)).c_str()), 0);
    }
    const std::string records = record(db, 0) + record(db, 1) + record(db, 2);
    // Each round first receives the server's data request, tagged "data", then answers it.
    for (int answer = 0; answer < 2; ++answer) {
        KIVMessage* m = kivConnectionReceive(c);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(kivMessageGetTag(m), "data");
        kivMessageDestroy(m);
        // five asked of three, then none
        ASSERT_EQ(kivDataBufferSend(db, c, answer == 0 ? 5 : 0), 0) << msg(db);
        // The send frees the varying chain but leaves the record bytes, descriptors included, as
        // they were.
        EXPECT_EQ(db->vBufCnt, 0) << "a send empties the chain";
        EXPECT_EQ(db->vBufHead, nullptr);
        EXPECT_EQ(record(db, 0) + record(db, 1) + record(db, 2), records) << "and keeps the records";
    }
    // varying data over two blocks: the first field fills more than 1 MiB
    KIVMessage* m = kivConnectionReceive(c);
    ASSERT_NE(m, nullptr);
    kivMessageDestroy(m);
    // More than 1 MiB in row 0 plus "tail" in row 1 forces two blocks for the third answer.
    const std::string big(1048577, 'b');
    ASSERT_EQ(kivDataBufferSetBinary(db, 0, 8, big.data(), int64_t(big.size())), 0);
    ASSERT_EQ(kivDataBufferSetString(db, 1, 8, "tail"), 0);
    // A count of 2 makes the third answer nrecs 2, vblobcnt 2, both blocks, and 48 bytes of
    // records, which is 2 times 24.
    ASSERT_EQ(kivDataBufferSend(db, c, 2), 0) << msg(db);
    Reply r;
    receiveAll(c, r);
    ASSERT_EQ(r.responses.size(), 1u);
    const VXKalResponse* k = r.last()->kal_response;
    ASSERT_EQ(k->n_results, 3u);
    const VXKalValue* third = item(k->results[2], "results");
    ASSERT_EQ(third->n_list_values, 5);
    EXPECT_EQ(third->list_values[0]->int64_value, 2);
    EXPECT_EQ(third->list_values[1]->int64_value, 2) << "two blocks";
    EXPECT_EQ(bytes(third->list_values[2]), big);
    EXPECT_EQ(bytes(third->list_values[3]), "tail");
    EXPECT_EQ(third->list_values[4]->blob_size, 48u);
    // the first answer: nrecs 3, one block of the three strings, the records
    const VXKalValue* first = item(k->results[0], "results");
    ASSERT_EQ(first->n_list_values, 4);
    EXPECT_STREQ(first->list_values[0]->key, "nrecs");
    EXPECT_EQ(first->list_values[0]->int64_value, 3);
    EXPECT_STREQ(first->list_values[1]->key, "vblobcnt");
    EXPECT_EQ(first->list_values[1]->int64_value, 1);
    EXPECT_STREQ(first->list_values[2]->key, "vblob");
    // One block holds the three strings back to back, and datablob carries all 72 record bytes.
    EXPECT_EQ(bytes(first->list_values[2]), "row0row1row2");
    EXPECT_STREQ(first->list_values[3]->key, "datablob");
    EXPECT_EQ(bytes(first->list_values[3]), records);
    // Only a zero count sends a disposition, with severity and reason 0.
    EXPECT_EQ(item(k->results[0], "severity"), nullptr) << "no disposition for a count above 0";
    // the second: no records, no blocks, a normal disposition
    const VXKalValue* second = item(k->results[1], "results");
    // With zero records the answer carries just the count and an empty datablob, with no block
    // fields.
    ASSERT_EQ(second->n_list_values, 2);
    EXPECT_EQ(second->list_values[0]->int64_value, 0);
    EXPECT_EQ(second->list_values[1]->blob_size, 0u);
    EXPECT_EQ(item(k->results[1], "severity")->int64_value, 0);
    EXPECT_EQ(item(k->results[1], "reason")->int64_value, 0);

    // a negative count, a closed connection
    EXPECT_EQ(kivDataBufferSend(db, c, -1), sx(KIVSTS_ROW_BEYOND_NRECS));
    // A negative count is refused with the row message.
    EXPECT_EQ(msg(db), "The data buffer row is not below the number of records.");
    kivConnectionClose(c);
    // After the close, the send fails, and its text is set on the connection rather than on the
    // buffer.
    EXPECT_EQ(kivDataBufferSend(db, c, 1), sx(KIVSTS_NOT_CONNECTED));
    EXPECT_STREQ(kivConnectionGetLastErrorMessage(c), "The connection is not connected.");
    kivDataBufferDestroy(db);
    kivConnectionDestroy(c);
}

}  // namespace
