// What the suites of values, value lists, tables and the formatter share:
// the client's fixture, the status of a setter as it comes back (sign-
// extended), and a TABLE value over a blob, as a response would hold it.
#pragma once

#include <string>
#include <vector>

#include "kiv_fixture.h"
#include "kiv_tables.h"
#include "kiv_values.h"

namespace kivtest {

constexpr int64_t sx(VXStatus st) { return int64_t(st); }

// A list of one item that holds a TABLE value with the blob's bytes, and a
// value object over that item.
struct TableValue {
    KIVValueList* list = nullptr;
    KIVValue* value = nullptr;

    explicit TableValue(const std::vector<uint8_t>& blob) {
        list = kivValueListCreate(1, nullptr);
        EXPECT_NE(list, nullptr);
        if (!list) return;
        EXPECT_EQ(kivValueListSetBlob(list, 0, nullptr, blob.data(), int64_t(blob.size())), 0);
        list->kal_value[0]->type = VXKAL_VALUE_TYPE_TABLE;
        value = kivValueListGetItem(list, 0);
    }
    ~TableValue() {
        kivValueDestroy(value);
        kivValueListDestroy(list);
    }
    VXKalValue* record() { return list->kal_value[0]; }
    TableValue(const TableValue&) = delete;
    TableValue& operator=(const TableValue&) = delete;
};

}  // namespace kivtest
