/* Case-insensitive comparison of two arbitrary texts, with and without the
 * NLS extension: identical texts compare 0 and equal, the result is
 * antisymmetric and within -2..2. */
#include "fuzz_kernel.h"
#include "vxhost/vxzsu8.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t n, aL, bL;
    uint8_t *a, *b, *a2;
    if (size < 1)
        return 0;
    fuzz_use_nls(data[0] & 1);
    n = size - 1;
    aL = (size_t)(data[0] >> 1) % (n + 1);
    bL = n - aL;
    a = fuzz_copy(data + 1, aL);
    a2 = fuzz_copy(data + 1, aL);
    b = fuzz_copy(data + 1 + aL, bL);

    FUZZ_CHECK(vxzsu8NormCompare(a, aL, a2, aL) == 0);
    FUZZ_CHECK(vxzsu8NormEqual(a, aL, a2, aL));
    {
        int32_t ab = vxzsu8NormCompare(a, aL, b, bL);
        int32_t ba = vxzsu8NormCompare(b, bL, a, aL);
        FUZZ_CHECK(ab == -ba && ab >= -2 && ab <= 2);
        FUZZ_CHECK(vxzsu8NormEqual(a, aL, b, bL) == vxzsu8NormEqual(b, bL, a, aL));
        FUZZ_CHECK(vxzsu8Compare(a, aL, b, bL) == -vxzsu8Compare(b, bL, a, aL));
    }
    free(a);
    free(a2);
    free(b);
    return 0;
}
