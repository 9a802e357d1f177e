// The stand-in table library's decoder and table operations, without a
// kernel: the fixture table against what the writer wrote, the row cursor
// and text terminators, and blobs that are cut, corrupted or too large
// refused without leaving a block behind.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_tables.h"
#include "ktb_internal.h"

using namespace kivtest;

namespace {

// A pool on the heap that knows its blocks and can refuse the n-th.
struct HeapPool {
    // The pool's handle is the address of `pub`. Both callbacks cast that handle back to the whole
    // `HeapPool`, so `pub` has to stay the first member.
    VX_POOL_S pub{};
    // Holds every block handed out and not yet freed. A successful decode leaves exactly one block
    // here, and every refused decode must leave none.
    std::set<void*> blocks;
    // `refuseAt` is the 1-based allocation call that gets null. Because `calls` is incremented
    // before the comparison, `refuseAt = 1` refuses the very first call and the default 0 never
    // matches. The refused call is counted too.
    long refuseAt = 0, calls = 0;

    HeapPool() {
        // A zero size still gets one byte, so each block has a distinct non-null address that the
        // set can track. `VXM_ZERO_FILL` selects `calloc` over `malloc`.
        pub.memAlloc = [](VXPoolh p, VXMemSize size, VXFlags flags) -> void* {
            HeapPool* self = reinterpret_cast<HeapPool*>(p);
            if (++self->calls == self->refuseAt) return nullptr;
            void* m = (flags & VXM_ZERO_FILL) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
            if (m) self->blocks.insert(m);
            return m;
        };
        // A pointer the pool never handed out, or already freed, is answered with `VXSTS_INVALID`
        // and is not passed to `free`. A double free therefore shows up as a status rather than a
        // crash.
        pub.memFree = [](VXPoolh p, void* mem) -> VXStatus {
            HeapPool* self = reinterpret_cast<HeapPool*>(p);
            if (!self->blocks.erase(mem)) return VXSTS_INVALID;
            free(mem);
            return VX_OK;
        };
    }
    // Releases whatever a decode or an early-ending test left behind. The tests check `blocks`
    // before this runs.
    ~HeapPool() {
        for (void* b : blocks) free(b);
    }
    VXPoolh h() { return &pub; }
};

// Decodes the whole vector through this pool's handle.
VXStatus decode(HeapPool& pool, const std::vector<uint8_t>& blob, VXKTB_TABLE** t) {
    return ktb_decode(pool.h(), blob.data(), blob.size(), t);
}

// Writes the `n` low bytes of `v` little-endian starting at `at`. For example, `v = 0x0102` with
// `n = 2` stores 02 then 01. There is no bounds check, so callers must pass offsets that lie
// inside `b`.
void putLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Offsets in the fixture blob, found by walking it as the format says.
struct Walk {
    // The walker only reads; `at` is the running offset, starting at the first byte.
    const std::vector<uint8_t>& b;
    size_t at = 0;
    // Builds the value from the highest byte down, so the bytes 34 12 read with `n = 2` give
    // 0x1234. Then it advances `at` past them.
    uint64_t get(int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
        at += size_t(n);
        return v;
    }
    // A text is a 4-byte length followed by that many bytes. The length `VXKTB_BLOB_NULL_STR`
    // marks a null text, which has no bytes after it.
    void str() {
        uint32_t n = uint32_t(get(4));
        if (n != VXKTB_BLOB_NULL_STR) at += n;
    }
    // An 8-byte count of attributes. Each attribute is a key text, a 4-byte field, and an 8-byte
    // data length followed by that many data bytes.
    void attrs() {
        uint64_t n = get(8);
        for (uint64_t i = 0; i < n; ++i) {
            str();
            get(4);
            at += size_t(get(8));
        }
    }
};

// Decodes the fixture blob and checks every header field, column, attribute and cell against what
// the writer recorded in `written`.
TEST(KtbDecode, FixtureTableAsWritten) {
    std::vector<Written> written;
    std::vector<uint8_t> blob = fixtureBlob(&written);
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    ASSERT_EQ(decode(pool, blob, &t), VX_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->Name, "cars");
    EXPECT_EQ(t->NameLen, 4u);
    EXPECT_STREQ(t->Label, "Cars");
    EXPECT_STREQ(t->Title, "All kinds");
    EXPECT_EQ(t->TitleLen, 9u);
    ASSERT_EQ(t->ncols, FIXTURE_NCOLS);
    ASSERT_EQ(t->nrows, FIXTURE_NROWS);
    EXPECT_EQ(t->FactoryPtr, &ktb_table_ops);

    // columns: one array, chained, their fields apart and aligned
    for (int64_t c = 0; c < t->ncols; ++c) {
        // `SCOPED_TRACE` labels any failure below with the column's name.
        const VXKTB_COLUMN& col = t->cols[c];
        SCOPED_TRACE(col.Name);
        EXPECT_EQ(col.next, c + 1 < t->ncols ? &t->cols[c + 1] : nullptr);
        EXPECT_EQ(col.t, t);
        EXPECT_EQ(col.FactoryPtr, &ktb_column_ops);
        EXPECT_EQ(col.NameLen, strlen(col.Name));
        // Numeric columns align to their element size. Varying columns hold `VXKTB_VarChar`
        // elements and align to 8. Every other column may start at any byte.
        int64_t elem = vxktb_blob_elem_size(col.type);
        int64_t align = elem ? elem : vxktb_blob_is_varying(col.type) ? 8 : 1;
        EXPECT_EQ(col.offset % align, 0);
        if (c > 0) {
            const VXKTB_COLUMN& prev = t->cols[c - 1];
            // A varying field spans `vecLength` `VarChar` records. `CHAR` and `DECSEXT` take
            // `width` plus one byte for the terminator that `TermStrings` writes. Other fields
            // take exactly `width`.
            int64_t prevField = vxktb_blob_is_varying(prev.type) ? prev.vecLength * int64_t(sizeof(VXKTB_VarChar))
                                : (prev.type == VXKTB_COL_CHAR || prev.type == VXKTB_COL_DECSEXT) ? prev.width + 1
                                                                                                     : prev.width;
            EXPECT_GE(col.offset, prev.offset + prevField) << "fields overlap";
        }
    }
    EXPECT_STREQ(t->cols[COL_I].Label, "Integer");
    EXPECT_STREQ(t->cols[COL_I].Format, "F8.");
    // A null label in the blob stays a null pointer with length 0 rather than becoming an empty
    // text.
    EXPECT_EQ(t->cols[COL_L].Label, nullptr) << "a null text stays null";
    EXPECT_EQ(t->cols[COL_L].LabelLen, 0u);
    EXPECT_EQ(t->cols[COL_VC].maxWritten, 6);
    EXPECT_EQ(t->cols[COL_VB].maxWritten, 3);
    EXPECT_EQ(t->cols[COL_Q].type, 11);
    EXPECT_EQ(t->cols[COL_Z].vecLength, 0);

    // attributes: blob order, owner, data terminated
    VXKTB_ATTR* a = ktb_column_ops.GetColAttrs(&t->cols[COL_I], nullptr, 0);
    std::vector<std::string> keys;
    for (; a; a = a->next) {
        keys.push_back(a->key);
        EXPECT_EQ(a->col, &t->cols[COL_I]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->data) % 8, 0u);
        EXPECT_EQ(static_cast<const char*>(a->data)[a->dataLen], '\0');
    }
    // Attributes come back in blob order, not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"ints", "one", "raw"}));
    // A table attribute has no owning column. "ints" holds 12 bytes, that is three `int32` values,
    // the third of which is 30.
    VXKTB_ATTR* ints = ktb_table_ops.GetTableAttrs(t, "ints", 4);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints->col, nullptr);
    EXPECT_EQ(ints->dataLen, 12);
    EXPECT_EQ(static_cast<const int32_t*>(ints->data)[2], 30);
    // Lookups compare whole keys, so both a prefix ("int") and a longer key ("intsx") miss.
    EXPECT_EQ(ktb_table_ops.GetTableAttrs(t, "int", 3), nullptr) << "keys compare whole";
    EXPECT_EQ(ktb_table_ops.GetTableAttrs(t, "intsx", 5), nullptr);
    // An empty text attribute is not null: its data points to a zero byte.
    VXKTB_ATTR* empty = ktb_table_ops.GetTableAttrs(t, "empty", 5);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty->data, nullptr) << "an empty text attribute is a text";
    EXPECT_STREQ(static_cast<const char*>(empty->data), "");
    EXPECT_STREQ(static_cast<const char*>(ktb_column_ops.GetColAttrs(&t->cols[COL_C], "note", 4)->data), "hello");

    // every cell as the writer wrote it, bit for bit
    for (const Written& w : written) {
        // Fixed cells are compared byte for byte at the column offset. Varying cells are read one
        // element at a time.
        SCOPED_TRACE(testing::Message() << "row " << w.row << " column " << w.col << " element " << w.elem);
        const VXKTB_COLUMN& col = t->cols[w.col];
        const uint8_t* field = static_cast<const uint8_t*>(t->rows[w.row].buffer) + col.offset;
        if (!w.varying) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), w.bytes.size()), w.bytes);
            continue;
        }
        VXKTB_VarChar vc;
        // The element is copied out with `memcpy`, so reading it makes no alignment assumption
        // about the row buffer.
        memcpy(&vc, field + w.elem * int64_t(sizeof vc), sizeof vc);
        EXPECT_EQ(vc.len, w.len);
        // A null element keeps its stated length; only its string pointer is null.
        if (w.isNull) {
            EXPECT_EQ(vc.string, nullptr);
        } else {
            ASSERT_NE(vc.string, nullptr);
            EXPECT_EQ(std::string(vc.string, size_t(vc.len)), w.bytes);
            // A present element is followed by a terminator that its length does not count.
            EXPECT_EQ(vc.string[vc.len], '\0');
        }
    }
    // After a successful decode the pool holds only the table itself; every scratch allocation has
    // been freed.
    EXPECT_EQ(pool.blocks.size(), 1u) << "one block holds the table; the scratch went back";
}

// The table that the test server's encoder writes (its golden vector, which
// the C writer is pinned to as well) decodes into the same cells.
TEST(KtbDecode, TheTestServersTable) {
    // Reads the line that starts with "table_all_kinds " (16 characters) and turns its hex pairs
    // into bytes, stopping at the newline or the end of the text.
    FILE* f = fopen(VX_SOURCE_DIR "/tests/vxkal/golden.txt", "r");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> blob;
    char line[16384];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "table_all_kinds ", 16) != 0) continue;
        for (const char* p = line + 16; p[0] && p[1] && p[0] != '\n'; p += 2) {
            unsigned b = 0;
            ASSERT_EQ(sscanf(p, "%2x", &b), 1);
            blob.push_back(uint8_t(b));
        }
    }
    fclose(f);
    ASSERT_FALSE(blob.empty());
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    ASSERT_EQ(decode(pool, blob, &t), VX_OK);
    EXPECT_STREQ(t->Name, "cars");
    ASSERT_EQ(t->ncols, 13);
    ASSERT_EQ(t->nrows, 2);
    // Column 5 is a `VARCHAR`. Its row-0 text is UTF-8, with "é" stored as the two bytes c3 a9.
    const VXKTB_COLUMN& vc = t->cols[5];
    EXPECT_EQ(vc.type, VXKTB_COL_VARCHAR);
    VXKTB_VarChar cell;
    memcpy(&cell, static_cast<uint8_t*>(t->rows[0].buffer) + vc.offset, sizeof cell);
    EXPECT_EQ(std::string(cell.string, size_t(cell.len)), "h\xc3\xa9llo");
    const VXKTB_COLUMN& vb = t->cols[8];
    memcpy(&cell, static_cast<uint8_t*>(t->rows[1].buffer) + vb.offset, sizeof cell);
    // Row 1 of column 8 is a null element that still reports length 5.
    EXPECT_EQ(cell.string, nullptr);
    EXPECT_EQ(cell.len, 5);
    EXPECT_STREQ(static_cast<const char*>(ktb_column_ops.GetColAttrs(&t->cols[4], "note", 4)->data), "hello");
}

// Checks that indexed access and the `next` chain agree, then walks the row cursor step by step.
TEST(KtbDecode, RowsByIndexAndByCursor) {
    std::vector<uint8_t> blob = fixtureBlob();
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    ASSERT_EQ(decode(pool, blob, &t), VX_OK);
    auto getRow = t->FactoryPtr->GetRow;
    // the chain and the index agree
    VXKTB_ROW* r = t->rows;
    // `GetRow` with a non-negative index and `first = 0` returns that row. The chain ends with
    // null after the last row.
    for (int64_t i = 0; i < t->nrows; ++i, r = r->next) EXPECT_EQ(getRow(t, i, 0), r);
    EXPECT_EQ(r, nullptr);

    // Index -1 steps the cursor, and `first = 1` rewinds it to row 0. A non-negative index returns
    // that row without moving the cursor, so the -1 after `{2,0,2}` gives row 2 because the cursor
    // was at row 1. Past the end, the cursor keeps returning null. An out-of-range index, and any
    // negative index other than -1, return null even when `first` is set.
    const struct {
        int64_t index;
        int first;
        int64_t expect;  // -1: null
    } steps[] = {
        {-1, 0, 0},  // next before any first: the first row
        {-1, 0, 1},  {-1, 1, 0},  {-1, 0, 1}, {2, 0, 2},  // by index: the cursor stays
        {-1, 0, 2},  {-1, 0, -1}, {-1, 0, -1}, {-1, 1, 0},
        {3, 0, -1},  {-2, 1, -1}, {INT64_MIN, 0, -1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.index << "," << s.first);
        VXKTB_ROW* got = getRow(t, s.index, s.first);
        EXPECT_EQ(got, s.expect < 0 ? nullptr : &t->rows[s.expect]);
    }
    // A null table returns null.
    EXPECT_EQ(getRow(nullptr, 0, 0), nullptr);
}

// `CHAR` and `DECSEXT` cells are overwritten with 'X' and 'Y' just past their width. `TermStrings`
// with mode 1 must put the terminators back, while mode 0 is refused as `VXSTS_UNSUPPORTED`.
TEST(KtbDecode, TermStringsEndsTextFieldsAndTouchesNothingElse) {
    std::vector<uint8_t> blob = fixtureBlob();
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    ASSERT_EQ(decode(pool, blob, &t), VX_OK);
    const VXKTB_COLUMN& c = t->cols[COL_C];
    const VXKTB_COLUMN& dec = t->cols[COL_DEC];
    // spoil the terminator bytes, as a producer's padding might
    for (int64_t r = 0; r < t->nrows; ++r) {
        char* b = static_cast<char*>(t->rows[r].buffer);
        b[c.offset + c.width] = 'X';
        b[dec.offset + dec.width] = 'Y';
    }
    EXPECT_EQ(t->FactoryPtr->TermStrings(t, 0), VXSTS_UNSUPPORTED);
    EXPECT_EQ(t->FactoryPtr->TermStrings(t, 1), VX_OK);
    for (int64_t r = 0; r < t->nrows; ++r) {
        const char* b = static_cast<const char*>(t->rows[r].buffer);
        // The `CHAR` width is 8 and the `DECSEXT` width is 6, so the restored terminators give
        // exactly those string lengths.
        EXPECT_EQ(strlen(b + c.offset), 8u) << "a full-width CHAR cell ends after its width";
        EXPECT_EQ(strlen(b + dec.offset), 6u);
    }
    EXPECT_STREQ(static_cast<char*>(t->rows[0].buffer) + c.offset, "abcdefgh");
    // The `BINARY` cell that follows must keep its bytes 01 02 03, which shows the terminator
    // stays inside the field's extra byte.
    EXPECT_EQ(std::string(static_cast<char*>(t->rows[0].buffer) + t->cols[COL_B].offset, 3), "\x01\x02\x03")
        << "the BINARY field right after stays";
}

// Each case builds a blob with null table texts and no table attributes. Every non-varying column
// gets `width` zero bytes per row; varying columns get no cells here.
TEST(KtbDecode, EmptyAndDegenerateTables) {
    const struct {
        const char* what;
        uint64_t ncols, nrows;
        std::vector<KtbBlobColumn> cols;
    } cases[] = {
        {"no columns, no rows", 0, 0, {}},
        {"no columns, three rows", 0, 3, {}},
        {"columns without bytes", 2, 4,
         {{"z", nullptr, nullptr, VXKTB_COL_INT, 0, 0, 0, nullptr, 0},
          {"v", nullptr, nullptr, VXKTB_COL_VARCHAR, 16, 0, 0, nullptr, 0}}},
        {"a huge declared width and no rows", 1, 0,
         {{"w", nullptr, nullptr, VXKTB_COL_BINARY, int64_t(1) << 40, 1, 0, nullptr, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlobBuilder b(nullptr, nullptr, nullptr, c.ncols, c.nrows);
        for (const KtbBlobColumn& col : c.cols) b.column(col);
        b.tableAttrs(nullptr, 0);
        for (uint64_t r = 0; r < c.nrows; ++r)
            for (const KtbBlobColumn& col : c.cols)
                if (!vxktb_blob_is_varying(col.type)) b.fixed(std::string(size_t(col.width), '\0'));
        std::vector<uint8_t> blob = b.finish();
        HeapPool pool;
        VXKTB_TABLE* t = nullptr;
        ASSERT_EQ(decode(pool, blob, &t), VX_OK);
        EXPECT_EQ(t->Name, nullptr);
        EXPECT_EQ(uint64_t(t->nrows), c.nrows);
        // Rows are counted by rewinding once, which counts as one row when there are any, and then
        // stepping until null.
        EXPECT_EQ(t->FactoryPtr->GetRow(t, -1, 1), c.nrows ? &t->rows[0] : nullptr);
        int64_t n = c.nrows ? 1 : 0;
        while (t->FactoryPtr->GetRow(t, -1, 0)) n++;
        EXPECT_EQ(uint64_t(n), c.nrows);
        // With no table attributes, even the lookup for the first attribute returns null.
        EXPECT_EQ(t->FactoryPtr->GetTableAttrs(t, nullptr, 0), nullptr);
    }
}

// Each type is tried with four element counts, both through the decoder and through the writer.
TEST(KtbDecode, TextAndBinaryCellsHoldOneElement) {
    // a CHAR, DECSEXT or BINARY cell is one element of its width: a column
    // declaring more (or none) would have its readers size cells by a count
    // the bytes do not follow. The writer refuses to make one, so the blob
    // is written with 1 and the count changed in place.
    const int32_t types[] = {VXKTB_COL_CHAR, VXKTB_COL_DECSEXT, VXKTB_COL_BINARY};
    const struct {
        int64_t vecLength;
        VXStatus want;
    } cases[] = {{1, VX_OK}, {0, VXSTS_INVALID}, {2, VXSTS_INVALID}, {1000, VXSTS_INVALID}};
    for (int32_t type : types)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", vecLength " << c.vecLength);
            KtbBlobColumn col{"t", nullptr, nullptr, type, 4, 1, 0, nullptr, 0};
            BlobBuilder b(nullptr, nullptr, nullptr, 1, 2);
            b.column(col);
            b.tableAttrs(nullptr, 0);
            for (int r = 0; r < 2; ++r) b.fixed("abcd");
            std::vector<uint8_t> blob = b.finish();
            // Skips the 12 header bytes, the three table texts, `ncols` and `nrows`, the column's
            // three texts, then its 4-byte type and 8-byte width. `at` then points at the column's
            // `vecLength`, which is overwritten.
            Walk w{blob};
            w.get(4);
            w.get(8);
            for (int i = 0; i < 3; ++i) w.str();
            w.get(8);
            w.get(8);
            for (int i = 0; i < 3; ++i) w.str();
            w.get(4 + 8);
            putLE(blob, w.at, uint64_t(c.vecLength), 8);
            HeapPool pool;
            VXKTB_TABLE* t = nullptr;
            EXPECT_EQ(decode(pool, blob, &t), c.want);
            // A refusal must free everything the decoder allocated.
            if (c.want != VX_OK) {
                EXPECT_TRUE(pool.blocks.empty());
            }

            // A writer for one column and no rows is used only to test the column rule, then
            // abandoned.
            KtbBlobWriter* bw = ktb_blob_begin(nullptr, nullptr, nullptr, 1, 0);
            ASSERT_NE(bw, nullptr);
            col.vecLength = c.vecLength;
            EXPECT_EQ(ktb_blob_column(bw, &col), c.want) << "the writer keeps the same rule";
            ktb_blob_abandon(bw);
        }
}

// Every prefix of the fixture blob is refused. `t` is preset to a non-null value to show that a
// failed decode sets it to null.
TEST(KtbDecode, EveryCutOfTheBlobIsRefused) {
    const std::vector<uint8_t> blob = fixtureBlob();
    for (size_t n = 0; n < blob.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + long(n));
        HeapPool pool;
        VXKTB_TABLE* t = reinterpret_cast<VXKTB_TABLE*>(1);
        // as cut, and with a header that states the cut length
        EXPECT_EQ(decode(pool, cut, &t), VXSTS_INVALID);
        EXPECT_EQ(t, nullptr);
        // Rewriting the 8-byte length at offset 4 to match the cut means the length check alone
        // cannot refuse the blob; the structure itself must.
        if (n >= VXKTB_BLOB_HEADER_SIZE) {
            putLE(cut, 4, n, 8);
            EXPECT_EQ(decode(pool, cut, &t), VXSTS_INVALID);
        }
        EXPECT_TRUE(pool.blocks.empty());
    }
}

TEST(KtbDecode, MalformedBlobsAreRefused) {
    const std::vector<uint8_t> good = fixtureBlob();
    // where things are: the first column's fields and the first row's cells
    Walk w{good};
    w.get(4);
    w.get(8);
    for (int i = 0; i < 3; ++i) w.str();
    size_t ncolsAt = w.at;
    w.get(8);
    size_t nrowsAt = w.at;
    w.get(8);
    size_t col0 = w.at;
    for (int i = 0; i < 3; ++i) w.str();
    // The fields follow each other in this order: a 4-byte type, then 8 bytes each for width,
    // `vecLength` and `maxWritten`.
    size_t typeAt = w.at, widthAt = typeAt + 4, vecAt = widthAt + 8, maxAt = vecAt + 8;
    w.at = col0;
    for (int c = 0; c < FIXTURE_NCOLS; ++c) {
        for (int i = 0; i < 3; ++i) w.str();
        w.get(4 + 8 + 8 + 8);
        w.attrs();
    }
    size_t tattrsAt = w.at;
    w.attrs();
    size_t row0 = w.at;
    // the first VARCHAR element of row 0: after the fixed cells before it
    size_t vcAt = row0 + 4 + 12 + 8 + 8 + 24 + 8 + 3;

    const struct {
        const char* what;
        size_t at;
        uint64_t value;
        int bytes;
    } cases[] = {
        {"magic", 0, 'X', 1},
        {"stated length one more", 4, good.size() + 1, 8},
        {"stated length one less", 4, good.size() - 1, 8},
        {"ncols beyond the bytes", ncolsAt, uint64_t(1) << 40, 8},
        {"ncols one more", ncolsAt, FIXTURE_NCOLS + 1, 8},
        {"nrows one more", nrowsAt, FIXTURE_NROWS + 1, 8},
        {"nrows past int64", nrowsAt, uint64_t(1) << 63, 8},
        {"numeric width unlike its elements", widthAt, 8, 8},
        {"negative width", widthAt, uint64_t(-4), 8},
        {"negative vecLength", vecAt, uint64_t(-1), 8},
        {"vecLength overflowing the width", vecAt, (uint64_t(1) << 62) + 1, 8},
        {"negative maxWritten", maxAt, uint64_t(-1), 8},
        {"table attributes beyond the bytes", tattrsAt, uint64_t(1) << 60, 8},
        {"a null flag of 2", vcAt, 2, 1},
        {"an element length past int64", vcAt + 1, uint64_t(1) << 63, 8},
        {"an element length past the bytes", vcAt + 1, 1000, 8},
        {"a type whose elements do not fill the width", typeAt, VXKTB_COL_INT64, 4},
    };
    // Each case patches one field of a fresh copy of the blob. Values such as `uint64_t(-4)` read
    // back as negative signed numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        putLE(bad, c.at, c.value, c.bytes);
        HeapPool pool;
        VXKTB_TABLE* t = nullptr;
        EXPECT_EQ(decode(pool, bad, &t), VXSTS_INVALID);
        EXPECT_TRUE(pool.blocks.empty());
    }
    // one byte after the last row
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    putLE(longer, 4, longer.size(), 8);
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    EXPECT_EQ(decode(pool, longer, &t), VXSTS_INVALID);
    EXPECT_EQ(ktb_decode(pool.h(), nullptr, 0, &t), VXSTS_INVALID);
    EXPECT_EQ(ktb_decode(nullptr, good.data(), good.size(), &t), VXSTS_INVALID);
    EXPECT_TRUE(pool.blocks.empty());
}

// Uses one zero-width `CHAR` column, so each row costs no bytes in the blob but still costs memory
// once decoded.
TEST(KtbDecode, RowsWithoutBytesAreBoundedBySize) {
    // a small blob that states many rows of nothing: accepted while the
    // decoded table stays within the limit, refused beyond it
    auto blobOf = [](uint64_t nrows) {
        BlobBuilder b("t", nullptr, nullptr, 1, 0);
        KtbBlobColumn z = {"z", nullptr, nullptr, VXKTB_COL_CHAR, 0, 1, 0, nullptr, 0};
        b.column(z);
        b.tableAttrs(nullptr, 0);
        std::vector<uint8_t> blob = b.finish();
        Walk w{blob};
        // Skips the 12 header bytes, the three texts and `ncols`, landing on `nrows`.
        w.get(12);
        for (int i = 0; i < 3; ++i) w.str();
        w.get(8);
        putLE(blob, w.at, nrows, 8);
        return blob;
    };
    HeapPool pool;
    VXKTB_TABLE* t = nullptr;
    ASSERT_EQ(decode(pool, blobOf(1000), &t), VX_OK);
    EXPECT_EQ(t->nrows, 1000);
    // Even a zero-width `CHAR` cell reads as an empty text because of its terminator byte.
    EXPECT_STREQ(static_cast<char*>(t->rows[999].buffer) + t->cols[0].offset, "");
    // The whole table is one pool block, so freeing that one block releases it.
    pool.pub.memFree(pool.h(), t);
    // 2^30 rows, or `INT64_MAX` rows, would decode into too much memory and are refused.
    EXPECT_EQ(decode(pool, blobOf(uint64_t(1) << 30), &t), VXSTS_INVALID);
    EXPECT_EQ(decode(pool, blobOf(uint64_t(INT64_MAX)), &t), VXSTS_INVALID);
    EXPECT_TRUE(pool.blocks.empty());
}

TEST(KtbDecode, RefusedMemoryLeavesNothing) {
    const std::vector<uint8_t> blob = fixtureBlob();
    // The decoder makes at least two allocations, the table block and scratch. Refusing the first
    // or the second must yield `VXSTS_NOMEM`, a null table and an empty pool.
    for (long n : {1L, 2L}) {
        SCOPED_TRACE(n);
        HeapPool pool;
        pool.refuseAt = n;
        VXKTB_TABLE* t = nullptr;
        EXPECT_EQ(decode(pool, blob, &t), VXSTS_NOMEM);
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(pool.blocks.empty());
    }
}

// Flipping with 0x81 toggles the top and bottom bit of each byte in turn.
TEST(KtbDecode, EverySingleByteChangeIsSafe) {
    // each byte flipped: refused, or decoded into a table whose rows can
    // all be read, never a read outside the blob (the sanitizer builds
    // check that)
    const std::vector<uint8_t> good = fixtureBlob();
    int accepted = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x81;
        HeapPool pool;
        VXKTB_TABLE* t = nullptr;
        VXStatus st = decode(pool, bad, &t);
        // Anything other than success must be `VXSTS_INVALID` and must leave nothing allocated.
        if (st != VX_OK) {
            EXPECT_EQ(st, VXSTS_INVALID) << at;
            EXPECT_TRUE(pool.blocks.empty()) << at;
            continue;
        }
        accepted++;
        // An accepted table must survive terminating its texts and walking every row. The pool's
        // destructor frees the table afterwards.
        EXPECT_EQ(t->FactoryPtr->TermStrings(t, 1), VX_OK);
        for (VXKTB_ROW* r = t->FactoryPtr->GetRow(t, -1, 1); r; r = t->FactoryPtr->GetRow(t, -1, 0))
            ASSERT_NE(r->buffer, nullptr);
    }
    EXPECT_GT(accepted, 0) << "changes inside cells and texts keep a table";
}

}  // namespace
