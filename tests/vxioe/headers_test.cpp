// The two extension contracts lay their records out alike in C and C++.
#include <cstddef>

#include <gtest/gtest.h>

#include "vxext/vxioe.h"
#include "vxext/vxstring.h"

// Defined in the C file and compiled as C; gives 0 for an index that has no case there.
extern "C" size_t vxext_c_layout(int which);

// Entry i here must be the same measure as case i in vxext_c_layout, so both lists must keep one
// order.
TEST(ExtHeaders, RecordsHaveOneLayoutInCAndCpp) {
    const size_t cpp[] = {sizeof(VXIOE_EXTENSION_S),     sizeof(VXIOE_STREAM_S),
                          sizeof(VXIOEOpenParms_S),      offsetof(VXIOEOpenParms_S, encoding),
                          sizeof(VXIOECreateNameParms_S), sizeof(VXSTRING_EXTENSION_S),
                          offsetof(VXString, stg),       offsetof(VXU8String, len),
                          sizeof(VXU8StringTokenContext)};
    // sizeof cpp / sizeof cpp[0] gives the number of entries, so all nine are compared; the index
    // is printed on a mismatch.
    for (int i = 0; i < int(sizeof cpp / sizeof cpp[0]); ++i) EXPECT_EQ(vxext_c_layout(i), cpp[i]) << i;
}
