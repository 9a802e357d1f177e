// Journals, the kernel's devices (standard error and the test recorder) and
// the host part's formatting entries (skzStubs).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "mk.h"

// A captured message keeps its text rendered at capture time: this kernel
// renders the same way in every locale, so nothing is lost.
struct VXZCapturedArg_S {
    // Length in VXChar units of text, not counting the zero stored after it.
    VXStrSize textL;
    // Points into the same pool block as its record, right after this struct, so it needs no
    // release of its own.
    VXChar* text;
};

namespace mk {

// ---------------------------------------------------------------- devices

namespace {

// One device type serves both roles: with recorder false the bytes go to file descriptor 2, with
// recorder true each written line is kept in memory with its severity so tests can read it back.
// pub is the first member, the handle handed out is its address, and DV casts that handle back to
// the whole Device.
struct Device {
    VX_IO_S pub;
    uint32_t magic;
    bool recorder;
    std::mutex mu;
    // Recorded lines in write order, each paired with its severity; raw writes carry
    // VXSeverityNull. Guarded by mu.
    std::vector<std::pair<std::string, int>> lines;
};

inline Device* DV(VXIOh h) { return reinterpret_cast<Device*>(h); }
bool device_ok(Device* d) { return valid(d, d ? d->magic : 0, kDeviceMagic, "device"); }
// Only a valid recorder passes. Null handles and the standard error device fail, so the exported
// recorder calls treat them as empty.
bool recorder_ok(VXIOh h) { return h && device_ok(DV(h)) && DV(h)->recorder; }

// Loops because write may take only part of the buffer. An interrupted call is retried, and any
// other error drops the rest of the text without reporting a status.
void write_all(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Neither kind of device can be read. The count is zeroed so that callers who ignore the status
// see no data.
VXStatus dev_read(VXIOh, void*, VXMemSize, VXMemSize* readL) {
    if (readL) *readL = 0;
    return VXSTS_UNSUPPORTED;
}

VXStatus dev_read_line(VXIOh, VXChar*, VXStrSize, VXStrSize* readL) {
    if (readL) *readL = 0;
    return VXSTS_UNSUPPORTED;
}

// A null buffer is accepted only with a zero length. The lock keeps concurrent writes from
// interleaving on fd 2 and keeps the recorder's vector consistent.
VXStatus dev_write(VXIOh h, const void* buf, VXMemSize bufL) {
    Device* d = DV(h);
    if (!device_ok(d) || (!buf && bufL)) return VXSTS_INVALID;
    std::lock_guard<std::mutex> g(d->mu);
    if (d->recorder)
        d->lines.emplace_back(std::string(static_cast<const char*>(buf), size_t(bufL)), int(VXSeverityNull));
    else
        write_all(2, static_cast<const char*>(buf), size_t(bufL));
    return VX_OK;
}

// The line is converted to UTF-8 before the lock is taken, which keeps the locked section short.
// The recorder stores the line without a newline, while standard error gets one appended, so each
// call prints one whole line.
VXStatus dev_write_line(VXIOh h, const VXChar* line, VXStrSize lineL, VXSeverity sev) {
    Device* d = DV(h);
    if (!device_ok(d) || lineL < 0 || (!line && lineL)) return VXSTS_INVALID;
    std::string s = text_to_utf8(line, size_t(lineL));
    std::lock_guard<std::mutex> g(d->mu);
    if (d->recorder) {
        d->lines.emplace_back(std::move(s), int(sev));
    } else {
        s.push_back('\n');
        write_all(2, s.data(), s.size());
    }
    return VX_OK;
}

VXStatus dev_flush(VXIOh h) { return device_ok(DV(h)) ? VX_OK : VXSTS_INVALID; }

NLScei dev_get_enc(VXIOh h) { return DV(h)->recorder ? U_L_UCS4_CE : U_UTF8_CE; }

// Accepts only the encoding the device already reports, so asking for the same one succeeds and
// any other is refused.
VXStatus dev_set_enc(VXIOh h, NLScei enc) { return enc == dev_get_enc(h) ? VX_OK : VXSTS_UNSUPPORTED; }

// The caller passes its capacity in *nlL and must allow at least one slot. On success *nlL becomes
// 1, for the single newline character.
VXStatus dev_get_new_line(VXIOh, VXChar* nl, VXStrSize* nlL) {
    if (!nl || !nlL || *nlL < 1) return VXSTS_INVALID;
    nl[0] = '\n';
    *nlL = 1;
    return VX_OK;
}

// The device is validated first, so a foreign or already destroyed pointer is refused. The magic
// is passed to forget before the name and the object are freed, and the live device count drops by
// one.
VXStatus dev_destroy(void* obj) {
    Device* d = static_cast<Device*>(obj);
    if (!device_ok(d)) return VXSTS_INVALID;
    forget(d->magic);
    free(const_cast<char*>(d->pub.hdr.name));
    delete d;
    live_add(VXSI_DEVICE, -1);
    return VX_OK;
}

// A failure armed by the test controls makes this return null before anything is allocated. Every
// operation slot of pub is filled, so any of them can be called through the handle.
VXIOh device_create(const char* name, bool recorder) {
    if (creation_fails(VXSI_DEVICE)) return nullptr;
    Device* d = new Device{};
    d->magic = kDeviceMagic;
    d->recorder = recorder;
    d->pub.hdr.eyecatcher = VX_EYECATCHER;
    d->pub.hdr.name = dup_name(name);
    d->pub.hdr.destroy = dev_destroy;
    d->pub.read = dev_read;
    d->pub.readLine = dev_read_line;
    d->pub.write = dev_write;
    d->pub.writeLine = dev_write_line;
    d->pub.flush = dev_flush;
    d->pub.getEnc = dev_get_enc;
    d->pub.setEnc = dev_set_enc;
    d->pub.getNewLine = dev_get_new_line;
    // Counted only after construction has succeeded, matching the decrement in dev_destroy.
    live_add(VXSI_DEVICE, 1);
    return &d->pub;
}

}  // namespace

VXIOh stderr_device_create() { return device_create("standard error", false); }
VXIOh recorder_create(const char* name) { return device_create(name ? name : "recorder", true); }

// A store set through the test controls takes precedence over the kernel's standard error device.
// With neither, null is returned, and callers must handle that case.
VXIOh default_device() {
    if (VXIOh o = default_store_override()) return o;
    return g_kernel ? g_kernel->stderrDevice : nullptr;
}

// --------------------------------------------------------------- journals

namespace {

struct Jnl {
    VX_JNL_S pub;
    uint32_t magic;
    VXIOh store;  // null: the kernel's default device at the time of writing
    // Null means the kernel's default locale, which is looked up on every getLocale call rather
    // than copied.
    VXLocaleh locale;
    // Zero turns severity filtering off (see emit).
    VXSeverity minSev;
    std::mutex mu;  // keeps the lines of one message together
};

inline Jnl* JN(VXJnlh h) { return reinterpret_cast<Jnl*>(h); }
bool jnl_ok(Jnl* j) { return valid(j, j ? j->magic : 0, kJnlMagic, "journal"); }

// Writes a rendered text as lines: each '\n' ends a line, a final one adds
// no empty line.
VXStatus emit(Jnl* j, VXSeverity sev, const Text& t) {
    // A zero minimum lets every severity through. Otherwise a message ranked below the minimum is
    // dropped and still reports success.
    if (j->minSev && sev < j->minSev) return VX_OK;
    // The store is resolved on each call, so a journal without one follows later changes to the
    // default store override.
    VXIOh io = j->store ? j->store : default_device();
    size_t n = t.size();
    // One trailing newline is dropped: "a\nb\n" gives n = 3 and two lines, "a" and "b". An empty
    // text still writes one empty line, because the loop runs once with i = 0.
    if (n && t[n - 1] == '\n') --n;
    std::lock_guard<std::mutex> g(j->mu);
    VXStatus first = VX_OK;
    size_t start = 0;
    // i == n acts as the end marker that writes the last line. Each '\n' before it ends a line of
    // length i - start.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && t[i] != '\n') continue;
        VXStatus st;
        if (io) {
            st = io->writeLine(io, t.data() + start, VXStrSize(i - start), sev);
        } else {  // no kernel left to own a device
            std::string s = text_to_utf8(t.data() + start, i - start);
            s.push_back('\n');
            write_all(2, s.data(), s.size());
            st = VX_OK;
        }
        // Every line is still attempted after a failure; only the first failing status is
        // returned.
        if (st && !first) first = st;
        start = i + 1;
    }
    return first;
}

// The caller's va_list is copied so it stays usable after formatting. cnvL is zeroed first, so it
// reads 0 whenever the journal or the buffer is refused.
VXStatus jnl_message_to_buf(VXJnlh h, const VXChar* fmt, VXStrSize fmtL, VXChar* msg, VXStrSize msgL,
                            VXStrSize* cnvL, va_list args) {
    if (cnvL) *cnvL = 0;
    Sink s;
    if (!jnl_ok(JN(h)) || !open_buffer(s, msg, msgL)) return VXSTS_INVALID;
    va_list ap;
    va_copy(ap, args);
    format_text(s, fmt, fmtL, &ap);
    va_end(ap);
    return finish_buffer(s, cnvL);
}

// Formats into a growing Text through s.grow, with no size limit, then hands the whole text to
// emit, which splits it into lines.
VXStatus jnl_message_to_jnl(VXJnlh h, VXSeverity sev, const VXChar* fmt, VXStrSize fmtL, va_list args) {
    Jnl* j = JN(h);
    if (!jnl_ok(j)) return VXSTS_INVALID;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_copy(ap, args);
    format_text(s, fmt, fmtL, &ap);
    va_end(ap);
    return emit(j, sev, t);
}

// Follows the same path as jnl_message_to_buf, but the text comes from format_status rendering the
// status and its arguments instead of from a format string.
VXStatus jnl_status_to_buf(VXJnlh h, VXStatus status, VXChar* msg, VXStrSize msgL, VXStrSize* cnvL,
                           va_list args) {
    if (cnvL) *cnvL = 0;
    Sink s;
    if (!jnl_ok(JN(h)) || !open_buffer(s, msg, msgL)) return VXSTS_INVALID;
    va_list ap;
    va_copy(ap, args);
    format_status(s, status, &ap);
    va_end(ap);
    return finish_buffer(s, cnvL);
}

VXStatus jnl_status_to_jnl(VXJnlh h, VXSeverity sev, VXStatus status, va_list args) {
    Jnl* j = JN(h);
    if (!jnl_ok(j)) return VXSTS_INVALID;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_copy(ap, args);
    format_status(s, status, &ap);
    va_end(ap);
    return emit(j, sev, t);
}

// The journal's own locale wins. Otherwise the kernel's default locale is used, or null once no
// kernel exists.
VXLocaleh jnl_get_locale(VXJnlh h) {
    Jnl* j = JN(h);
    if (!jnl_ok(j)) return nullptr;
    if (j->locale) return j->locale;
    return g_kernel ? g_kernel->nlsGlobal.defaultLocale : nullptr;
}

// Flushes whatever emit would write to at this moment. A missing device, or a device without a
// flush entry, counts as success.
VXStatus jnl_flush(VXJnlh h) {
    Jnl* j = JN(h);
    if (!jnl_ok(j)) return VXSTS_INVALID;
    VXIOh io = j->store ? j->store : default_device();
    return io && io->flush ? io->flush(io) : VX_OK;
}

VXStatus jnl_destroy(void* obj) {
    Jnl* j = static_cast<Jnl*>(obj);
    if (!jnl_ok(j)) return VXSTS_INVALID;
    forget(j->magic);
    free(const_cast<char*>(j->pub.hdr.name));
    delete j;
    live_add(VXSI_JOURNAL, -1);
    return VX_OK;
}

}  // namespace

// parms may be null, which leaves no store, no locale and no severity filter. A parent's store is
// inherited only when the parent is a journal built here, as checked by its destroy function and
// magic.
VXJnlh jnl_create(VXHndlp, const VXJnlCreateParms_S* parms, VXJnlh parent, const char* name) {
    if (creation_fails(VXSI_JOURNAL)) return nullptr;
    Jnl* j = new Jnl{};
    j->magic = kJnlMagic;
    if (parms) {
        j->store = parms->store;
        j->locale = parms->locale;
        j->minSev = parms->minSeverity;
    }
    // a journal without a store writes where its parent writes
    if (!j->store && parent && parent->hdr.destroy == jnl_destroy && JN(parent)->magic == kJnlMagic)
        j->store = JN(parent)->store;
    j->pub.hdr.eyecatcher = VX_EYECATCHER;
    j->pub.hdr.name = dup_name(name);
    j->pub.hdr.destroy = jnl_destroy;
    j->pub.messageToBuf = jnl_message_to_buf;
    j->pub.messageToJnl = jnl_message_to_jnl;
    j->pub.statusToBuf = jnl_status_to_buf;
    j->pub.statusToJnl = jnl_status_to_jnl;
    j->pub.getLocale = jnl_get_locale;
    j->pub.flush = jnl_flush;
    live_add(VXSI_JOURNAL, 1);
    return &j->pub;
}

namespace {

// Hands rendered text to any journal through its own operation.
VXStatus write_text(VXJnlh jnl, VXSeverity sev, const Text& t) {
    // Passes the rendered text as the argument of "%.*s" with its length as the precision, so
    // percent signs inside the text are not read as directives.
    static const VXChar kFmt[] = {'%', '.', '*', 's', 0};
    // The local struct supplies a variadic function, because messageToJnl takes a va_list and only
    // va_start can build one.
    struct Call {
        static VXStatus run(VXJnlh j, VXSeverity s, const VXChar* f, ...) {
            va_list ap;
            va_start(ap, f);
            VXStatus st = j->messageToJnl(j, s, f, 0, ap);
            va_end(ap);
            return st;
        }
    };
    // An empty text passes a pointer to a single zero instead of data(), so the argument is never
    // taken from an empty buffer.
    static const VXChar empty[1] = {0};
    return Call::run(jnl, sev, kFmt, int(t.size()), t.empty() ? empty : t.data());
}

}  // namespace

// Does nothing for a null journal. The narrow format is rendered here, then handed on through
// write_text so the journal's own messageToJnl decides filtering and destination. Its status is
// discarded.
void jnl_printf(VXJnlh jnl, VXSeverity sev, const char* fmt, ...) {
    if (!jnl) return;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_start(ap, fmt);
    format_narrow(s, fmt, &ap);
    va_end(ap);
    write_text(jnl, sev, t);
}

// Same as jnl_printf, but renders a status and its arguments.
void jnl_status(VXJnlh jnl, VXSeverity sev, VXStatus status, ...) {
    if (!jnl) return;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_start(ap, status);
    format_status(s, status, &ap);
    va_end(ap);
    write_text(jnl, sev, t);
}

// ------------------------------------------------------ formatting entries

namespace {

// A single pool allocation holds the record, its one line entry and the text plus a trailing zero,
// back to back, so releasing the record releases all three. For n = 5 it reserves both structs
// plus 6 VXChar, and the line entry spans the whole text.
VXZRenderedp make_rendered(VXPoolh pool, const VXChar* text, size_t n) {
    if (!pool) return nullptr;
    // one block: the record, its one line, the text
    size_t bytes = sizeof(VXZRendered_S) + sizeof(VXZRenderedLine_S) + (n + 1) * sizeof(VXChar);
    auto* r = static_cast<VXZRendered_S*>(pool->memAlloc(pool, bytes, 0));
    if (!r) return nullptr;
    r->lines = reinterpret_cast<VXZRenderedLine_S*>(r + 1);
    r->text = reinterpret_cast<VXChar*>(r->lines + 1);
    r->textL = VXStrSize(n);
    if (n) memcpy(r->text, text, n * sizeof(VXChar));
    r->text[n] = 0;
    r->lineCount = 1;
    r->lines[0].text = r->text;
    r->lines[0].textL = r->textL;
    return r;
}

// The status is formatted at once into a single argument text. The record, that argument and its
// text share one pool block, laid out the same way as in make_rendered.
VXZCapturedp stub_capture(VXHndlp, VXPoolh pool, VXStatus status, va_list args) {
    if (!pool) return nullptr;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_copy(ap, args);
    format_status(s, status, &ap);
    va_end(ap);
    size_t bytes = sizeof(VXZCaptured_S) + sizeof(VXZCapturedArg_S) + (t.size() + 1) * sizeof(VXChar);
    auto* c = static_cast<VXZCaptured_S*>(pool->memAlloc(pool, bytes, 0));
    if (!c) return nullptr;
    auto* a = reinterpret_cast<VXZCapturedArg_S*>(c + 1);
    a->text = reinterpret_cast<VXChar*>(a + 1);
    a->textL = VXStrSize(t.size());
    if (!t.empty()) memcpy(a->text, t.data(), t.size() * sizeof(VXChar));
    a->text[t.size()] = 0;
    c->status = status;
    c->argc = 1;
    c->args = a;
    return c;
}

// Accepts only records with exactly one argument, the shape stub_capture builds; anything else
// yields null.
VXZRenderedp stub_render(VXHndlp, VXZFmtInfop, VXPoolh pool, VXZCapturedp captured) {
    if (!captured || captured->argc != 1 || !captured->args) return nullptr;
    return make_rendered(pool, captured->args->text, size_t(captured->args->textL));
}

VXZRenderedp stub_render_fmt(VXHndlp, VXZFmtInfop, VXPoolh pool, const VXChar* fmt, VXStrSize fmtL,
                             va_list args) {
    if (!pool) return nullptr;
    Text t;
    Sink s;
    s.grow = &t;
    va_list ap;
    va_copy(ap, args);
    format_text(s, fmt, fmtL, &ap);
    va_end(ap);
    return make_rendered(pool, t.data(), t.size());
}

// dest is filled through open_buffer and finish_buffer, and cnvL is zeroed first so it reads 0
// when the buffer is refused. The trailing void* parameter is not used.
VXStatus stub_format(VXHndlp, VXZFmtInfop, const VXChar* fmt, VXStrSize fmtL, VXChar* dest,
                     VXStrSize destL, VXStrSize* cnvL, void*, va_list args) {
    if (cnvL) *cnvL = 0;
    Sink s;
    if (!open_buffer(s, dest, destL)) return VXSTS_INVALID;
    va_list ap;
    va_copy(ap, args);
    format_text(s, fmt, fmtL, &ap);
    va_end(ap);
    return finish_buffer(s, cnvL);
}

VXStatus stub_status(VXHndlp, VXZFmtInfop, VXStatus status, VXChar* dest, VXStrSize destL,
                     VXStrSize* cnvL, va_list args) {
    if (cnvL) *cnvL = 0;
    Sink s;
    if (!open_buffer(s, dest, destL)) return VXSTS_INVALID;
    va_list ap;
    va_copy(ap, args);
    format_status(s, status, &ap);
    va_end(ap);
    return finish_buffer(s, cnvL);
}

}  // namespace

// Installs this file's five formatting entries into st and leaves its other members as they are.
void fill_stubs(SKZStubs_S* st) {
    st->CaptureV = stub_capture;
    st->FormatBuffV = stub_format;
    st->Render = stub_render;
    st->RenderFmtV = stub_render_fmt;
    st->StatusBuffV = stub_status;
}

}  // namespace mk

using namespace mk;

extern "C" {

VX_EXPORT VXIOh vxstandin_recorder_create(const char* name) { return recorder_create(name); }

// Returns 0 for anything that is not a valid recorder.
VX_EXPORT size_t vxstandin_recorder_count(VXIOh io) {
    if (!recorder_ok(io)) return 0;
    std::lock_guard<std::mutex> g(DV(io)->mu);
    return DV(io)->lines.size();
}

// Copies at most bufL - 1 bytes and always adds a terminating zero, but returns the full length so
// truncation can be detected: the line "hello" with bufL 4 yields "hel" and returns 5. Returns -1
// for a bad device or an index past the end. severity is filled even when buf is null.
VX_EXPORT long vxstandin_recorder_line(VXIOh io, size_t i, char* buf, size_t bufL, int* severity) {
    if (!recorder_ok(io)) return -1;
    std::lock_guard<std::mutex> g(DV(io)->mu);
    auto& lines = DV(io)->lines;
    if (i >= lines.size()) return -1;
    const std::string& s = lines[i].first;
    if (buf && bufL) {
        size_t n = s.size() < bufL - 1 ? s.size() : bufL - 1;
        memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    if (severity) *severity = lines[i].second;
    return long(s.size());
}

VX_EXPORT void vxstandin_recorder_clear(VXIOh io) {
    if (!recorder_ok(io)) return;
    std::lock_guard<std::mutex> g(DV(io)->mu);
    DV(io)->lines.clear();
}

}  // extern "C"
