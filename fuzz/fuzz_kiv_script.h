/* The scripted protocol instance of the client's exchange fuzz target: a
 * stand-in "vxkal" (fuzz/fuzz_kiv_script.cpp, built into a directory of
 * its own that the target puts first on the kernel's search path) whose
 * server is a list of frames the target sets, and which keeps what the
 * client sends. Reached through dlsym on its image:
 *  - vxkaltest_script(frames, n): the server's frames from now on (the
 *    bodies stay the caller's); the connection is up from connectToServer,
 *    or from this call for one already made, until the frames run out or
 *    it is closed;
 *  - vxkaltest_sent(&n): what the client sent since the script was set.
 * A wait for a message with no frame left finds the server gone
 * (VXKAL_STS_NOT_CONNECTED), as a closed socket would. */
#ifndef FUZZ_KIV_SCRIPT_H
#define FUZZ_KIV_SCRIPT_H

#include <stddef.h>
#include <stdint.h>

typedef struct KivFuzzFrame {
    uint32_t type, tag, flags;
    const uint8_t* body;
    size_t len;
} KivFuzzFrame;

enum { KIVFUZZ_SENT_REQUEST, KIVFUZZ_SENT_RESPONSE, KIVFUZZ_SENT_MESSAGE, KIVFUZZ_SENT_CONTROL };

/* One thing the client sent: a request or a response (encoded by the
 * codec), a message as it is, or a control (its code in `tag`). */
typedef struct KivFuzzSent {
    int kind;
    int32_t type, tag;
    const uint8_t* body;
    size_t len;
} KivFuzzSent;

typedef void (*kivfuzz_script_fn)(const KivFuzzFrame* frames, size_t n);
typedef const KivFuzzSent* (*kivfuzz_sent_fn)(size_t* n);

#endif
