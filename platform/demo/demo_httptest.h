/* The HTTP test server (platform/httptest/httptest.py) as the demo runs it:
 * a child process on loopback playing the role its role file gives, with
 * a scratch directory for its script and the requests it records. */
#ifndef VXDEMO_HTTPTEST_H
#define VXDEMO_HTTPTEST_H

#include <sys/types.h>

typedef struct DemoHttpTest {
    pid_t pid;
    int in; /* the server ends when its standard input closes */
    int port;
    char dir[64];
} DemoHttpTest;

/* Starts the server with platform/httptest/<role> and an empty script;
 * 0 when it did not report its port within 15 s (stop it all the same). */
int demo_httptest_start(DemoHttpTest* s, const char* role);
/* Ends the server and removes its directory; 0 when it had to be killed. */
int demo_httptest_stop(DemoHttpTest* s);
/* Replaces the server's script; the server reads it whole or not at all. */
int demo_httptest_script(const DemoHttpTest* s, const char* text);

#endif
