/* Reassembly of the stand-in client-protocol library's frames
 * (kal_codec.h) from a byte stream that arrives in chunks of any size.
 *
 * What a frame costs before its body arrives is bounded: a header may
 * announce up to VXKAL_MAX_BODY bytes, but the body's buffer is taken only
 * when its first bytes are there, at most KAL_BODY_FIRST bytes (or what
 * arrived) at first, and it at most doubles as further bytes come, so the
 * memory held for a body under way stays within max(KAL_BODY_FIRST, twice
 * the bytes received). A completed body is exactly its length. */
#ifndef VXKAL_KAL_FRAMES_H
#define VXKAL_KAL_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include "kal_codec.h"

VX_EXTERN_C_BEGIN

#define KAL_BODY_FIRST ((size_t)64 * 1024)

typedef struct KalFrame {
    uint32_t type, tag, flags;
    uint8_t* body; /* malloc'd, the caller's to free; null for an empty body */
    size_t len;
} KalFrame;

/* The frame under way; zero-initialised (or kal_frames_init) to start. */
typedef struct KalFrameReader {
    uint8_t hdr[KAL_FRAME_HEADER];
    size_t hdrHave;
    KalFrameHeader h;
    uint8_t* body;
    size_t have, cap; /* body bytes received, and the buffer's size */
} KalFrameReader;

void kal_frames_init(KalFrameReader* r);
/* Drops the frame under way. */
void kal_frames_clear(KalFrameReader* r);

/* Takes bytes of in[0, n) up to the end of the frame under way and answers
 * how many in *used. When that completes a frame, *done is 1 and *out holds
 * it; call again with the rest of the chunk. VXKAL_STS_PROTOCOL for a
 * header without the magic or with a body above VXKAL_MAX_BODY, VXSTS_NOMEM;
 * after either the stream cannot be resumed. */
VXStatus kal_frames_feed(KalFrameReader* r, const uint8_t* in, size_t n, size_t* used, KalFrame* out, int* done);

VX_EXTERN_C_END

#endif
