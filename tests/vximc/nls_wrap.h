// A wrapper of the kernel's NLS table, installed in the handle's `vxnls`
// for the life of the object: it counts the pipelines opened to and from
// VXChar text and those released, and can refuse opening one or make its
// Transcode fail. Everything else is the real extension's.
#pragma once

#include "vx/vxnls.h"

namespace imctest {

class NlsWrap {
public:
    int made = 0, released = 0;
    bool refuseToVXChar = false, refuseFromVXChar = false;
    VXStatus failToVXChar = 0, failFromVXChar = 0;  // Transcode answers these (0: the real one)

    explicit NlsWrap(VXHndlp h) : h_(h), real_(h->vxnls) {
        copy_ = *real_;
        copy_.pipelineToVXChar = &toVXChar_;
        copy_.pipelineFromVXChar = &fromVXChar_;
        current() = this;
        h_->vxnls = &copy_;
    }
    ~NlsWrap() {
        h_->vxnls = real_;
        current() = nullptr;
    }
    NlsWrap(const NlsWrap&) = delete;
    NlsWrap& operator=(const NlsWrap&) = delete;

private:
    struct Pipe {
        VXNLS_PIPELINE_S pub;
        VXNLSPipelineh real;
        bool toVX;
    };
    VXHndlp h_;
    VXNLSExth real_;
    VXNLS_EXT_S copy_{};

    static NlsWrap*& current() {
        static NlsWrap* w = nullptr;
        return w;
    }

    static VXNLSPipelineh wrap(VXNLSPipelineh real, bool toVX) {
        if (!real) return nullptr;
        Pipe* p = new Pipe{};
        p->pub = *real;
        p->pub.hdr.destroy = &destroy_;
        p->pub.Transcode = &transcode_;
        p->real = real;
        p->toVX = toVX;
        current()->made++;
        return &p->pub;
    }
    static VXNLSPipelineh toVXChar_(VXNLSExth, NLScei from, const VXNLSTransOpts* o, VXJnlh j) {
        NlsWrap* w = current();
        if (w->refuseToVXChar) return nullptr;
        return wrap(w->real_->pipelineToVXChar(w->real_, from, o, j), true);
    }
    static VXNLSPipelineh fromVXChar_(VXNLSExth, NLScei to, const VXNLSTransOpts* o, VXJnlh j) {
        NlsWrap* w = current();
        if (w->refuseFromVXChar) return nullptr;
        return wrap(w->real_->pipelineFromVXChar(w->real_, to, o, j), false);
    }
    static VXStatus transcode_(VXNLSPipelineh pipe, const void* src, VXMemSize srcL, void* dst, VXMemSize dstL,
                               VXMemSize* got, VXNLSTransOpts* opts) {
        Pipe* p = reinterpret_cast<Pipe*>(pipe);
        NlsWrap* w = current();
        VXStatus fail = w ? (p->toVX ? w->failToVXChar : w->failFromVXChar) : 0;
        if (fail) {
            if (got) *got = 0;
            return fail;
        }
        return p->real->Transcode(p->real, src, srcL, dst, dstL, got, opts);
    }
    static VXStatus destroy_(void* obj) {
        Pipe* p = static_cast<Pipe*>(obj);
        VXStatus st = VX_DESTROY(p->real);
        if (NlsWrap* w = current()) w->released++;
        delete p;
        return st;
    }
};

}  // namespace imctest
