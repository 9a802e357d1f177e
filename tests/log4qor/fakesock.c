/* A stand-in "vx4asock" for the framework's tests: an appender extension
 * whose Create builds on the framework's skeleton and counts what the
 * framework calls. Built as vx4asock.so in a directory of its own. */
#include <string.h>

#include "fakesock.h"

/* One record serves the whole image; vx4asock does not clear it, so counts add up over every
   entry, and tests read it, or set refuseActivation, through the exported fakesock(). */
static fakesock_counts g_counts;

/* Copies at most cap - 1 code units, turns each unit of 128 or more into '?', always terminates,
   and returns the count written; n = 10 with cap = 4 writes 3 characters. cap must be at least 1. */
static int utf8(const VXChar* s, VXStrSize n, char* out, size_t cap) {
    size_t i;
    for (i = 0; i < (size_t)n && i + 1 < cap; ++i) out[i] = (char)(s[i] < 128 ? s[i] : '?');
    out[i] = 0;
    return (int)i;
}

static VXStatus sk_real_destroy(VX_GENERIC_S* app) {
    (void)app;
    /* The only counter updated atomically; the rest are plain increments. */
    __atomic_add_fetch(&g_counts.realDestroys, 1, __ATOMIC_SEQ_CST);
    return VX_OK;
}

static VXStatus sk_activate(Log4QorAppSkelp skel) {
    (void)skel;
    g_counts.activations++;
    return g_counts.refuseActivation ? VXSTS_INVALID : VX_OK;
}

static void sk_append(Log4QorAppSkelp skel, LoggingEventp ev) {
    (void)skel;
    g_counts.appends++;
    g_counts.lastLevel = ev->level;
    /* -1 records an event that came with no message. */
    g_counts.lastLines = ev->msg ? (int)ev->msg->lineCount : -1;
    if (ev->msg && ev->msg->lineCount > 0)
        utf8(ev->msg->lines[0].text, ev->msg->lines[0].textL, g_counts.lastLine, sizeof g_counts.lastLine);
}

static VXStatus sk_set_option(Log4QorAppSkelp skel, VXChar* name, VXStrSize nameL, VXChar* value, VXStrSize valueL) {
    int n;
    (void)skel;
    g_counts.options++;
    n = utf8(name, nameL, g_counts.lastOption, sizeof g_counts.lastOption);
    /* The '=' and the value are appended only if the name left room; with the 128-byte buffer, a
       127-character name leaves none. */
    if (n + 1 < (int)sizeof g_counts.lastOption) {
        g_counts.lastOption[n] = '=';
        utf8(value, valueL, g_counts.lastOption + n + 1, sizeof g_counts.lastOption - (size_t)n - 1);
    }
    /* An option named bad is refused; because the check reads the joined text, it needs the '=' to
       have fitted. */
    return strncmp(g_counts.lastOption, "bad=", 4) == 0 ? VXSTS_INVALID : VX_OK;
}

static VXStatus sk_set_xml_option(Log4QorAppSkelp skel, XMLNodeElementp option) {
    (void)skel;
    g_counts.xmlOptions++;
    /* The element's nameL is divided by sizeof(VXChar) to give utf8 a count of code units. */
    utf8(option->name, (VXStrSize)(option->nameL / sizeof(VXChar)), g_counts.lastElement, sizeof g_counts.lastElement);
    return strcmp(g_counts.lastElement, "refuse") == 0 ? VXSTS_INVALID : VX_OK;
}

/* Initialised by position, so the order must match the Log4QorAppSkelSvcs slots the contract test
   pins. */
static const Log4QorAppSkelSvcs kSvcs = {sk_real_destroy, sk_activate, sk_append, sk_set_option, sk_set_xml_option};

static Log4QorAppenderp create(Log4QorAppExtp appExt, const VXChar* name, VXStrSize nameL) {
    VXHndlp h = appExt->ext.hndl;
    Log4QorAppSkelParms parms;
    Log4QorAppSkelp skel;
    memset(&parms, 0, sizeof parms);
    g_counts.creates++;
    parms.pool = h->poolCreate(h, NULL, NULL, "fake SocketAppender pool");
    /* Asks for 64 bytes beyond the skeleton itself. */
    parms.allocL = sizeof(Log4QorAppSkel) + 64;
    parms.flags1 = 0x60400000u;
    parms.skelSvcs = &kSvcs;
    skel = appExt->log4Qor->CreateAppSkel(appExt->log4Qor, &parms, appExt, name, nameL);
    /* app is the skeleton's first member, so this is the appender the framework built, or NULL
       when CreateAppSkel failed. */
    return skel ? &skel->app : NULL;
}

static VXStatus real_destroy(VX_EXT_S* ext) {
    (void)ext;
    g_counts.unloads++;
    return VX_OK;
}

static Log4QorAppExt g_ext;

VX_EXPORT int vxextent(VXHndlp h) {
    (void)h;
    return 0;
}

VX_EXPORT VX_EXT_S* vx4asock(VXHndlp h, VXJnlh jnl) {
    (void)jnl;
    g_counts.entries++;
    /* Each entry starts from a blank extension record. */
    memset(&g_ext, 0, sizeof g_ext);
    g_ext.ext.hndl = h;
    g_ext.ext.realDestroy = real_destroy;
    g_ext.Create = create;
    return &g_ext.ext;
}

VX_EXPORT fakesock_counts* fakesock(void) { return &g_counts; }
