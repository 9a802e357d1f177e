/* The XML extension "vxexml": documents parsed from a stream or made new,
 * a small DOM, and serialization, loaded by name through the kernel's
 * loadExtension.
 *
 * Conventions decided here, once, for every caller:
 *  - Texts of the DOM (names, prefixes, namespace URIs, attribute values,
 *    text content) are VXChar texts whose lengths count BYTES, four to a
 *    character; each is also zero-terminated. The ones a caller passes in
 *    (createNS, createAttr, XMLCreateDocParms) are counted the same way.
 *  - Nodes belong to their document and live until it is destroyed (its
 *    generic destroy); appendChild copies the child and all below it into
 *    the parent's document, so a node of another document stays where it
 *    is. Lines and columns are 1-based, where the node began in the text.
 *  - Parsing loads nothing but the stream it is given: no DTD, no external
 *    entity, no network resource; entity expansion is bounded. A document
 *    that is not well-formed gives null.
 *  - Statuses. 0 success; VXSTS_INVALID a missing or bad argument;
 *    VXSTS_NOMEM out of memory; a stream callback's or writer's failure is
 *    answered as it came.
 */
#ifndef VXEXT_VXEXML_H
#define VXEXT_VXEXML_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct XMLNode_S XMLNode_S;
typedef XMLNode_S* XMLNodep;
struct XMLNodeElement_S;
#ifndef VXEXT_XMLNODEELEMENTP_DEFINED
#define VXEXT_XMLNODEELEMENTP_DEFINED
typedef struct XMLNodeElement_S* XMLNodeElementp;
#endif
typedef struct XMLNodeElement_S XMLNodeElement_S;
typedef struct XMLNodeText_S XMLNodeText_S;
typedef struct XMLAttribute_S XMLAttribute_S;
typedef XMLAttribute_S* XMLAttributep;
typedef struct XMLNamespace_S XMLNamespace_S;
typedef XMLNamespace_S* XMLNamespacep;
typedef struct XMLDocument_S XMLDocument_S;
typedef XMLDocument_S* XMLDocumentp;
typedef struct XMLNodeServices_S XMLNodeServices_S;
typedef struct XMLStreamCB XMLStreamCB;
typedef XMLStreamCB* XMLStreamCBp;
typedef struct VXStreamWriterCB VXStreamWriterCB;
typedef VXStreamWriterCB* VXStreamWriterCBp;
typedef struct VXEXML_S VXEXML_S;
typedef VXEXML_S* VXEXMLh;

/* Node types. */
#define XML_NODE_ELEMENT 1
#define XML_NODE_TEXT 3 /* character data (CDATA sections included) */
#define XML_NODE_COMMENT 8
#define XML_NODE_PI 7

struct XMLNamespace_S {
    VXChar* prefix; /* empty for the default namespace */
    VXMemSize prefixL;
    VXChar* name; /* the URI */
    VXMemSize nameL;
    XMLNamespacep next;
};

struct XMLAttribute_S {
    VXChar* name; /* local name */
    VXMemSize nameL;
    VXChar* value;
    VXMemSize valueL;
    XMLNamespacep ns; /* null: no namespace */
    XMLAttributep next;
};

/* Every node: its type, its place in the tree and where it began. */
struct XMLNode_S {
    const XMLNodeServices_S* nodeSvcs;
    XMLDocumentp doc;
    XMLNodep parent;
    XMLNodep child; /* first child */
    XMLNodep next;  /* next sibling */
    int32_t type;   /* XML_NODE_* */
    int64_t line;
    int64_t column;
};

struct XMLNodeElement_S {
    XMLNode_S node;
    VXChar* name; /* local name */
    VXMemSize nameL;
    XMLNamespacep ns;         /* the element's namespace, null when none */
    XMLAttributep attrs;      /* in document order */
    XMLNamespacep namespaces; /* declared on this element, in order */
};

/* Text, comment and processing-instruction nodes. */
struct XMLNodeText_S {
    XMLNode_S node;
    VXChar* text;
    VXMemSize textL;
};

/* Operations of a node, in this slot order. createNS and createAttr answer
 * null for a node that is not an element. */
struct XMLNodeServices_S {
    /* Appends a copy of `child` (and everything below it) as the last child. */
    VXStatus (*appendChild)(XMLNodep parent, XMLNodep child, VXFlags flags, void* r1, void* r2);
    /* Declares a namespace on the element; a declaration of the same prefix
     * is replaced. */
    XMLNamespacep (*createNS)(XMLNodeElementp elem, const VXChar* prefix, VXMemSize prefixL,
                              const VXChar* uri, VXMemSize uriL, VXFlags flags);
    /* Adds an attribute (or replaces the value of one of the same name and
     * namespace). `ns` may be another document's: it is matched by URI. */
    XMLAttributep (*createAttr)(XMLNodeElementp elem, const VXChar* name, VXMemSize nameL,
                                const VXChar* value, VXMemSize valueL, XMLNamespacep ns, VXFlags flags);
};

/* Where serialized bytes go: `writer` is called with successive chunks;
 * `eob` is true on the last call. A non-zero answer ends the
 * serialization with that status. The caller's block may go on after this
 * header. */
struct VXStreamWriterCB {
    VXStatus (*writer)(VXStreamWriterCBp cbh, VXMemPtr blob, VXMemSize blobL, VXBoolean eob);
};

/* A document. */
struct XMLDocument_S {
    VX_GENERIC_S hdr; /* destroy releases the document and every node */
    XMLNodeElementp root;
    /* Writes the document in encoding `cei` (20: UTF-8, the only one
     * offered) to the writer, text and attribute values escaped. */
    VXStatus (*serStream)(XMLDocumentp doc, NLScei cei, VXStreamWriterCBp writer, VXFlags flags);
};

/* The stream a document is parsed from, in this slot order. readStream
 * hands out the next piece (*buf, *bufL) and answers 0, or VXSTS_EOF when
 * there is no more. The parser calls openStream once, readStream until
 * VXSTS_EOF, closeStream once; resolveStream is for external entities,
 * which this extension never loads: it is never called and may be null.
 * The caller's block may go on after this header. */
struct XMLStreamCB {
    VXStatus (*closeStream)(XMLStreamCBp strm);
    VXStatus (*openStream)(XMLStreamCBp strm, const VXChar* pubId, VXMemSize pubIdL, const VXChar* sysId,
                           VXMemSize sysIdL, NLScei* cei);
    VXStatus (*readStream)(XMLStreamCBp strm, char** buf, int64_t* bufL);
    XMLStreamCBp (*resolveStream)(XMLStreamCBp strm, const VXChar* pubId, VXMemSize pubIdL,
                                  const VXChar* sysId, VXMemSize sysIdL);
};

/* Parsing a document. docCEI: the stream's encoding (20 UTF-8; 0 lets the
 * document say); cbCEI: the DOM's texts (27 VXChar, the only one
 * offered). The other members are accepted and not used. */
typedef struct XMLCreateParms {
    NLScei docCEI;
    NLScei defCEI;
    NLScei cbCEI;
    VXFlags flags;
    XMLStreamCBp stream;
    const VXChar* base;
    VXMemSize baseL;
    VXPoolh pool;
    VXJnlh jnl;
    void* callbacks;
    XMLStreamCBp xslStream;
} XMLCreateParms;

/* A new document whose root element is `name` (bytes), in the namespace
 * nsURI with prefix nsPre when nsURI is given. usePool and parms are
 * accepted and not used: the document keeps its own memory. */
typedef struct XMLCreateDocParms {
    NLScei docCEI;
    int32_t verMajor;
    int32_t verMinor;
    const VXChar* nsPre;
    VXMemSize nsPreL;
    const VXChar* nsURI;
    VXMemSize nsURIL;
    const VXChar* name;
    VXMemSize nameL;
    VXFlags flags;
    VXPoolh usePool;
    void* parms;
} XMLCreateDocParms;

/* The extension object, operations in this slot order. */
struct VXEXML_S {
    VX_EXT_S ext;
    /* 1: parses a document from parms->stream; null on failure. */
    XMLDocumentp (*createDocument)(VXEXMLh ext, const XMLCreateParms* parms, VXJnlh jnl, const char* label);
    /* 2: a new document with a root element; null on failure. */
    XMLDocumentp (*newDocument)(VXEXMLh ext, const XMLCreateDocParms* parms, VXJnlh jnl, const char* label);
};

VX_EXTERN_C_END

#endif
