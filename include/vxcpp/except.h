// Exceptions of the object support library (namespace qor::vx).
//
// Every failure of the library is thrown as VXExcept: a kernel status and a
// UTF-8 description on the process heap. The classes have no virtual
// function and are thrown and caught by value; their type information is
// exported, so a component that links the library catches them by type.
//
// Each class has four constructors that differ in the trailing
// description: none (empty); a utf8_heap_string (copied); a
// utf8_pool_string (its bytes copied to the heap); a pointer and a length.
// For the pointer form a null pointer or a first byte of zero gives an
// empty description; otherwise it is `n` bytes as they are (zero bytes
// after the first kept), or, when `n` is 0, the bytes up to the zero byte
// cut back to the end of the last complete UTF-8 character (UTF8_BLEN).
// A heap failure while copying a description propagates as the heap's own
// exception.
#ifndef VXCPP_EXCEPT_H
#define VXCPP_EXCEPT_H

#include "vxcpp/utf8_string.h"

// The kernel's kinds of caught signals and hardware exceptions.
#ifndef VX_VXTEXCEPTION_DEFINED
#define VX_VXTEXCEPTION_DEFINED
typedef enum VXTException {
    VXTE_UnknownException = 0,
    VXTE_FloatOverflow = 1,
    VXTE_FloatDivideByZero = 2,
    VXTE_FloatException = 3,
    VXTE_IntOverflow = 4,
    VXTE_IntDivideByZero = 5,
    VXTE_AccessViolation = 6,
    VXTE_IllegalInstruction = 7,
    VXTE_CntlBreak = 8,
    VXTE_Timer = 9,
    VXTE_Domain = 10,
    VXTE_NAN = 11,
    VXTE_Abort = 12
} VXTException;
#endif

namespace qor {
namespace vx {

// Status of ExitExcept: a request to exit.
constexpr int VXCPP_EXIT_STATUS = int(0x927FC065u);

class VXCPP_API VXExcept {
public:
    explicit VXExcept(int status);
    VXExcept(int status, const utf8_heap_string& desc);
    VXExcept(int status, const utf8_pool_string& desc);
    VXExcept(int status, UTF8ConstStr desc, UTF8ByteLength descL);

    int status() const { return m_status; }
    const utf8_heap_string& description() const { return m_desc; }

protected:
    int m_status;
    utf8_heap_string m_desc;
};

// A caught signal or hardware exception of kind m_signum.
class VXCPP_API sigexcept : public VXExcept {
public:
    sigexcept(int status, VXTException code);
    sigexcept(int status, VXTException code, const utf8_heap_string& desc);
    sigexcept(int status, VXTException code, const utf8_pool_string& desc);
    sigexcept(int status, VXTException code, UTF8ConstStr desc, UTF8ByteLength descL);

    VXTException getSignum() const { return m_signum; }

protected:
    VXTException m_signum;
};

// A normal end: status 0.
class VXCPP_API OKExcept : public VXExcept {
public:
    OKExcept();
    explicit OKExcept(const utf8_heap_string& desc);
    explicit OKExcept(const utf8_pool_string& desc);
    OKExcept(UTF8ConstStr desc, UTF8ByteLength descL);
};

// A request to exit: status 0x927FC065.
class VXCPP_API ExitExcept : public VXExcept {
public:
    ExitExcept();
    explicit ExitExcept(const utf8_heap_string& desc);
    explicit ExitExcept(const utf8_pool_string& desc);
    ExitExcept(UTF8ConstStr desc, UTF8ByteLength descL);
};

}  // namespace vx
}  // namespace qor

#endif
