/* A minimal in-process kernel handle for the fuzz targets: an NLS
 * extension whose one-character case operations know ASCII and a few
 * characters whose mappings change length or fold across scripts, a class
 * test, special casing for one locale id, and a loadable Unicode database.
 * fuzz_use_nls(0/1) switches the extension off and on. */
#ifndef FUZZ_KERNEL_H
#define FUZZ_KERNEL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "vx/vx.h"
#include "fuzz_reach.h"
#include "vxhost/vxhandle.h"

static const VXChar fuzz_pairs[][2] = {
    /* upper, lower */
    {0xC9, 0xE9}, {0x49, 0x131}, {0x2C6F, 0x250}, {0x10400, 0x10428}, {0x1E9E, 0xDF}, {0x4B, 0x212A},
};

static VXChar fuzz_lower(VXNLSExth nls, VXChar c, int32_t mode)
{
    (void)nls;
    (void)mode;
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c == 0x212A)
        return 'k';
    for (size_t i = 0; i < sizeof fuzz_pairs / sizeof fuzz_pairs[0]; i++)
        if (c == fuzz_pairs[i][0] && c >= 0x80)
            return fuzz_pairs[i][1];
    return c;
}

static VXChar fuzz_upper(VXNLSExth nls, VXChar c, int32_t mode)
{
    (void)nls;
    (void)mode;
    if (c >= 'a' && c <= 'z')
        return c - 32;
    for (size_t i = 0; i < sizeof fuzz_pairs / sizeof fuzz_pairs[0]; i++)
        if (c == fuzz_pairs[i][1] && c >= 0x80)
            return fuzz_pairs[i][0];
    return c;
}

static uint32_t fuzz_class(VXNLSExth nls, VXChar c, uint32_t mask)
{
    (void)nls;
    return (c >= 0x300 && c < 0x370) ? (mask & 0x8u) : 0;
}

static int32_t fuzz_has_special(VXNLSExth nls, uint32_t locid)
{
    (void)nls;
    return locid == 0x041f;
}

static int32_t fuzz_special(VXNLSExth nls, uint32_t locid, VXChar c, VXChar out[6], int32_t type)
{
    (void)nls;
    (void)locid;
    if (type == 2 && c == 'i') {
        out[0] = 0x130;
        return 1;
    }
    if (type == 1 && c == 0x130) {
        out[0] = 'i';
        out[1] = 0x307;
        return 2;
    }
    if (c == 0xDF && type == 2) {
        for (int k = 0; k < 6; k++)
            out[k] = 'S';
        return 6;
    }
    return 0;
}

static VXStatus fuzz_destroy(void* o)
{
    (void)o;
    return 0;
}

static VX_EXT_S fuzz_udb = {{VX_EYECATCHER, "vxnlsudb", fuzz_destroy}, 0, 0, 0, 0, 0, 0};

static VX_EXT_S* fuzz_load(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl)
{
    (void)h;
    (void)name;
    (void)nameL;
    (void)jnl;
    return &fuzz_udb;
}

static VX_HNDL_S fuzz_handle;
static VXNLS_EXT_S fuzz_nls;

static inline void fuzz_use_nls(int on)
{
    if (fuzz_handle.eyecatcher == 0) {
        fuzz_handle.eyecatcher = VX_EYECATCHER;
        fuzz_handle.version = VX_HNDL_VERSION;
        fuzz_handle.loadExtension = fuzz_load;
        fuzz_nls.ext.hdr.eyecatcher = VX_EYECATCHER;
        fuzz_nls.ext.hdr.name = "vxnls";
        fuzz_nls.ext.hdr.destroy = fuzz_destroy;
        fuzz_nls.ext.hndl = &fuzz_handle;
        fuzz_nls.toLower = fuzz_lower;
        fuzz_nls.toUpper = fuzz_upper;
        fuzz_nls.classTest = fuzz_class;
        fuzz_nls.hasSpecialCasing = fuzz_has_special;
        fuzz_nls.specialCaseMap = fuzz_special;
        Exported_VXHandle = &fuzz_handle;
    }
    fuzz_handle.vxnls = on ? &fuzz_nls : NULL;
}

/* An exactly-sized heap copy, so ASan sees any read past the end. */
static inline uint8_t* fuzz_copy(const uint8_t* p, size_t n)
{
    uint8_t* q = (uint8_t*)malloc(n);
    if (q != NULL && n != 0)
        memcpy(q, p, n);
    return q;
}

#endif
