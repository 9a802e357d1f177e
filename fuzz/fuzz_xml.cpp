// The XML stand-in's parser over fuzz bytes, through its stream
// callbacks: parsed whole or in pieces of a fuzzed size it gives the same
// answer and the same serialization; a serialization parses again to
// itself; no document is left.
//
// Input: byte 0 the piece size (1 to 256), then the document.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_reach.h"
#include "vxexml_standin.h"

namespace {

struct Stream {
    XMLStreamCB cb;
    const char* data;
    size_t len, piece, at;
};

VXStatus s_close(XMLStreamCBp) { return VX_OK; }
VXStatus s_open(XMLStreamCBp, const VXChar*, VXMemSize, const VXChar*, VXMemSize, NLScei*) { return VX_OK; }
VXStatus s_read(XMLStreamCBp s, char** buf, int64_t* bufL) {
    auto* st = reinterpret_cast<Stream*>(s);
    if (st->at >= st->len) return VXSTS_EOF;
    size_t n = st->piece < st->len - st->at ? st->piece : st->len - st->at;
    *buf = const_cast<char*>(st->data + st->at);
    *bufL = int64_t(n);
    st->at += n;
    return VX_OK;
}
XMLStreamCBp s_resolve(XMLStreamCBp, const VXChar*, VXMemSize, const VXChar*, VXMemSize) { abort(); }

struct Sink {
    VXStreamWriterCB cb;
    std::string out;
};
VXStatus sink(VXStreamWriterCBp cb, VXMemPtr blob, VXMemSize n, VXBoolean) {
    if (n) reinterpret_cast<Sink*>(cb)->out.append(static_cast<const char*>(blob), size_t(n));
    return VX_OK;
}

VXEXMLh ext() {
    static VXEXMLh x = reinterpret_cast<VXEXMLh>(vxexml(nullptr, nullptr));
    return x;
}

// The serialization of the document parsed from text, or "" when none.
bool parse(const char* text, size_t len, size_t piece, std::string* out) {
    Stream s{{s_close, s_open, s_read, s_resolve}, text, len, piece, 0};
    XMLCreateParms p{};
    p.docCEI = U_UTF8_CE;
    p.cbCEI = U_L_UCS4_CE;
    p.stream = &s.cb;
    XMLDocumentp d = ext()->createDocument(ext(), &p, nullptr, "fuzz");
    if (!d) return false;
    Sink k{{sink}, std::string()};
    if (d->serStream(d, U_UTF8_CE, &k.cb, 0) != VX_OK) abort();
    VX_DESTROY(d);
    *out = k.out;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::string whole, pieces, again;
    bool a = parse(text, size - 1, size, &whole);
    bool b = parse(text, size - 1, piece, &pieces);
    if (a != b || whole != pieces) abort();
    if (a) {
        if (!parse(whole.data(), whole.size(), 7, &again)) abort();
        if (again != whole) abort();
        FUZZ_REACHED();
    }
    if (vxexmltest_documents_live() != 0) abort();
    return 0;
}
