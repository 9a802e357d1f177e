/* The demo's registry steps: the HTTP test server plays the registry agent
 * on loopback (platform/httptest/httptest.py with its role
 * consul_agent.py), a key is set through the agent's control, and the
 * registry client, loaded through the kernel, creates a context, registers
 * a service, lists it, reads the key and deregisters the service; then the
 * server is stopped. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "demo_httptest.h"
#include "vx/vx.h"
#include "vxconsul/vxconsul.h"

/* The callback that ends each step's printed line: ok is nonzero on success, and st and why give
   the status and the reason shown on failure. */
typedef void (*VerdictFn)(int ok, VXStatus st, const char* why);

/* Element count of an array, used to size the wide buffers handed to vx. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Written through the agent's control and later compared byte for byte with the value that readKey
   returns after to_utf8. Its escaped bytes are above 0x7F, so the comparison only passes if
   multi-byte sequences survive both directions. */
static const char kGreeting[] = "gr\xc3\xbc\xc3\x9f dich, \xe4\xb8\x96\xe7\x95\x8c";

/* ------------------------------------------------------------ the agent */

/* One request to the agent's control; its HTTP status, 0 when none came. */
static int agent_control(const DemoHttpTest* a, const char* method, const char* path, const char* body)
{
    struct sockaddr_in addr;
    char req[512], answer[512];
    size_t got = 0;
    int status = 0;
    /* A fresh connection per request. The socket is closed on every path once it exists, so 0 is
       returned without leaking it. */
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)a->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* Content-Length is the body's strlen. Connection: close makes the agent end the stream after
       its answer, and that end is what stops the read loop below. */
    snprintf(req, sizeof req, "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
             method, path, strlen(body), body);
    if (connect(s, (struct sockaddr*)&addr, sizeof addr) == 0 &&
        send(s, req, strlen(req), MSG_NOSIGNAL) == (ssize_t)strlen(req)) {
        /* Reads until the peer closes (recv gives 0), an error, 10 s without data, or until answer
           is full. One byte is always kept free for the terminator. */
        for (;;) {
            struct pollfd p = {s, POLLIN, 0};
            ssize_t n;
            if (poll(&p, 1, 10000) <= 0 || got + 1 >= sizeof answer)
                break;
            n = recv(s, answer + got, sizeof answer - 1 - got, 0);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        answer[got] = '\0';
        /* Only a status line beginning with "HTTP/1.1 " is parsed. Any other answer leaves 0, so
           the caller's test for 200 fails. */
        if (sscanf(answer, "HTTP/1.1 %d", &status) != 1)
            status = 0;
    }
    close(s);
    return status;
}

/* ---------------------------------------------------------------- texts */

/* Kernel text as UTF-8 into out (cut to fit). */
static void to_utf8(const VXChar* s, VXStrSize n, char* out, size_t outL)
{
    size_t k = 0;
    VXStrSize i;
    /* Each character writes at most 4 bytes, so k + 5 < outL leaves room for them plus the
       terminator. For example, with outL 8 and k 2 one more character fits; at k 6 the loop stops
       and out[6] gets the NUL. A NULL s yields an empty string. */
    for (i = 0; s && i < n && k + 5 < outL; i++) {
        VXChar c = s[i];
        /* For example, 0xFC takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x3C gives
           0xBC. */
        if (c < 0x80) {
            out[k++] = (char)c;
        } else if (c < 0x800) {
            out[k++] = (char)(0xC0 | (c >> 6));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = (char)(0xE0 | (c >> 12));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[k++] = (char)(0xF0 | (c >> 18));
            out[k++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[k] = '\0';
}

/* ASCII as kernel text into out (terminated). */
static const VXChar* vx(const char* s, VXChar* out, size_t outL)
{
    size_t i;
    /* Each byte is widened unchanged, so only ASCII keeps its meaning. At most outL - 1 characters
       are copied; "demo-web-1" needs 10 of the 32 in id. */
    for (i = 0; s[i] && i + 1 < outL; ++i)
        out[i] = (VXChar)(unsigned char)s[i];
    out[i] = 0;
    return out;
}

/* A member of a catalog entry as text: a string, or an integer. */
static void member(VXDictionary* d, const char* name, char* out, size_t outL)
{
    VXChar n[32];
    VXInstance* v = NULL;
    out[0] = '\0';
    /* A lookup that fails leaves out empty. A value of any type other than string or 64-bit
       integer also leaves it empty. */
    if (d->getValueVX(d, vx(name, n, COUNT(n)), 0, &v) != 0)
        return;
    if (VXInstanceIsType(v, VXSTRING_TYPE_NAME))
        to_utf8(((VXString*)v)->stg, ((VXString*)v)->len, out, outL);
    else if (VXInstanceIsType(v, VXINT64_TYPE_NAME))
        snprintf(out, outL, "%lld", (long long)((VXInt64Instance*)v)->value);
}

/* ---------------------------------------------------------------- steps */

void vxdemo_registry_steps(VXHndlp h, VerdictFn verdict)
{
    /* Passed to loadExtension with length 8, its characters without the terminator. */
    static const VXChar kName[] = U"vxconsul";
    DemoHttpTest agent;
    VXConsulExt* x = NULL;
    VXConsulCtxt* ctx = NULL;
    VXChar uri[64], id[32], name[32], address[32], key[32];
    char text[256], url[64];
    VXStatus st;

    printf("Started the HTTP test server as the registry agent:");
    /* The stop on the failure path still runs before returning, just as at the end of the steps. */
    if (!demo_httptest_start(&agent, "consul_agent.py")) {
        verdict(0, 0, "it reported no port (python3 and platform/httptest needed)");
        demo_httptest_stop(&agent);
        return;
    }
    printf(" 127.0.0.1:%d", agent.port);
    verdict(1, 0, NULL);

    printf("Set the key demo/greeting to '%s' through the agent's control:", kGreeting);
    /* The PUT's only verdict is whether the control answered 200. A failure here does not stop the
       later steps. */
    verdict(agent_control(&agent, "PUT", "/_agent/kv/demo/greeting", kGreeting) == 200, 0, "the control refused");

    printf("Loaded the registry client vxconsul through the kernel:");
    x = (VXConsulExt*)h->loadExtension(h, kName, 8, NULL);
    if (x) {
        size_t major = 0, minor = 0, delta = 0;
        x->ext.getVersion(&x->ext, &major, &minor, &delta);
        printf(" version %zu.%zu.%zu", major, minor, delta);
    }
    verdict(x != NULL, 0, "the kernel could not load it");

    snprintf(url, sizeof url, "http://127.0.0.1:%d/", agent.port);
    printf("Created a registry context for %s:", url);
    if (x) {
        VXConsulCtxtParms p;
        /* Zeroing leaves every parameter except uri at 0. */
        memset(&p, 0, sizeof p);
        p.uri = vx(url, uri, COUNT(uri));
        st = x->createContext(x, &p, &ctx);
        /* ctx is checked apart from st, so a context that came back with a failing status is still
           used by the steps below. */
        if (ctx)
            printf(" %s", ctx->hasToken(ctx) ? "with a token" : "no token");
        verdict(st == 0, st, NULL);
    } else {
        verdict(0, 0, "no client");
    }

    printf("Registered the service demo-web-1 (name demo-web, 127.0.0.1:8080):");
    /* Each later step depends only on ctx. Without a context each one still prints its line and
       fails with "no context", so the step count stays the same. */
    if (ctx) {
        VXConsulServiceParms s;
        memset(&s, 0, sizeof s);
        s.id = vx("demo-web-1", id, COUNT(id));
        s.name = vx("demo-web", name, COUNT(name));
        s.address = vx("127.0.0.1", address, COUNT(address));
        s.port = 8080;
        st = ctx->regService(ctx, &s);
        verdict(st == 0, st, NULL);
    } else {
        verdict(0, 0, "no context");
    }

    printf("Listed the service demo-web:");
    if (ctx) {
        VXDictionary* entry = NULL;
        char sid[64], saddr[64], sport[32];
        st = ctx->listService(ctx, vx("demo-web", name, COUNT(name)), 0, &entry);
        if (st == 0 && entry) {
            member(entry, "ServiceID", sid, sizeof sid);
            member(entry, "ServiceAddress", saddr, sizeof saddr);
            member(entry, "ServicePort", sport, sizeof sport);
            printf(" ServiceID %s, ServiceAddress %s, ServicePort %s", sid, saddr, sport);
            VX_DESTROY(entry);
            /* ServiceAddress is printed but not checked. The port is compared as text, so it
               matches whether the agent sent the integer 8080 or the string "8080". */
            verdict(strcmp(sid, "demo-web-1") == 0 && strcmp(sport, "8080") == 0, 0, "not the service registered");
        } else {
            verdict(0, st, NULL);
        }
    } else {
        verdict(0, 0, "no context");
    }

    printf("Read the key demo/greeting:");
    if (ctx) {
        VXPoolh pool = h->poolCreate(h, NULL, NULL, "vxdemo registry pool");
        VXChar* value = NULL;
        VXStrSize valueL = 0;
        uint32_t index = 0;
        /* If the pool cannot be made, readKey is skipped and st becomes VXSTS_NOMEM. value stays
           NULL, so to_utf8 writes an empty string. */
        st = pool ? ctx->readKey(ctx, vx("demo/greeting", key, COUNT(key)), 0, pool, 0, &value, &valueL, &index)
                  : VXSTS_NOMEM;
        to_utf8(value, valueL, text, sizeof text);
        if (st == 0)
            printf(" '%s' (index %u)", text, (unsigned)index);
        /* A reason is given only when st is 0, since verdict shows the status itself otherwise. */
        verdict(st == 0 && strcmp(text, kGreeting) == 0, st, st ? NULL : "not the value set");
        /* The pool is destroyed only after value has been copied into text. */
        if (pool)
            VX_DESTROY(pool);
    } else {
        verdict(0, 0, "no context");
    }

    printf("Deregistered the service demo-web-1, and the catalog has it no more:");
    if (ctx) {
        VXStatus gone;
        st = ctx->deregService(ctx, vx("demo-web-1", id, COUNT(id)), 0);
        /* A NULL entry asks only for the status. The step succeeds only when the deregistration
           returned 0 and the lookup reports VXConsulStatusNotFound. */
        gone = ctx->listService(ctx, vx("demo-web", name, COUNT(name)), 0, NULL);
        verdict(st == 0 && gone == VXConsulStatusNotFound, st, st ? NULL : "still listed");
    } else {
        verdict(0, 0, "no context");
    }

    /* The context, made by the extension, is destroyed before the extension. */
    if (ctx)
        VX_DESTROY(ctx);
    if (x)
        VX_DESTROY(x);
    printf("Stopped the test server playing the agent:");
    /* The verdict is stop's own result. */
    verdict(demo_httptest_stop(&agent), 0, "it did not end within 5 s");
}
