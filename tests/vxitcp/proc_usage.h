// What a process holds, for tests that flood a server with connections:
// its address space, resident memory and descriptors as /proc reports
// them, and the descriptor limit a flood needs.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace proctest {

struct Memory {
    long vmKb = -1;   // VmSize: the address space, thread stacks included
    long rssKb = -1;  // VmRSS
};

// The memory of a process (0: this one); -1 fields when unreadable.
inline Memory memory(pid_t pid = 0) {
    Memory m;
    std::string path = pid ? "/proc/" + std::to_string(long(pid)) + "/status" : std::string("/proc/self/status");
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return m;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmSize:", 7) == 0) m.vmKb = atol(line + 7);
        if (strncmp(line, "VmRSS:", 6) == 0) m.rssKb = atol(line + 6);
    }
    fclose(f);
    return m;
}

// The descriptors a process holds, -1 when unreadable.
inline long descriptors(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(long(pid)) + "/fd").c_str());
    if (!d) return -1;
    long n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Waits (at most ms by the clock) until the process holds no more than
// `slackKb` of address space and `rssSlackKb` of resident memory above
// `base`: threads that ended a moment ago may still be on their way out.
// The last reading.
inline Memory settled(const Memory& base, long slackKb, long rssSlackKb, pid_t pid = 0, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Memory m = memory(pid);
        const bool within = m.vmKb - base.vmKb < slackKb && m.rssKb - base.rssKb < rssSlackKb;
        if (within || std::chrono::steady_clock::now() >= end) return m;
        usleep(20000);
    }
}

// The C library gives each new thread that allocates an arena of its own
// (64 MiB of address space each, up to 8 per core): with one arena, the
// address space measures threads and their stacks, not the allocator.
// Children get the same through MALLOC_ARENA_MAX=1.
inline void oneMallocArena() { mallopt(M_ARENA_MAX, 1); }

// Raises the soft descriptor limit to at least `need` (children started
// afterwards inherit it); false when the hard limit is lower.
inline bool raiseFileLimit(rlim_t need) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur >= need) return true;
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < need) return false;
    r.rlim_cur = need;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

}  // namespace proctest
