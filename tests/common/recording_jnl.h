// A journal that keeps one entry per call of messageToJnl or statusToJnl:
// the severity, the status (0 for a message) and the text rendered through
// another journal's messageToBuf or statusToBuf (a stand-in kernel
// journal). A kernel journal splits what it writes into lines; this one
// keeps each call whole, so a test sees exactly what was journaled how.
#pragma once

#include <stdarg.h>

#include <mutex>
#include <string>
#include <vector>

#include "vx/vxkernel.h"

namespace vxtest {

// One recorded journal call. Entries from messageToJnl carry VX_OK as their status, and `severity`
// is the VXSeverity converted to int.
struct JnlEntry {
    int severity;
    VXStatus status;
    std::string text;  // UTF-8
};

class RecordingJournal {
public:
    // `renderer` renders the texts; it stays the caller's.
    explicit RecordingJournal(VXJnlh renderer) : renderer_(renderer) {
        rec_.pub.hdr.eyecatcher = VX_EYECATCHER;
        rec_.pub.hdr.name = "recording journal";
        rec_.pub.hdr.destroy = &destroy_;
        rec_.pub.messageToBuf = &messageToBuf_;
        rec_.pub.messageToJnl = &messageToJnl_;
        rec_.pub.statusToBuf = &statusToBuf_;
        rec_.pub.statusToJnl = &statusToJnl_;
        rec_.pub.getLocale = &getLocale_;
        rec_.pub.flush = &flush_;
        // The static hooks get only the VXJnlh, which points at rec_.pub. They reach this object
        // by casting that pointer back to Rec and reading self, so self must be set before the
        // handle is handed out.
        rec_.self = this;
    }
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    // The handle points into rec_, so it is valid only while this object lives. Copying is deleted
    // so no second object can share or outlive that address.
    VXJnlh jnl() { return &rec_.pub; }

    // Returns a copy taken under the lock, so a test can inspect it while other threads keep
    // journaling.
    std::vector<JnlEntry> entries() const {
        std::lock_guard<std::mutex> g(mu_);
        return entries_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        entries_.clear();
    }

private:
    // pub must stay the first member, because of() treats a pointer to pub as a pointer to the
    // whole Rec.
    struct Rec {
        VX_JNL_S pub;
        RecordingJournal* self;
    };
    Rec rec_{};
    VXJnlh renderer_;
    mutable std::mutex mu_;
    std::vector<JnlEntry> entries_;

    static RecordingJournal* of(VXJnlh j) { return reinterpret_cast<Rec*>(j)->self; }

    // Each VXChar is taken as one whole code point and written as 1 to 4 bytes. For example 0xE9
    // becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static std::string utf8(const VXChar* s, size_t n) {
        std::string r;
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = s[i];
            if (c < 0x80) {
                r += char(c);
            } else if (c < 0x800) {
                r += char(0xC0 | (c >> 6));
                r += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                r += char(0xE0 | (c >> 12));
                r += char(0x80 | ((c >> 6) & 0x3F));
                r += char(0x80 | (c & 0x3F));
            } else {
                r += char(0xF0 | (c >> 18));
                r += char(0x80 | ((c >> 12) & 0x3F));
                r += char(0x80 | ((c >> 6) & 0x3F));
                r += char(0x80 | (c & 0x3F));
            }
        }
        return r;
    }

    // Renders with `render(buffer, capacity, &length, args)`, growing the
    // buffer once when the text did not fit.
    template <class R>
    static std::string render(R r, va_list args) {
        // The first attempt uses 1024 units. If it fails and reports a need n larger than that,
        // the buffer grows to n + 1 and the call is made once more (n = 1500 gives a 1501-unit
        // buffer). Any other failure gives "(not rendered)".
        std::vector<VXChar> buf(1024);
        for (int attempt = 0; attempt < 2; ++attempt) {
            VXStrSize n = 0;
            va_list ap;
            // A va_list can be consumed only once. Each attempt therefore reads a fresh copy, so
            // the retry sees the arguments from the start and the caller's list stays usable.
            va_copy(ap, args);
            VXStatus st = r(buf.data(), VXStrSize(buf.size()), &n, ap);
            va_end(ap);
            if (st == VX_OK) return utf8(buf.data(), size_t(n));
            // A failure that does not ask for more room than the buffer already has is not a size
            // problem, so no retry is made.
            if (n <= VXStrSize(buf.size())) break;
            buf.resize(size_t(n) + 1);
        }
        return "(not rendered)";
    }

    // entries(), clear() and every ToJnl hook share this mutex, so journaling from several threads
    // never races on the vector.
    void add(int sev, VXStatus status, std::string text) {
        std::lock_guard<std::mutex> g(mu_);
        entries_.push_back({sev, status, std::move(text)});
    }

    // Destroying the handle does nothing, because the RecordingJournal object owns all of this
    // storage.
    static VXStatus destroy_(void*) { return VX_OK; }
    // The ToBuf hooks forward to the renderer without recording anything. Only the ToJnl hooks add
    // entries.
    static VXStatus messageToBuf_(VXJnlh j, const VXChar* fmt, VXStrSize fmtL, VXChar* msg, VXStrSize msgL,
                                  VXStrSize* cnvL, va_list args) {
        VXJnlh r = of(j)->renderer_;
        return r->messageToBuf(r, fmt, fmtL, msg, msgL, cnvL, args);
    }
    static VXStatus statusToBuf_(VXJnlh j, VXStatus status, VXChar* msg, VXStrSize msgL, VXStrSize* cnvL,
                                 va_list args) {
        VXJnlh r = of(j)->renderer_;
        return r->statusToBuf(r, status, msg, msgL, cnvL, args);
    }
    // Always answers VX_OK. A text that could not be rendered is recorded as "(not rendered)"
    // rather than reported as a failure.
    static VXStatus messageToJnl_(VXJnlh j, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL, va_list args) {
        RecordingJournal* self = of(j);
        VXJnlh r = self->renderer_;
        self->add(int(sev), VX_OK, render([&](VXChar* b, VXStrSize cap, VXStrSize* n, va_list ap) {
                      return r->messageToBuf(r, fmt, fmtL, b, cap, n, ap);
                  }, args));
        return VX_OK;
    }
    // The status is stored in the entry and also rendered into its text through the renderer's
    // statusToBuf.
    static VXStatus statusToJnl_(VXJnlh j, VXSeverity sev, VXStatus status, va_list args) {
        RecordingJournal* self = of(j);
        VXJnlh r = self->renderer_;
        self->add(int(sev), status, render([&](VXChar* b, VXStrSize cap, VXStrSize* n, va_list ap) {
                      return r->statusToBuf(r, status, b, cap, n, ap);
                  }, args));
        return VX_OK;
    }
    static VXLocaleh getLocale_(VXJnlh j) {
        VXJnlh r = of(j)->renderer_;
        return r->getLocale(r);
    }
    // Nothing to flush, since every entry is stored as soon as it arrives.
    static VXStatus flush_(VXJnlh) { return VX_OK; }
};

}  // namespace vxtest
