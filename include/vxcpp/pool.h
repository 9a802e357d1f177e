// vxPool (namespace qor::vx): one kernel memory pool owned by an object.
//
// The pool is created through the handle in Exported_VXHandle (read, never
// set, by this library) and destroyed with the object. Every failure
// throws VXExcept with the kernel's status (0x803FC002 for a pool or block
// the kernel did not give, 0x803FC009 when there is no kernel handle) and
// the description "<pool name>: <operation>", "<unnamed pool>" standing
// for a pool without a name. A failed operation changes nothing. Memory
// obtained from the pool is invalid after reset() or destruction. The class
// adds no lock. Copying and moving are not offered: the pool has one owner.
#ifndef VXCPP_POOL_H
#define VXCPP_POOL_H

#include <new>

#include "vxcpp/except.h"

namespace qor {
namespace vx {

// The kernel's pool creation parameters, passed to it unchanged.
class VXCPP_API PoolCreateParms : public VXPoolCreateParms_S {
public:
    PoolCreateParms() : VXPoolCreateParms_S{} {}
};

class VXCPP_API vxPool {
public:
    vxPool(const PoolCreateParms& args, VXJnlh jnl, UTF8ConstStr name);
    ~vxPool();
    vxPool(const vxPool&) = delete;
    vxPool& operator=(const vxPool&) = delete;
    vxPool(vxPool&&) = delete;
    vxPool& operator=(vxPool&&) = delete;

    // flags: the kernel's allocation flags (VXM_ZERO_FILL asks for zeroes).
    VXMemPtr allocate(VXMemSize bytes, VXFlags flags);
    VXMemPtr allocate(VXMemSize bytes, VXFlags flags, const std::nothrow_t&) noexcept;
    VXMemPtr reallocate(VXMemPtr block, VXMemSize bytes, VXFlags flags);
    VXMemPtr reallocate(VXMemPtr block, VXMemSize bytes, VXFlags flags, const std::nothrow_t&) noexcept;
    void release(VXMemPtr block);
    void reset();
    // `info` is filled only when the kernel answers 0.
    void getInfo(VX_POOL_INFO_S& info) const;
    // The machine's real memory and the memory usable without strain; they
    // do not use the pool, but their failures name it.
    VXMemSize getRLMem() const;
    VXMemSize guessHostFriendlyMemAvail(VXMemSize minimum, VXMemSize maximum) const;
    // The name the kernel keeps in the pool's generic header.
    UTF8ConstStr getName() const;
    VXPoolh getVXPool() const { return m_pool; }

    // Throws VXExcept(status, "<name or <unnamed pool>>: <op>").
    [[noreturn]] static void throwStatus(int status, UTF8ConstStr name, UTF8ConstStr op);

private:
    VXPoolh m_pool;
};

}  // namespace vx
}  // namespace qor

#endif
