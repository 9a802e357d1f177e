/* The configuration a consumer sends its producer during the activation:
 * constants to evaluate (answered at once, or kept pending until a runtime
 * value is set), the producer's layout as an XML document, and logger
 * levels; then the echo of "configuration complete". Bodies are checked
 * before anything is published or changed. */
#include <string.h>

#include "sa_producer.h"
#include "sa_text.h"
#include "sa_wire.h"
#include "vxext/vxexml.h"
#include "vxhost/sk.h"
#include "vxrecord.h"

/* Bounds the answer body built by ActivateReadConfigConstant: a name must be shorter than this,
   and the room left for the value is this minus the name's length. */
#define CONSTANT_ROOM (SA_SEND_BUFFER_L - 9)

/* The message of the dummy event that evaluates a constant's pattern: one
 * empty line. */
static VXChar kEmptyText[1] = {0};
static VXZRenderedLine_S kEmptyLine = {0, kEmptyText};
/* The message of the dummy event, shared by every evaluation. It has one line that holds no text,
   so only the pattern's own conversions produce output. */
static VXZRendered_S renderedConstant = {0, kEmptyText, 1, &kEmptyLine};

/* ---------------------------------------------------------- constants */

typedef struct Evaluation {
    /* The pattern transcoded into pool memory. It is freed last by evaluation_release, after the
       result and the layout built from it. */
    VXChar* text;
    /* A layout created for this one evaluation, configured with the pattern and then destroyed. */
    Log4QorLayoutp layout;
    /* The formatted output. Only its first line is used, by evaluated_empty and by the answer. */
    VXZRenderedp result;
} Evaluation;

/* Frees each part that is set, in the order result, layout, text, and then zeroes the struct.
   Because of the zeroing, a second call frees nothing, and a zeroed Evaluation can be released
   even if evaluate never ran or stopped partway. */
static void evaluation_release(SocketAppender* sa, Evaluation* e) {
    VXPoolh pool = vx4asockPool(sa);
    if (e->result) sa->vx4asock->pub.appExt.ext.hndl->vxmGenericRlse(e->result);
    if (e->layout) VX_DESTROY(e->layout);
    if (e->text) pool->memFree(pool, e->text);
    memset(e, 0, sizeof *e);
}

/* Formats a pattern for a dummy event; *e->result may hold no line or an
 * empty one. The messages differ for the default. */
static VXStatus evaluate(SAProducer* p, Loggerp lg, const uint8_t* pattern, UTF8ByteLength patternL,
                         VXBoolean isDefault, Evaluation* e) {
    /* The 17 passed with this name at SetOption is its character count. */
    static const VXChar kOption[] = U"conversionpattern";
    SocketAppender* sa = &p->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    Log4Qorp fw = ext->log4Qor;
    VXStrSize textL = 0;
    SATextStep step;
    LoggingEvent_S ev;
    /* On every failure, the parts already built stay in *e. The caller must release them with
       evaluation_release. The step reported here tells an allocation failure apart from a
       transcoding failure, and that picks the message. */
    VXStatus st = saToVXChar(vx4asockPool(sa), pattern, patternL, &e->text, &textL, &step);
    if (st) {
        if (step == SAText_Alloc) {
            if (isDefault)
                VXR_DEBUG(lg, "   Failed to allocate VXChar default pattern");
            else
                VXR_DEBUG(lg, "   Failed to allocate VXChar pattern");
        } else if (isDefault) {
            VXR_DEBUG(lg, "   Failed to transcode VXChar default pattern, rc=0x%x", st);
        } else {
            VXR_DEBUG(lg, "   Failed to transcode VXChar pattern, rc=0x%x", st);
        }
        VXR_ERROR(lg, st);
        return st;
    }
    e->layout = fw->CreateLayout(fw);
    if (!e->layout) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to create layout for default constant");
        else
            VXR_DEBUG(lg, "   Failed to create layout for constant");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    st = e->layout->laySvcs->SetOption(e->layout, kOption, 17, e->text, textL);
    if (st) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to set default constant conversion pattern");
        else
            VXR_DEBUG(lg, "   Failed to set constant conversion pattern");
        VXR_ERROR(lg, st);
        return st;
    }
    st = e->layout->laySvcs->ActivateOptions(e->layout);
    if (st) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to activate layout for default constant");
        else
            VXR_DEBUG(lg, "   Failed to activate layout for constant");
        VXR_ERROR(lg, st);
        return st;
    }
    /* The event is zeroed so that every field not set below is 0. Format takes the socket's pool,
       and the result is later released through vxmGenericRlse. */
    memset(&ev, 0, sizeof ev);
    ev.logger = ext->producerLogger;
    ev.cei = U_L_UCS4_CE;
    ev.msg = &renderedConstant;
    ev.dc = fw->GetDC(fw, VX_TRUE);
    e->result = e->layout->laySvcs->Format(e->layout, &ev, 0, vx4asockPool(sa));
    if (!e->result) {
        if (isDefault)
            VXR_DEBUG(lg, "   Failed to format layout for default constant");
        else
            VXR_DEBUG(lg, "   Failed to format layout for constant");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    return VX_OK;
}

/* Only the first line counts. A null result, zero lines, or a first line with textL of 0 or less
   are all empty, even when a later line has text. */
static VXBoolean evaluated_empty(const Evaluation* e) {
    return !e->result || e->result->lineCount < 1 || e->result->lines[0].textL <= 0 ? VX_TRUE : VX_FALSE;
}

/* One zero-filled allocation holds the node, then the name bytes, then a terminating zero, so
   freeing the node also frees the name. Nodes are pushed at the head, so the list is newest first,
   and a repeated name is added again. */
static VXStatus add_pending(SAProducer* p, Loggerp lg, const uint8_t* name, UTF8ByteLength nameL) {
    VXPoolh pool = vx4asockPool(&p->sockApp);
    SAProducerPending* k = (SAProducerPending*)pool->memAlloc(pool, sizeof *k + nameL + 1, VXM_ZERO_FILL);
    if (!k) {
        VXR_DEBUG(lg, "   Failed to allocate pending constant definition");
        VXR_ERROR(lg, VXSTS_NOMEM);
        return VXSTS_NOMEM;
    }
    k->utf8Name = (UTF8Str)(k + 1);
    if (nameL) memcpy(k->utf8Name, name, (size_t)nameL);
    k->utf8NameL = nameL;
    k->next = p->pendings;
    p->pendings = k;
    return VX_OK;
}

/* Copies the runtime value of a name after the name in the answer: 1 when
 * it was copied, 0 when there is none, -1 when it does not fit. */
static int runtime_value(SAProducer* p, const uint8_t* name, UTF8ByteLength nameL, uint8_t* at, int32_t room,
                         int32_t* valueL) {
    /* The lock is held across both the scan and the copy, and it is released before the return on
       every path. The first entry whose name matches byte for byte decides the result. The value
       is copied with no terminator; the caller writes the zero. */
    SocketAppenderExtP* ext = p->sockApp.vx4asock;
    SASetConstant* c;
    int found = 0;
    (void)ext->setConstantsLK->get(ext->setConstantsLK, VX_FALSE, VX_TRUE);
    for (c = ext->setConstants; c; c = c->next) {
        if (c->utf8NameL != nameL || memcmp(c->utf8Name, name, (size_t)nameL) != 0) continue;
        /* A value fits only when its length plus 2 is less than the room. With a room of 10, a
           7-byte value fits (9 < 10) and an 8-byte value does not. */
        if (c->utf8ValueL + 2 < (UTF8ByteLength)room) {
            memcpy(at, c->utf8Value, (size_t)c->utf8ValueL);
            *valueL = (int32_t)c->utf8ValueL;
            found = 1;
        } else {
            found = -1;
        }
        break;
    }
    (void)ext->setConstantsLK->release(ext->setConstantsLK);
    return found;
}

VXStatus ActivateReadConfigConstant(SAProducer* p) {
    SocketAppender* sa = &p->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    Loggerp lg = saProducerLogger(sa);
    /* The body starts at the unread part of the message buffer, and its length comes from the
       header already read. */
    const uint8_t* body = p->messageBuffer.data + p->messageBuffer.dataC;
    int32_t bodyL = p->messageHeader.length;
    SocketAppenderMessageBuffer* out = &p->sendBuffer;
    SocketAppenderMessage* header = (SocketAppenderMessage*)out->data;
    const uint8_t *name = body, *pattern, *deflt;
    UTF8ByteLength nameL, patternL, defaultL;
    VXMemSize at;
    Evaluation e;
    int32_t room, valueL = 0;
    int found;
    VXStatus st = VX_OK;

    memset(&e, 0, sizeof e);
    VXR_DEBUG(lg, ">> ActivateReadConfigConstant(0x%p)", (void*)p);
    /* The body is consumed at once, so the buffer moves past it on every outcome, including a
       malformed body. */
    p->messageBuffer.dataC += bodyL;
    /* name 0 pattern 0 default: both zero bytes must be there */
    at = bodyL > 0 ? skMemScan(body, (VXMemSize)bodyL, 0) : (VXMemSize)-1;
    if (at == (VXMemSize)-1) goto malformed;
    nameL = at;
    pattern = body + nameL + 1;
    at = skMemScan(pattern, (VXMemSize)bodyL - nameL - 1, 0);
    if (at == (VXMemSize)-1) goto malformed;
    patternL = at;
    deflt = pattern + patternL + 1;
    defaultL = (UTF8ByteLength)bodyL - nameL - patternL - 2;

    /* If publishing fails, SA_FLAG_PUBLISH is cleared, so no later constant or layout is
       published. The answer still goes ahead. */
    if (sa->flags & SA_FLAG_PUBLISH) {
        VXStatus ps = vx4asockConsumerAddConstant(ext, (UTF8Str)name, nameL, (UTF8Str)pattern, patternL,
                                                  (UTF8Str)deflt, defaultL);
        if (ps) {
            VXR_DEBUG(lg, "   Failed to publish constant, status=0x%x", ps);
            sa->flags &= ~SA_FLAG_PUBLISH;
        }
    }
    /* header->length grows as the name and then the value are appended. out->dataL is set to 0
       again at out. */
    header->eye = SA_EYE;
    header->id = SAM_Constant;
    header->length = 0;
    out->dataL = SA_HEADER_L;
    /* Nothing is sent here, and the status stays VX_OK. */
    if (nameL >= CONSTANT_ROOM) {
        VXR_DEBUG(lg, "  Constant name takes up entire buffer");
        goto out;
    }
    /* The answer body is name, zero, value, zero. */
    memcpy(out->data + SA_HEADER_L, name, (size_t)nameL);
    out->data[SA_HEADER_L + nameL] = 0;
    header->length = (int32_t)nameL + 1;
    room = CONSTANT_ROOM - (int32_t)nameL;

    /* A runtime value takes the place of the pattern. When one is found, it is already written
       right after the name's zero, and valueL is set. */
    found = runtime_value(p, name, nameL, out->data + SA_HEADER_L + nameL + 1, room, &valueL);
    if (found < 0) {
        VXR_DEBUG(lg, "  Constant name takes up entire buffer");
        goto out;
    }
    if (!found) {
        st = evaluate(p, lg, pattern, patternL, VX_FALSE, &e);
        if (st) goto out;
        /* An empty result records the name as pending first. If there is no default, or the
           pending record fails, nothing is sent. */
        if (evaluated_empty(&e)) {
            VXR_DEBUG(lg, "   Constant didn't evaluate to anything");
            st = add_pending(p, lg, name, nameL);
            if (st || defaultL == 0) goto out;
            /* The pattern's evaluation is released before evaluate fills the same struct for the
               default. */
            evaluation_release(sa, &e);
            st = evaluate(p, lg, deflt, defaultL, VX_TRUE, &e);
            if (st) goto out;
            /* The name stays pending even when the default also comes out empty. Nothing is sent. */
            if (evaluated_empty(&e)) {
                VXR_DEBUG(lg, "   Default constant didn't evaluate to anything");
                goto out;
            }
        }
        {
            VXMemSize got = 0;
            const VXZRenderedLine_S* line = &e.result->lines[0];
            /* Only the first formatted line is transcoded into UTF-8, directly after the name's
               zero. */
            st = saUtf8Into(line->text, line->textL, out->data + SA_HEADER_L + nameL + 1, (VXMemSize)room, &got);
            /* A cut value is accepted here, but the check below then rejects any value within 2
               bytes of the room. That is the same rule runtime_value applies. */
            if (st == VXSTS_BUFFER_FULL) st = VX_OK; /* cut at the room */
            if (st) {
                VXR_DEBUG(lg, "   Failed to transcode constant, rc=0x%x", st);
                goto out;
            }
            if ((int64_t)got + 2 >= room) {
                VXR_DEBUG(lg, "  Constant name takes up entire buffer");
                goto out;
            }
            valueL = (int32_t)got;
        }
    }
    /* If the value is empty, the body is name, zero, zero. The length sent is the header plus
       nameL + 1 + valueL + 1. */
    out->data[SA_HEADER_L + nameL + 1 + valueL] = 0;
    header->length += valueL + 1;
    st = vx4asockIOSend(sa, p->sock, lg, out->data, SA_HEADER_L + header->length, NULL);
    if (st) VXR_DEBUG(lg, "   Failed to send evaluated constant");
    goto out;
malformed:
    VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)p->messageHeader.id);
    st = VXSTS_INVALID;
/* Every path ends here, so the evaluation is always released. This includes paths where it was
   never filled, because e was zeroed at the start. */
out:
    out->dataL = 0;
    evaluation_release(sa, &e);
    VXR_DEBUG(lg, "<< 0x%x=ActivateReadConfigConstant(0x%p)", st, (void*)p);
    return st;
}

/* ------------------------------------------------------------- layout */

/* The layout document handed to the parser in one piece, in place. */
typedef struct XMLBlobStreamCB {
    /* The parser's callbacks cast XMLStreamCBp back to this struct, so common must stay the first
       member. */
    XMLStreamCB common;
    /* Points into the message buffer without a copy, so the buffer must not change until parsing
       ends. */
    const uint8_t* blob;
    int64_t blobL;
    VXBoolean eof;
} XMLBlobStreamCB;

/* There is nothing to open, because the document is already in memory. The identifiers are
   ignored. */
static VXStatus XMLBlobStreamOpen(XMLStreamCBp strm, const VXChar* pubId, VXMemSize pubIdL, const VXChar* sysId,
                                  VXMemSize sysIdL, NLScei* cei) {
    (void)strm;
    (void)pubId;
    (void)pubIdL;
    (void)sysId;
    (void)sysIdL;
    (void)cei;
    return VX_OK;
}

/* The first read hands over the whole blob in one piece. Every later read returns VXSTS_EOF. */
static VXStatus XMLBlobStreamRead(XMLStreamCBp strm, char** buf, int64_t* bufL) {
    XMLBlobStreamCB* s = (XMLBlobStreamCB*)strm;
    if (s->eof) return VXSTS_EOF;
    *buf = (char*)s->blob;
    *bufL = s->blobL;
    s->eof = VX_TRUE;
    return VX_OK;
}

static VXStatus XMLBlobStreamClose(XMLStreamCBp strm) {
    (void)strm;
    return VX_OK;
}

VXStatus ActivateReadConfigLayout(SAProducer* p) {
    static const VXChar kVxexml[] = {'v', 'x', 'e', 'x', 'm', 'l'};
    SocketAppender* sa = &p->sockApp;
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Log4Qorp fw = ext->log4Qor;
    Loggerp lg = saProducerLogger(sa);
    const uint8_t* body = p->messageBuffer.data + p->messageBuffer.dataC;
    int32_t bodyL = p->messageHeader.length;
    VXEXMLh xml;
    XMLBlobStreamCB stream;
    XMLCreateParms parms;
    XMLDocumentp doc = NULL;
    Log4QorLayoutp layout;
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> ActivateReadConfigLayout(0x%p)", (void*)p);
    /* The body is consumed before parsing, whether or not the layout turns out valid. */
    p->messageBuffer.dataC += bodyL;
    /* A failure to load the extension is reported as VXSTS_NOMEM. */
    xml = (VXEXMLh)h->loadExtension(h, kVxexml, 6, NULL);
    if (!xml) {
        VXR_DEBUG(lg, "   Failed to loadvxexml.");
        st = VXSTS_NOMEM;
        VXR_ERROR(lg, st);
        goto out;
    }
    memset(&stream, 0, sizeof stream);
    stream.common.closeStream = XMLBlobStreamClose;
    stream.common.openStream = XMLBlobStreamOpen;
    stream.common.readStream = XMLBlobStreamRead;
    stream.blob = body;
    stream.blobL = bodyL;
    memset(&parms, 0, sizeof parms);
    /* The document is read as UTF-8, and the callbacks receive UCS4. */
    parms.docCEI = U_UTF8_CE;
    parms.defCEI = 0;
    parms.cbCEI = U_L_UCS4_CE;
    parms.flags = 0x84000200u;
    parms.stream = &stream.common;
    doc = xml->createDocument(xml, &parms, NULL, "layout document");
    if (!doc) {
        VXR_DEBUG(lg, "   Failed to create layout document");
        st = VXSTS_NOMEM;
        VXR_ERROR(lg, st);
        goto out;
    }
    /* A document with no root element is treated like a failed configuration, with VXSTS_INVALID. */
    layout = doc->root ? fw->CreateLayoutFromElement(fw, doc->root) : NULL;
    if (!layout) {
        VXR_DEBUG(lg, "   Failed to configure layout");
        st = VXSTS_INVALID;
        goto out;
    }
    /* the framework takes it over and releases the layout held before */
    (void)sa->skeleton.app.appSvcs->SetLayout(&sa->skeleton.app, layout);
    if (sa->flags & SA_FLAG_PUBLISH) {
        /* The raw body bytes are published, not the parsed document. */
        VXStatus ps = vx4asockConsumerPublishLayout(ext, (UTF8Str)body, (UTF8ByteLength)bodyL);
        if (ps) {
            VXR_DEBUG(lg, "   Failed to publish layout, status=0x%x", ps);
            sa->flags &= ~SA_FLAG_PUBLISH;
        }
    }
/* The document and the extension are destroyed on every path. The layout built from them is not
   destroyed here. */
out:
    if (doc) VX_DESTROY(doc);
    if (xml) VX_DESTROY(xml);
    VXR_DEBUG(lg, "<< 0x%x=ActivateReadConfigLayout(0x%p)", st, (void*)p);
    return st;
}

/* ------------------------------------------------------------- loggers */

VXStatus ActivateReadConfigLogger(SAProducer* p) {
    SocketAppender* sa = &p->sockApp;
    Log4Qorp fw = sa->vx4asock->log4Qor;
    VXPoolh pool = vx4asockPool(sa);
    Loggerp lg = saProducerLogger(sa);
    const uint8_t* body = p->messageBuffer.data + p->messageBuffer.dataC;
    int32_t bodyL = p->messageHeader.length;
    VXTrackh known = sa->knownLoggers;
    const uint8_t* name;
    UTF8ByteLength nameL;
    LoggerLevel level;
    VX_RESDEF_S* e;
    Loggerp logger;
    VXChar* text = NULL;
    VXStrSize textL = 0;
    VXStatus st = VX_OK;

    VXR_DEBUG(lg, ">> ActivateReadConfigLogger(0x%p)", (void*)p);
    p->messageBuffer.dataC += bodyL;
    /* The first byte is the level and must lie between LL_AllOn and LL_Off inclusive. A body with
       only the level byte names a logger of length 0. */
    if (bodyL < 1 || body[0] < LL_AllOn || body[0] > LL_Off) {
        VXR_DEBUG(lg, "   Message (%d) is not correctly formed", (int)p->messageHeader.id);
        st = VXSTS_INVALID;
        goto out;
    }
    level = (LoggerLevel)body[0];
    name = body + 1;
    nameL = (UTF8ByteLength)bodyL - 1;
    /* knownLoggers maps UTF-8 names to loggers, so a repeated name skips transcoding and
       GetLogger. An empty name is never looked up. */
    e = nameL ? known->findName(known, 0, NULL, name, nameL) : NULL;
    if (e) {
        logger = (Loggerp)e->resource;
    } else {
        SATextStep step;
        st = saToVXChar(pool, name, nameL, &text, &textL, &step);
        if (st) {
            if (step == SAText_Alloc)
                VXR_DEBUG(lg, "   Failed to allocate VXChar logger name");
            else
                VXR_DEBUG(lg, "   Failed to transcode VXChar logger name, rc=0x%x", st);
            VXR_ERROR(lg, st);
            goto out;
        }
        logger = fw->GetLogger(fw, text, textL);
        if (!logger) {
            VXR_DEBUG(lg, "   Failed to acquire logger '%.*s'", (int)textL, text);
            st = VXSTS_NOMEM;
            VXR_ERROR(lg, st);
            goto out;
        }
        /* A failed insert is only logged. The status is reset because the logger is still usable
           and gets its level. */
        if (!known->insert(known, VXTRACK_REPLACE, NULL, logger, NULL, name, nameL, &st))
            VXR_DEBUG(lg, "   Failed to insert logger, status 0x%x", st);
        st = VX_OK;
    }
    (void)logger->logSvcs->SetLevel(logger, level);
out:
    if (text) pool->memFree(pool, text);
    VXR_DEBUG(lg, "<< 0x%x=ActivateReadConfigLogger(0x%p)", st, (void*)p);
    return st;
}

/* --------------------------------------------------------------- loop */

VXStatus ProducerActivateReadConfig(SAProducer* p) {
    SocketAppender* sa = &p->sockApp;
    Loggerp lg = saProducerLogger(sa);
    VXStatus st;
    VXR_DEBUG(lg, ">> ProducerActivateReadConfig(0x%p)", (void*)p);
    for (;;) {
        st = ProducerActivateRead(p);
        if (st == VXSTS_UNKNOWN_MESSAGE) continue;
        if (st) break;
        switch (p->messageHeader.id) {
            case SAM_Constant: st = ActivateReadConfigConstant(p); break;
            case SAM_Layout: st = ActivateReadConfigLayout(p); break;
            case SAM_Logger: st = ActivateReadConfigLogger(p); break;
            case SAM_ConfigComplete: {
                uint8_t msg[SA_HEADER_L];
                /* The body of the complete message is skipped without being read. */
                p->messageBuffer.dataC += p->messageHeader.length;
                /* the echo carries no body */
                saWireEncodeHeader(msg, sizeof msg, SAM_ConfigComplete, 0);
                st = vx4asockIOSend(sa, p->sock, lg, msg, sizeof msg, NULL);
                if (st) VXR_DEBUG(lg, "   Failed to send configuration complete message");
                goto out;
            }
            default:
                VXR_DEBUG(lg, "   Received message %d during configuration, invalid sequence",
                          (int)p->messageHeader.id);
                st = VXSTS_INVALID;
                goto out;
        }
        if (st) break;
    }
out:
    VXR_DEBUG(lg, "<< 0x%x=ProducerActivateReadConfig(0x%p)", st, (void*)p);
    return st;
}
