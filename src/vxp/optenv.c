/* The option environment: the words "-set" name value and "-rtrace" value
 * turned into environment variables through a table of option names, and
 * the tables the boot uses. The image search and the boot both use it. */
#include <stdlib.h>
#include <string.h>

#include "bootint.h"

const VX_ENV_TABLE vx_startup_env_table[] = {
    {"vxopt", "VX_CMDLINE_OPTIONS"},
    {"VXPHAT", "VXPHAT"},
    {"vxphat", "VX_CMDLINE_OPTIONS"},
    {"VX_OPTIONS", "VX_OPTIONS"},
    {"vx_options", "VX_OPTIONS"},
    {"VXPATH", "VXPATH"},
    {"vxpath", "CMDLINE_VXPATH"},
    {"vxconfig", "VXCONFIG"},
    {"elslog", "ELSLOG"},
    {"ELSLOG", "ELSLOG"},
    {"ELSDEBUG", "ELSDEBUG"},
    {"elsopt", "ELSOPT"},
    {"ELSOPT", "ELSOPT"},
    {"elsdebug", "ELSDEBUG"},
    {"WHICHVX", "WHICHVX"},
    {"whichvx", "WHICHVX"},
    {"VXDEBUG", "VXDEBUG"},
    {"vxdebug", "VXDEBUG"},
    {"VXMKNAME", "VXMKNAME"},
    {"vxmkname", "VXMKNAME"},
    {NULL, NULL},
};

const VX_ENV_TABLE vx_startup_clear_env_table[] = {
    {"vxopt", "VX_CMDLINE_OPTIONS"},
    {"vxpath", "CMDLINE_VXPATH"},
    {"def", "VX_Default_Options"},
    {NULL, NULL},
};

size_t vxp_word_count(VXargcT argc, VXargvT** argv) {
    size_t n = 0;
    if (!argv) return 0;
    while (n < argc && argv[n]) n++;
    return n;
}

VX_EXPORT void bkset_env(const char* name, const char* value) {
    if (!name || !value) return;
    size_t nl = strlen(name), vl = strlen(value);
    char* kv = malloc(nl + vl + 2);
    if (!kv) return;
    memcpy(kv, name, nl);
    kv[nl] = '=';
    memcpy(kv + nl + 1, value, vl + 1);
    /* the block now belongs to the environment */
    if (putenv(kv) != 0) free(kv);
}

VX_EXPORT void bkunset_env(const char* name) {
    if (name) unsetenv(name);
}

VX_EXPORT void bk_initialize_default_options(const char* options) {
    if (options) bkset_env("VX_Default_Options", options);
}

VX_EXPORT void bk_clear_option_environment(const VX_ENV_TABLE* table) {
    if (!table) return;
    for (; table->envname; table++) bkunset_env(table->envname);
}

VX_EXPORT void bk_initialize_option_environment(VXargcT argc, VXargvT** argv,
                                                const VX_ENV_TABLE* table) {
    size_t n = vxp_word_count(argc, argv);
    const char* const* w = (const char* const*)argv;
    if (!table) return;
    for (size_t i = 0; i < n; i++) {
        if (strcmp(w[i], "-set") == 0) {
            if (++i >= n) break;
            const VX_ENV_TABLE* p = table;
            while (p->optionname && strcmp(p->optionname, w[i]) != 0) p++;
            if (!p->optionname) continue; /* the word behind the name comes next */
            if (++i >= n) break;
            bkset_env(p->envname, w[i]);
        } else if (strcmp(w[i], "-rtrace") == 0) {
            if (++i < n) bkset_env("VX_RTRACE_ON", w[i]);
        }
    }
}
