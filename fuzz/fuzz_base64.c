/* The client's Base64 codec: encoding agrees with the plain per-character
 * encoder and decodes back to the input; any text decodes with the same
 * answer and the same bytes as the plain decoder, into a caller's buffer of
 * exactly the size the contract asks for. */
#include <stdlib.h>
#include <string.h>

#include "kiv_internal.h"

#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond))          \
            __builtin_trap(); \
    } while (0)

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* data as bytes to encode */
    size_t cap = (size + 2) / 3 * 4 + 1;
    char* text = malloc(cap);
    char* ref = malloc(cap);
    char* out = text;
    size_t textL = cap, refL = 0;
    FUZZ_CHECK(kivzBase64Encode(NULL, data, size, &out, &textL) == VX_OK && out == text);
    FUZZ_CHECK(kivB64EncodeRef(data, size, ref, cap, &refL) == VX_OK);
    FUZZ_CHECK(textL == refL && textL == cap - 1 && memcmp(text, ref, textL) == 0 && text[textL] == '\0');
    size_t backCap = (textL + 3) / 4 * 3;
    uint8_t* back = malloc(backCap + 1);
    void* dst = back;
    size_t backL = backCap;
    FUZZ_CHECK(kivzBase64Decode(NULL, text, textL, &dst, &backL) == VX_OK && backL == size);
    FUZZ_CHECK(size == 0 || memcmp(back, data, size) == 0);
    free(back);
    free(text);
    free(ref);

    /* data as text to decode */
    size_t need = (size + 3) / 4 * 3;
    uint8_t* fast = malloc(need + 1);
    uint8_t* slow = malloc(need + 1);
    dst = fast;
    size_t fastL = need, slowL = 0;
    VXStatus a = kivzBase64Decode(NULL, data, size, &dst, &fastL);
    VXStatus b = kivB64DecodeRef((const char*)data, size, slow, need, &slowL);
    FUZZ_CHECK(a == b);
    if (a == VX_OK) {
        FUZZ_CHECK(dst == fast && fastL == slowL && fastL <= need);
        FUZZ_CHECK(fastL == 0 || memcmp(fast, slow, fastL) == 0);
    } else {
        FUZZ_CHECK(dst == fast && fastL == need); /* the caller's buffer and length stay */
    }
    /* one byte short of the contract is refused before decoding */
    if (need) {
        dst = fast;
        fastL = need - 1;
        FUZZ_CHECK(kivzBase64Decode(NULL, data, size, &dst, &fastL) == VXSTS_INVALID && fastL == need - 1);
    }
    free(fast);
    free(slow);
    return 0;
}
