/* Character classes of one kernel character (a Unicode code point).
 *
 * With the kernel's NLS extension, ASCII is answered from ansi_ccl and every
 * other character by the extension's class test (after the Unicode database
 * extension is loaded once). Without it, the built-in Unicode 9.0 range
 * tables answer. vxnlsisspace always uses its own table. */
#ifndef VXHOST_VXNLSIS_H
#define VXHOST_VXNLSIS_H

#include "vx/vxtypes.h"

VX_EXTERN_C_BEGIN

/* A set of Unicode general categories, one bit per category. */
typedef uint32_t VXUnidataGC;
#define VXUNI_GC_LU 0x00000001u
#define VXUNI_GC_LL 0x00000002u
#define VXUNI_GC_LT 0x00000004u
#define VXUNI_GC_MN 0x00000008u
#define VXUNI_GC_MC 0x00000010u
#define VXUNI_GC_ME 0x00000020u
#define VXUNI_GC_ND 0x00000040u
#define VXUNI_GC_NL 0x00000080u
#define VXUNI_GC_NO 0x00000100u
#define VXUNI_GC_ZS 0x00000200u
#define VXUNI_GC_ZL 0x00000400u
#define VXUNI_GC_ZP 0x00000800u
#define VXUNI_GC_CC 0x00001000u
#define VXUNI_GC_CF 0x00002000u
#define VXUNI_GC_CS 0x00004000u
#define VXUNI_GC_CO 0x00008000u
#define VXUNI_GC_CN 0x00010000u
#define VXUNI_GC_LM 0x00020000u
#define VXUNI_GC_LO 0x00040000u
#define VXUNI_GC_PC 0x00080000u
#define VXUNI_GC_PD 0x00100000u
#define VXUNI_GC_PS 0x00200000u
#define VXUNI_GC_PE 0x00400000u
#define VXUNI_GC_PI 0x00800000u
#define VXUNI_GC_PF 0x01000000u
#define VXUNI_GC_PO 0x02000000u
#define VXUNI_GC_SM 0x04000000u
#define VXUNI_GC_SC 0x08000000u
#define VXUNI_GC_SK 0x10000000u
#define VXUNI_GC_SO 0x20000000u

/* Category masks of the class tests. */
#define VXNLS_MASK_DIGIT 0x00000040u
#define VXNLS_MASK_LOWER 0x00000002u
#define VXNLS_MASK_UPPER 0x00000001u
#define VXNLS_MASK_ALPHA 0x00060007u
#define VXNLS_MASK_ALNUM 0x00060047u
#define VXNLS_MASK_PRINT 0x3ffe0fffu
#define VXNLS_MASK_XDIGIT 0x00000040u
#define VXNLS_MASK_PUNCT 0x03f80000u
#define VXNLS_MASK_GRAPH 0xfffe81ffu
#define VXNLS_MASK_CNTRL 0x00003c00u

/* Bidirectional classes. */
typedef enum VXUnidataBC {
    VXUNI_BC_L = 0,
    VXUNI_BC_LRE = 1,
    VXUNI_BC_LRO = 2,
    VXUNI_BC_R = 3,
    VXUNI_BC_AL = 4,
    VXUNI_BC_RLE = 5,
    VXUNI_BC_RLO = 6,
    VXUNI_BC_PDF = 7,
    VXUNI_BC_EN = 8,
    VXUNI_BC_ES = 9,
    VXUNI_BC_ET = 10,
    VXUNI_BC_AN = 11,
    VXUNI_BC_CS = 12,
    VXUNI_BC_NSM = 13,
    VXUNI_BC_BN = 14,
    VXUNI_BC_B = 15,
    VXUNI_BC_S = 16,
    VXUNI_BC_WS = 17,
    VXUNI_BC_ON = 18,
    VXUNI_BC_LRI = 19,
    VXUNI_BC_RLI = 20,
    VXUNI_BC_FSI = 21,
    VXUNI_BC_PDI = 22
} VXUnidataBC;

/* Canonical combining class. */
typedef uint8_t VXUnidataCC;

/* Unicode properties of one code point; maps are 0 when there is none. */
typedef struct VXUnidata {
    VXUtf32 code;
    VXUnidataGC generalCategory;
    VXUnidataBC bidiCategory;
    VXUnidataCC combiningClass;
    VXUtf32 uppercaseMap;
    VXUtf32 lowercaseMap;
    VXUtf32 decompositionMap[2];
} VXUnidata;

/* An inclusive range of code points. */
typedef struct VXNLSRangeData {
    uint32_t StartRange;
    uint32_t EndRange;
} VXNLSRangeData;

/* Built-in data (tools/gen_unicode_tables.py writes nls_class_tables.c). */
extern const VXUnidata ansi_ccl[128];
extern const VXNLSRangeData spaceranges[];
extern const VXNLSRangeData digitranges[];
extern const VXNLSRangeData lowerranges[];
extern const VXNLSRangeData upperranges[];
extern const VXNLSRangeData alpharanges[];
extern const VXNLSRangeData printranges[];
extern const VXNLSRangeData xdigitranges[];
extern const VXNLSRangeData punctranges[];
extern const VXNLSRangeData graphranges[];
extern const VXNLSRangeData controlranges[];

/* The range counts, kept together in the order of the tables above. */
#define VXNLS_RANGE_TABLES 10
extern const int nlsrange_sizes[VXNLS_RANGE_TABLES];
#define SPACERANGE_SIZE (nlsrange_sizes[0])
#define DIGITRANGE_SIZE (nlsrange_sizes[1])
#define LOWERRANGE_SIZE (nlsrange_sizes[2])
#define UPPERRANGE_SIZE (nlsrange_sizes[3])
#define ALPHARANGE_SIZE (nlsrange_sizes[4])
#define PRINTRANGE_SIZE (nlsrange_sizes[5])
#define XDIGITRANGE_SIZE (nlsrange_sizes[6])
#define PUNCTRANGE_SIZE (nlsrange_sizes[7])
#define GRAPHRANGE_SIZE (nlsrange_sizes[8])
#define CONTROLRANGE_SIZE (nlsrange_sizes[9])

VX_EXPORT VXBoolean vxnlsisdigit(VXChar c);
VX_EXPORT VXBoolean vxnlsislower(VXChar c);
VX_EXPORT VXBoolean vxnlsisupper(VXChar c);
VX_EXPORT VXBoolean vxnlsisalpha(VXChar c);
VX_EXPORT VXBoolean vxnlsisalnum(VXChar c);
VX_EXPORT VXBoolean vxnlsisspace(VXChar c);
VX_EXPORT VXBoolean vxnlsisprint(VXChar c);
VX_EXPORT VXBoolean vxnlsisxdigit(VXChar c);
VX_EXPORT VXBoolean vxnlsispunct(VXChar c);
VX_EXPORT VXBoolean vxnlsisgraph(VXChar c);
VX_EXPORT VXBoolean vxnlsiscntrl(VXChar c);

/* The table part of vxnlsisalnum alone: alpha ranges, then digit ranges. */
VX_EXPORT VXBoolean NLSIsalnum(VXChar c);

VX_EXTERN_C_END

#endif
