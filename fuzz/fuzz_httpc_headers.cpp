// The HTTP client stand-in vxhttpc (platform/vxhttpc/httpc_ext.cpp) as it
// reads an answer's header block: its libcurl header callback, fed the
// lines libcurl would hand it (fuzz_http.h). The stand-in's source is
// compiled into this target, so its callbacks are called directly and
// covered from inside.
// Property, against references written here: the caller's header callback
// receives every field line of the final answer (none of an interim 1xx
// one), in order, without its CR LF, each as the characters of its bytes
// (well-formed UTF-8 as such, every other byte as Latin-1),
// zero-terminated; never a status line or an empty line. A caller's
// callback that answers non-zero ends the exchange with that status at
// that line.
// The input is the answer as the server sends it; the input's length
// modulo 5 picks the line (1-4, 0 none) at which the caller's callback
// answers non-zero.
#include "httpc_ext.cpp"

#include "fuzz_http.h"
#include "fuzz_reach.h"

namespace {

struct Seen {
    std::vector<std::vector<VXChar>> lines;
    size_t stopAt = 0;
};

constexpr int kStop = 0x12345;

int record(void* ctx, VXChar* header, VXStrSize headerL) {
    Seen* s = static_cast<Seen*>(ctx);
    FUZZ_CHECK(header && headerL >= 0 && header[headerL] == 0);
    s->lines.emplace_back(header, header + headerL);
    return s->lines.size() == s->stopAt ? kStop : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<fuzzhttp::Line> lines;
    size_t rest = 0;
    if (!fuzzhttp::curl_lines(data, size, &lines, &rest)) return 0;

    std::vector<std::vector<VXChar>> want;
    bool interim = false;
    for (const fuzzhttp::Line& l : lines) {
        if (l.status) {
            int code = 0;
            std::string reason;
            fuzzhttp::status_line(l.content, &code, &reason);
            interim = code < 200;
        } else if (!l.end && !interim) {
            want.push_back(fuzzhttp::utf8_or_latin1(l.content));
        }
    }

    Seen seen;
    seen.stopAt = size % 5;
    Client c;
    c.onHeader = record;
    c.headerCtx = &seen;
    bool stopped = false;
    for (const fuzzhttp::Line& l : lines) {
        // libcurl's buffer is not zero-terminated: an exact copy
        std::vector<char> buf(l.raw.begin(), l.raw.end());
        const size_t r = on_header(buf.data(), 1, buf.size(), &c);
        if (r != buf.size()) {
            FUZZ_CHECK(r == 0 && c.cbStatus == kStop && seen.lines.size() == seen.stopAt);
            stopped = true;
            break;
        }
    }
    FUZZ_CHECK(stopped == (seen.stopAt && seen.stopAt <= want.size()));
    if (stopped) want.resize(seen.stopAt);
    FUZZ_CHECK(seen.lines == want);
    if (!want.empty()) FUZZ_REACHED();
    return 0;
}
