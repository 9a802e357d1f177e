/* Kernel boot and shut-down, the kernel image search, and the option
 * environment the boot words write. Runs before any kernel exists: process
 * heap and process environment only; not thread-safe (boot once). */
#ifndef VXHOST_VXBOOTAPI_H
#define VXHOST_VXBOOTAPI_H

#include "vx/vxboot.h"

VX_EXTERN_C_BEGIN

/* Boots the kernel image found by bk_find_vx. errMsg/errMsgL may be null;
 * *errMsgL holds the buffer size on entry and the text length after a
 * failure. The result is the kernel handle or null. */
VX_EXPORT VXHndlp vxBoot(VXargcT argc, VXargvT** argv, char* errMsg, VXStrSize* errMsgL);
VX_EXPORT VXHndlp vxBootOpt(VXargcT argc, VXargvT** argv, int optc, char** optv, char* errMsg,
                            VXStrSize* errMsgL);
/* Shuts the kernel down and unloads its image; always 0. */
VX_EXPORT int vxDestroy(VXHndlp handle);
/* The boot callback: a handle pushes it into Exported_VXHandle, null pops.
 * Nested pushes are undone by the outermost pop only. Always 0. */
VX_EXPORT int vxboot_handle_manager(VXHndlp handle);

/* "-set NAME VALUE" and "-rtrace VALUE" words into environment variables. */
VX_EXPORT void bk_initialize_option_environment(VXargcT argc, VXargvT** argv,
                                                const VX_ENV_TABLE* table);
VX_EXPORT void bk_clear_option_environment(const VX_ENV_TABLE* table);
VX_EXPORT void bk_initialize_default_options(const char* options);
/* NAME=VALUE handed to putenv; the block belongs to the environment. */
VX_EXPORT void bkset_env(const char* name, const char* value);
VX_EXPORT void bkunset_env(const char* name);

/* Option names the boot words may set (ends with a null optionname), and the
 * variables each search removes first (ends with a null envname). */
extern const VX_ENV_TABLE vx_startup_env_table[];
extern const VX_ENV_TABLE vx_startup_clear_env_table[];

/* Decides and opens the kernel image. True: entrypoint, handle, vxmkname
 * and debugversion of the record are set. False: error_message and
 * error_message_length describe the failure (error_message may then point
 * at a heap text). */
VX_EXPORT VXBoolean bk_find_vx(VXargcT argc, VXargvT** argv, SKBoot_info* info);
VX_EXPORT void bk_unload_vx(void* handle);
/* The "nopath" mask of the record's option words. */
VX_EXPORT int bk_initial_pathstate(const SKBoot_info* info);

/* The installer-patched texts of this file (behind marker and flag). */
VX_EXPORT const char* vx_get_default_options(void);
VX_EXPORT const char* vx_get_install_vxpath(void);

/* "nopath" letters */
#define VXNOPATH_VXPATH 0x1
#define VXNOPATH_INSTALL 0x2
#define VXNOPATH_CMDLINE 0x4
#define VXNOPATH_PRE 0x8
#define VXNOPATH_POST 0x10

VX_EXTERN_C_END

#endif
