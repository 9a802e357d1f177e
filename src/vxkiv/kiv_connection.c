/* Connections: the open (front and worker), copy, close and release. */
#include <stdio.h>
#include <string.h>

#include "kiv_conn.h"
#include "kiv_own.h"
#include "vxhost/vxzsu8.h"

/* Opens a connection to a server by running _kivConnectionOpen as a worker through the handle's
   callmorphed. The front, kivConnectionOpenWithError, first builds the journal, IO device and
   locale and passes them in a kivConnectionOpenParms block. The worker allocates the KIVConnection
   in its own pool, copies hostname, username and password, and reads the option text. It then
   loads the extensions and the client instance, splits an authinfo password list, and connects to
   the space-separated hosts; on any failure it destroys the half-built record itself. Once
   p->owned is 1, the record rather than the front releases the journal, device and locale. */
static const VXChar kIdRing[] = {'v', 'x', 'i', 'd', 'r', 'i', 'n', 'g'};
static const VXChar kKtb[] = {'v', 'x', 'k', 't', 'b'};
static const VXChar kEavl[] = {'v', 'x', 'e', 'a', 'v', 'l'};
static const VXChar kEzx[] = {'v', 'x', 'e', 'z', 'x'};
static const VXChar kKal[] = {'v', 'x', 'k', 'a', 'l'};
static const VXChar kString[] = {'v', 'x', 's', 't', 'r', 'i', 'n', 'g'};

static const char kEncoded[] = "{QOR002}";
static const char kAuthPrefix[] = "authinfo=";
static const char kAuthOpen[] = "authinfo={{";
static const char kAuthClose[] = "}}";

/* The options every connection starts with, in this order. */
static const KIVConnectionOption kDefaultOptions[KIV_CONNECTION_N_OPTIONS] = {
    {"print_messages", KIV_CONNECTION_OPTION_BOOLEAN, {.boolean = 1}, NULL},
    {"trace_actions", KIV_CONNECTION_OPTION_BOOLEAN, {.boolean = 0}, NULL},
    {"trace_ui_actions", KIV_CONNECTION_OPTION_BOOLEAN, {.boolean = 0}, NULL},
};

/* Each link is checked before it is used, so a record whose instance was never created or lacks
   the socket accessor counts as not connected rather than being dereferenced; close and destroy
   rely on this to skip the close call. */
int kivConnected(const KIVConnection* c) {
    return c && c->kali && c->kali->getVXSocket && c->kali->getVXSocket(c->kali) != NULL;
}

/* n bytes of text, zero-filled and one byte longer, from the pool. */
static char* pool_text(VXPoolh pool, const char* text, size_t n) {
    /* The extra zero-filled byte terminates the copy, so callers can pass a slice that has no
       terminator of its own, such as an option value; with n 0 the result is an empty string, and
       null means the pool had no memory. */
    char* copy = (char*)kivAlloc(pool, (uint64_t)n + 1, VXM_ZERO_FILL);
    if (copy && n) memcpy(copy, text, n);
    return copy;
}

/* Compares only within the first n bytes, so a prefix longer than s is a mismatch without reading
   past s. */
static int has_prefix(const char* s, size_t n, const char* prefix) {
    size_t k = strlen(prefix);
    return n >= k && memcmp(s, prefix, k) == 0;
}

/* ------------------------------------------------------------ the worker */

static VXStatus open_fail(kivConnectionOpenParms* p, VXStatus status, ...) {
    /* Renders the status and its arguments into p->error through kivFailV and hands the same
       status back, so each step can fail with a single return statement. */
    va_list ap;
    va_start(ap, status);
    kivFailV(p->error, status, ap);
    va_end(ap);
    return status;
}

/* Null when the handle has no loader; callers treat that like a failed load. */
static VX_EXT_S* load(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl) {
    return h->loadExtension ? h->loadExtension(h, name, nameL, jnl) : NULL;
}

/* The password as it is sent: already encoded, an authentication list,
 * encoded through the identity ring, or as given. */
static VXStatus prepare_password(kivConnectionOpenParms* p, KIVConnection* c) {
    const char* pw = p->password;
    size_t n = strlen(pw);
    /* The identity-ring extension is loaded even when the password will not be encoded, and its
       handle stays in c->idringx so that destroy releases it. */
    if (!(c->idringx = (VXIdRing*)load(p->vxhandle, kIdRing, 8, p->jnlh)))
        return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxidring");
    /* keep: a password that starts with the encoded marker (and is longer than its 8 characters),
       or with "authinfo={{" (and is longer than its 13), is passed on as given; only other
       passwords, with a non-empty username and an encoder present, go through idRingEnc. */
    int keep = (n > 8 && has_prefix(pw, n, kEncoded)) || (n > 13 && has_prefix(pw, n, kAuthOpen));
    if (!keep && p->username && p->username[0] && c->idringx->idRingEnc) {
        char* enc = NULL;
        size_t encL = 0;
        if (c->idringx->idRingEnc(c->idringx, pw, n, &enc, &encL, IdRingQOR002, p->error->jnl) == VX_OK && enc) {
            c->password = enc; /* the ring's text, released through vxmGenericRlse */
            return VX_OK;
        }
    }
    /* When the ring is not used or its encoder fails, the password is kept verbatim as a pool
       copy; the encoder's failure does not fail the open. */
    if (!(c->password = pool_text(c->hdr.pool, pw, n))) return open_fail(p, KIVSTS_NO_MEMORY, "password");
    return VX_OK;
}

/* What the option pairs choose for the connect. */
typedef struct OpenChoices {
    const char* locale; /* the last "locale" value, in the option copy */
    size_t localeL;
    int32_t nworkers;
} OpenChoices;

/* Any text that does not parse completely as a whole number in int32 range yields 0: "4x" uses 1
   of its 2 bytes, and "3000000000" is out of range. Without a given locale, the host's default
   locale is used. */
static int32_t parse_workers(VXLocaleh locale, const char* v, size_t vL) {
    intmax_t n = 0;
    UTF8ByteLength used = 0;
    if (!locale && Exported_VXHandle && Exported_VXHandle->vxnls && Exported_VXHandle->vxnls->defaultLocale)
        locale = Exported_VXHandle->vxnls->defaultLocale(Exported_VXHandle->vxnls);
    if (vxzsu8ToIntmax(locale, (UTF8ConstStr)v, (UTF8ByteLength)vL, 0, &n, &used) != VX_OK ||
        (size_t)used != vL || n < INT32_MIN || n > INT32_MAX)
        return 0;
    return (int32_t)n;
}

/* Only the copy in c->hdr.soptions is walked, so the locale pointer kept in OpenChoices stays
   valid as long as the record. Pairs with no value or an empty value are skipped, and for locale
   and nworkers the last pair wins. */
static VXStatus read_options(kivConnectionOpenParms* p, KIVConnection* c, OpenChoices* ch) {
    if (!(c->hdr.soptions = kivCopyOptions(c->hdr.pool, p->soptions)))
        return open_fail(p, KIVSTS_NO_MEMORY, "soptions");
    const char *k, *v;
    size_t kL, vL;
    for (const char* q = c->hdr.soptions; (q = getoption(q, &k, &kL, &v, &vL)) != NULL;) {
        if (!v || vL == 0) continue;
        if (kL == 7 && memcmp(k, "session", 7) == 0) {
            char* s = pool_text(c->hdr.pool, v, vL);
            if (!s) return open_fail(p, KIVSTS_NO_MEMORY, "session");
            kivRelease(c->session); /* a later pair replaces an earlier one */
            c->session = s;
        } else if (kL == 6 && memcmp(k, "locale", 6) == 0) {
            ch->locale = v;
            ch->localeL = vL;
        } else if (kL == 8 && memcmp(k, "nworkers", 8) == 0) {
            ch->nworkers = parse_workers(p->locale, v, vL);
        }
    }
    return VX_OK;
}

/* String defaults are copied into the pool so that kivConnectionSetStringOption can later release
   the old value through kivRelease; the three defaults shown are boolean, so for them only the
   struct copy applies. */
static VXStatus copy_default_options(kivConnectionOpenParms* p, KIVConnection* c) {
    for (int i = 0; i < KIV_CONNECTION_N_OPTIONS; ++i) {
        c->options[i] = kDefaultOptions[i];
        if (c->options[i].type == KIV_CONNECTION_OPTION_STRING && kDefaultOptions[i].value.string) {
            const char* s = kDefaultOptions[i].value.string;
            if (!(c->options[i].value.string = pool_text(c->hdr.pool, s, strlen(s))))
                return open_fail(p, KIVSTS_NO_MEMORY, "options");
        }
    }
    return VX_OK;
}

/* String objects of the string extension in the connection's pool. */
typedef struct Strings {
    VXStringExth x;
    /* obj holds up to five objects made by make_string and n counts them, so release_strings can
       destroy them in reverse order. */
    VXU8String* obj[5];
    int n;
} Strings;

/* Returns null for a sixth object, when the extension lacks the constructor, or when creation
   fails; tokens needs one source, up to three delimiters and one token object, so at most five. */
static VXU8String* make_string(Strings* s, VXPoolh pool, const char* bytes, int64_t len) {
    VXU8String* o = NULL;
    if (s->n >= 5 || !s->x->u8StringCreate) return NULL;
    if (s->x->u8StringCreate(s->x, &o, pool, (UTF8ConstStr)bytes, len, VXSTRING_VIEW) != VX_OK || !o) return NULL;
    s->obj[s->n++] = o;
    return o;
}

static void release_strings(Strings* s) {
    while (s->n > 0) {
        s->n--;
        VX_DESTROY(s->obj[s->n]);
    }
}

/* Non-empty tokens of `text` between the delimiters, each copied into the
 * pool, at most `max`; the rest are ignored. -1 when an object or a copy
 * could not be made. */
static int tokens(KIVConnection* c, const char* text, size_t textL, const char* delims, int ndelims, char** out,
                  int max) {
    Strings s;
    memset(&s, 0, sizeof s);
    s.x = c->strx;
    VXU8String* src = make_string(&s, c->hdr.pool, text, (int64_t)textL);
    VXU8String* d[3];
    int made = src != NULL;
    /* Each delimiter is a one-byte string taken from delims; made becomes 0 when any object is
       missing, and then the tokenizer is not started and the result stays -1. */
    for (int i = 0; i < ndelims; ++i) made &= (d[i] = make_string(&s, c->hdr.pool, delims + i, 1)) != NULL;
    VXU8String* tok = make_string(&s, c->hdr.pool, NULL, 0);
    int n = -1;
    VXU8StringTokenContext ctx;
    if (made && tok && s.x->u8StringTokenizeStart &&
        s.x->u8StringTokenizeStart(src, &ctx) == VX_OK) {
        n = 0;
        for (;;) {
            /* r tells whether a token was found and whether it is the last; VXSTRING_TOKEN_NONE
               ends the loop, and it is a failure only when ctx.status reports an error. */
            int64_t r = ctx.vxU8StringTokenizeList(&ctx, d, (size_t)ndelims, tok);
            if (r == VXSTRING_TOKEN_NONE) {
                if (ctx.status != VX_OK) n = -1;
                break;
            }
            /* Empty tokens, such as the one between the braces of "}{", are skipped, and tokens
               beyond max are read but dropped, so n never exceeds the out array. */
            if (tok->len > 0 && n < max) {
                if (!(out[n] = pool_text(c->hdr.pool, (const char*)tok->stg, (size_t)tok->len))) {
                    n = -1;
                    break;
                }
                n++;
            }
            if (r == VXSTRING_TOKEN_LAST) break;
        }
    }
    /* The string objects are destroyed on every path; the copies in out live on in the pool. */
    release_strings(&s);
    return n;
}

/* An authentication list "authinfo={{a}{b}...}}" becomes the entries a,
 * b, ...; *isList tells whether the password was one. */
static VXStatus split_authinfo(kivConnectionOpenParms* p, KIVConnection* c, int* isList) {
    *isList = 0;
    if (!c->password) return VX_OK;
    const char* pw = c->password;
    size_t n = strlen(pw);
    Strings s;
    memset(&s, 0, sizeof s);
    s.x = c->strx;
    VXU8String* whole = make_string(&s, c->hdr.pool, pw, (int64_t)n);
    if (!whole) return open_fail(p, VXSTS_NOMEM);
    /* A list only when the whole stored password starts with "authinfo={{" and ends with "}}"; if
       the extension lacks BeginsWith or EndsWith, the password is treated as plain. */
    int list = s.x->u8StringBeginsWith && s.x->u8StringEndsWith &&
               s.x->u8StringBeginsWith(whole, (UTF8ConstStr)kAuthOpen, (int64_t)strlen(kAuthOpen)) &&
               s.x->u8StringEndsWith(whole, (UTF8ConstStr)kAuthClose, (int64_t)strlen(kAuthClose));
    release_strings(&s);
    if (!list) return VX_OK;
    char** entries = (char**)kivAlloc(c->hdr.pool, KIV_CONNECTION_MAX_AUTHINFOS * sizeof(char*), VXM_ZERO_FILL);
    /* the delimiters are the first characters of "{{", "}{" and "}}"; the
     * prefix before the braces is no entry */
    size_t skip = strlen(kAuthPrefix);
    /* Tokenizing starts after "authinfo=", so "authinfo={{u1}{u2}}" passes "{{u1}{u2}}" and yields
       the entries u1 and u2, with k 2; at most KIV_CONNECTION_MAX_AUTHINFOS are kept. */
    int k = entries ? tokens(c, pw + skip, n - skip, "{}}", 3, entries, KIV_CONNECTION_MAX_AUTHINFOS) : -1;
    if (k < 0) {
        kivRelease(entries);
        return open_fail(p, VXSTS_NOMEM);
    }
    /* From here the record holds the entry array and its copies, and connect_hosts hands them to
       the client. */
    c->authinfos = entries;
    c->authinfos_l = k;
    *isList = 1;
    return VX_OK;
}

static void release_hosts(char** hosts, int n) {
    for (int i = 0; i < n; ++i) kivRelease(hosts[i]);
    kivRelease(hosts);
}

static VXStatus connect_hosts(kivConnectionOpenParms* p, KIVConnection* c, const OpenChoices* ch, int isList) {
    const char* text = c->hostname ? c->hostname : "";
    char** hosts = (char**)kivAlloc(c->hdr.pool, KIV_CONNECTION_MAX_HOSTS * sizeof(char*), VXM_ZERO_FILL);
    /* Hosts are the space-separated words of the hostname, at most KIV_CONNECTION_MAX_HOSTS; a
       missing hostname gives zero hosts rather than a failure here. */
    int n = hosts ? tokens(c, text, strlen(text), " ", 1, hosts, KIV_CONNECTION_MAX_HOSTS) : -1;
    if (n < 0) {
        if (hosts) release_hosts(hosts, KIV_CONNECTION_MAX_HOSTS);
        return open_fail(p, VXSTS_NOMEM);
    }
    char locale[16];
    memset(locale, 0, sizeof locale);
    /* The locale value has no terminator in the option copy, so at most 15 bytes go into the
       zeroed 16-byte buffer, which keeps a terminator; a 20-byte value is cut to its first 15. */
    if (ch->locale) memcpy(locale, ch->locale, ch->localeL < 15 ? ch->localeL : 15);
    VXKalConnectParms cp;
    memset(&cp, 0, sizeof cp);
    cp.hosts = hosts;
    cp.numHosts = n;
    cp.userid = c->username;
    /* With an authinfo list the password is not sent by itself; the entries go in authinfos
       instead. */
    cp.password = isList ? NULL : c->password;
    cp.port = c->port;
    cp.uuid = c->session;
    cp.locale = ch->locale ? locale : NULL;
    cp.number_of_nodes = ch->nworkers;
    cp.authinfos = c->authinfos;
    cp.numAuthinfos = c->authinfos_l;
    VXStatus st = c->kali->connectToServer ? c->kali->connectToServer(c->kali, &cp) : VXSTS_UNSUPPORTED;
    /* The host copies are released right after the call, on both outcomes. */
    release_hosts(hosts, n);
    /* A refused locale is reported with the truncated name; any other failure names the hostname
       text and the port. */
    if (st == VXSTS_LOCALE_REFUSED) return open_fail(p, KIVSTS_LOCALE_REFUSED, locale);
    if (st != VX_OK) return open_fail(p, KIVSTS_CONNECT_FAILED, text, (int64_t)c->port);
    return VX_OK;
}

/* The extensions and the client instance a connection holds. */
static VXStatus load_parts(kivConnectionOpenParms* p, KIVConnection* c) {
    VXHndlp h = p->vxhandle;
    if (!(c->ktbx = load(h, kKtb, 5, p->jnlh))) return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxktb");
    if (!(c->avlx = load(h, kEavl, 6, p->jnlh))) return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxeavl");
    if (!(c->ezxx = load(h, kEzx, 5, p->jnlh))) return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxezx");
    if (!(c->kalx = (VXKalFh)load(h, kKal, 5, p->jnlh))) return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxKal");
    VXKalCreateParms kp;
    memset(&kp, 0, sizeof kp);
    /* The instance is created with zeroed create parms, and the response event only once the
       instance exists; if either is missing, the open fails as KIVSTS_NO_INSTANCE. */
    c->kali = c->kalx->createInstance ? c->kalx->createInstance(c->kalx, &kp, p->jnlh, "velm") : NULL;
    VXEventCreateParms_S ep;
    memset(&ep, 0, sizeof ep);
    if (c->kali) c->event = h->eventCreate(h, &ep, p->jnlh, "KIV Response Event");
    if (!c->kali || !c->event) return open_fail(p, KIVSTS_NO_INSTANCE, "vxKal");
    if (!(c->strx = (VXStringExth)load(h, kString, 8, p->jnlh))) return open_fail(p, KIVSTS_EXT_NOT_LOADED, "vxString");
    return VX_OK;
}

static VXStatus open_steps(kivConnectionOpenParms* p, KIVConnection* c) {
    VXStatus st;
    /* An empty hostname, username or password leaves the field null instead of failing. */
    if (p->hostname && p->hostname[0] && !(c->hostname = pool_text(c->hdr.pool, p->hostname, strlen(p->hostname))))
        return open_fail(p, KIVSTS_NO_MEMORY, "hostname");
    if (p->username && p->username[0] && !(c->username = pool_text(c->hdr.pool, p->username, strlen(p->username))))
        return open_fail(p, KIVSTS_NO_MEMORY, "username");
    if (p->password && p->password[0] && (st = prepare_password(p, c)) != VX_OK) return st;
    OpenChoices ch;
    memset(&ch, 0, sizeof ch);
    /* Options come before load_parts and connect_hosts because the session, locale and worker
       count they yield feed the connect parms; split_authinfo must follow load_parts because it
       uses c->strx. */
    if (p->soptions && p->soptions[0] && (st = read_options(p, c, &ch)) != VX_OK) return st;
    c->port = p->port;
    if ((st = load_parts(p, c)) != VX_OK) return st;
    if ((st = copy_default_options(p, c)) != VX_OK) return st;
    int isList = 0;
    if ((st = split_authinfo(p, c, &isList)) != VX_OK) return st;
    if ((st = connect_hosts(p, c, &ch, isList)) != VX_OK) return st;
    /* connected: the event is armed by the first invoke */
    c->kali->flags1 &= ~VXKAL_FLAGS1_UNWATCHED;
    c->kali->unregisterEvent(c->kali);
    c->event->clear(c->event);
    /* The session given in the options is replaced by the one the client reports, or left null
       when it reports none. */
    kivRelease(c->session);
    c->session = NULL;
    const char* id = c->kali->SessionUUID ? c->kali->SessionUUID(c->kali) : NULL;
    if (id && !(c->session = pool_text(c->hdr.pool, id, strlen(id)))) return open_fail(p, KIVSTS_NO_MEMORY, "session");
    return VX_OK;
}

static VXStatus _kivConnectionOpen(void* block) {
    kivConnectionOpenParms* p = (kivConnectionOpenParms*)block;
    VXHndlp h = p->vxhandle;
    VXPoolCreateParms_S pp;
    memset(&pp, 0, sizeof pp);
    VXPoolh pool = h->poolCreate(h, &pp, p->jnlh, "KIVConnection pool");
    if (!pool) return open_fail(p, KIVSTS_NO_POOL, "VELM");
    KIVConnection* c = (KIVConnection*)pool->memAlloc(pool, sizeof *c, VXM_ZERO_FILL);
    if (!c) {
        VX_DESTROY(pool);
        return open_fail(p, KIVSTS_NO_MEMORY, "KIV connection");
    }
    /* from here on the record holds what the front made: its destroy
     * releases them, and the front does not */
    c->hdr.pool = pool;
    c->hdr.jnl = p->jnlh;
    c->hdr.io = p->ioh;
    c->hdr.locale = p->locale;
    c->hdr.vxhandle = h;
    p->owned = 1;
    VXStatus st = open_steps(p, c);
    if (st != VX_OK) {
        /* A failed step leaves a partly filled record; destroy releases what was set, including
           the shared journal, device, locale and pool. p->owned tells the front not to release
           these again. */
        kivConnectionDestroy(c);
        return st;
    }
    c->hdr.objtype = KIV_KIND_CONNECTION; /* last: the record is complete */
    p->output = c;
    return VX_OK;
}

/* ----------------------------------------------------------------- front */

VX_EXPORT KIVConnection* kivConnectionOpenWithError(const char* hostname, int32_t port, const char* username,
                                                    const char* password, const char* soptions, KIVError* error) {
    VXHndlp h = InitializeVX(NULL);
    if (!h) {
        fputs("Could not get VX handle\n", stderr);
        return NULL;
    }
    VXIOh io = vxio_to_velmout(h, "KIVConnection IO");
    if (!io) {
        fputs("Could not create IO device\n", stderr);
        return NULL;
    }
    /* The locale is derived from the option text and given to the journal. */
    VXLocaleh locale = getlocale(soptions);
    VXJnlCreateParms_S jp;
    memset(&jp, 0, sizeof jp);
    jp.store = io;
    jp.locale = locale;
    VXJnlh jnl = h->jnlCreate(h, &jp, NULL, "KIVConnection");
    if (!jnl) {
        fputs("Could not create a journal\n", stderr);
        kivReleaseShared(locale, NULL, io);
        return NULL;
    }
    KIVError* own = NULL;
    /* A caller's error object is cleared and then filled. Without one, a private object collects
       the failure, and its message is emitted before it is destroyed. */
    if (error) {
        kivClear(error);
    } else if (!(own = kivErrorCreate(soptions))) {
        fputs("Could not create error objectl\n", stderr);
        kivReleaseShared(locale, jnl, io);
        return NULL;
    }
    kivConnectionOpenParms parms;
    memset(&parms, 0, sizeof parms);
    parms.hostname = hostname;
    parms.port = port;
    parms.username = username;
    parms.password = password;
    parms.soptions = soptions;
    parms.vxhandle = h;
    parms.jnlh = jnl;
    parms.ioh = io;
    parms.locale = locale;
    parms.error = error ? error : own;
    VXStatus st = VX_OK;
    /* cs is the status of running the worker, while the worker's own status lands in st. If the
       worker never took ownership, a failure of the call itself is recorded, and the shared
       journal, device and locale are released here. */
    VXStatus cs = h->callmorphed(h, _kivConnectionOpen, &parms, &st, 0, jnl);
    if (cs != VX_OK && !parms.owned) kivFail(parms.error, cs);
    if (!parms.owned) kivReleaseShared(locale, jnl, io);
    if (own) {
        kivEmitMessage(own);
        kivErrorDestroy(own);
    }
    /* Null on any failure; otherwise the caller holds the connection and ends it with
       kivConnectionDestroy. */
    return parms.output;
}

VX_EXPORT KIVConnection* kivConnectionOpen(const char* hostname, int32_t port, const char* username,
                                           const char* password, const char* soptions) {
    return kivConnectionOpenWithError(hostname, port, username, password, soptions, NULL);
}

/* ------------------------------------------------------ copy, close, free */

VX_EXPORT KIVConnection* kivConnectionCopy(KIVConnection* c) {
    if (!c) return NULL;
    /* Without stored options, or when the buffer cannot be allocated, the copy is opened with the
       same hostname, port, username and stored password and no options. */
    if (!c->hdr.soptions) return kivConnectionOpen(c->hostname, c->port, c->username, c->password, NULL);
    const char *k, *v;
    size_t kL, vL;
    uint64_t size = 1;
    /* size reserves, for each pair, key and value plus '=' and a space, and one byte for the
       terminator: "a=1 b=22" gives 1 + (1+1+2) + (1+2+2) = 10. */
    for (const char* q = c->hdr.soptions; (q = getoption(q, &k, &kL, &v, &vL)) != NULL;) size += kL + vL + 2;
    char* text = (char*)kivAlloc(c->hdr.pool, size, VXM_ZERO_FILL);
    if (!text) return kivConnectionOpen(c->hostname, c->port, c->username, c->password, NULL);
    size_t at = 0;
    for (const char* q = c->hdr.soptions; (q = getoption(q, &k, &kL, &v, &vL)) != NULL;) {
        /* The session pair is dropped so that its value is not passed to the new open. */
        if (kL == 7 && memcmp(k, "session", 7) == 0) continue;
        /* a pair without a key ("=x") names no option, and written after a
         * bare word whose neighbour "session" was left out it would become
         * that word's value */
        if (kL == 0) continue;
        memcpy(text + at, k, kL);
        at += kL;
        /* a key without value stays a bare word: "key=" would take the
         * next pair as its value */
        if (v) {
            text[at++] = '=';
            memcpy(text + at, v, vL);
            at += vL;
        }
        text[at++] = ' ';
    }
    /* The trailing space becomes the terminator; when no pairs were written, the zero-filled
       buffer is already an empty string. */
    if (at) text[at - 1] = '\0';
    KIVConnection* copy = kivConnectionOpen(c->hostname, c->port, c->username, c->password, text);
    /* The text can go because the new open copies the options into the new record's pool. */
    kivRelease(text);
    return copy;
}

VX_EXPORT int64_t kivConnectionClose(KIVConnection* c) {
    if (!c) return KIVSTS_MISSING;
    /* Already disconnected returns 0; a failed close is recorded in the record's error, and its
       status is returned. */
    if (!kivConnected(c)) return 0;
    kivClear(&c->hdr);
    if (c->kali->closeConnection(c->kali) != VX_OK) return kivFail(&c->hdr, KIVSTS_CLOSE_FAILED);
    return 0;
}

VX_EXPORT void kivConnectionDestroy(KIVConnection* c) {
    if (!c) return;
    VXPoolh pool = c->hdr.pool;
    /* The password is overwritten with spaces before release so that its text does not remain in
       the freed memory. */
    if (c->password) {
        memset(c->password, ' ', strlen(c->password));
        kivRelease(c->password);
        c->password = NULL;
    }
    if (kivConnected(c)) {
        kivClear(&c->hdr);
        if (c->kali->closeConnection(c->kali) != VX_OK) kivFail(&c->hdr, KIVSTS_CLOSE_FAILED);
    }
    if (c->hdr.error) kivErrorDestroy(c->hdr.error);
    /* the instance must not post an event that is gone */
    if (c->kali && c->kali->unregisterEvent) c->kali->unregisterEvent(c->kali);
    /* The event goes first, then the instance, then the extensions. */
    void* parts[] = {c->event, c->kali, c->kalx, c->strx, c->idringx, c->ktbx, c->avlx, c->ezxx};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
        if (parts[i]) VX_DESTROY(parts[i]);
    /* The shared journal, device and locale are released here, which is why the front skips them
       once p->owned is set. */
    kivReleaseShared(c->hdr.locale, c->hdr.jnl, c->hdr.io);
    /* The record lives in the pool destroyed next, which is why the pool handle was saved first. */
    memset(c, 0, sizeof *c);
    c->hdr.destroyed = 1;
    if (pool) VX_DESTROY(pool);
}

/* Releases the text through kivRelease. */
VX_EXPORT void kivStringDestroy(char* text) { kivRelease(text); }
