/* A child process of the socket tests: loads the socket stand-in (argv[1])
 * without a kernel, takes the inherited pair end named by the environment
 * variable argv[2] over, checks that the descriptor argv[3] (the parent's
 * own end) did not reach it, answers "pong:" and what it received. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxext/vxitcp.h"

int main(int argc, char** argv) {
    VX_EXT_S* (*entry)(VXHndlp, VXJnlh);
    VXITCPh tcp;
    VXSocketh s;
    VXChar name[64];
    size_t i, n;
    char buf[64], reply[80];
    VXMemSize len;
    TCPErrno err = 0;
    void* dl;
    if (argc != 4) return 2;
    if (fcntl(atoi(argv[3]), F_GETFD) != -1) return 3; /* the parent's end leaked */
    dl = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!dl) return 4;
    *(void**)(&entry) = dlsym(dl, "vxitcp");
    if (!entry) return 5;
    tcp = (VXITCPh)entry(NULL, NULL);
    n = strlen(argv[2]);
    for (i = 0; i < n && i < 64; ++i) name[i] = (unsigned char)argv[2][i];
    s = tcp->tcpSocketFromName(tcp, name, (VXStrSize)n, NULL, NULL, NULL, NULL, "inherited");
    if (!s) return 6;
    len = sizeof buf - 1;
    if (s->recv(s, buf, &len, TCP_IO_FLAGS, &err, NULL) != 0 || len == 0) return 7;
    buf[len] = 0;
    snprintf(reply, sizeof reply, "pong:%s", buf);
    len = strlen(reply);
    if (s->send(s, reply, &len, TCP_IO_FLAGS, &err, NULL) != 0) return 8;
    VX_DESTROY(s);
    tcp->ext.realDestroy(&tcp->ext);
    return 0;
}
