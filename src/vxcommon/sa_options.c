/* Appenders of class "SocketAppender": creation on the framework's
 * skeleton, options one at a time (the option dictionary) and as XML
 * elements ("constants", "producerLayout"), and the serialized layout.
 *
 * The value of "authenticationKey" is never shown: records that would
 * carry it show "********" instead. */
#include <string.h>

#include "sa_ext.h"
#include "sa_text.h"
#include "vxext/vxexml.h"
#include "vxhost/vxzutil.h"
#include "vxrecord.h"

/* ------------------------------------------------- option dictionary */

enum {
    /* These tags are what resultsLookupOption hands back in attr->tag, and SocketAppenderSetOption
       switches on them. Tag 0 also marks the one option whose value is masked in records. */
    OPT_AuthenticationKey = 0,
    OPT_CloneConfig = 1,
    OPT_Host = 2,
    OPT_Inherit = 3,
    OPT_MaxClients = 4,
    OPT_MaxMessageSize = 5,
    OPT_NonBlocking = 6,
    OPT_Port = 7,
    OPT_Protocol = 8,
    OPT_RunMode = 9
};

/* Builds a dictionary row from a plain literal: U"" turns it into a wide literal, and the length
   counts its units without the closing zero ("TCP" gives 3). The remaining fields are the tag, the
   value type, the allowed-value dictionary and its count. */
#define ROW(lit, tag, type, dict, n) \
    { (VXChar*)(U"" lit), (VXStrSize)(sizeof(U"" lit) / sizeof(VXChar) - 1), (tag), (type), 0, (dict), (n) }

/* Both "SSL" and "TLS" carry SAProtocol_TLS, so either spelling selects TLS. */
static ResultsDictionaryEntry kProtocols[] = {
    ROW("SSL", SAProtocol_TLS, ResultsValueTypeString, NULL, 0),
    ROW("TCP", SAProtocol_TCP, ResultsValueTypeString, NULL, 0),
    ROW("TLS", SAProtocol_TLS, ResultsValueTypeString, NULL, 0),
};

/* SocketAppenderSetOption casts the matched row's tag straight to SARunModes, so these tags must
   be run-mode values. */
static ResultsDictionaryEntry kRunModes[] = {
    ROW("consumer", SARunMode_Consumer, ResultsValueTypeString, NULL, 0),
    ROW("producer", SARunMode_Producer, ResultsValueTypeString, NULL, 0),
};

/* Dictionary-typed rows pass their value tables with counts (3 and 2) that must match those
   arrays' sizes when values are added. */
static ResultsDictionaryEntry kOptions[] = {
    ROW("authenticationKey", OPT_AuthenticationKey, ResultsValueTypeString, NULL, 0),
    ROW("cloneConfig", OPT_CloneConfig, ResultsValueTypeBoolean, NULL, 0),
    ROW("host", OPT_Host, ResultsValueTypeString, NULL, 0),
    ROW("inherit", OPT_Inherit, ResultsValueTypeBoolean, NULL, 0),
    ROW("maxClients", OPT_MaxClients, ResultsValueTypeInt, NULL, 0),
    ROW("maxMessageSize", OPT_MaxMessageSize, ResultsValueTypeInt, NULL, 0),
    ROW("nonBlocking", OPT_NonBlocking, ResultsValueTypeBoolean, NULL, 0),
    ROW("port", OPT_Port, ResultsValueTypeInt, NULL, 0),
    ROW("protocol", OPT_Protocol, ResultsValueTypeDictionary, kProtocols, 3),
    ROW("runMode", OPT_RunMode, ResultsValueTypeDictionary, kRunModes, 2),
};

#define OPTION_COUNT ((int)(sizeof kOptions / sizeof kOptions[0]))

/* Eight characters, matching the fixed length 8 that SocketAppenderSetOption uses for the masked
   key. */
static const VXChar kMask[] = U"********";
/* protocolStr points at one of these static words, not at pool memory. */
static const VXChar kTcpWord[] = U"TCP";
static const VXChar kTlsWord[] = U"TLS";

/* These are the callbacks the skeleton calls for this class: destroy, activate options, append,
   set option and set XML option. */
static const Log4QorAppSkelSvcs kSkelSvcs = {
    SocketAppenderDestroy, SocketAppenderActivateOptions, SocketAppenderAppend, SocketAppenderSetOption,
    SocketAppenderSetXMLOption,
};

/* ------------------------------------------------------------ create */

Log4QorAppenderp vx4asockCreateAppender(Log4QorAppExtp appExt, const VXChar* name, VXStrSize nameL) {
    SocketAppenderExtP* ext = (SocketAppenderExtP*)appExt;
    VXHndlp h = ext ? ext->pub.appExt.ext.hndl : NULL;
    Loggerp lg = ext ? ext->logger : NULL;
    Log4QorAppSkelParms parms;
    Log4QorAppSkelp skel;
    SocketAppender* sa = NULL;
    VXMemSize consumerL, producerL;
    /* %.*s takes an int, so a negative name length is shown as empty. */
    int shownL = (int)(nameL > 0 ? nameL : 0);
    /* Without the extension or its handle, nothing is created and null is returned. */
    if (!ext || !h) return NULL;
    VXR_DEBUG(lg, ">> vx4asockCreateAppender(%.*s)", shownL, name);
    memset(&parms, 0, sizeof parms);
    {
        VXPoolCreateParms_S pp = {0, 0, NULL};
        parms.pool = h->poolCreate(h, &pp, NULL, "SocketAppender pool");
    }
    if (!parms.pool) {
        VXR_DEBUG(lg, "   Failed to create appender pool");
        VXR_ERROR(lg, VXSTS_NOMEM);
        goto out;
    }
    consumerL = vx4asockConsumerSize(ext);
    producerL = vx4asockProducerSize(ext);
    /* The record gets the larger of the consumer and producer sizes, so one allocation serves
       whichever run mode activation later picks. */
    parms.allocL = consumerL > producerL ? consumerL : producerL;
    parms.logger = lg;
    parms.flags1 = 0x60400000u;
    parms.flags2 = 0;
    parms.skelSvcs = &kSkelSvcs;
    parms.rollSvcs = NULL;
    /* the pool is the skeleton's from here on, also when this fails */
    skel = ext->log4Qor->CreateAppSkel(ext->log4Qor, &parms, appExt, name, nameL);
    if (!skel) {
        VXR_ERROR(lg, VXSTS_NOMEM);
        goto out;
    }
    /* The skeleton is the SocketAppender record itself. Defaults are 2048 clients, 8192-byte
       messages and TCP, until options change them. */
    sa = (SocketAppender*)skel;
    sa->vx4asock = ext;
    sa->maxClients = 2048;
    sa->maxMessageSize = 8192;
    sa->protocol = SAProtocol_TCP;
    sa->protocolStr = (VXChar*)kTcpWord;
    sa->protocolStrL = 3;
/* sa stays null on every failure path, so the caller gets null; on success it gets the skeleton's
   public appender. */
out:
    VXR_DEBUG(lg, "<< 0x%p=vx4asockCreateAppender(%.*s)", (void*)sa, shownL, name);
    return sa ? &sa->skeleton.app : NULL;
}

/* --------------------------------------------------------- SetOption */

/* Keeps a copy of a text option; the old text goes (wiped when secret). */
static VXStatus keep_text(SocketAppender* sa, VXChar** text, VXStrSize* textL, const VXChar* value,
                          VXStrSize valueL, VXBoolean secret) {
    /* The old text is released before the copy is made. If the copy fails, the option ends up
       empty (null, 0) rather than keeping its old value. */
    VXPoolh pool = vx4asockPool(sa);
    VXChar* copy;
    if (*text) {
        if (secret)
            saFreeSecretText(pool, *text, *textL);
        else
            pool->memFree(pool, *text);
    }
    *text = NULL;
    *textL = 0;
    copy = saDupText(pool, value, valueL);
    if (!copy) return VXSTS_NOMEM;
    *text = copy;
    *textL = valueL;
    return VX_OK;
}

VXStatus SocketAppenderSetOption(Log4QorAppSkelp appSkel, VXChar* name, VXStrSize nameL, VXChar* value,
                                 VXStrSize valueL) {
    SocketAppender* sa = (SocketAppender*)appSkel;
    Loggerp lg = sa->vx4asock->logger;
    VXPoolh pool = vx4asockPool(sa);
    /* This early lookup only decides whether the value must be masked in the records below; the
       value itself is parsed afterwards. */
    ResultsDictionaryEntryp entry = resultsFindEntry(kOptions, OPTION_COUNT, VX_FALSE, name, nameL);
    VXBoolean secret = entry && entry->tag == OPT_AuthenticationKey;
    const VXChar* shown = secret ? kMask : value;
    int shownL = secret ? 8 : (int)(valueL > 0 ? valueL : 0);
    int nL = (int)(nameL > 0 ? nameL : 0);
    ResultsAttributep attr = NULL;
    VXBoolean ate = VX_FALSE;
    VXStatus st;
    const char* refused = NULL;

    VXR_DEBUG(lg, ">> SocketAppenderSetOption(%.*s, %.*s)", nL, name, shownL, shown);
    /* Parses the value according to the row's type into attr, which is released at out on every
       path. */
    st = resultsLookupOption(NULL, pool, kOptions, OPTION_COUNT, name, nameL, value, valueL, VX_FALSE, &ate, &attr,
                             NULL);
    /* An unknown name yields the class name and option name in a NO_OPTION record. */
    if (st == RESULTS_STS_NO_OPTION) {
        VXR_ERROR(lg, VX4ASOCK_STS_NO_OPTION, "SocketAppender", nL, name);
        st = VX4ASOCK_STS_NO_OPTION;
        goto out;
    }
    /* Any other lookup failure is logged with its own status first, then reported as refused with
       the possibly masked value. */
    if (st) {
        VXR_ERROR(lg, st);
        VXR_ERROR(lg, VX4ASOCK_STS_OPTION_REFUSED, "SocketAppender", nL, name, shownL, shown);
        st = VX4ASOCK_STS_OPTION_REFUSED;
        goto out;
    }
    {
        /* An attribute without values is treated as invalid, with no refusal record. */
        ResultsValuep v = attr->valueCt > 0 ? attr->values[0] : NULL;
        if (!v) {
            st = VXSTS_INVALID;
            goto out;
        }
        switch (attr->tag) {
            case OPT_AuthenticationKey:
                /* The key is kept as given, in VXChar, and the old key is wiped because it is
                   secret. */
                st = keep_text(sa, &sa->key, &sa->keyL, value, valueL, VX_TRUE);
                if (st) {
                    VXR_DEBUG(lg, "SocketAppender \"authenticationKey\" capture failed");
                    VXR_ERROR(lg, st);
                }
                break;
            case OPT_CloneConfig:
                /* The boolean options set or clear their flag bit, so a later false undoes an
                   earlier true. */
                if (v->u.bl)
                    sa->flags |= SA_FLAG_CLONE_CONFIG;
                else
                    sa->flags &= ~SA_FLAG_CLONE_CONFIG;
                break;
            case OPT_Host:
                st = keep_text(sa, &sa->host, &sa->hostL, value, valueL, VX_FALSE);
                if (st) {
                    VXR_DEBUG(lg, "SocketAppender \"host\" capture failed");
                    VXR_ERROR(lg, st);
                }
                break;
            case OPT_Inherit:
                if (v->u.bl)
                    sa->flags |= SA_FLAG_INHERIT;
                else
                    sa->flags &= ~SA_FLAG_INHERIT;
                break;
            case OPT_MaxClients:
                /* Only negative counts are refused; 0 is accepted. */
                if (v->u.i < 0)
                    refused = "SocketAppender \"maxClients\" capture failed";
                else
                    sa->maxClients = v->u.i;
                break;
            case OPT_MaxMessageSize:
                /* Values from 1 to 32768 are accepted and rounded up to a multiple of 1024. For
                   example, 1500 becomes (1500+1023)/1024*1024 = 2048, and 32768 stays 32768. */
                if (v->u.i < 1 || v->u.i > 32768)
                    refused = "SocketAppender \"maxMessageSize\" capture failed";
                else
                    sa->maxMessageSize = (v->u.i + 1023) / 1024 * 1024;
                break;
            case OPT_NonBlocking:
                sa->nonBlocking = v->u.bl ? VX_TRUE : VX_FALSE;
                break;
            case OPT_Port:
                /* 0 passes here; producer activation is what refuses a port of 0. */
                if (v->u.i < 0 || v->u.i > 65535)
                    refused = "SocketAppender \"port\" capture failed";
                else
                    sa->port = (TCPPort)v->u.i;
                break;
            case OPT_Protocol:
                /* Any nonzero value tag selects TLS, and the stored word is the canonical one, so
                   "SSL" is shown as "TLS". */
                sa->protocol = v->tag ? SAProtocol_TLS : SAProtocol_TCP;
                sa->protocolStr = (VXChar*)(v->tag ? kTlsWord : kTcpWord);
                sa->protocolStrL = 3;
                break;
            case OPT_RunMode:
                sa->runMode = (SARunModes)v->tag;
                break;
            default:
                VXR_DEBUG(lg, "Unrecognized option tag %d", (int)attr->tag);
                break;
        }
    }
    if (refused) {
        /* the message names the option; the literal keeps the format fixed */
        if (attr->tag == OPT_MaxClients)
            VXR_DEBUG(lg, "SocketAppender \"maxClients\" capture failed");
        else if (attr->tag == OPT_MaxMessageSize)
            VXR_DEBUG(lg, "SocketAppender \"maxMessageSize\" capture failed");
        else
            VXR_DEBUG(lg, "SocketAppender \"port\" capture failed");
        VXR_ERROR(lg, VX4ASOCK_STS_OPTION_REFUSED, "SocketAppender", nL, name, shownL, shown);
        st = VX4ASOCK_STS_OPTION_REFUSED;
    }
out:
    /* The parsed attribute is released on every path, including refusals. */
    if (attr) resultsAttributeDestroy(pool, attr);
    VXR_DEBUG(lg, "<< 0x%x=SocketAppenderSetOption(%.*s, %.*s)", st, nL, name, shownL, shown);
    return st;
}

/* ------------------------------------------------------ SetXMLOption */

#define XML_CHARS(bytes) ((VXStrSize)((bytes) / sizeof(VXChar)))

/* XML names carry byte lengths; XML_CHARS turns them into VXChar counts before comparing. */
static VXBoolean xml_named(const VXChar* name, VXMemSize nameL, const char* word) {
    return saTextIs(name, XML_CHARS(nameL), word);
}

/* The value of an attribute of that local name (any namespace), blanks at
 * its end dropped; null when absent. */
static const VXChar* xml_attr(XMLNodeElementp e, const char* name, VXStrSize* valueL) {
    XMLAttributep a;
    *valueL = 0;
    for (a = e->attrs; a; a = a->next) {
        if (!xml_named(a->name, a->nameL, name)) continue;
        *valueL = vxzstrp(a->value, XML_CHARS(a->valueL));
        return a->value;
    }
    return NULL;
}

/* Only "constant" child elements with a non-empty name and value are added, and "default" is
   optional. Other elements are skipped with their position, and non-element children are skipped
   silently. The first failing add returns its status, and constants added before it stay. */
static VXStatus xml_constants(SocketAppender* sa, Loggerp lg, XMLNodeElementp optElem) {
    XMLNodep n;
    for (n = optElem->node.child; n; n = n->next) {
        XMLNodeElementp c;
        const VXChar *name, *value, *deflt;
        VXStrSize nameL, valueL, defltL;
        VXStatus st;
        if (n->type != XML_NODE_ELEMENT) continue;
        c = (XMLNodeElementp)n;
        if (!xml_named(c->name, c->nameL, "constant")) {
            VXR_DEBUG(lg, "Skipping unrecognized element definition found at line %lld, column %lld",
                      (long long)n->line, (long long)n->column);
            continue;
        }
        name = xml_attr(c, "name", &nameL);
        value = xml_attr(c, "value", &valueL);
        deflt = xml_attr(c, "default", &defltL);
        if (!name || !value || nameL == 0 || valueL == 0) {
            VXR_DEBUG(lg, "Skipping incomplete element definition found at line %lld, column %lld",
                      (long long)n->line, (long long)n->column);
            continue;
        }
        st = vx4asockAppenderAddConstant(sa, VX_TRUE, (VXChar*)name, nameL, (VXChar*)value, valueL,
                                         (VXChar*)deflt, deflt ? defltL : 0, NULL, 0, NULL, 0, NULL, 0);
        if (st) return st;
    }
    return VX_OK;
}

/* The element is checked by building a layout from it and discarding that layout. It is then
   copied under a new "layout" root and serialized as UTF-8 into sa->layoutXML. */
static VXStatus xml_layout(SocketAppender* sa, Loggerp lg, XMLNodeElementp optElem) {
    /* These names have no terminator; their lengths are passed explicitly (6 units, and sizeof
       bytes for kLayout, consistent with the byte lengths of XML names here). */
    static const VXChar kVxexml[] = {'v', 'x', 'e', 'x', 'm', 'l'};
    static const VXChar kLayout[] = {'l', 'a', 'y', 'o', 'u', 't'};
    SocketAppenderExtP* ext = sa->vx4asock;
    VXHndlp h = ext->pub.appExt.ext.hndl;
    Log4QorLayoutp check;
    VXEXMLh xml;
    XMLDocumentp doc = NULL;
    XMLCreateDocParms parms;
    XMLNodeElementp root;
    VXStatus st = VX_OK;

    check = ext->log4Qor->CreateLayoutFromElement(ext->log4Qor, optElem);
    if (!check) {
        VXR_DEBUG(lg, "   Failed to parse producerLayout");
        return VXSTS_INVALID;
    }
    VX_DESTROY(check);
    xml = (VXEXMLh)h->loadExtension(h, kVxexml, 6, NULL);
    if (!xml) {
        VXR_DEBUG(lg, "   Failed to loadvxexml.");
        return VXSTS_NOMEM;
    }
    memset(&parms, 0, sizeof parms);
    /* The new root takes the option element's own namespace, if it has one. */
    if (optElem->ns) {
        parms.nsPre = optElem->ns->prefix;
        parms.nsPreL = optElem->ns->prefixL;
        parms.nsURI = optElem->ns->name;
        parms.nsURIL = optElem->ns->nameL;
    }
    parms.name = kLayout;
    parms.nameL = sizeof kLayout;
    parms.usePool = vx4asockPool(sa);
    doc = xml->newDocument(xml, &parms, NULL, "Temporary layout doc");
    if (!doc || !doc->root) {
        VXR_DEBUG(lg, "   Failed to create temporary layout document");
        st = VXSTS_NOMEM;
        goto out;
    }
    root = doc->root;
    {
        XMLNamespacep ns;
        XMLAttributep a;
        XMLNodep c;
        /* Each loop tests st, so copying stops at the first failure, and later steps are skipped. */
        for (ns = optElem->namespaces; ns && !st; ns = ns->next) {
            if (!root->node.nodeSvcs->createNS(root, ns->prefix, ns->prefixL, ns->name, ns->nameL, 0)) {
                VXR_DEBUG(lg, "   Failed to create layout element namespace");
                st = VXSTS_NOMEM;
            }
        }
        for (a = optElem->attrs; a && !st; a = a->next) {
            if (!root->node.nodeSvcs->createAttr(root, a->name, a->nameL, a->value, a->valueL, a->ns, 0)) {
                VXR_DEBUG(lg, "   Failed to create layout element attribute");
                st = VXSTS_NOMEM;
            }
        }
        for (c = optElem->node.child; c && !st; c = c->next) {
            if (root->node.nodeSvcs->appendChild(&root->node, c, 0, NULL, NULL) != VX_OK) {
                VXR_DEBUG(lg, "   Failed to append child to layout element");
                st = VXSTS_NOMEM;
            }
        }
    }
    if (!st) {
        SocketAppenderSerialize ser;
        ser.cb.writer = SocketAppenderSerializeXML;
        ser.sockApp = sa;
        /* Serializing refills from the start, so a later producerLayout replaces the earlier text
           while keeping its buffer. */
        sa->layoutXMLL = 0;
        st = doc->serStream(doc, U_UTF8_CE, &ser.cb, 0);
        if (st) VXR_DEBUG(lg, "   Failed to serialize layout element");
    }
out:
    /* The document, when made, and the loaded extension are released on every path after loading. */
    if (doc) VX_DESTROY(doc);
    VX_DESTROY(xml);
    return st;
}

VXStatus SocketAppenderSetXMLOption(Log4QorAppSkelp appSkel, XMLNodeElementp optElem) {
    SocketAppender* sa = (SocketAppender*)appSkel;
    Loggerp lg = sa->vx4asock->logger;
    VXStatus st = VX_OK;
    int nL;
    /* A null element is invalid. An element with no children is ignored and returns VX_OK,
       whatever its name. */
    if (!optElem) return VXSTS_INVALID;
    nL = (int)XML_CHARS(optElem->nameL);
    VXR_DEBUG(lg, ">> SocketAppenderSetXMLOption(0x%p, %.*s)", (void*)sa, nL, optElem->name);
    if (!optElem->node.child) {
        VXR_DEBUG(lg, "   Ignoring empty %.*s element", nL, optElem->name);
    } else if (xml_named(optElem->name, optElem->nameL, "constants")) {
        st = xml_constants(sa, lg, optElem);
    } else if (xml_named(optElem->name, optElem->nameL, "producerLayout")) {
        st = xml_layout(sa, lg, optElem);
    } else {
        VXR_ERROR(lg, VX4ASOCK_STS_NO_OPTION, "SocketAppender", nL, optElem->name);
        st = VX4ASOCK_STS_NO_OPTION;
    }
    VXR_DEBUG(lg, "<< 0x%x=SocketAppenderSetXMLOption(0x%p, %.*s)", st, (void*)sa, nL, optElem->name);
    return st;
}

/* ---------------------------------------------------- layout buffer */

VXStatus saLayoutReserve(SocketAppender* sa, VXMemSize need) {
    VXPoolh pool = vx4asockPool(sa);
    /* The size is rounded up to a multiple of 64: a need of 130 allocates 192. On failure, the old
       buffer and its size stay as they were. */
    VXMemSize size = (need + 63) / 64 * 64;
    uint8_t* grown = (uint8_t*)pool->memRealloc(pool, sa->layoutXML, size, 0);
    if (!grown) {
        VXR_DEBUG(sa->vx4asock->logger, "Failed to resize (%lld) layout XML buffer", (long long)size);
        return VXSTS_NOMEM;
    }
    sa->layoutXML = grown;
    sa->layoutXMLA = size;
    return VX_OK;
}

VXStatus SocketAppenderSerializeXML(VXStreamWriterCBp cbh, VXMemPtr blob, VXMemSize blobL, VXBoolean eob) {
    SocketAppender* sa = ((SocketAppenderSerialize*)cbh)->sockApp;
    (void)eob;
    /* Empty pieces change nothing, and eob is not used, so the buffer just accumulates every piece
       in order. */
    if (blobL == 0) return VX_OK;
    /* The buffer grows once the new total reaches its capacity. For example, 60 filled plus 10
       incoming reserves 70, which rounds to 128. */
    if (sa->layoutXMLL + blobL >= sa->layoutXMLA) {
        VXStatus st = saLayoutReserve(sa, sa->layoutXMLL + blobL);
        if (st) return st;
    }
    memcpy(sa->layoutXML + sa->layoutXMLL, blob, (size_t)blobL);
    sa->layoutXMLL += blobL;
    return VX_OK;
}
