// vxPool: one kernel pool per object; failures thrown with the pool's name.
#include "vxcpp/pool.h"

#include "vx/vxstatus.h"
#include "vxhost/vxhandle.h"
#include "vxhost/vxstubs.h"

namespace qor {
namespace vx {

namespace {

// Views a byte literal as UTF-8 text, so the operation names below and the fallback pool name can
// be passed where UTF8ConstStr is taken.
UTF8ConstStr U(const char* s) { return reinterpret_cast<UTF8ConstStr>(s); }

// Operation names that are appended after the pool's name in each thrown description. For example,
// a failed allocate in pool "P" gives "P: vxPool::allocate(...)".
const UTF8ConstStr kCreate = U("vxPool::vxPool(vxh,args,jnl,name)");
const UTF8ConstStr kAllocate = U("vxPool::allocate(...)");
const UTF8ConstStr kReallocate = U("vxPool::reallocate(...)");
const UTF8ConstStr kRelease = U("vxPool::release(...)");
const UTF8ConstStr kReset = U("vxPool::reset()");
const UTF8ConstStr kGetInfo = U("vxPool::getInfo(info&)");
const UTF8ConstStr kGetRLMem = U("vxPool::getRLMem()");
const UTF8ConstStr kGuess = U("vxPool::guessHostFriendlyMemAvail(...)");

// Byte length of a NUL-terminated UTF-8 text. Null counts as zero, so a missing operation name
// adds nothing to the description.
std::size_t blen(UTF8ConstStr s) { return s ? std::strlen(reinterpret_cast<const char*>(s)) : 0; }

}  // namespace

// m_pool starts null. A throw here reports the caller's name, because the pool's own name does not
// exist yet.
vxPool::vxPool(const PoolCreateParms& args, VXJnlh jnl, UTF8ConstStr name) : m_pool(nullptr) {
    VXHndlp h = Exported_VXHandle;
    // no kernel yet: a status, not a null dereference
    if (!h || !h->poolCreate) throwStatus(VXSTS_NOHANDLE, name, kCreate);
    m_pool = h->poolCreate(h, &args, jnl, reinterpret_cast<const char*>(name));
    // A null pool from the kernel is reported as VXSTS_NOMEM.
    if (!m_pool) throwStatus(VXSTS_NOMEM, name, kCreate);
}

// Destroys the kernel pool at most once. Clearing m_pool afterwards makes getName answer null.
vxPool::~vxPool() {
    if (m_pool) (void)VX_DESTROY(m_pool);
    m_pool = nullptr;
}

// Throwing form: a null block becomes VXSTS_NOMEM, tagged with the pool's name. The nothrow
// overload below hands the null back instead.
VXMemPtr vxPool::allocate(VXMemSize bytes, VXFlags flags) {
    VXMemPtr p = m_pool->memAlloc(m_pool, bytes, flags);
    if (!p) throwStatus(VXSTS_NOMEM, getName(), kAllocate);
    return p;
}

VXMemPtr vxPool::allocate(VXMemSize bytes, VXFlags flags, const std::nothrow_t&) noexcept {
    return m_pool->memAlloc(m_pool, bytes, flags);
}

// Same split as allocate: this form throws on a null result, and the nothrow form returns it.
VXMemPtr vxPool::reallocate(VXMemPtr block, VXMemSize bytes, VXFlags flags) {
    VXMemPtr p = m_pool->memRealloc(m_pool, block, bytes, flags);
    if (!p) throwStatus(VXSTS_NOMEM, getName(), kReallocate);
    return p;
}

VXMemPtr vxPool::reallocate(VXMemPtr block, VXMemSize bytes, VXFlags flags, const std::nothrow_t&) noexcept {
    return m_pool->memRealloc(m_pool, block, bytes, flags);
}

// Any nonzero status from memFree is thrown as it is, not mapped to VXSTS_NOMEM.
void vxPool::release(VXMemPtr block) {
    VXStatus st = m_pool->memFree(m_pool, block);
    if (st) throwStatus(st, getName(), kRelease);
}

void vxPool::reset() {
    VXStatus st = m_pool->poolReset(m_pool);
    if (st) throwStatus(st, getName(), kReset);
}

// Works on a copy that starts as the caller's info. On failure the caller's struct is left as it
// was, and only a complete answer is copied back.
void vxPool::getInfo(VX_POOL_INFO_S& info) const {
    // a failing kernel may have written part of its answer
    VX_POOL_INFO_S answer = info;
    VXStatus st = m_pool->poolInfo(m_pool, &answer);
    if (st) throwStatus(st, getName(), kGetInfo);
    info = answer;
}

// The size comes from vxmrlmem rather than from this pool's kernel object. The pool only supplies
// the name for a failure.
VXMemSize vxPool::getRLMem() const {
    uint64_t size = 0;
    VXStatus st = vxmrlmem(&size, 0);
    if (st) throwStatus(st, getName(), kGetRLMem);
    return size;
}

// The minimum and maximum are passed straight to vxmGuessHostFriendlyMemAvail. The pool only names
// the failure.
VXMemSize vxPool::guessHostFriendlyMemAvail(VXMemSize minimum, VXMemSize maximum) const {
    uint64_t size = 0;
    VXStatus st = vxmGuessHostFriendlyMemAvail(&size, 0, minimum, maximum);
    if (st) throwStatus(st, getName(), kGuess);
    return size;
}

UTF8ConstStr vxPool::getName() const {
    return m_pool ? reinterpret_cast<UTF8ConstStr>(m_pool->hdr.name) : nullptr;
}

// Builds "<name>: <op>" in a heap string. A null or empty name becomes "<unnamed pool>", and a
// null op leaves the text ending in ": ". It always throws.
void vxPool::throwStatus(int status, UTF8ConstStr name, UTF8ConstStr op) {
    static const char kUnnamed[] = "<unnamed pool>";
    if (!name || !*name) name = U(kUnnamed);
    std::size_t nameL = blen(name), opL = blen(op);
    utf8_heap_string desc;
    desc.reserve(nameL + 2 + opL);
    desc.append(name, nameL).append(U(": "), 2);
    if (opL) desc.append(op, opL);
    throw VXExcept(status, desc);
}

}  // namespace vx
}  // namespace qor
