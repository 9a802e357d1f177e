// Exceptions: a status and a description copied to the heap.
#include "vxcpp/except.h"

#include <typeinfo>

#include "vx/vxstatus.h"
#include "vxhost/vxzsu8.h"

namespace qor {
namespace vx {

namespace {

utf8_heap_string describe(UTF8ConstStr p, UTF8ByteLength n) {
    if (!p || !*p) return utf8_heap_string();
    return utf8_heap_string(p, n ? n : UTF8_BLEN(p));
}

utf8_heap_string describe(const utf8_pool_string& s) { return utf8_heap_string(s.data(), s.size()); }

}  // namespace

VXExcept::VXExcept(int status) : m_status(status) {}
VXExcept::VXExcept(int status, const utf8_heap_string& desc) : m_status(status), m_desc(desc) {}
VXExcept::VXExcept(int status, const utf8_pool_string& desc) : m_status(status), m_desc(describe(desc)) {}
VXExcept::VXExcept(int status, UTF8ConstStr desc, UTF8ByteLength descL)
    : m_status(status), m_desc(describe(desc, descL)) {}

sigexcept::sigexcept(int status, VXTException code) : VXExcept(status), m_signum(code) {}
sigexcept::sigexcept(int status, VXTException code, const utf8_heap_string& desc)
    : VXExcept(status, desc), m_signum(code) {}
sigexcept::sigexcept(int status, VXTException code, const utf8_pool_string& desc)
    : VXExcept(status, desc), m_signum(code) {}
sigexcept::sigexcept(int status, VXTException code, UTF8ConstStr desc, UTF8ByteLength descL)
    : VXExcept(status, desc, descL), m_signum(code) {}

OKExcept::OKExcept() : VXExcept(0) {}
OKExcept::OKExcept(const utf8_heap_string& desc) : VXExcept(0, desc) {}
OKExcept::OKExcept(const utf8_pool_string& desc) : VXExcept(0, desc) {}
OKExcept::OKExcept(UTF8ConstStr desc, UTF8ByteLength descL) : VXExcept(0, desc, descL) {}

ExitExcept::ExitExcept() : VXExcept(VXCPP_EXIT_STATUS) {}
ExitExcept::ExitExcept(const utf8_heap_string& desc) : VXExcept(VXCPP_EXIT_STATUS, desc) {}
ExitExcept::ExitExcept(const utf8_pool_string& desc) : VXExcept(VXCPP_EXIT_STATUS, desc) {}
ExitExcept::ExitExcept(UTF8ConstStr desc, UTF8ByteLength descL) : VXExcept(VXCPP_EXIT_STATUS, desc, descL) {}

void throw_nomem() { throw VXExcept(VXSTS_NOMEM); }

namespace {

// The classes have no key function, so their type information would only
// be made where they are thrown or caught; emitting it here exports it
// from the library for every caller.
[[gnu::used]] const std::type_info* const kExportedTypes[] = {
    &typeid(VXExcept), &typeid(sigexcept), &typeid(OKExcept), &typeid(ExitExcept)};

}  // namespace

}  // namespace vx
}  // namespace qor
