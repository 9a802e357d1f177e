/* The tokenizer against the C library's strtok_r on the same text. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_reach.h"
#include "vxcpr/vxcpr.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    /* the first byte: how many of the following bytes are delimiters */
    size_t dl = data[0] % 6;
    if (dl > size - 1)
        dl = size - 1;
    char* delims = (char*)calloc(1, dl + 1);
    memcpy(delims, data + 1, dl);
    const size_t n = size - 1 - dl;
    char* a = (char*)malloc(n + 1);
    char* b = (char*)malloc(n + 1);
    memcpy(a, data + 1 + dl, n);
    a[n] = 0;
    memcpy(b, a, n + 1);
    char *ca = NULL, *cb = NULL;
    char* ta = cpr_strtok(a, n, delims, &ca);
    char* tb = strtok_r(b, delims, &cb);
    for (int k = 0; k < 5000; ++k) {
        FUZZ_CHECK((ta == NULL) == (tb == NULL));
        if (!ta)
            break;
        FUZZ_CHECK(ta - a == tb - b);
        FUZZ_CHECK(strcmp(ta, tb) == 0);
        if (k > 0)
            FUZZ_REACHED();
        ta = cpr_strtok(NULL, 0, delims, &ca);
        tb = strtok_r(NULL, delims, &cb);
    }
    FUZZ_CHECK(ca == NULL);
    FUZZ_CHECK(memcmp(a, b, n + 1) == 0); /* the same delimiters overwritten */
    free(a);
    free(b);
    free(delims);
    return 0;
}
