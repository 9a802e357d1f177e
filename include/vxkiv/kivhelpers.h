/* Helpers the client library exports for action code that links it (the
 * client itself calls none of them): format names, protocol value lookup,
 * character search, variable and format descriptions, group-by against
 * partition, encoding names, and for action code's own records (the
 * contract of vxext/vxaction.h) status agreement, handles of the extension
 * vxewh and the date-time-with-offset text.
 *
 * The description records are the least these routines read; action code
 * keeps its own fuller records with these members in front. Texts are
 * UTF-8 with byte lengths. */
#ifndef VXKIV_KIVHELPERS_H
#define VXKIV_KIVHELPERS_H

#include "vx/vxnls.h"
#include "vxext/vxaction.h"
#include "vxext/vxkal.h"

VX_EXTERN_C_BEGIN

/* A variable or a format: a type word, a name, three numeric attributes
 * (a format: width, decimals, justification; a variable: length, width,
 * decimals of its format), a second text (a variable's label, a format's
 * own argument text) and, for a variable, its element count (above 1: an
 * array). */
typedef struct KIVZDesc_S {
    int32_t type;
    const char* name;
    int64_t nameL;
    int64_t num[3];
    const char* text2;
    int64_t text2L;
    int64_t nElements;
} KIVZDesc_S;

/* An order-by or sort-key entry. */
#define KIVZ_ORDER_DESCENDING 0x1u
typedef struct KIVZOrder_S {
    const char* name;
    int64_t nameL;
    uint32_t flags;
} KIVZOrder_S;

/* A table's partition: its variables and its sort keys. */
typedef struct KIVZPartition_S {
    KIVZDesc_S** vars; /* entries may be null */
    int64_t nVars;
    KIVZOrder_S* sortKeys;
    int64_t nSortKeys;
} KIVZPartition_S;

/* A table description: group-by variables, partition, order-by list. */
typedef struct KIVZTableInfo_S {
    KIVZDesc_S** groupBy; /* entries may be null */
    int64_t nGroupBy;
    KIVZPartition_S* partition;
    KIVZOrder_S* orderBy;
    int64_t nOrderBy;
} KIVZTableInfo_S;

/* A format name from a name and its width and decimals ("BEST12.",
 * "$CHAR8.", "COMMA10.2"), upper-cased, into `output` (no NUL);
 * *outputLen its length. A name of 0 or more than 32 bytes answers 0 and
 * writes nothing. Names that begin with '$' take no decimals. */
VX_EXPORT VXStatus kivzMakeFormat(const char* formatName, int64_t formatNameLen, int32_t nfl, int32_t nfd,
                                  char* output, size_t outputSize, size_t* outputLen);
/* The (which + 1)-th value whose key equals `key` (the same pointer, or the
 * same keyL bytes), or null. */
VX_EXPORT VXKalValue* kivzFindKalValueByKey(VXKalValue** values, int64_t n_values, const char* key,
                                            int64_t keyL, int64_t which);
/* Byte offset of the last occurrence of the UTF-8 character `object` in
 * the first `strlen` bytes; -1 when there is none or strlen < 1. */
VX_EXPORT int64_t kivzFindLastChar(const char* string, int64_t strlen, const char* object);
/* The longest printed name: the name's length plus, for arrays, the digits
 * of the element count; 0 for nVars < 1. */
VX_EXPORT int32_t kivzMaxVarNameLen(KIVZDesc_S** vars, int64_t nVars);
/* Equal type words, names equal but for case, equal numeric attributes and
 * second texts equal but for case; two nulls are equal, one is not. */
VX_EXPORT VXBoolean kivzAreFormatsTheSame(const KIVZDesc_S* a, const KIVZDesc_S* b);
VX_EXPORT VXBoolean kivzAreVarsTheSame(const KIVZDesc_S* a, const KIVZDesc_S* b);
/* Whether the group-by variables are the partition's, in order, with an
 * order-by list that the partition's sort keys begin with (names without
 * regard to case) and nothing descending. */
VX_EXPORT VXBoolean kivzIsGroupBySameAsPart(const KIVZTableInfo_S* ti);
/* Whether the group-by variables begin with the partition's. */
VX_EXPORT VXBoolean kivzIsGroupByBeginWithPart(const KIVZTableInfo_S* ti);
/* The encoding's short name (at most 12 kernel characters, zero-terminated)
 * from the NLS extension; *lenp its length (0 and null on failure). The
 * text is the calling thread's until its next call. `pool` is not used. */
VX_EXPORT const VXChar* kivzGetEncodingNameVXChar(VXPoolh pool, NLScei encoding, VXStrSize* lenp);

/* ------------------------------------------------ action code's records */

/* Hands inStat and the step's tag to the communicator's reconcile
 * operation with this call's source location; answers the status it
 * leaves (inStat when it leaves it as it was, or without a communicator). */
VX_EXPORT VXStatus kivzReconcileStatusTag(VXActComm* comm, VXStatus inStat, int32_t tag);

/* A handle of the extension for the action: the caller's flags with
 * VXEWH_ACTION_FLAGS, the context's locale, UTF-8 texts, format instances
 * from the context's session, the context's threads numbered after those
 * of the processes before it. Null without context or extension, or when
 * the extension makes none. */
VX_EXPORT VXEWHh kivzCreateVXEWH(VXActContext* actx, VXEWH_EXTENSION_S* ext, VXFlags wflags, VXJnlh jnlh,
                                 const char* name);

/* The date-time formatter: the format "E8601DT." and the session's offset
 * as "+HH:MM" (tzHours, NUL-terminated). 48 bytes from the context's pool;
 * VX_DESTROY releases the format, the format service, then the record. */
typedef struct KIVZ_DTZ_S {
    VX_GENERIC_S hndl;
    VXActFormats* vxfmt; /* the session's format service */
    VXActFormat* fh;     /* "E8601DT." */
    char tzHours[8];
} KIVZ_DTZ_S;
VX_STATIC_ASSERT(sizeof(KIVZ_DTZ_S) == 48, "KIVZ_DTZ_S is 48 bytes");

/* The formatter with the session option "tzoffset" (seconds east), or null
 * when a step fails (what it made is released). */
VX_EXPORT KIVZ_DTZ_S* kivzGetDTZ(VXActContext* actx);

/* `dt` as 19 characters of ISO 8601 date-time, then the offset: 25
 * characters and a NUL. strL below 26: 0x803fc009. NaN: an
 * empty text and 0. */
VX_EXPORT VXStatus kivzFormatDTZ(KIVZ_DTZ_S* dtzh, double dt, char* str, size_t strL);

VX_EXTERN_C_END

#endif
