// XML documents for tests of the socket appender's XML options, parsed by
// the XML stand-in the kernel loads; each document is released with the
// holder.
#pragma once

#include <string>

#include "vxext/vxexml.h"

namespace satest {

class XmlDoc {
public:
    XmlDoc(VXHndlp h, const std::string& text) : text_(text) {
        static const VXChar kName[] = {'v', 'x', 'e', 'x', 'm', 'l'};
        ext_ = reinterpret_cast<VXEXMLh>(h->loadExtension(h, kName, 6, nullptr));
        if (!ext_) return;
        Stream s{{close, open, read, nullptr}, this, 0};
        XMLCreateParms p{};
        p.docCEI = U_UTF8_CE;
        p.cbCEI = U_L_UCS4_CE;
        p.stream = &s.cb;
        doc_ = ext_->createDocument(ext_, &p, nullptr, "test document");
    }
    ~XmlDoc() {
        if (doc_) VX_DESTROY(doc_);
        if (ext_) VX_DESTROY(ext_);
    }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    XMLDocumentp doc() const { return doc_; }
    // The i-th child element of the root (0-based), or null.
    XMLNodeElementp child(int i) const {
        if (!doc_ || !doc_->root) return nullptr;
        for (XMLNodep n = doc_->root->node.child; n; n = n->next) {
            if (n->type != XML_NODE_ELEMENT) continue;
            if (i-- == 0) return reinterpret_cast<XMLNodeElementp>(n);
        }
        return nullptr;
    }

private:
    struct Stream {
        XMLStreamCB cb;
        XmlDoc* self;
        size_t at;
    };
    static VXStatus close(XMLStreamCBp) { return VX_OK; }
    static VXStatus open(XMLStreamCBp, const VXChar*, VXMemSize, const VXChar*, VXMemSize, NLScei*) { return VX_OK; }
    static VXStatus read(XMLStreamCBp cb, char** buf, int64_t* bufL) {
        Stream* s = reinterpret_cast<Stream*>(cb);
        if (s->at >= s->self->text_.size()) return VXSTS_EOF;
        *buf = &s->self->text_[s->at];
        *bufL = int64_t(s->self->text_.size() - s->at);
        s->at = s->self->text_.size();
        return VX_OK;
    }

    std::string text_;
    VXEXMLh ext_ = nullptr;
    XMLDocumentp doc_ = nullptr;
};

}  // namespace satest
