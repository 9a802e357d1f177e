/* The stand-in definition library, built as vxdef.so and as vxdef.dat.
 *
 * Its three answers come from the environment, read at each call, so a
 * test can set them:
 *   vx_get_install_vxpath  VXDEF_TEST_INSTALL, default "@VXDEFDIR@"
 *   vx_get_default_options VXDEF_TEST_OPTIONS, default ""
 *   vx_haqorrt             VXDEF_TEST_ROOT,    default "not*initialized"
 * VXDEF_TEST_NULL, a list of the words "install", "options" and "root",
 * makes those functions answer null instead. */
#include <stdlib.h>
#include <string.h>

#include "vx/vxexport.h"

static int answers_null(const char* word) {
    const char* list = getenv("VXDEF_TEST_NULL");
    size_t n = strlen(word);
    while (list && *list) {
        const char* end = list + strcspn(list, " ,:");
        if ((size_t)(end - list) == n && strncmp(list, word, n) == 0) return 1;
        list = *end ? end + 1 : end;
    }
    return 0;
}

static const char* answer(const char* word, const char* var, const char* dflt) {
    if (answers_null(word)) return NULL;
    const char* v = getenv(var);
    return v ? v : dflt;
}

VX_EXPORT const char* vx_get_install_vxpath(void) {
    return answer("install", "VXDEF_TEST_INSTALL", "@VXDEFDIR@");
}

VX_EXPORT const char* vx_get_default_options(void) {
    return answer("options", "VXDEF_TEST_OPTIONS", "");
}

VX_EXPORT const char* vx_haqorrt(void) {
    return answer("root", "VXDEF_TEST_ROOT", "not*initialized");
}
