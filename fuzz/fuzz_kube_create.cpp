// The body checks of resource creation, up to the request: the status
// (not JSON exactly when a second, independent parser refuses the text;
// no apiVersion, no group, no kind, no name) and, for a good body, the
// group, version, name and collection read from it agree with that
// parser's reading of the same JSON (fuzz_json_oracle.h) and the English
// plural rules.
#include <stdint.h>
#include <string.h>

#include "fuzz_json_oracle.h"
#include "fuzz_kube.h"
#include "fuzz_reach.h"

namespace {

std::string bytes(const VXU8String* s) { return std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)); }

// The text at a or a.b, as bytes; false when it is no string.
bool text(const jsonoracle::Value& root, std::string* out, const char* a, const char* b = nullptr) {
    const std::string* s = jsonoracle::string_at(root, a, b);
    if (!s) return false;
    *out = *s;
    return true;
}

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The English plural of an ASCII kind, lower-cased.
std::string plural(std::string k) {
    auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const char last = k.empty() ? 0 : lower(k.back());
    const char before = k.size() > 1 ? lower(k[k.size() - 2]) : 0;
    if (last == 's' || last == 'x' || last == 'z' || (last == 'h' && (before == 'c' || before == 's')))
        k += "es";
    else if (last == 'y' && letter(k.size() > 1 ? k[k.size() - 2] : 0) && !strchr("aeiou", before))
        k = k.substr(0, k.size() - 1) + "ies";
    else
        k += "s";
    for (char& c : k) c = lower(c);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kubefuzz::Kube& k = kubefuzz::kube();
    const size_t half = size / 2;
    K8SDataBlock b2{nullptr, data + half, size - half, 0};
    K8SDataBlock b1{&b2, data, half, 0};
    K8SJsonData body{&b1, &b2, size};
    K8SBodyResource r;
    const VXStatus st = k8sResourceFromBody(k.ctx, k.pool, &body, kubefuzz::quiet_journal(), &r);
    if (st != VX_OK) FUZZ_CHECK(!r.group && !r.version && !r.name && !r.type);

    jsonoracle::Value ref;
    const bool json = jsonoracle::parse(data, size, &ref);
    FUZZ_CHECK((st == K8SSTS_BODY_NOT_JSON) == !json);
    if (json) {
        std::string a, kd, name;
        const bool av = text(ref, &a, "apiVersion");
        const bool kind = text(ref, &kd, "kind");
        const bool named = text(ref, &name, "metadata", "name");
        VXStatus want = VX_OK;
        if (!av)
            want = K8SSTS_NO_API_VERSION;
        else if (a.find('/') == std::string::npos)
            want = K8SSTS_NO_GROUP;
        else if (!kind)
            want = K8SSTS_NO_KIND;
        else if (!named)
            want = K8SSTS_NO_NAME;
        FUZZ_CHECK(st == want);
        if (st == VX_OK) {
            FUZZ_CHECK(bytes(r.group) == a.substr(0, a.find('/')));
            FUZZ_CHECK(bytes(r.version) == a.substr(a.find('/') + 1));
            FUZZ_CHECK(bytes(r.name) == name);
            if (ascii(kd)) FUZZ_CHECK(bytes(r.type) == plural(kd));
            FUZZ_REACHED();
        }
    }
    if (st == VX_OK) k8sBodyResourceRelease(&r);
    k.pool->poolReset(k.pool);
    return 0;
}
