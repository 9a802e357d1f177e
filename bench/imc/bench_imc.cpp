// The GPU compiler's formatting of generated source against the system
// library's snprintf, in the same run and the same way of use: each piece
// is counted first and then written into a buffer of that size, as the
// compiler builds source (engine: cvsprintf then vximcvsprintf; baseline:
// snprintf(NULL, 0, ...) then snprintf). Two rows:
//  - pieces: member lines, pads, #define lines, structure heads and
//    offset lines, each with varied arguments;
//  - structures: defineStructureList of 200 definitions of 20 members
//    against a generator that runs the same layout steps (the same member
//    sort and alignment rule) and formats each piece with snprintf; both
//    texts are checked to be identical before timing.
// Run: bench/imc/run.sh (or build imc_bench with -DVX_BENCH=ON and run it).
// It prints each row's ratio snprintf time / engine time (above 1: the
// engine is faster).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "imc_internal.h"

namespace {

constexpr int kVariants = 64;
const char* const kNames[] = {"a", "member", "offsetTable", "x1", "veryLongMemberNameForTheTable", "q"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

template <class Count, class Write>
size_t pieces(Count count, Write write, char* buf) {
    size_t total = 0;
    for (int i = 0; i < kVariants; ++i) {
        const char* n = kNames[i % kNameCount];
        const char* s = kNames[(i + 1) % kNameCount];
        int k;
        k = count("   char VXGpad%d[%d];\n", i * 37, 1 + i % 7);
        write(buf, size_t(k) + 1, "   char VXGpad%d[%d];\n", i * 37, 1 + i % 7);
        total += size_t(k);
        k = count("   char %s[%d];\n", n, i + 3);
        write(buf, size_t(k) + 1, "   char %s[%d];\n", n, i + 3);
        total += size_t(k);
        k = count("   double %s;\n", n);
        write(buf, size_t(k) + 1, "   double %s;\n", n);
        total += size_t(k);
        k = count("#define %.*s %s\n", 1 + i % 5, s, n);
        write(buf, size_t(k) + 1, "#define %.*s %s\n", 1 + i % 5, s, n);
        total += size_t(k);
        k = count("\nstruct %s\n{\n", s);
        write(buf, size_t(k) + 1, "\nstruct %s\n{\n", s);
        total += size_t(k);
        k = count("   out[i++] = __offsetof(struct %s, %s);\n", s, n);
        write(buf, size_t(k) + 1, "   out[i++] = __offsetof(struct %s, %s);\n", s, n);
        total += size_t(k);
    }
    return total;
}

void BM_pieces_engine(benchmark::State& st) {
    char buf[256];
    size_t bytes = 0;
    for (auto _ : st) {
        bytes += pieces([](const char* f, auto... a) { return csprintf(f, a...); },
                        [](char* b, size_t, const char* f, auto... a) { return vximcsprintf(nullptr, b, f, a...); }, buf);
        benchmark::DoNotOptimize(buf);
    }
    st.SetBytesProcessed(int64_t(bytes));
}

void BM_pieces_snprintf(benchmark::State& st) {
    char buf[256];
    size_t bytes = 0;
    for (auto _ : st) {
        bytes += pieces([](const char* f, auto... a) { return snprintf(nullptr, 0, f, a...); },
                        [](char* b, size_t n, const char* f, auto... a) { return snprintf(b, n, f, a...); }, buf);
        benchmark::DoNotOptimize(buf);
    }
    st.SetBytesProcessed(int64_t(bytes));
}

// ------------------------------------------------------------ structures

const char* const kDecls[] = {"char %s", "int %s", "double %s", "char %s[%d]", "int32_t %s", "short %s", "float %s"};
const uint64_t kSizes[] = {1, 4, 8, 3, 4, 2, 4};

struct Table {
    std::deque<std::string> names;  // grows only: the tables point into it
    std::vector<std::vector<vximcMemberDefinition>> members;
    std::vector<vximcStructureDefinition> defs;
    Table() {
        for (int s = 0; s < 200; ++s) {
            std::vector<vximcMemberDefinition> ms;
            uint64_t off = 0;
            for (int m = 0; m < 20; ++m) {
                const int k = (s * 7 + m * 3) % 7;
                const uint64_t size = kSizes[k];
                const uint64_t align = k == 1 || k == 4 || k == 6 ? 4 : k == 2 ? 8 : k == 5 ? 2 : 1;
                off = (off + align - 1) / align * align + ((s + m) % 5 == 0 ? 4 : 0);
                names.push_back("member" + std::to_string(m));
                ms.push_back({names.back().c_str(), size, off, kDecls[k]});
                off += size;
            }
            std::reverse(ms.begin(), ms.end());  // the sort has work to do
            ms.push_back({nullptr, 0, 0, nullptr});
            members.push_back(ms);
        }
        for (int s = 0; s < 200; ++s) {
            names.push_back("Struct" + std::to_string(s));
            uint64_t end = 0;
            for (const auto& m : members[size_t(s)])
                if (m.pcName) end = std::max(end, m.ulOffset + m.ulSize);
            defs.push_back({names.back().c_str(), end + 8, members[size_t(s)].data()});
        }
    }
};

const Table& table() {
    static Table t;
    return t;
}

void* poolAlloc(VXPoolh, VXMemSize size, VXFlags) { return malloc(size_t(size)); }
VXStatus poolFree(VXPoolh, void* mem) {
    free(mem);
    return 0;
}

// An instance record without a kernel: a heap pool is all the structure
// generation could ask for.
struct Instance {
    VX_POOL_S pool{};
    vximcCompilerPrivate* cp;
    Instance() {
        pool.memAlloc = poolAlloc;
        pool.memFree = poolFree;
        cp = new (calloc(1, sizeof(vximcCompilerPrivate))) vximcCompilerPrivate();
        cp->pool = &pool;
    }
    ~Instance() {
        cp->~vximcCompilerPrivate();
        free(cp);
    }
};

void appendf(std::string& out, const char* fmt, ...) {
    char held[512];
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    if (n > 0 && size_t(n) < sizeof held) {
        vsnprintf(held, sizeof held, fmt, ap2);
        out.append(held, size_t(n));
    }
    va_end(ap2);
    va_end(ap);
}

// The same layout steps, formatted with snprintf.
void snprintfStructures(std::string& out, const std::vector<vximcStructureDefinition>& defs) {
    const vximcMemberDefinition* tab[100];
    for (const vximcStructureDefinition& d : defs) {
        size_t m = 0;
        while (d.pMemList[m].pcName) {
            tab[m] = &d.pMemList[m];
            ++m;
        }
        std::sort(tab, tab + m, [](const vximcMemberDefinition* a, const vximcMemberDefinition* b) {
            return a->ulOffset != b->ulOffset ? a->ulOffset < b->ulOffset : a < b;
        });
        appendf(out, "\nstruct %s\n{\n", d.pcName);
        uint64_t running = 0;
        for (size_t i = 0; i < m; ++i) {
            const vximcMemberDefinition* mb = tab[i];
            if (mb->ulOffset != running) {
                const unsigned a = declaratorAlignment(mb->pcDeclarator);
                if (a && (running + a - 1) / a * a == mb->ulOffset) {
                    running = mb->ulOffset;
                } else {
                    appendf(out, "   char VXGpad%d[%d];\n", int(running), int(mb->ulOffset - running));
                    running = mb->ulOffset;
                }
            }
            out += "   ";
            appendf(out, mb->pcDeclarator, mb->pcName, int(mb->ulSize));
            out += ";\n";
            running += mb->ulSize;
        }
        if (d.ulSize > running) appendf(out, "   char VXGpad%d[%d];\n", int(running), int(d.ulSize - running));
        out += "};\n";
    }
}

void BM_structures_engine(benchmark::State& st) {
    const Table& t = table();
    Instance in;
    auto defs = t.defs;
    for (auto _ : st) {
        in.cp->source.clear();
        if (defineStructureList(&in.cp->publicCompiler, defs.data(), int(defs.size())) != 0) st.SkipWithError("failed");
        benchmark::DoNotOptimize(in.cp->source.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.cp->source.size()));
}

void BM_structures_snprintf(benchmark::State& st) {
    const Table& t = table();
    std::string out;
    for (auto _ : st) {
        out.clear();
        snprintfStructures(out, t.defs);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(out.size()));
}

BENCHMARK(BM_pieces_engine);
BENCHMARK(BM_pieces_snprintf);
BENCHMARK(BM_structures_engine);
BENCHMARK(BM_structures_snprintf);

// Keeps each benchmark's CPU time per iteration (the median when repeated).
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            cpu[name] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // like with like: both generators must produce the same text
    {
        Instance in;
        auto defs = table().defs;
        std::string base;
        snprintfStructures(base, defs);
        if (defineStructureList(&in.cp->publicCompiler, defs.data(), int(defs.size())) != 0 || in.cp->source != base) {
            size_t at = 0;
            while (at < base.size() && at < in.cp->source.size() && base[at] == in.cp->source[at]) ++at;
            fprintf(stderr, "imc_bench: the two structure generators disagree at byte %zu:\n%s\n---\n%s\n", at,
                    base.substr(at > 80 ? at - 80 : 0, 160).c_str(), in.cp->source.substr(at > 80 ? at - 80 : 0, 160).c_str());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\n%-12s %14s %14s %8s\n", "row", "engine ns", "snprintf ns", "ratio");
    int worse = 0;
    for (const char* row : {"pieces", "structures"}) {
        const std::string e = std::string("BM_") + row + "_engine", s = std::string("BM_") + row + "_snprintf";
        if (!rep.cpu.count(e) || !rep.cpu.count(s)) continue;
        const double ratio = rep.cpu[s] / rep.cpu[e];
        printf("%-12s %14.0f %14.0f %8.2f\n", row, rep.cpu[e], rep.cpu[s], ratio);
        worse += ratio < 1.0;
    }
    printf("ratio = snprintf time / engine time, same run (above 1: the engine is faster)\n");
    return worse ? 2 : 0;
}
