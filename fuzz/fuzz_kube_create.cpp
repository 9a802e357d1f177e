// The body checks of resource creation, up to the request: the status
// (not JSON, no apiVersion, no group, no kind, no name) and, for a good
// body, the group, version, name and collection read from it agree with
// an independent reading of the same JSON and the English plural rules.
#include <stdint.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "fuzz_kube.h"

namespace {

using Json = nlohmann::ordered_json;

std::string bytes(const VXU8String* s) { return std::string(reinterpret_cast<const char*>(s->stg), size_t(s->len)); }

const Json* text(const Json& root, const char* a, const char* b = nullptr) {
    if (!root.is_object()) return nullptr;
    auto i = root.find(a);
    if (i == root.end()) return nullptr;
    if (b) {
        if (!i->is_object()) return nullptr;
        auto j = i->find(b);
        if (j == i->end()) return nullptr;
        return j->is_string() ? &*j : nullptr;
    }
    return i->is_string() ? &*i : nullptr;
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

    const Json ref = Json::parse(data, data + size, nullptr, false);
    if (!ref.is_discarded() && st != K8SSTS_BODY_NOT_JSON) {
        const Json* av = text(ref, "apiVersion");
        const Json* kind = text(ref, "kind");
        const Json* name = text(ref, "metadata", "name");
        const std::string a = av ? av->get<std::string>() : "";
        VXStatus want = VX_OK;
        if (!av)
            want = K8SSTS_NO_API_VERSION;
        else if (a.find('/') == std::string::npos)
            want = K8SSTS_NO_GROUP;
        else if (!kind)
            want = K8SSTS_NO_KIND;
        else if (!name)
            want = K8SSTS_NO_NAME;
        FUZZ_CHECK(st == want);
        if (st == VX_OK) {
            FUZZ_CHECK(bytes(r.group) == a.substr(0, a.find('/')));
            FUZZ_CHECK(bytes(r.version) == a.substr(a.find('/') + 1));
            FUZZ_CHECK(bytes(r.name) == name->get<std::string>());
            const std::string kd = kind->get<std::string>();
            if (ascii(kd)) FUZZ_CHECK(bytes(r.type) == plural(kd));
        }
    }
    if (st == VX_OK) k8sBodyResourceRelease(&r);
    k.pool->poolReset(k.pool);
    return 0;
}
