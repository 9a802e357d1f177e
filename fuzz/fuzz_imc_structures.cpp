// Structure declarations built from fuzz bytes (names, sizes, offsets,
// declarators, more members than the call's own table holds). Each
// structure is either written whole or not at all; a written one places
// every member at its offset (pads exactly fill the gaps the device
// compiler would not fill itself) and ends at its size; the outcome agrees
// with an overlap test of its own; and a list gives what its structures
// give one by one, up to the first failure.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "fuzz_reach.h"
#include "imc_internal.h"

namespace {

// Declarators whose layout rule is known here: the alignment the device
// compiler gives the type (0: none assumed, a pad is always written).
const struct {
    const char* decl;
    unsigned align;
} kDecls[] = {{"char %s", 0},         {"int %s", 4},   {"double %s", 8},        {"char %s[%d]", 0},
              {"struct Inner %s", 0}, {"int32_t %s", 4}, {"short %s", 2},        {"char *%s", 8},
              {"unsigned int %s", 4}, {"long %s", 8},  {"uint16_t %s[%d];", 2}, {"float %s", 4}};
constexpr size_t kKnown = sizeof kDecls / sizeof kDecls[0];

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    unsigned u16() { return unsigned(byte()) | unsigned(byte()) << 8; }
};

void* poolAlloc(VXPoolh, VXMemSize size, VXFlags) { return malloc(size_t(size)); }
VXStatus poolFree(VXPoolh, void* mem) {
    free(mem);
    return 0;
}

struct Member {
    std::string name, decl;
    uint64_t size, off;
    int known;  // index into kDecls, -1 for made-up text
};
struct Def {
    std::string name;
    uint64_t size;
    std::vector<Member> members;
    std::vector<vximcMemberDefinition> table;
    vximcStructureDefinition def() {
        table.clear();
        for (const Member& m : members) table.push_back({m.name.c_str(), m.size, m.off, m.decl.c_str()});
        table.push_back({nullptr, 0, 0, nullptr});
        return {name.c_str(), size, table.data()};
    }
};

std::string expand(const std::string& decl, const std::string& name, uint64_t size) {
    std::string out;
    for (size_t i = 0; i < decl.size(); ++i) {
        if (decl.compare(i, 2, "%s") == 0) {
            out += name;
            ++i;
        } else if (decl.compare(i, 2, "%d") == 0) {
            out += std::to_string(size);
            ++i;
        } else {
            out += decl[i];
        }
    }
    return out;
}

bool parsePad(const std::string& line, uint64_t* at, uint64_t* len) {
    unsigned long long a = 0, b = 0;
    char tail = 0;
    if (sscanf(line.c_str(), "   char VXGpad%llu[%llu]%c", &a, &b, &tail) != 3 || tail != ';') return false;
    if (line != "   char VXGpad" + std::to_string(a) + "[" + std::to_string(b) + "];") return false;
    *at = a;
    *len = b;
    return true;
}

// Checks the text one successful definition appended.
void checkWritten(const Def& d, const std::string& text) {
    const std::string head = "\nstruct " + d.name + "\n{\n";
    FUZZ_CHECK(text.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(text.size() >= head.size() + 3 && text.compare(text.size() - 3, 3, "};\n") == 0);
    std::vector<std::string> lines;
    size_t pos = head.size();
    while (pos < text.size() - 3) {
        size_t nl = text.find('\n', pos);
        FUZZ_CHECK(nl != std::string::npos);
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    std::vector<const Member*> sorted;
    for (const Member& m : d.members) sorted.push_back(&m);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->off < b->off; });
    uint64_t end = 0;
    size_t li = 0;
    for (const Member* m : sorted) {
        uint64_t at, len;
        FUZZ_CHECK(li < lines.size());
        if (parsePad(lines[li], &at, &len)) {
            FUZZ_CHECK(at == end && at + len == m->off && len > 0);
            ++li;
        } else {
            FUZZ_CHECK(m->off >= end);
            if (m->known >= 0 && m->off != end) {
                const unsigned a = kDecls[m->known].align;
                FUZZ_CHECK(a && m->off == (end + a - 1) / a * a);  // the gap the compiler leaves
            }
        }
        FUZZ_CHECK(li < lines.size());
        std::string line = "   " + expand(m->decl, m->name, m->size);
        if (m->decl.empty() || m->decl.back() != ';') line += ";";
        if (m->known >= 0) FUZZ_CHECK(lines[li] == line);
        ++li;
        end = m->off + m->size;
    }
    uint64_t at, len;
    if (li < lines.size() && parsePad(lines[li], &at, &len)) {
        FUZZ_CHECK(at == end && at + len == d.size);
        ++li;
    } else {
        FUZZ_CHECK(end == d.size);
    }
    FUZZ_CHECK(li == lines.size());
}

// Overlap as the layout rule has it: a member that begins before the end
// of the one sorted before it, or a size inside the last member.
bool overlaps(const Def& d) {
    std::vector<const Member*> s;
    for (const Member& m : d.members) s.push_back(&m);
    std::stable_sort(s.begin(), s.end(), [](const Member* a, const Member* b) { return a->off < b->off; });
    uint64_t end = 0;
    for (const Member* m : s) {
        if (m->off < end) return true;
        end = m->off + m->size;
    }
    return d.size < end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    std::vector<Def> defs(1 + r.byte() % 4);
    for (size_t i = 0; i < defs.size(); ++i) {
        Def& d = defs[i];
        d.name = "S" + std::to_string(i);
        uint8_t count = r.byte();
        size_t n = count % 16;
        if (count >= 240) n = 100 + (count - 240) * 3;  // beyond the call's own table now and then
        uint64_t cursor = 0;
        for (size_t j = 0; j < n; ++j) {
            Member m;
            m.name = "m" + std::to_string(j);
            const uint8_t k = r.byte();
            if (k % 16 < kKnown) {
                m.known = int(k % 16);
                m.decl = kDecls[m.known].decl;
            } else {
                m.known = -1;
                static const char kChars[] = "%sdixnpu*.-0123 [];c";
                for (int c = r.byte() % 8; c > 0; --c) m.decl += kChars[r.byte() % (sizeof kChars - 1)];
            }
            m.size = 1 + r.byte() % 16;
            const uint8_t mode = r.byte();
            m.off = mode < 200 ? cursor + mode % 9 : r.u16() % 512;
            cursor = m.off + m.size;
            d.members.push_back(m);
        }
        // shuffle a little: the members need not come in offset order
        for (size_t j = 0; j + 1 < d.members.size(); j += 1 + r.byte() % 4) std::swap(d.members[j], d.members[j + 1]);
        const uint8_t s = r.byte();
        d.size = s < 128 ? cursor + s % 16 : cursor - std::min<uint64_t>(cursor, s % 8);
    }

    VX_POOL_S pool{};
    pool.memAlloc = poolAlloc;
    pool.memFree = poolFree;
    void* mem = calloc(1, sizeof(vximcCompilerPrivate));
    auto* cp = new (mem) vximcCompilerPrivate();
    cp->pool = &pool;
    vximc_compiler* c = &cp->publicCompiler;

    std::string ones;  // what the definitions give one by one, up to the first failure
    VXStatus first = 0;
    for (Def& d : defs) {
        const std::string before = cp->source;
        vximcStructureDefinition one = d.def();
        const VXStatus st = defineStructureList(c, &one, 1);
        bool known = true;
        for (const Member& m : d.members) known = known && m.known >= 0;
        if (known) FUZZ_CHECK(st == (overlaps(d) ? VXS(0x953fc80eu) : 0));
        FUZZ_CHECK(st == 0 || st == VXS(0x953fc80eu) || st == VXS(0x803fc003u));
        if (st != 0) {
            FUZZ_CHECK(cp->source == before);  // rolled back whole
            if (!first) first = st;
            continue;
        }
        checkWritten(d, cp->source.substr(before.size()));
        if (!d.members.empty()) FUZZ_REACHED();
        if (!first) ones += cp->source.substr(before.size());
    }

    cp->source.clear();
    std::vector<vximcStructureDefinition> list;
    for (Def& d : defs) list.push_back(d.def());
    FUZZ_CHECK(defineStructureList(c, list.data(), int(list.size())) == first);
    FUZZ_CHECK(cp->source == ones);

    cp->~vximcCompilerPrivate();
    free(mem);
    return 0;
}
