// The object support library: exceptions, the pool class and UTF-8 strings
// of namespace qor::vx.
#ifndef VXCPP_VXCPP_H
#define VXCPP_VXCPP_H

#include "vxcpp/except.h"
#include "vxcpp/pool.h"
#include "vxcpp/utf8_string.h"

#endif
