/* Boot record and definition data shared by the bootstrap and the kernel
 * image's boot entry "vxBoot6". */
#ifndef VX_VXBOOT_H
#define VX_VXBOOT_H

#include <stdlib.h>
#include "vxhost.h"

VX_EXTERN_C_BEGIN

typedef size_t VXargcT;
typedef int8_t VXargvT;

#define VXBOOT_ERRBUF_SIZE 8192
#define VXBOOT_ENTRY_NAME "vxBoot6"

/* Definition data. Every text is a separate heap block (empty texts too),
 * so that whoever owns the record can free() each of them; after a
 * successful boot the kernel owns the record and its texts. */
typedef struct vxzBootInfo {
    char* image;
    char* pre_paths;
    char* install_paths;
    char* commandline_paths;
    char* users_paths;
    char* post_paths;
    char* options;
    char* qorroot;
    char* altqorroot;
    int pathssecurity;
    int optionssecurity;
    int qorrootsecurity;
} vxzBootInfo;

typedef struct SKBoot_info SKBoot_info;

typedef VXHndlp (*SKBoot_entry)(VXargcT argc, VXargvT** argv, char* errMsg, VXStrSize* errMsgL,
                                SKBoot_info* info, VXBootCallback manager, char** options,
                                int optionCount);

struct SKBoot_info {
    SKBoot_entry entrypoint;
    void* handle;           /* dlopen handle of the image */
    int64_t date_time;
    void** usage_table;
    char* error_message;    /* failure text */
    VXStrSize error_message_length;
    vxzBootInfo* boot_options;
    VXBoolean debugversion; /* 0 normal, 1 debug, 2 named by VXMKNAME */
    char vxmkname[256];
    VXChar vxmknameT[256];
    VXChar applocation[256];
    int option_count;
    char** options;
};

typedef struct VX_ENV_TABLE {
    const char* optionname;
    const char* envname;
} VX_ENV_TABLE;

/* Frees a definition-data record and all its texts (null-safe). */
static inline void vxzBootInfoFree(vxzBootInfo* bi) {
    if (!bi) return;
    free(bi->image);
    free(bi->pre_paths);
    free(bi->install_paths);
    free(bi->commandline_paths);
    free(bi->users_paths);
    free(bi->post_paths);
    free(bi->options);
    free(bi->qorroot);
    free(bi->altqorroot);
    free(bi);
}

VX_EXTERN_C_END

#endif
