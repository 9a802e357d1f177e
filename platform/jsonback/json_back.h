// The one JSON backing of the three JSON stand-ins (vxcjson, vxinstjson,
// vxejson), on nlohmann::json: parsing with the options they offer, member
// paths, and kernel text to and from UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vx/vxtypes.h"

namespace jsonback {

// Objects keep their members in the order they were added.
using Json = nlohmann::ordered_json;

// Deeper nesting is refused (it would cost stack in the recursive walks).
constexpr int kMaxDepth = 512;

struct Options {
    bool comments = false;  // "//" (to a line feed or carriage return) and "/*...*/" count as white space
};

// Exactly one value, with only white space (and comments) after it.
bool parse_one(const char* text, size_t n, const Options& o, Json& out, size_t* errAt);
// The first value; what follows it is not looked at. Here and in
// parse_all a zero byte where the text is read is refused, and a byte
// order mark is passed over at the start only.
bool parse_first(const char* text, size_t n, const Options& o, Json& out, size_t* errAt);
// Every value, one after the other (none: refused).
bool parse_all(const char* text, size_t n, const Options& o, std::vector<Json>& out, size_t* errAt);

// The value a path ("$" then ".member" steps) names, or null; *malformed
// is set for a path that does not begin with "$".
const Json* find_path(const Json& root, const VXChar* path, size_t pathL, bool* malformed);

// Compact text; strings that are not UTF-8 have U+FFFD in their place.
std::string dump(const Json& v);
// Nesting depth of v (1 for a scalar).
int depth(const Json& v);

// Kernel text <-> UTF-8 (invalid units and bytes become U+FFFD).
std::string to_utf8(const VXChar* s, size_t n);
std::vector<VXChar> to_text(const std::string& s);

}  // namespace jsonback
