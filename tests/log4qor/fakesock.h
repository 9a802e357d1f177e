/* What the fake appender extension (fakesock.c) counted; reached with
 * dlsym("fakesock") on its image. */
#ifndef L4QTEST_FAKESOCK_H
#define L4QTEST_FAKESOCK_H

#include "vxext/log4qor.h"
#include "vxext/vxexml.h"

VX_EXTERN_C_BEGIN

typedef struct fakesock_counts {
    int entries, unloads, creates, activations, appends, options, xmlOptions;
    int realDestroys; /* atomically */
    int refuseActivation;
    int lastLevel, lastLines;
    char lastLine[128];
    char lastOption[128]; /* "name=value" */
    char lastElement[64];
} fakesock_counts;

typedef fakesock_counts* (*fakesock_fn)(void);

VX_EXTERN_C_END

#endif
