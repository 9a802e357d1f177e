/* Names of the protocol value types, as the client reports them. */
#include "kiv_internal.h"

static const char* const kTypeNames[17] = {
    "nil",     "int32", "int64",   "double", "string",  "boolean", "unknown", "table", "unknown",
    "items",   "unknown", "list",  "unknown", "blob",   "date",    "time",    "datetime",
};

const char* kivKalValueTypeName(int32_t type) {
    if (type < 0 || type >= (int32_t)(sizeof kTypeNames / sizeof kTypeNames[0])) return "unknown";
    return kTypeNames[type];
}
