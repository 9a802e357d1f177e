// A fake of action code's records (vxext/vxaction.h): a context over a
// pool of the test's kernel, its communicator and session, the session's
// format service with the formats "TIME" and "E8601DT.", format instances,
// and the extension vxewh. Every object it hands out is counted and its
// making and release logged, so a test sees what a helper left behind and
// in which order it released it; each step can be made to fail.
#pragma once

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "vxext/vxaction.h"

namespace kivtest {

class FakeAction {
public:
    // What the session and the communicator answer.
    int64_t tzoffset = 0;
    VXStatus optionStatus = VX_OK;
    bool noFormats = false;
    std::vector<std::string> unknownFormats;  // names createFormat answers null for
    VXStatus timeStatus = VX_OK;              // what formatting with TIME answers
    int32_t processIndex = 0;
    bool reconcileLeaves = false;  // whether reconcile leaves `reconciled` in *status
    VXStatus reconciled = VX_OK;

    // What happened.
    long live = 0;                    // objects handed out and not released
    std::vector<std::string> events;  // "make X", "release X", "option X"
    std::function<void(const std::string&)> onRelease;
    struct Reconcile {
        VXStatus in;
        int32_t tag;
        std::string file;
        int32_t line;
    };
    std::vector<Reconcile> reconciles;

    // The extension vxewh: keeps a copy of what create was given.
    struct Ewh {
        VXEWH_EXTENSION_S ops;
        FakeAction* owner;
        int calls;
        VXEWHCreateParms parms;
        VXJnlh jnl;
        const char* name;
        VXEWHh made;
    };

    FakeAction(VXPoolh pool, VXLocaleh locale, int32_t nThreads) {
        comm_.ops.reconcileStatus = &reconcile;
        comm_.ops.getSessionOptionInt = &option;
        comm_.owner = this;
        session_.ops.getFormats = &getFormats;
        session_.ops.createFormatInstance = &createInstance;
        session_.owner = this;
        ctx_.ops.pool = pool;
        ctx_.ops.locale = locale;
        ctx_.ops.nThreads = nThreads;
        ctx_.ops.session = &session_.ops;
        ctx_.ops.comm = &comm_.ops;
        ctx_.ops.processIndex = &index;
        ctx_.owner = this;
        ewh_.ops.create = &ewhCreate;
        ewh_.owner = this;
    }
    FakeAction(const FakeAction&) = delete;
    FakeAction& operator=(const FakeAction&) = delete;

    VXActContext* context() { return &ctx_.ops; }
    VXActComm* comm() { return &comm_.ops; }
    VXActSession* session() { return &session_.ops; }
    Ewh& ewh() { return ewh_; }

    // What an object the fake made is ("formats", "E8601DT.", "instance").
    template <class Ops>
    static std::string whatOf(Ops* obj) {
        return reinterpret_cast<Made<Ops>*>(obj)->what;
    }

private:
    // A record of the contract, then the fake's own members.
    template <class Ops>
    struct Of {
        Ops ops;
        FakeAction* owner;
    };
    // An object handed out: the contract's object (generic header first).
    template <class Ops>
    struct Made {
        Ops ops;
        FakeAction* owner;
        char what[24];
    };

    Of<VXActComm> comm_{};
    Of<VXActSession> session_{};
    Of<VXActContext> ctx_{};
    Ewh ewh_{};

    template <class Ops>
    static FakeAction* owner(Ops* ops) {
        return reinterpret_cast<Of<Ops>*>(ops)->owner;
    }

    template <class Ops>
    Made<Ops>* make(const char* what) {
        auto* m = new Made<Ops>{};
        VX_GENERIC_S* hdr = reinterpret_cast<VX_GENERIC_S*>(&m->ops);
        hdr->eyecatcher = VX_EYECATCHER;
        hdr->name = "fake";
        hdr->destroy = &release<Ops>;
        m->owner = this;
        snprintf(m->what, sizeof m->what, "%s", what);
        live++;
        events.push_back(std::string("make ") + what);
        return m;
    }
    template <class Ops>
    static VXStatus release(void* p) {
        auto* m = static_cast<Made<Ops>*>(p);
        FakeAction* f = m->owner;
        const std::string what = m->what;
        f->events.push_back("release " + what);
        f->live--;
        delete m;
        if (f->onRelease) f->onRelease(what);
        return VX_OK;
    }

    static void reconcile(VXActComm* c, VXStatus* status, int32_t tag, const char* file, int32_t line) {
        FakeAction* f = owner(c);
        f->reconciles.push_back({*status, tag, file ? file : "", line});
        if (f->reconcileLeaves) *status = f->reconciled;
    }
    static VXStatus option(VXActComm* c, const char* name, int64_t* value) {
        FakeAction* f = owner(c);
        f->events.push_back(std::string("option ") + name);
        if (f->optionStatus != VX_OK) return f->optionStatus;
        if (strcmp(name, "tzoffset") != 0) return VXSTS_INVALID;
        *value = f->tzoffset;
        return VX_OK;
    }
    static int32_t index(VXActContext* a) { return owner(a)->processIndex; }

    static VXActFormats* getFormats(VXActSession* s, VXLocaleh locale) {
        FakeAction* f = owner(s);
        if (f->noFormats || locale != f->ctx_.ops.locale) return nullptr;
        auto* m = f->make<VXActFormats>("formats");
        m->ops.createFormat = &createFormat;
        return &m->ops;
    }
    static VXGenerich createInstance(VXActSession* s, VXLocaleh locale) {
        FakeAction* f = owner(s);
        if (locale != f->ctx_.ops.locale) return nullptr;
        return &f->make<VX_GENERIC_S>("instance")->ops;
    }
    static VXActFormat* createFormat(VXActFormats* fx, const char* name) {
        FakeAction* f = reinterpret_cast<Made<VXActFormats>*>(fx)->owner;
        if (strcmp(name, "TIME") != 0 && strcmp(name, "E8601DT.") != 0) return nullptr;
        for (const auto& u : f->unknownFormats)
            if (u == name) return nullptr;
        auto* m = f->make<VXActFormat>(name);
        m->ops.formatDouble = &formatDouble;
        return &m->ops;
    }
    // TIME: seconds as hours and minutes; E8601DT.: seconds since 1970 as
    // a date and time. Right-aligned; asterisks when it does not fit.
    static VXStatus formatDouble(VXActFormat* fmt, double value, int32_t width, char* out) {
        auto* m = reinterpret_cast<Made<VXActFormat>*>(fmt);
        char buf[64];
        if (strcmp(m->what, "TIME") == 0) {
            if (m->owner->timeStatus != VX_OK) return m->owner->timeStatus;
            long s = long(value);
            snprintf(buf, sizeof buf, "%*ld:%02ld", int(width) - 3, s / 3600, s / 60 % 60);
        } else {
            time_t t = time_t(value);
            struct tm tm;
            gmtime_r(&t, &tm);
            strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        }
        if (strlen(buf) != size_t(width)) {
            memset(out, '*', size_t(width));
            return VXSTS_INVALID;
        }
        memcpy(out, buf, size_t(width));
        return VX_OK;
    }

    static VXEWHh ewhCreate(VXEWH_EXTENSION_S* ext, const VXEWHCreateParms* parms, VXJnlh jnl, const char* name) {
        Ewh* e = reinterpret_cast<Ewh*>(ext);
        e->calls++;
        e->parms = *parms;
        e->jnl = jnl;
        e->name = name;
        e->made = &e->owner->make<VXEWH_S>("handle")->ops;
        return e->made;
    }
};

}  // namespace kivtest
