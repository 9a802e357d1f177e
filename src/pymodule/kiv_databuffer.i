/* VL_KIVDataBuffer: records that answer a data request of the server
 * (vxkiv/kivdatabuffer.h). It has no isNULL.
 *
 * setBinary and setFixedBinary store `length` bytes of the value's UTF-8
 * copy, which holds the text's bytes and a terminating zero byte. The
 * client reads them without knowing the copy's size, so the length is
 * checked against it here: a longer one raises OverflowError for the
 * length argument and the client is not called. The bound is the UTF-8
 * form's real size, embedded zero bytes included. A negative length, or
 * a length with None, is the client's to refuse. */
%{
#include "vxkiv/kivdatabuffer.h"
%}

/* The value of the two binary setters: a "char *" that remembers its
 * size. */
%typemap(in, noblock=1) char *binary (int res = 0, char *buf = 0, Py_ssize_t size = -1) {
  res = velm_text_arg($input, &buf);
  if (!SWIG_IsOK(res)) {
    if (res == SWIG_MemoryError) {
      PyErr_NoMemory();
      SWIG_fail;
    }
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (buf && !PyUnicode_AsUTF8AndSize($input, &size)) SWIG_fail; /* cached by the conversion */
  $1 = buf;
}
%typemap(freearg, noblock=1) char *binary { free(buf$argnum); }

/* Their length, bounded by that size; the value is argument 4 of both. */
%typemap(in, noblock=1, fragment=SWIG_AsVal_frag(long long)) int64_t binary_length (long long val, int ecode = 0) {
  ecode = SWIG_AsVal_long_SS_long($input, &val);
  if (!SWIG_IsOK(ecode)) {
    SWIG_exception_fail(SWIG_ArgError(ecode), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (size4 >= 0 && val > (long long)size4 + 1) {
    SWIG_exception_fail(SWIG_OverflowError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  $1 = (int64_t)val;
}

VELM_TYPE(KIVDataBuffer, kivDataBufferDestroy)

%extend KIVDataBuffer {
  KIVDataBuffer(int64_t reclen, int64_t nrecs, char *soptions, KIVError *error) {
    return kivDataBufferCreateWithError(reclen, nrecs, soptions, error);
  }
  VELM_DESTROY(KIVDataBuffer)
  const char *getTypeName() { return kivDataBufferGetTypeName($self); }
  const char *getSOptions() { return kivDataBufferGetSOptions($self); }
  int64_t setString(int64_t row, int64_t offset, char *value) {
    return kivDataBufferSetString($self, row, offset, value);
  }
  int64_t setFixedString(int64_t row, int64_t offset, char *value, int64_t width) {
    return kivDataBufferSetFixedString($self, row, offset, value, width);
  }
  int64_t setBinary(int64_t row, int64_t offset, char *binary, int64_t binary_length) {
    return kivDataBufferSetBinary($self, row, offset, binary, binary_length);
  }
  int64_t setFixedBinaryFromBase64(int64_t row, int64_t offset, char *value, int64_t width) {
    return kivDataBufferSetFixedBinaryFromBase64($self, row, offset, value, width);
  }
  int64_t setFixedBinary(int64_t row, int64_t offset, char *binary, int64_t binary_length, int64_t width) {
    return kivDataBufferSetFixedBinary($self, row, offset, binary, binary_length, width);
  }
  int64_t setBinaryFromBase64(int64_t row, int64_t offset, char *value) {
    return kivDataBufferSetBinaryFromBase64($self, row, offset, value);
  }
  int64_t setDouble(int64_t row, int64_t offset, double value) {
    return kivDataBufferSetDouble($self, row, offset, value);
  }
  int64_t setInt32(int64_t row, int64_t offset, int32_t value) {
    return kivDataBufferSetInt32($self, row, offset, value);
  }
  int64_t setInt64(int64_t row, int64_t offset, int64_t value) {
    return kivDataBufferSetInt64($self, row, offset, value);
  }
  int64_t setInt64FromString(int64_t row, int64_t offset, char *value) {
    return kivDataBufferSetInt64FromString($self, row, offset, value);
  }
  int64_t send(KIVConnection *connection, int64_t nrecs) { return kivDataBufferSend($self, connection, nrecs); }
  const char *getLastErrorMessage() { return kivDataBufferGetLastErrorMessage($self); }
}
