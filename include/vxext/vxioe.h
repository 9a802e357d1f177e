/* The file input/output extension "vxioe": streams over files, and the few
 * file-system operations its callers need (presence, directories, fresh
 * names, removal). The kernel loads it by name; the entry returns a
 * VXIOE_EXTENSION_S, the kernel's extension header followed by the
 * operations below, in this slot order.
 *
 * Paths and names are kernel text (VXChar) with a length in characters; a
 * length of 0 or less means the text runs to its zero character. Paths are
 * host paths: nothing is searched or expanded.
 *
 * Streams. openStream answers a stream (VXIOEh), which begins with the
 * generic header: its name is a copy of the purpose the caller gave, and its
 * destroy closes the file and answers the status of the close. A stream is
 * used by one thread at a time and is destroyed before the extension.
 *
 * Reading. readCC(stream, &buf, &len, &cc, pos, parms): `len` goes in as
 * the room offered, in bytes, and comes back as the bytes delivered. When
 * *buf is null on entry the stream supplies the buffer: it belongs to the
 * stream, holds `len` bytes, stays valid until the next readCC on the same
 * stream or its destroy, and the caller neither frees nor keeps it. A
 * non-null *buf is the caller's buffer of `len` bytes and is filled in
 * place. `cc` (may be null) receives the carriage control that ended the
 * piece: VXIOE_NEWLINE when a text record ended with a line end, else
 * VXIOE_NOCC.
 *
 * Readers count on two conventions for the end of the data, and both
 * stand: the record format chosen at open decides which one a stream
 * follows, so each reader sees exactly the answers it counts on.
 *  - VXIOERecfmBinary: every piece that holds data answers 0, the last
 *    (short or full) one included; the end is a separate read that answers
 *    VXIOE_STS_END_OF_FILE with length 0. An empty file answers the end on
 *    the first read. A whole-file copy loop stops at the end status and
 *    never has to look at a length.
 *  - VXIOERecfmStream: a piece after which more data follows answers
 *    VXIOE_STS_MORE_DATA; the last piece answers 0 (an empty file gives one
 *    empty last piece). A read after the last piece answers
 *    VXIOE_STS_END_OF_FILE with length 0. A reader that appends pieces
 *    until the answer is no longer "more" gets the whole file and no extra
 *    call.
 *  - VXIOERecfmDefault: text records. Each read delivers one line without
 *    its line end ("\n", or "\r\n") and answers 0; a line longer than the
 *    room offered comes in parts, each but its last answering
 *    VXIOE_STS_MORE_DATA. After the last line the read answers
 *    VXIOE_STS_END_OF_FILE with length 0; an empty file has no lines.
 * The data is in the stream's encoding: Binary delivers the bytes as
 * stored; Stream and Default deliver bytes for U_UTF8_CE and kernel text
 * (decoded from UTF-8) for U_L_UCS4_CE. An encoding of 0 means bytes for
 * Binary and Stream, kernel text for Default. Pieces of bytes are cut at
 * the room offered, also inside a character; pieces of kernel text hold
 * whole characters only and need room for at least one (4 bytes). Bytes
 * that are not UTF-8 decode to U+FFFD.
 *
 * Writing. writeCC(stream, data, len, cc, pos, parms) writes `len` bytes of
 * data (kernel text is written as UTF-8 when the stream's encoding is
 * kernel text) and then, for VXIOE_NEWLINE, a line end, in every record
 * format. Output creates a new file and refuses one that exists
 * (VXIOE_STS_EXISTS): a fresh name from createName is therefore opened
 * exclusively, and nothing is ever written through a file or link that was
 * put in its place. New files get mode 0600.
 *
 * `pos` of readCC and writeCC: 0, the current position, is the only value
 * defined; anything else answers VXSTS_UNSUPPORTED.
 *
 * Names. createName answers a path that did not exist when it was made:
 * the directory (or the default directory: the environment's TMPDIR when
 * it is an absolute path, else "/tmp"), "/", the prefix, 16 letters and
 * digits drawn from the system's random source, and the extension text as
 * given. The name is text of the extension's own; the caller releases it
 * with createNameDestroy, before the extension goes. makeDir makes one
 * directory with mode 0700. remove deletes a file, a link or an empty
 * directory; with VXIOERemoveRecursive a directory with everything in it,
 * never following a link out of it.
 *
 * Failures. Every operation answers a status (openStream through its
 * `status` out-parameter, with a null stream). Arguments outside this
 * contract: VXSTS_INVALID; a device, file type or position this extension
 * does not serve: VXSTS_UNSUPPORTED; no memory: VXSTS_NOMEM; the file
 * system's refusals: the VXIOE_STS_ statuses below, whose catalogue texts
 * the extension brings. Unless the parameters carry VXIOEParmsQuiet, a
 * failure is also written at severity Error, with the path in the text, to
 * the journal of the parameters or, when they name none, to openStream's
 * `jnl` argument; without a journal nothing is written. VXIOE_PARMS_S is
 * optional everywhere (null: no journal, no flags).
 */
#ifndef VXEXT_VXIOE_H
#define VXEXT_VXIOE_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXIOE_EXTENSION_S VXIOE_EXTENSION_S;
typedef VXIOE_EXTENSION_S* VXIOEExth;
typedef struct VXIOE_STREAM_S VXIOE_STREAM_S;
typedef VXIOE_STREAM_S* VXIOEh;

/* ------------------------------------------------------------- statuses */

#define VXIOE_STS_NOT_FOUND VXS(0x80bfe801u)  /* no such file or directory */
#define VXIOE_STS_ACCESS VXS(0x80bfe802u)     /* permission denied */
#define VXIOE_STS_EXISTS VXS(0x80bfe803u)     /* the path exists already */
#define VXIOE_STS_NOT_FILE VXS(0x80bfe804u)   /* not a regular file */
#define VXIOE_STS_NOT_DIR VXS(0x80bfe805u)    /* not a directory */
#define VXIOE_STS_NOT_EMPTY VXS(0x80bfe806u)  /* the directory is not empty */
#define VXIOE_STS_SYSTEM VXS(0x80bfe807u)     /* any other refusal of the system */
#define VXIOE_STS_END_OF_FILE VXS(0x80bfe80au) /* the data has been read to its end */
#define VXIOE_STS_MORE_DATA VXS(0x80bfe80fu)  /* a piece was delivered; more follows */

/* ------------------------------------------------------------ constants */

/* VXIOEOpenParms_S.mode */
#define VXIOEOpenInput 1u
#define VXIOEOpenOutput 2u

/* VXIOEOpenParms_S.ap */
#define VXIOEAccessRandom 0u
#define VXIOEAccessSequential 1u

/* VXIOEOpenParms_S.recfm: decides how reads end (head comment) */
#define VXIOERecfmDefault 0u
#define VXIOERecfmBinary 1u
#define VXIOERecfmStream 2u

/* VXIOEOpenParms_S.flags: sharing wishes. Files here are always shared, so
 * both are accepted and change nothing; other bits are refused. */
#define VXIOEOpenShareRead 0x1u
#define VXIOEOpenShareWrite 0x2u

/* The one device served: a file ("DISK" padded with blanks). A device of
 * all zero bytes means the same. */
#define VXIOE_DEVICE_DISK "DISK    "

/* Carriage control of writeCC, and what readCC reports */
typedef uint32_t VXIOECC;
#define VXIOE_NOCC 0u    /* the data alone */
#define VXIOE_NEWLINE 1u /* the record ends with a line end */

/* Position of readCC and writeCC */
typedef int64_t VXIOEPos;
#define VXIOE_POS_CURRENT 0

/* VXIOE_PARMS_S.flags */
#define VXIOEParmsQuiet 0x1u /* write nothing to a journal */

/* VXIOECreateNameParms_S.flags: what the name is for; the name's form is
 * the same for both. */
#define VXIOECreateNameFile 0x1u
#define VXIOECreateNameDir 0x2u

/* flags of remove */
#define VXIOERemoveRecursive 0x1u

/* -------------------------------------------------------------- records */

typedef struct VXIOE_PARMS_S {
    VXFlags flags; /* VXIOEParmsQuiet */
    VXJnlh jnl;    /* receives the failures of the call; may be null */
} VXIOE_PARMS_S, VXIOEParms;

typedef struct VXIOEOpenParms_S {
    char device[8];    /* VXIOE_DEVICE_DISK or all zero */
    uint32_t mode;     /* VXIOEOpenInput or VXIOEOpenOutput */
    uint32_t ap;       /* VXIOEAccessRandom or VXIOEAccessSequential */
    uint32_t recfm;    /* VXIOERecfmDefault, VXIOERecfmBinary, VXIOERecfmStream */
    uint32_t recfmMod; /* record-format modifier: 0 (the default) */
    uint32_t lock;     /* 0: the default (no lock is taken) */
    VXFlags flags;     /* VXIOEOpenShareRead, VXIOEOpenShareWrite */
    VXMemSize lrecl;   /* record length the caller means to read; 0: none */
    NLScei encoding;   /* 0, U_UTF8_CE or U_L_UCS4_CE (head comment) */
} VXIOEOpenParms_S;

typedef struct VXIOECreateNameParms_S {
    const VXChar* prefix;    /* may be null; no "/" */
    VXStrSize prefixL;
    const VXChar* extension; /* appended after the random part; may be null; no "/" */
    VXStrSize extensionL;
    VXFlags flags;           /* VXIOECreateNameFile, VXIOECreateNameDir */
} VXIOECreateNameParms_S;

/* --------------------------------------------------------------- stream */

struct VXIOE_STREAM_S {
    VX_GENERIC_S hdr; /* destroy closes the file */
    VXStatus (*readCC)(VXIOEh stream, VXMemPtr* buf, VXMemSize* len, VXIOECC* cc, VXIOEPos pos,
                       VXIOE_PARMS_S* parms);
    VXStatus (*writeCC)(VXIOEh stream, const void* data, VXMemSize len, VXIOECC cc, VXIOEPos pos,
                        VXIOE_PARMS_S* parms);
};

/* ------------------------------------------------------------ extension */

struct VXIOE_EXTENSION_S {
    VX_EXT_S ext;

    /* Opens `path`. `fileType` names a file-type object: none is defined,
     * callers pass null. `jnl` receives the failure when `parms` names no
     * journal. `purpose` (narrow, may be null) becomes the stream's name.
     * *status (may be null) receives 0 or the failure. */
    VXIOEh (*openStream)(VXIOEExth x, const VXChar* path, VXStrSize pathL, const VXIOEOpenParms_S* how,
                         const void* fileType, VXJnlh jnl, const char* purpose, VXStatus* status,
                         VXIOE_PARMS_S* parms);
    /* 0 when `path` names something (links followed), VXIOE_STS_NOT_FOUND
     * when it does not; that answer is not journaled. */
    VXStatus (*exist)(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms);
    /* A fresh path in `dir` (null: the default directory); *name receives
     * it zero-terminated, *nameL its length. */
    VXStatus (*createName)(VXIOEExth x, const VXChar* dir, VXStrSize dirL,
                           const VXIOECreateNameParms_S* names, VXIOE_PARMS_S* parms, VXChar** name,
                           VXStrSize* nameL);
    VXStatus (*createNameDestroy)(VXIOEExth x, VXChar* name);
    VXStatus (*makeDir)(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXIOE_PARMS_S* parms);
    VXStatus (*remove)(VXIOEExth x, const VXChar* path, VXStrSize pathL, VXFlags flags,
                       VXIOE_PARMS_S* parms);
};

VX_EXTERN_C_END

#endif
