// Appenders that appender extensions build on the framework's skeleton,
// and the classes such extensions make ("SocketAppender").
#include <string.h>
#include <strings.h>

#include "l4q_internal.h"

namespace l4q {

namespace {

// The framework's side of a skeleton appender.
struct SkelPriv {
    // The appender's priv points at this field, so skel_priv can cast it back to the whole
    // SkelPriv.
    Log4QorAppPriv_S base;  // first: the appender's `priv`
    std::mutex mu;          // layout, SSL locations
    Log4QorAppSkelp skel = nullptr;
    // Backs app.hdr.name for the appender's lifetime.
    std::string utf8;
};

SkelPriv* skel_priv(Log4QorAppenderp a) { return reinterpret_cast<SkelPriv*>(a->priv); }
// Works because the appender record is the start of the skeleton record, the app member.
Log4QorAppSkelp S(Log4QorAppenderp a) { return reinterpret_cast<Log4QorAppSkelp>(a); }

// skel_create sets appExt, which separates skeletons from the framework's own appender classes.
bool is_skel(Log4QorAppenderp a) { return is_ours(a) && a->appExt != nullptr; }

// The SSL location options and where the skeleton keeps them.
struct SslOption {
    const char* name;
    // Byte offsets of a location's pointer and its length within Log4QorAppSkelSSL_S.
    size_t loc, locL;
};
const SslOption kSsl[] = {
    {"calistloc", offsetof(Log4QorAppSkelSSL_S, caListLoc), offsetof(Log4QorAppSkelSSL_S, caListLocL)},
    {"publickey", offsetof(Log4QorAppSkelSSL_S, certLoc), offsetof(Log4QorAppSkelSSL_S, certLocL)},
    {"privatekey", offsetof(Log4QorAppSkelSSL_S, keyLoc), offsetof(Log4QorAppSkelSSL_S, keyLocL)},
};

VXStatus set_ssl(Log4QorAppSkelp skel, const SslOption& o, const VXChar* value, VXStrSize valueL) {
    VXPoolh pool = skel->pool;
    // The SSL block is allocated zero-filled on first use, so locations never set stay null.
    if (!skel->sslOpts) {
        skel->sslOpts = static_cast<Log4QorAppSkelSSL_S*>(pool->memAlloc(pool, sizeof(Log4QorAppSkelSSL_S), VXM_ZERO_FILL));
        if (!skel->sslOpts) return VXSTS_NOMEM;
    }
    auto* base = reinterpret_cast<char*>(skel->sslOpts);
    auto* loc = reinterpret_cast<VXChar**>(base + o.loc);
    auto* locL = reinterpret_cast<VXStrSize*>(base + o.locL);
    auto* copy = static_cast<VXChar*>(pool->memAlloc(pool, (size_t(valueL) + 1) * sizeof(VXChar), VXM_ZERO_FILL));
    if (!copy) return VXSTS_NOMEM;
    if (valueL > 0) memcpy(copy, value, size_t(valueL) * sizeof(VXChar));
    // The old copy is freed only after the new one exists, so a failed allocation leaves the old
    // value in place.
    if (*loc) pool->memFree(pool, *loc);
    *loc = copy;
    *locL = valueL;
    return VX_OK;
}

// ------------------------------------------------------ appender services

VXStatus sk_activate(Log4QorAppenderp a) {
    if (!is_skel(a)) return VXSTS_INVALID;
    Log4QorAppSkelp skel = S(a);
    VXStatus st = skel->skelSvcs->ActivateOptions(skel);
    // Only a successful activation counts. Activating again adds 1 again.
    if (st == VX_OK) __atomic_add_fetch(&skel->active, 1, __ATOMIC_ACQ_REL);
    return st;
}

VXStatus sk_set_option(Log4QorAppenderp a, const VXChar* name, VXStrSize nameL, const VXChar* value,
                       VXStrSize valueL) {
    // A name is required. value may be null only when valueL is 0.
    if (!is_skel(a) || !name || nameL <= 0 || valueL < 0 || (valueL > 0 && !value)) return VXSTS_INVALID;
    Log4QorAppSkelp skel = S(a);
    std::string n = to_utf8(name, size_t(nameL));
    if (strcasecmp(n.c_str(), "threshold") == 0) {
        LoggerLevel l;
        if (!level_from_word(to_utf8(value, size_t(valueL)), &l)) return VXSTS_INVALID;
        // An empty word gives LL_Null, which is stored as LL_Uninitialized to mean no threshold.
        store_level(a->threshold, l == LL_Null ? LL_Uninitialized : l);
        return VX_OK;
    }
    for (const SslOption& o : kSsl) {
        if (strcasecmp(n.c_str(), o.name) != 0) continue;
        // Takes the same mutex as layout changes, so SSL values are not written while a layout is
        // being swapped or used.
        std::lock_guard<std::mutex> g(skel_priv(a)->mu);
        return set_ssl(skel, o, value, valueL);
    }
    // A null value with length 0 is passed as an empty string.
    static const VXChar empty[1] = {0};
    return skel->skelSvcs->SetOption(skel, const_cast<VXChar*>(name), nameL,
                                     const_cast<VXChar*>(value ? value : empty), valueL);
}

VXStatus sk_set_xml_option(Log4QorAppenderp a, XMLNodeElementp option) {
    if (!is_skel(a) || !option) return VXSTS_INVALID;
    return S(a)->skelSvcs->SetXMLOption(S(a), option);
}

VXStatus sk_set_layout(Log4QorAppenderp a, Log4QorLayoutp layout) {
    // The layout is taken over even when refused.
    if (!is_skel(a)) {
        if (layout) VX_DESTROY(layout);
        return VXSTS_INVALID;
    }
    Log4QorLayoutp old;
    {
        std::lock_guard<std::mutex> g(skel_priv(a)->mu);
        old = S(a)->layout;
        S(a)->layout = layout;
    }
    // The old layout is destroyed outside the lock. Setting the same layout again does not destroy
    // it.
    if (old && old != layout) VX_DESTROY(old);
    return VX_OK;
}

Log4QorLayoutp sk_get_layout(Log4QorAppenderp a) {
    if (!is_skel(a)) return nullptr;
    std::lock_guard<std::mutex> g(skel_priv(a)->mu);
    // Answered without taking a reference.
    return S(a)->layout;
}

void sk_do_append(Log4QorAppenderp a, LoggingEventp ev) {
    if (!is_skel(a) || !ev) return;
    Log4QorAppSkelp skel = S(a);
    LoggerLevel th = load_level(a->threshold);
    // Example: threshold WARN drops an INFO event. LL_Null and LL_Uninitialized both pass
    // everything.
    if (th != LL_Null && th != LL_Uninitialized && ev->level < th) return;
    if (__atomic_load_n(&skel->active, __ATOMIC_ACQUIRE) <= 0) return;  // not activated: dropped
    Framework* fw = a->priv->fw;
    LoggingEvent_S copy;
    VXZRenderedp formatted = nullptr;
    LoggingEventp use = ev;
    // The layout is used under the mutex so that sk_set_layout cannot destroy it mid-format.
    if (skel->flags1 & L4Q_SKEL1_LAYOUT) {
        std::lock_guard<std::mutex> g(skel_priv(a)->mu);
        // On success, use points at a copy whose msg is the layout's output. When the layout
        // fails, use is null and nothing is appended.
        use = event_for(fw, skel->layout, ev, &copy, &formatted);
    }
    if (use) skel->skelSvcs->Append(skel, use);
    if (formatted) release_block(fw, formatted);
}

VXStatus sk_add_filter(Log4QorAppenderp, Log4QorFilterp filter) {
    // The filter is destroyed, since the caller handed it over.
    if (filter) VX_DESTROY(filter);  // taken over, although it cannot be kept
    return VXSTS_UNSUPPORTED;
}

VXStatus sk_ok(Log4QorAppenderp a) { return is_skel(a) ? VX_OK : VXSTS_INVALID; }

VXStatus sk_add_ref(Log4QorAppenderp a) {
    if (!is_skel(a)) return VXSTS_INVALID;
    add_ref(a);
    return VX_OK;
}

// Entries are positional and must follow Log4QorAppenderServices_S. sk_ok fills two slots.
const Log4QorAppenderServices_S kSkelServices = {
    sk_activate,  sk_set_option, sk_set_xml_option, sk_set_layout, sk_get_layout,
    sk_do_append, sk_add_filter, sk_ok,             sk_ok,         sk_add_ref,
};

// After the last reference: the extension's realDestroy, then the
// framework's parts, then the pool that holds the record.
void sk_release(Log4QorAppenderp a) {
    SkelPriv* p = skel_priv(a);
    Framework* fw = p->base.fw;
    Log4QorAppSkelp skel = S(a);
    {
        // Removed from the live list first, so the test controls no longer see an appender that is
        // being torn down.
        std::lock_guard<std::mutex> g(fw->appMu);
        auto it = std::find(fw->live.begin(), fw->live.end(), a);
        if (it != fw->live.end()) fw->live.erase(it);
    }
    skel->skelSvcs->realDestroy(&a->hdr);
    if (skel->layout) VX_DESTROY(skel->layout);
    if (skel->filters) VX_DESTROY(skel->filters);
    VXPoolh pool = skel->pool;
    p->base.magic = 0;
    delete p;
    // The skeleton record lives in this pool, so the pool goes last and skel must not be used
    // after it.
    VX_DESTROY(pool);
}

VXStatus sk_destroy(void* obj) {
    auto* a = static_cast<Log4QorAppenderp>(obj);
    if (!is_skel(a)) return VXSTS_INVALID;
    // Only the call that brings the count from 1 to 0 releases. A count of 2 merely falls to 1.
    if (a->priv->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) a->priv->release(a);
    return VX_OK;
}

Text ascii(const char* s) {
    Text t;
    while (*s) t.push_back(VXChar(static_cast<unsigned char>(*s++)));
    return t;
}

}  // namespace

Log4QorAppSkelp skel_create(Framework* fw, Log4QorAppSkelParms* parms, Log4QorAppExtp appExt, const VXChar* name,
                            VXStrSize nameL) {
    if (!parms) return nullptr;
    // Once a non-null pool arrives, every failure path below destroys it.
    VXPoolh pool = parms->pool;  // ours from here on, also on failure
    if (!pool) return nullptr;
    // allocL may exceed the base record so an extension can append its own fields, but it may
    // never be smaller.
    if (!fw || !appExt || !parms->skelSvcs || parms->allocL < sizeof(Log4QorAppSkel) || nameL < 0 ||
        (nameL > 0 && !name)) {
        VX_DESTROY(pool);
        return nullptr;
    }
    auto* skel = static_cast<Log4QorAppSkelp>(pool->memAlloc(pool, parms->allocL, VXM_ZERO_FILL));
    auto* copy = static_cast<VXChar*>(pool->memAlloc(pool, (size_t(nameL) + 1) * sizeof(VXChar), VXM_ZERO_FILL));
    auto* p = new (std::nothrow) SkelPriv;
    if (!skel || !copy || !p) {
        delete p;
        VX_DESTROY(pool);
        return nullptr;
    }
    if (nameL > 0) memcpy(copy, name, size_t(nameL) * sizeof(VXChar));
    p->base.magic = kAppenderMagic;
    // The single starting reference belongs to the caller. sk_destroy drops it.
    p->base.refs.store(1);
    p->base.fw = fw;
    p->base.release = sk_release;
    p->skel = skel;
    p->utf8 = to_utf8(copy, size_t(nameL));
    Log4QorAppender_S& app = skel->app;
    app.hdr.eyecatcher = VX_EYECATCHER;
    app.hdr.name = p->utf8.c_str();
    app.hdr.destroy = sk_destroy;
    app.appSvcs = &kSkelServices;
    app.log4qor = &fw->pub;
    app.appExt = appExt;
    app.name = copy;
    app.nameL = nameL;
    app.threshold = LL_Null;
    app.priv = &p->base;
    skel->pool = pool;
    skel->logger = parms->logger;
    // LAYOUT and FILTERS are always forced on, whatever the caller passed.
    skel->flags1 = parms->flags1 | L4Q_SKEL1_LAYOUT | L4Q_SKEL1_FILTERS;
    skel->flags2 = parms->flags2;
    skel->skelSvcs = parms->skelSvcs;
    skel->rollSvcs = parms->rollSvcs;
    // Registered last, under appMu, so the live list only holds fully built appenders.
    std::lock_guard<std::mutex> g(fw->appMu);
    fw->live.push_back(&app);
    return skel;
}

Log4QorAppenderp ext_appender_create(Framework* fw, const Text& cls, const Text& name) {
    static const VXChar kExt[] = {'v', 'x', '4', 'a', 's', 'o', 'c', 'k'};
    // The class name must match exactly, case included.
    if (cls != ascii("SocketAppender")) return nullptr;
    Log4QorAppExtp ext;
    {
        std::lock_guard<std::mutex> g(fw->classMu);
        // The extension is loaded once and cached under classMu. A failed load caches nothing, so
        // the next call tries again. 8 is the length of kExt, which has no terminator.
        if (!fw->socketExt) {
            auto* e = reinterpret_cast<Log4QorAppExtp>(fw->h->loadExtension(fw->h, kExt, 8, nullptr));
            if (!e) return nullptr;
            e->log4Qor = &fw->pub;
            fw->socketExt = e;
        }
        ext = fw->socketExt;
    }
    // An extension without Create yields no appender.
    return ext->Create ? ext->Create(ext, name.data(), VXStrSize(name.size())) : nullptr;
}

LoggingEventp event_for(Framework* fw, Log4QorLayoutp layout, LoggingEventp ev, LoggingEvent_S* copy,
                        VXZRenderedp* formatted) {
    *formatted = nullptr;
    // Without a layout the event is appended as given.
    if (!layout) return ev;
    *formatted = layout->laySvcs->Format(layout, ev, 0, fw->pool);
    if (!*formatted) return nullptr;  // an event the layout cannot show is not appended
    *copy = *ev;
    copy->msg = *formatted;
    return copy;
}

}  // namespace l4q
