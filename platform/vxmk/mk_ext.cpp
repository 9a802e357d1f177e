// Extension loading by name and module loading by path.
//
// An extension name is a plain word ([A-Za-z0-9_]): it picks a file
// <dir>/<name>.so from the directories of VX_PATHLIST and never a path of
// the caller's making. One object per name: a second load adds a
// reference, the object's generic destroy drops one, and the last one runs
// the extension's realDestroy and unloads the file. Loads are serialised by
// a recursive lock, so an entry may load further extensions; releases run
// outside it.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "mk.h"

namespace mk {

struct ExtRec {
    std::string name;
    void* dl = nullptr;
    VX_EXT_S* ext = nullptr;
    long refs = 0;
    bool loading = true;
};

namespace {

constexpr VXStrSize kMaxExtName = 128;

typedef int (*ExtVerFn)(VXHndlp, size_t*, size_t*);
typedef int (*ExtEntFn)(VXHndlp);
typedef VX_EXT_S* (*ExtEntryFn)(VXHndlp, VXJnlh);

bool word_char(VXChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first regular file named `file` in the directories of VX_PATHLIST
// (empty entries skipped); "" when there is none.
std::string search_pathlist(const std::string& file) {
    const char* v = getenv("VX_PATHLIST");
    std::string list = v ? v : "";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos) {
            std::string path = list.substr(pos, end - pos) + "/" + file;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
        }
        pos = end + 1;
    }
    return std::string();
}

const char* dl_error() {
    const char* e = dlerror();
    return e ? e : "unknown loader failure";
}

// Runs the extension's realDestroy and unloads its file; while the kernel
// shuts down the file stays mapped until every kernel thread has ended,
// since a thread may still be running the extension's code.
VXStatus unload(Kernel* k, ExtRec* r) {
    VXStatus st = (r->ext && r->ext->realDestroy) ? r->ext->realDestroy(r->ext) : VX_OK;
    bool defer;
    {
        std::lock_guard<std::recursive_mutex> g(k->extMu);
        defer = k->closing;
        if (defer) k->unloadLater.push_back(r->dl);
    }
    if (!defer) dlclose(r->dl);
    delete r;
    live_add(VXSI_EXTENSION, -1);
    return st;
}

long find_rec(Kernel* k, VX_EXT_S* ext) {
    for (size_t i = 0; i < k->exts.size(); ++i)
        if (k->exts[i]->ext == ext && !k->exts[i]->loading) return long(i);
    return -1;
}

VXStatus ext_destroy(void* obj) {
    VX_EXT_S* ext = static_cast<VX_EXT_S*>(obj);
    Kernel* k = g_kernel;
    if (!k || !ext) return VXSTS_INVALID;
    ExtRec* r;
    {
        std::lock_guard<std::recursive_mutex> g(k->extMu);
        long i = find_rec(k, ext);
        if (i < 0) {
            misuse("extension", obj);
            return VXSTS_INVALID;
        }
        r = k->exts[size_t(i)];
        if (--r->refs > 0) return VX_OK;
        k->exts.erase(k->exts.begin() + i);
    }
    // outside the loader's lock: realDestroy may wait for threads of the
    // extension that still load or release extensions
    return unload(k, r);
}

void report_failure(VXJnlh jnl, const Text& name) {
    Text z(name);
    z.push_back(0);
    jnl_status(jnl, VXSeverityError, VXSTS_EXT_LOAD_FAILED, z.data());
}

}  // namespace

VX_EXT_S* load_extension(VXHndlp h, const VXChar* name, VXStrSize nameL, VXJnlh jnl) {
    Kernel* k = K(h);
    if (!k || !name || nameL <= 0) return nullptr;
    Text nameT(name, name + (nameL > kMaxExtName ? kMaxExtName : nameL));
    bool ok = nameL <= kMaxExtName;
    for (VXStrSize i = 0; ok && i < nameL; ++i) ok = word_char(name[i]);
    if (!ok) {
        report_failure(jnl, nameT);
        return nullptr;
    }
    std::string n = text_to_utf8(name, size_t(nameL));

    std::lock_guard<std::recursive_mutex> g(k->extMu);
    for (ExtRec* r : k->exts) {
        if (r->name != n) continue;
        if (r->loading) return nullptr;  // its own entry asked for it again
        r->refs++;
        return r->ext;
    }
    std::string path;
    if (extension_refused(n) || creation_fails(VXSI_EXTENSION) || (path = search_pathlist(n + ".so")).empty()) {
        report_failure(jnl, nameT);
        return nullptr;
    }
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        report_failure(jnl, nameT);
        jnl_printf(jnl, VXSeverityError, "%hs", dl_error());
        return nullptr;
    }
    ExtRec* r = new ExtRec;
    r->name = n;
    r->dl = dl;
    k->exts.push_back(r);
    auto drop = [&]() {
        for (size_t i = 0; i < k->exts.size(); ++i)
            if (k->exts[i] == r) k->exts.erase(k->exts.begin() + long(i));
        dlclose(dl);
        delete r;
        report_failure(jnl, nameT);
        return nullptr;
    };

    // the extension's own message rows, before its entry can fail with them
    if (auto cat = reinterpret_cast<VXMsgCatalogueFn>(dlsym(dl, VX_MSGCAT_SYMBOL))) catalogue_add(cat());

    int rc = 0;
    if (auto ver = reinterpret_cast<ExtVerFn>(dlsym(dl, "vxextver"))) {
        size_t major = 0, minor = 0;
        rc = ver(h, &major, &minor);
    } else if (auto ent = reinterpret_cast<ExtEntFn>(dlsym(dl, "vxextent"))) {
        rc = ent(h);
    }
    if (rc != 0) return drop();
    auto entry = reinterpret_cast<ExtEntryFn>(dlsym(dl, n.c_str()));
    if (!entry) return drop();
    VX_EXT_S* ext = entry(h, jnl);
    if (!ext) return drop();

    if (!ext->hdr.eyecatcher) ext->hdr.eyecatcher = VX_EYECATCHER;
    if (!ext->hdr.name) ext->hdr.name = r->name.c_str();
    ext->hdr.destroy = ext_destroy;
    ext->handle = r;
    if (!ext->hndl) ext->hndl = h;
    r->ext = ext;
    r->refs = 1;
    r->loading = false;
    // keep the registry in order of completed loads: an extension that
    // loaded others in its entry comes after them, so it is released first
    for (size_t i = 0; i < k->exts.size(); ++i) {
        if (k->exts[i] == r) {
            k->exts.erase(k->exts.begin() + long(i));
            break;
        }
    }
    k->exts.push_back(r);
    live_add(VXSI_EXTENSION, 1);
    return ext;
}

void extensions_release_all(Kernel* k, const VX_EXT_S* keep1, const VX_EXT_S* keep2) {
    for (;;) {
        ExtRec* r = nullptr;
        {
            std::lock_guard<std::recursive_mutex> g(k->extMu);
            for (size_t i = k->exts.size(); i-- > 0;) {
                const ExtRec* x = k->exts[i];
                if (x->loading || (x->ext && (x->ext == keep1 || x->ext == keep2))) continue;
                r = k->exts[i];
                k->exts.erase(k->exts.begin() + long(i));
                break;
            }
        }
        if (!r) break;
        unload(k, r);  // outside the lock, as in ext_destroy
    }
}

void extensions_unload_deferred(Kernel* k) {
    std::vector<void*> files;
    {
        std::lock_guard<std::recursive_mutex> g(k->extMu);
        files.swap(k->unloadLater);
    }
    // newest first, as they were destroyed
    for (void* dl : files) dlclose(dl);
}

// ---------------------------------------------------------------- modules

namespace {

struct Module {
    VX_MODULE_S pub;
    uint32_t magic;
};

inline Module* MD(VXModuleh h) { return reinterpret_cast<Module*>(h); }
bool module_ok(Module* m) { return valid(m, m ? m->magic : 0, kModuleMagic, "module"); }

bool utf8_arg(const VXChar* s, VXStrSize n, std::string& out) {
    if (!s) return false;
    size_t len = 0;
    if (n > 0)
        len = size_t(n);
    else
        while (s[len]) ++len;
    text_to_utf8(s, len, out);
    return !out.empty() && out.find('\0') == std::string::npos;
}

void* module_find(VXModuleh h, const VXChar* name, VXStrSize nameL, VXJnlh) {
    Module* m = MD(h);
    std::string n;
    if (!module_ok(m) || !utf8_arg(name, nameL, n)) return nullptr;
    return dlsym(m->pub.handle, n.c_str());
}

VXStatus module_destroy(void* obj) {
    Module* m = static_cast<Module*>(obj);
    if (!module_ok(m)) return VXSTS_INVALID;
    forget(m->magic);
    dlclose(m->pub.handle);
    free(const_cast<char*>(m->pub.hdr.name));
    delete m;
    live_add(VXSI_MODULE, -1);
    return VX_OK;
}

}  // namespace

VXModuleh module_load(VXHndlp, const VXChar* path, VXStrSize pathL, vxSearchPath_t search, VXJnlh jnl) {
    std::string s, file;
    if (!utf8_arg(path, pathL, s)) return nullptr;
    switch (search) {
        case vxNoSearch:  // exactly this file, never the loader's search
            file = s.find('/') == std::string::npos ? "./" + s : s;
            break;
        case vxSearchPathList:
            if (s.find('/') != std::string::npos) return nullptr;
            file = search_pathlist(s);
            if (file.empty()) {
                jnl_printf(jnl, VXSeverityError, "Module %hs was not found in VX_PATHLIST.", s.c_str());
                return nullptr;
            }
            break;
        case vxSearchSystem:
            file = s;
            break;
        default:
            return nullptr;
    }
    if (creation_fails(VXSI_MODULE)) return nullptr;
    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        jnl_printf(jnl, VXSeverityError, "Module %hs could not be loaded: %hs", s.c_str(), dl_error());
        return nullptr;
    }
    Module* m = new Module{};
    m->magic = kModuleMagic;
    m->pub.hdr.eyecatcher = VX_EYECATCHER;
    m->pub.hdr.name = dup_name(file.c_str());
    m->pub.hdr.destroy = module_destroy;
    m->pub.findFunction = module_find;
    m->pub.handle = dl;
    live_add(VXSI_MODULE, 1);
    return &m->pub;
}

}  // namespace mk
