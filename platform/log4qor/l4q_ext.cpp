// The stand-in framework's entry, its extension object and the operations
// of the framework's table.
#include <string.h>

#include <new>
#include <type_traits>

#include "l4q_internal.h"
#include "vx_standin.h"

namespace l4q {

namespace {

// Builds the logging framework object that the exported log4qor entry hands out, fills its
// operation table, and tears it down through the extension header's destroy. The entry allocates a
// Framework, creates its thread-context key and pool, fills the table, makes the root logger and
// records the framework as current. real_destroy undoes this in a fixed order and clears current
// only if it still points here. Each table operation first maps the caller's object back to its
// Framework with framework_of, which rejects anything lacking the framework magic; operations not
// offered answer through unsupported.
VXHndlp g_handle = nullptr;  // from vxextver / vxextent
std::atomic<Framework*> g_current{nullptr};

// What an operation the framework does not offer answers.
template <class R>
R no_answer() {
    // Picks the answer by the return type at compile time: null for pointers, VXSTS_UNSUPPORTED
    // for a status, and a value-initialized R (zero for numbers and enums) for anything else.
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, VXStatus>)
        return VXSTS_UNSUPPORTED;
    else
        return R{};
}

// R and the parameter pack are deduced from the table slot this is assigned to in fill, so one
// template serves every slot whatever its signature; the arguments are ignored.
template <class R, class... A>
R unsupported(A...) {
    return no_answer<R>();
}

// ----------------------------------------------------------- operations

VXStatus op_configure(Log4Qorp l4q, const Log4QorConfig_S* cfg) {
    Framework* fw = framework_of(l4q);
    return fw ? configure(fw, cfg) : VXSTS_INVALID;
}

Log4QorConfigState op_is_configured(Log4Qorp l4q) {
    Framework* fw = framework_of(l4q);
    return fw ? Log4QorConfigState(fw->state.load()) : L4Q_Unconfigured;
}

Loggerp op_get_logger(Log4Qorp l4q, const VXChar* name, VXStrSize nameL) {
    Framework* fw = framework_of(l4q);
    // Rejects a negative length, a missing name with a positive length, and any call while a test
    // has set kFailGetLogger in the framework's failure mask.
    if (!fw || nameL < 0 || (nameL > 0 && !name) || failing(fw, kFailGetLogger)) return nullptr;
    // A zero length names the root, so no name check, refusal check or map lookup is done.
    if (nameL == 0) return &fw->root->pub;
    if (!valid_logger_name(name, size_t(nameL))) return nullptr;
    Text key(name, size_t(nameL));
    {
        std::lock_guard<std::mutex> g(fw->refuseMu);
        // Names a test put on the refused list answer null even when such a logger already exists,
        // since this check comes before the lookup.
        if (std::find(fw->refusedLoggers.begin(), fw->refusedLoggers.end(), key) != fw->refusedLoggers.end())
            return nullptr;
    }
    {
        // Common case first: an existing logger is found under the shared lock, so concurrent
        // lookups do not block each other.
        std::shared_lock<std::shared_mutex> g(fw->mu);
        auto it = fw->loggers.find(key);
        if (it != fw->loggers.end()) return &it->second->pub;
    }
    // Only a miss takes the exclusive lock; another thread may have added the logger in between,
    // and logger_get_locked runs with the lock held as its declaration requires.
    std::unique_lock<std::shared_mutex> g(fw->mu);
    return &logger_get_locked(fw, key)->pub;
}

Loggerp op_get_root_logger(Log4Qorp l4q) {
    Framework* fw = framework_of(l4q);
    return fw ? &fw->root->pub : nullptr;
}

VXTrackh op_get_current_loggers(Log4Qorp l4q) {
    Framework* fw = framework_of(l4q);
    if (!fw) return nullptr;
    VXTrackCreateParms_S parms{VXRA_Default, 0, 1, 0};
    VXTrackh t = fw->h->trackCreate(fw->h, &parms, nullptr, "log4qor current loggers");
    if (!t) return nullptr;
    std::shared_lock<std::shared_mutex> g(fw->mu);
    for (const auto& e : fw->loggers) {
        LoggerRec* lg = e.second;
        VXStatus st = VX_OK;
        // The root is left out of the track, so a framework whose map holds only the root yields
        // an empty track.
        if (lg == fw->root) continue;
        // Each logger is keyed by its UTF-8 name; an empty name passes a null key with length
        // zero.
        if (!t->insert(t, 0, nullptr, &lg->pub, nullptr, lg->utf8.empty() ? nullptr : lg->utf8.data(),
                       lg->utf8.size(), &st)) {
            // One failed insert discards the whole track, so the caller never gets a partial list.
            VX_DESTROY(t);
            return nullptr;
        }
    }
    return t;
}

Log4QorAppenderp op_create_appender(Log4Qorp l4q, const VXChar* cls, VXStrSize clsL, const VXChar* name,
                                    VXStrSize nameL) {
    Framework* fw = framework_of(l4q);
    // The class name must be non-empty; the appender name is optional, and a zero length makes it
    // empty.
    if (!fw || !cls || clsL <= 0 || nameL < 0 || (nameL > 0 && !name)) return nullptr;
    Text c(cls, size_t(clsL)), n = nameL ? Text(name, size_t(nameL)) : Text();
    Log4QorAppenderp a = appender_create(fw, c, n);
    // Classes the framework builds itself are tried first; an appender extension is asked only
    // when appender_create answers null.
    return a ? a : ext_appender_create(fw, c, n);
}

Log4QorAppSkelp op_create_app_skel(Log4Qorp l4q, Log4QorAppSkelParms* parms, Log4QorAppExtp appExt,
                                   const VXChar* name, VXStrSize nameL) {
    Framework* fw = framework_of(l4q);
    if (!fw) {
        if (parms && parms->pool) VX_DESTROY(parms->pool);  // taken over all the same
        return nullptr;
    }
    return skel_create(fw, parms, appExt, name, nameL);
}

Log4QorLayoutp op_create_layout(Log4Qorp l4q) {
    Framework* fw = framework_of(l4q);
    return fw ? layout_create(fw) : nullptr;
}

Log4QorLayoutp op_create_layout_from_element(Log4Qorp l4q, XMLNodeElementp element) {
    Framework* fw = framework_of(l4q);
    return fw ? layout_from_element(fw, element) : nullptr;
}

Log4QorDCp op_get_dc(Log4Qorp l4q, VXBoolean create) {
    Framework* fw = framework_of(l4q);
    return fw ? thread_dc(fw, create != 0) : nullptr;
}

VXStatus op_remove_dc(Log4Qorp l4q) {
    Framework* fw = framework_of(l4q);
    return fw ? thread_dc_remove(fw) : VXSTS_INVALID;
}

// Not offered, but the layout is taken over.
VXStatus op_set_default_layout(Log4Qorp, Log4QorLayoutp layout) {
    if (layout) VX_DESTROY(layout);
    return VXSTS_UNSUPPORTED;
}

// ------------------------------------------------------- extension header

VXStatus real_destroy(VX_EXT_S* e) {
    Framework* fw = framework_of(reinterpret_cast<Log4Qorp>(e));
    if (!fw) return VXSTS_INVALID;
    Framework* expected = fw;
    // Clears the current framework only if it is this one, so destroying an older framework leaves
    // a newer current one in place.
    g_current.compare_exchange_strong(expected, nullptr);
    std::vector<Log4QorAppenderp> drop;
    {
        // Appenders are detached from every logger under the exclusive lock, but their references
        // are dropped only after this block releases it.
        std::unique_lock<std::shared_mutex> g(fw->mu);
        for (auto& l : fw->loggers) remove_all_locked(l.second, drop);
    }
    for (Log4QorAppenderp a : drop) drop_ref(a);
    appenders_release_all(fw);
    // the class extensions after their appenders, whose code they hold
    if (fw->socketExt) VX_DESTROY(fw->socketExt);
    layouts_release_all(fw);
    dcs_release_all(fw);
    dc_key_delete(fw);
    for (auto& l : fw->loggers) delete l.second;
    fw->loggers.clear();
    if (fw->pool) VX_DESTROY(fw->pool);
    // Zeroing the magic makes framework_of refuse this record before its memory is freed.
    fw->magic = 0;
    delete fw;
    return VX_OK;
}

// The header's destroy takes an untyped object; it is the extension header, which log4qor hands
// out as &pub.ext.
VXStatus generic_destroy(void* obj) { return real_destroy(static_cast<VX_EXT_S*>(obj)); }

void fill(Framework* fw) {
    Log4Qor_S& p = fw->pub;
    p.ext.hdr.eyecatcher = VX_EYECATCHER;
    p.ext.hdr.name = "log4qor";
    // Both destroy slots lead to real_destroy.
    p.ext.hdr.destroy = generic_destroy;
    p.ext.getReqVersion = vx_standin_req_version;
    p.ext.getVersion = vx_standin_version;
    p.ext.hndl = fw->h;
    p.ext.realDestroy = real_destroy;
    p.ext.findFunction = vx_standin_no_function;

    p.Configure = op_configure;
    p.IsConfigured = op_is_configured;
    // Each unsupported slot instantiates the template with that slot's own signature.
    p.ConfigureBasic = unsupported;
    p.Reconfigure = unsupported;
    p.ResetConfiguration = unsupported;
    p.Shutdown = unsupported;
    p.GetConfigPath = unsupported;
    p.GetLogger = op_get_logger;
    p.GetRootLogger = op_get_root_logger;
    p.ExistsLogger = unsupported;
    p.GetCurrentLoggers = op_get_current_loggers;
    p.SetLoggerLevel = unsupported;
    p.SetThreshold = unsupported;
    p.GetThreshold = unsupported;
    p.LevelFromText = unsupported;
    p.LevelToText = unsupported;
    p.CreateLayout = op_create_layout;
    p.CreateLayoutByClass = unsupported;
    p.CreateAppender = op_create_appender;
    p.GetAppender = unsupported;
    p.GetCurrentAppenders = unsupported;
    p.RemoveAppender = unsupported;
    p.RemoveAllAppenders = unsupported;
    p.FlushAppenders = unsupported;
    p.RegisterAppenderClass = unsupported;
    p.UnregisterAppenderClass = unsupported;
    p.GetAppenderClass = unsupported;
    p.CreateFilter = unsupported;
    p.GetDC = op_get_dc;
    p.RemoveDC = op_remove_dc;
    p.CreateAppSkel = op_create_app_skel;
    p.CloneDC = unsupported;
    p.SetErrorJournal = unsupported;
    p.GetErrorJournal = unsupported;
    p.SetProperty = unsupported;
    p.GetProperty = unsupported;
    p.ConfigureFromElement = unsupported;
    p.CreateAppenderFromElement = unsupported;
    p.CreateFilterFromElement = unsupported;
    p.ConfigureLoggerFromElement = unsupported;
    p.DescribeConfiguration = unsupported;
    p.SetDefaultLayout = op_set_default_layout;
    p.GetDefaultLayout = unsupported;
    p.SetLocale = unsupported;
    p.GetLocale = unsupported;
    p.CreateLayoutFromElement = op_create_layout_from_element;
}

}  // namespace

Framework* framework_of(Log4Qorp l4q) {
    // The cast relies on pub being the Framework's first member; a null pointer or one without
    // kFrameworkMagic gives null.
    Framework* fw = reinterpret_cast<Framework*>(l4q);
    return fw && fw->magic == kFrameworkMagic ? fw : nullptr;
}

Framework* current() { return g_current.load(); }

}  // namespace l4q

using namespace l4q;

extern "C" {

VX_STANDIN_ENTRY_PAIR(g_handle)

VX_EXPORT VX_EXT_S* log4qor(VXHndlp h, VXJnlh jnl) {
    // Without a handle from the caller the one kept in g_handle is used; with neither, nothing is
    // made.
    if (!h) h = g_handle;
    if (!h) return nullptr;
    auto* fw = new (std::nothrow) Framework;
    if (!fw) return nullptr;
    fw->h = h;
    // Each failed step undoes the ones before it: the key is deleted when the pool cannot be made,
    // and the record is freed in both cases.
    if (!dc_key_create(fw)) {
        delete fw;
        return nullptr;
    }
    fw->pool = h->poolCreate(h, nullptr, jnl, "log4qor pool");
    if (!fw->pool) {
        dc_key_delete(fw);
        delete fw;
        return nullptr;
    }
    // The table is filled before the root is made, and the framework becomes current only at the
    // end; a later call replaces any earlier current framework.
    fill(fw);
    fw->root = root_make(fw);
    g_current.store(fw);
    // The caller receives the extension header, which real_destroy later casts back to the
    // framework.
    return &fw->pub.ext;
}

}  // extern "C"
