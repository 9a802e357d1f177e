/* Stand-in format extension "vxefmt": entry pair, extension object and its
 * format records, one per format name, made on first use and kept until
 * the extension is destroyed. */
#include <pthread.h>

#include "efmt_internal.h"
#include "vx_standin.h"

static VXHndlp g_handle; /* this image's own; set by the entry pair */

typedef struct EfmtRecord EfmtRecord;
/* One record per format kind. pub comes first so render can cast the VXFmtStr_S pointer back to
   EfmtRecord. */
struct EfmtRecord {
    VXFmtStr_S pub;
    EfmtKind kind;
    EfmtRecord* next;
};

typedef struct EfmtExt {
    VXEFMT_EXTENSION_S pub;
    VXPoolh pool; /* the record and the format records */
    pthread_mutex_t mu;
    /* One slot per EfmtKind value, null until that format is first asked for. It is indexed by
       kind, so every kind must be below 4. */
    EfmtRecord* records[4]; /* by kind */
} EfmtExt;

static const struct {
    const char* name;
    EfmtKind kind;
} kNames[] = {{"BEST", EFMT_BEST}, {"F", EFMT_F}, {"COMMA", EFMT_COMMA}, {"$", EFMT_CHAR}};

VX_STANDIN_ENTRY_PAIR(g_handle)

static VXStatus render(VXFmtStr_S* record, VXJnlh jnl) {
    (void)jnl;
    if (!record) return VXSTS_INVALID;
    VXFmtPar_S* p = &record->FmtPar;
    p->retw = 0;
    /* The source must be exactly 8 bytes, read as a double, and the target must have room. retw
       stays 0 when the input is refused. */
    if (!p->from || p->fromw != 8 || !p->to || p->tow <= 0) return VXSTS_INVALID;
    double v = *(const double*)p->from;
    /* Width w and decimals d come from the caller's FmtPar, and retw takes whatever efmt_render
       returns. */
    p->retw = efmt_render(((EfmtRecord*)record)->kind, v, p->w, p->d, p->to, p->tow);
    return VX_OK;
}

/* Only ASCII a to z are folded, so the name match ignores case for letters only. */
static int upper(VXChar c) { return c >= 'a' && c <= 'z' ? (int)(c - 32) : (int)c; }

/* Matches when all nameL characters equal known in upper case and known ends right there. For
   example, "comma" with nameL 5 matches "COMMA", but "com" with nameL 3 does not. */
static int name_is(const VXChar* name, VXStrSize nameL, const char* known) {
    VXStrSize i = 0;
    for (; i < nameL && known[i]; ++i)
        if (upper(name[i]) != (unsigned char)known[i]) return 0;
    return i == nameL && !known[i];
}

static VXFmtStr_S* create_format(void* handle, const VXChar* name, VXStrSize nameL, VXLocaleh locale,
                                 VXFlags opt, VXJnlh jnl) {
    (void)locale, (void)opt, (void)jnl;
    /* vxefmt_table maps the handle to the extension record, and a null result stops the call. */
    EfmtExt* x = (EfmtExt*)vxefmt_table(handle);
    if (!x || !name || nameL <= 0) return NULL;
    int k = -1;
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0] && k < 0; ++i)
        if (name_is(name, nameL, kNames[i].name)) k = (int)kNames[i].kind;
    if (k < 0) return NULL;
    /* The lock ensures that first use creates a single record per kind even when threads race.
       Later calls return that same record. */
    pthread_mutex_lock(&x->mu);
    EfmtRecord* r = x->records[k];
    /* A failed allocation leaves the slot empty, so a later call tries again. */
    if (!r && (r = (EfmtRecord*)x->pool->memAlloc(x->pool, sizeof *r, VXM_ZERO_FILL)) != NULL) {
        r->kind = (EfmtKind)k;
        r->pub.Func = render;
        x->records[k] = r;
    }
    pthread_mutex_unlock(&x->mu);
    return r ? &r->pub : NULL;
}

/* The pool holds the record and every format record. */
static VXStatus real_destroy(VX_EXT_S* ext) {
    if (!ext) return VXSTS_INVALID;
    EfmtExt* x = (EfmtExt*)ext;
    /* The mutex is destroyed before the pool, because its memory is in the record that the pool
       frees. */
    pthread_mutex_destroy(&x->mu);
    return VX_DESTROY(x->pool);
}

VX_EXPORT VX_EXT_S* vxefmt(VXHndlp h, VXJnlh jnl) {
    if (!h) h = g_handle;
    if (!h) return NULL;
    VXPoolh pool = h->poolCreate(h, NULL, jnl, "vxefmt pool");
    if (!pool) return NULL;
    EfmtExt* x = (EfmtExt*)pool->memAlloc(pool, sizeof *x, VXM_ZERO_FILL);
    /* If mutex initialisation fails, the pool and the record in it are released as well. */
    if (!x || pthread_mutex_init(&x->mu, NULL) != 0) {
        VX_DESTROY(pool);
        return NULL;
    }
    x->pool = pool;
    x->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    x->pub.ext.getReqVersion = vx_standin_req_version;
    x->pub.ext.getVersion = vx_standin_version;
    x->pub.ext.hndl = h;
    x->pub.ext.realDestroy = real_destroy;
    x->pub.createFormat = create_format;
    return &x->pub.ext;
}
