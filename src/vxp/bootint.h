/* Internal routines of the boot (boot.c), the image search (findvx.c) and
 * the option environment (optenv.c), hidden; the unit tests link them from
 * the static library. The boot uses the search, and both use the option
 * environment. */
#ifndef VXP_BOOTINT_H
#define VXP_BOOTINT_H

#include "vxhost/vxbootapi.h"

VX_EXTERN_C_BEGIN

/* Words of argv up to argc, ending early at a null word; 0 without argv
 * (optenv.c). */
size_t vxp_word_count(VXargcT argc, VXargvT** argv);

/* A definition record whose texts are separate empty heap blocks; null
 * when the heap is exhausted (findvx.c). */
vxzBootInfo* vxp_bootinfo_new(void);

void vx_get_def_vxinfo(VXargcT argc, VXargvT** argv, vxzBootInfo* definitions);
void bk_locate_qorroot(VXargcT argc, VXargvT** argv, vxzBootInfo* definitions);
int sk_validate_qorroot(vxzBootInfo* definitions);
int sk_get_boot_info(const char* directory, vxzBootInfo* definitions);
char* skz_strreplace(const char* text, const char* token, const char* replacement);
VXBoolean bk_load_vxmk(const char* list, SKBoot_info* info);

/* 1 when a library may be loaded from `path`: neither the file nor the
 * directory holding it (after resolving links) is writable by others, nor
 * writable by the group while owned by someone other than root or us. */
int vxp_path_trusted(const char* path);

VX_EXTERN_C_END

#endif
