// A kernel locale whose kernel-text number operations record every call.
// Parsers store `parsed` in the value (narrowed to its type) and `used` in
// the character count; formatters store `produced` in their length; every
// operation answers `status`. Hand locale() to FakeKernel::defaultLocaleValue.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "vx/vx.h"

namespace vxtest {

// Each function slot of the locale record points to a static trampoline that finds this object
// from the handle, appends a Call and answers from the public fields; copying is deleted because
// the record's owner pointer would still name the source object.
class RecordingLocale {
public:
    // One entry per operation; fields the operation does not take keep their defaults (-1, null,
    // 0xdeadbeef), so a test can tell "not passed" from a passed zero.
    struct Call {
        std::string op;
        int64_t ivalue = 0;   // formatted integer
        uint64_t uvalue = 0;  // formatted unsigned integer
        double dvalue = 0;    // formatted double
        int32_t width = -1, precision = -1;
        VXFlags options = 0xdeadbeef;  // left so when the operation takes none
        const VXChar* text = nullptr;  // parsers: text and length
        VXStrSize textL = -1;
        const void* value = nullptr;   // parsers: where the value goes
        const VXStrSize* count = nullptr;  // parsers: used, formatters: cvtL
        VXChar* buf = nullptr;         // formatters: buffer and room
        VXStrSize bufL = -1;
    };

    // The header's destroy returns 0 and frees nothing, so the handle is only valid while this
    // object lives.
    RecordingLocale() {
        self_.owner = this;
        VXNLS_LOCALE_S& l = self_.loc;
        l.hdr = {VX_EYECATCHER, "recording locale", &destroy_};
        l.intFormat = &intFormat_;
        l.uintFormat = &uintFormat_;
        l.longFormat = &longFormat_;
        l.doubleFormat = &doubleFormat_;
        l.bufToInt = &bufToInt_;
        l.bufToUInt = &bufToUInt_;
        l.bufToLong = &bufToLong_;
        l.bufToULong = &bufToULong_;
        l.bufToDouble = &bufToDouble_;
    }
    RecordingLocale(const RecordingLocale&) = delete;
    RecordingLocale& operator=(const RecordingLocale&) = delete;

    VXLocaleh locale() { return &self_.loc; }

    std::vector<Call> calls;
    VXStatus status = 0;
    int64_t parsed = 0;
    VXStrSize used = 0;
    VXStrSize produced = 0;
    // Lets a test check how a caller copes when a formatter leaves *cvtL holding whatever it held
    // before.
    bool writeLength = true;  // false: the operation leaves the length alone

private:
    struct Self {
        // The handle given out is &self_.loc, and as the first member it shares self_'s address,
        // which is what of() depends on.
        VXNLS_LOCALE_S loc{};  // first member: the handle is the record
        RecordingLocale* owner = nullptr;
    };
    // Casts the handle back to Self and follows owner; any other VXLocaleh passed here is read as
    // a Self all the same.
    static RecordingLocale& of(VXLocaleh l) { return *reinterpret_cast<Self*>(l)->owner; }
    static VXStatus destroy_(void*) { return 0; }

    // The call is logged before the results are written, and `parsed` and `used` are written
    // whatever `status` says, so a failing status still leaves a value behind.
    template <typename V>
    static VXStatus parse(VXLocaleh l, const char* op, const VXChar* s, VXStrSize sL, VXFlags o, V* v,
                          VXStrSize* used) {
        RecordingLocale& r = of(l);
        Call c;
        c.op = op;
        c.text = s;
        c.textL = sL;
        c.options = o;
        c.value = v;
        c.count = used;
        r.calls.push_back(c);
        *v = static_cast<V>(r.parsed);
        *used = r.used;
        return r.status;
    }
    // Takes the Call by value with op and the formatted value already set, and fills in the
    // arguments all four formatters share.
    static VXStatus format(VXLocaleh l, Call c, int32_t w, int32_t p, VXFlags o, VXChar* buf,
                           VXStrSize bufL, VXStrSize* cvtL) {
        RecordingLocale& r = of(l);
        c.width = w;
        c.precision = p;
        c.options = o;
        c.buf = buf;
        c.bufL = bufL;
        c.count = cvtL;
        r.calls.push_back(c);
        if (r.writeLength) *cvtL = r.produced;
        return r.status;
    }

    static VXStatus bufToInt_(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, int32_t* v, VXStrSize* u) {
        return parse(l, "bufToInt", s, sL, o, v, u);
    }
    static VXStatus bufToUInt_(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, uint32_t* v, VXStrSize* u) {
        return parse(l, "bufToUInt", s, sL, o, v, u);
    }
    static VXStatus bufToLong_(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, int64_t* v, VXStrSize* u) {
        return parse(l, "bufToLong", s, sL, o, v, u);
    }
    static VXStatus bufToULong_(VXLocaleh l, const VXChar* s, VXStrSize sL, VXFlags o, uint64_t* v, VXStrSize* u) {
        return parse(l, "bufToULong", s, sL, o, v, u);
    }
    // The double parser takes no flags, so 0 is passed through and the logged options are put back
    // to the sentinel to show that none were given.
    static VXStatus bufToDouble_(VXLocaleh l, const VXChar* s, VXStrSize sL, double* v, VXStrSize* u) {
        RecordingLocale& r = of(l);
        VXStatus st = parse(l, "bufToDouble", s, sL, 0, v, u);
        r.calls.back().options = 0xdeadbeef;
        return st;
    }
    // intFormat and longFormat both record their value in ivalue; only op tells them apart.
    static VXStatus intFormat_(VXLocaleh l, int32_t v, int32_t w, int32_t p, VXFlags o, VXChar* b, VXStrSize bL, VXStrSize* n) {
        Call c;
        c.op = "intFormat";
        c.ivalue = v;
        return format(l, c, w, p, o, b, bL, n);
    }
    static VXStatus uintFormat_(VXLocaleh l, uint32_t v, int32_t w, int32_t p, VXFlags o, VXChar* b, VXStrSize bL, VXStrSize* n) {
        Call c;
        c.op = "uintFormat";
        c.uvalue = v;
        return format(l, c, w, p, o, b, bL, n);
    }
    static VXStatus longFormat_(VXLocaleh l, int64_t v, int32_t w, int32_t p, VXFlags o, VXChar* b, VXStrSize bL, VXStrSize* n) {
        Call c;
        c.op = "longFormat";
        c.ivalue = v;
        return format(l, c, w, p, o, b, bL, n);
    }
    static VXStatus doubleFormat_(VXLocaleh l, double v, int32_t w, int32_t p, VXFlags o, VXChar* b, VXStrSize bL, VXStrSize* n) {
        Call c;
        c.op = "doubleFormat";
        c.dvalue = v;
        return format(l, c, w, p, o, b, bL, n);
    }

    // Holds the record and its owner pointer together.
    Self self_;
};

}  // namespace vxtest
