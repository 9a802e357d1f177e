// Pools: every block carries a header that names its pool, so a block can
// be released without its pool (vxmGenericRlse); a pool's blocks form a list
// so reset and destroy free them all. The debug kernel adds a guard word
// behind each block and poisons released memory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mk.h"

namespace mk {

namespace {

struct Pool;

// This header sits immediately before each user block. alignas(16) makes its size a multiple of
// 16, so the user memory at b + 1 starts on a 16-byte boundary whenever the header does.
struct alignas(16) Block {
    Pool* pool;
    Block* prev;
    Block* next;
    VXMemSize size;
    uint32_t magic;
};

constexpr uint64_t kGuard = 0xfdfdfdfdfdfdfdfdull;
// Zero in a non-debug build, so the extra guard bytes and their checks disappear.
constexpr size_t kGuardSize = VXMK_DEBUG ? sizeof(kGuard) : 0;

struct Pool {
    VX_POOL_S pub;
    uint32_t magic;
    std::mutex mu;
    // The list is circular through head: in an empty pool, head points to itself in both
    // directions.
    Block head;  // sentinel of the block list
    VXMemSize count = 0;
    VXMemSize bytes = 0;
};

inline Pool* P(VXPoolh h) { return reinterpret_cast<Pool*>(h); }
// B and M convert between a user pointer and its header, which lies exactly one Block before it.
inline Block* B(void* mem) { return static_cast<Block*>(mem) - 1; }
inline void* M(Block* b) { return b + 1; }

bool pool_ok(Pool* p) { return valid(p, p ? p->magic : 0, kPoolMagic, "pool"); }

// Writes the guard just past the size user bytes, into the kGuardSize extra bytes that every block
// is given.
void set_guard(Block* b) {
    if (VXMK_DEBUG) memcpy(static_cast<char*>(M(b)) + b->size, &kGuard, sizeof kGuard);
}

// A changed guard means bytes were written past the end of the block, and the process stops at
// once.
void check_guard(Block* b) {
    if (!VXMK_DEBUG) return;
    uint64_t g;
    memcpy(&g, static_cast<char*>(M(b)) + b->size, sizeof g);
    if (g != kGuard) {
        fprintf(stderr, "vxmk: block %p of pool \"%s\" was written past its end\n", M(b),
                b->pool->pub.hdr.name);
        abort();
    }
}

// Appends at the tail, just before the sentinel, and keeps count and bytes in step. The caller
// holds the pool's lock.
void link(Pool* p, Block* b) {
    b->next = &p->head;
    b->prev = p->head.prev;
    p->head.prev->next = b;
    p->head.prev = b;
    p->count++;
    p->bytes += b->size;
}

void unlink(Pool* p, Block* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    p->count--;
    p->bytes -= b->size;
}

// The guard is checked before the memory is poisoned and freed. The block must already be unlinked
// or be part of a list that is being discarded.
void release_block(Block* b) {
    check_guard(b);
    forget(b->magic);
    if (VXMK_DEBUG) memset(M(b), 0xdd, b->size);
    free(b);
    live_add(VXSI_BLOCK, -1);
}

// Frees every block; the caller holds the pool's lock.
void free_all(Pool* p) {
    Block* b = p->head.next;
    while (b != &p->head) {
        // The next pointer is read before the block is freed.
        Block* n = b->next;
        release_block(b);
        b = n;
    }
    // The list is left empty and the counters zeroed, so the pool stays usable after a reset.
    p->head.next = p->head.prev = &p->head;
    p->count = 0;
    p->bytes = 0;
}

// Keeps sizeof(Block) + size + kGuardSize from wrapping around in size_t, with 16 bytes to spare.
bool size_ok(VXMemSize size) { return size <= VXMemSize(SIZE_MAX) - sizeof(Block) - kGuardSize - 16; }

void* mem_alloc(VXPoolh h, VXMemSize size, VXFlags flags) {
    Pool* p = P(h);
    if (!pool_ok(p) || !size_ok(size)) return nullptr;
    if (creation_fails(VXSI_BLOCK)) return nullptr;
    size_t total = sizeof(Block) + size + kGuardSize;
    // VXM_ZERO_FILL uses calloc so the user bytes start at zero. The header is written over
    // afterwards.
    Block* b = static_cast<Block*>((flags & VXM_ZERO_FILL) ? calloc(1, total) : malloc(total));
    if (!b) return nullptr;
    b->pool = p;
    b->size = size;
    b->magic = kBlockMagic;
    set_guard(b);
    {
        std::lock_guard<std::mutex> g(p->mu);
        link(p, b);
    }
    live_add(VXSI_BLOCK, 1);
    return M(b);
}

// Accepts mem only when the header before it carries the block magic and names this pool.
// Otherwise misuse is reported, which aborts in a debug build.
bool block_of(Pool* p, void* mem) {
    Block* b = B(mem);
    if (b->magic == kBlockMagic && b->pool == p) return true;
    misuse("pool block", mem);
    return false;
}

VXStatus mem_free(VXPoolh h, void* mem) {
    Pool* p = P(h);
    if (!pool_ok(p)) return VXSTS_INVALID;
    // Freeing null succeeds.
    if (!mem) return VX_OK;
    if (!block_of(p, mem)) return VXSTS_INVALID;
    Block* b = B(mem);
    {
        std::lock_guard<std::mutex> g(p->mu);
        unlink(p, b);
    }
    release_block(b);
    return VX_OK;
}

void* mem_realloc(VXPoolh h, void* mem, VXMemSize size, VXFlags flags) {
    Pool* p = P(h);
    if (!pool_ok(p)) return nullptr;
    if (!mem) return mem_alloc(h, size, flags);
    if (!block_of(p, mem) || !size_ok(size)) return nullptr;
    Block* b = B(mem);
    std::lock_guard<std::mutex> g(p->mu);
    check_guard(b);
    VXMemSize old = b->size;
    // Shrinking with VXM_KEEP_ADDRESS is done in place: shrinking 100 bytes to 40 lowers the
    // pool's byte total by 60, moves the guard, and returns mem unchanged.
    if (size <= old && (flags & VXM_KEEP_ADDRESS)) {
        p->bytes -= old - size;
        b->size = size;
        set_guard(b);
        return mem;
    }
    if (creation_fails(VXSI_BLOCK)) return nullptr;
    // The block is unlinked first because realloc may move it, which would leave its neighbours
    // pointing at the old address. If realloc fails, the original block is linked back unchanged.
    unlink(p, b);
    Block* nb = static_cast<Block*>(realloc(b, sizeof(Block) + size + kGuardSize));
    if (!nb) {
        link(p, b);
        return nullptr;
    }
    nb->size = size;
    link(p, nb);
    // Only the bytes past the old size are zeroed; realloc has kept the old contents.
    if (size > old && (flags & VXM_ZERO_FILL)) memset(static_cast<char*>(M(nb)) + old, 0, size - old);
    set_guard(nb);
    return M(nb);
}

VXStatus pool_reset(VXPoolh h) {
    Pool* p = P(h);
    if (!pool_ok(p)) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(p->mu);
    free_all(p);
    return VX_OK;
}

VXStatus pool_info(VXPoolh h, VX_POOL_INFO_S* info) {
    Pool* p = P(h);
    if (!pool_ok(p) || !info) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(p->mu);
    info->total_size = p->bytes;
    // Always 0, since a pool keeps no free space of its own.
    info->bytes_free = 0;
    info->number_containers = p->count;
    return VX_OK;
}

VXStatus pool_destroy(void* obj) {
    Pool* p = static_cast<Pool*>(obj);
    if (!pool_ok(p)) return VXSTS_INVALID;
    {
        std::lock_guard<std::mutex> g(p->mu);
        free_all(p);
    }
    forget(p->magic);
    free(const_cast<char*>(p->pub.hdr.name));
    delete p;
    live_add(VXSI_POOL, -1);
    return VX_OK;
}

}  // namespace

// The creation parameters and the journal are not used. Each pool starts empty, with its sentinel
// linked to itself.
VXPoolh pool_create(VXHndlp, const VXPoolCreateParms_S*, VXJnlh, const char* name) {
    if (creation_fails(VXSI_POOL)) return nullptr;
    Pool* p = new Pool{};
    p->magic = kPoolMagic;
    p->pub.hdr.eyecatcher = VX_EYECATCHER;
    p->pub.hdr.name = dup_name(name);
    p->pub.hdr.destroy = pool_destroy;
    p->pub.memAlloc = mem_alloc;
    p->pub.memFree = mem_free;
    p->pub.memRealloc = mem_realloc;
    p->pub.poolReset = pool_reset;
    p->pub.poolInfo = pool_info;
    p->head.next = p->head.prev = &p->head;
    live_add(VXSI_POOL, 1);
    return &p->pub;
}

// A pool is recognised by its destroy function and its magic.
bool is_pool(VXPoolh h) { return h && h->hdr.destroy == pool_destroy && P(h)->magic == kPoolMagic; }

// Finds the owning pool through the block header, so a block can be freed given only its address.
VXStatus generic_release(void* mem) {
    if (!mem) return VX_OK;
    Block* b = B(mem);
    if (b->magic != kBlockMagic || !b->pool) {
        misuse("pool block", mem);
        return VXSTS_INVALID;
    }
    return mem_free(&b->pool->pub, mem);
}

}  // namespace mk
