/* Parsing of request bodies and answers, and the texts and numbers read at
 * JSON paths. */
#include "k8s_internal.h"
#include "vxrecord.h"

/* Creates a strict UTF-8 parser from the context's JSON extension and feeds it every data block in
   list order, flagging the block with no successor as the last. On success the caller owns the
   parser and the root it returns. On any failure the parser is destroyed and neither output is
   written. With no inJson or an empty list, the parser comes back with a null root. The pool is
   not used. */
VXStatus k8sParseJson(K8SContextP* context, VXPoolh pool, K8SJsonData* inJson, VXJnlh jnl,
                      JSNParseObject_S** pParser, void** pRoot) {
    JSNParseObjParms parms = {U_UTF8_CE, JSN_FLAG_STRICT, NULL, NULL};
    JSNParseObject_S* parser = NULL;
    JSNElement root = NULL;
    VXStatus st;
    (void)pool;
    if (!context || !pParser || !pRoot) return VXSTS_INVALID;
    st = context->ext->jsonExt->createParser(context->ext->jsonExt, &parms, jnl, &parser);
    if (st != VX_OK) {
        if (parser) parser->destroy(parser);
        return st;
    }
    /* The root kept is the first non-null element a parse call hands back, whichever block
       produced it; later elements are not kept. */
    for (K8SDataBlock* b = inJson ? inJson->dataListHead : NULL; b; b = b->next) {
        JSNElement r = NULL;
        const VXBoolean last = b->next == NULL;
        /* a block without bytes holds nothing, but may still be the last */
        st = parser->parse(parser, b->bytes ? b->bytes : "", b->bytes ? b->len : 0, last, &r);
        if (st != VX_OK) {
            parser->destroy(parser);
            return st;
        }
        if (!root) root = r;
    }
    *pParser = parser;
    *pRoot = root;
    return VX_OK;
}

/* Any text already in *value is freed first, so the caller can pass the same pointer again. A
   missing definition or path leaves *value null and still returns VX_OK. The encoding picks the
   form of the copy. */
VXStatus k8sGetJsonValue(VXPoolh pool, Loggerp logger, NLScei encoding, JSNParseObject_S* definition,
                         void* rootElem, const VXChar* key, VXMemPtr* value) {
    const VXChar* text = NULL;
    VXStrSize textL = 0;
    VXStatus st;
    if (!pool || !value) return VXSTS_INVALID;
    if (*value) {
        pool->memFree(pool, *value);
        *value = NULL;
    }
    /* an answer without body, or without the path, holds no such text */
    if (!definition || definition->findString(definition, rootElem, key, 0, &text, &textL) != VX_OK) return VX_OK;
    /* The found text is converted into a new UTF-8 copy from the pool. */
    if (encoding == U_UTF8_CE) {
        st = cpr_toU8string(pool, (uint8_t**)value, NULL, text, textL);
        if (st != VX_OK) VXR_DEBUG(logger, "Failed to transcode value");
        return st;
    }
    if (encoding == U_L_UCS4_CE) {
        st = cpr_wstr_ndup(pool, (VXChar**)value, NULL, text, textL);
        if (st != VX_OK) VXR_DEBUG(logger, "Failed to duplicate value");
        return st;
    }
    VXR_DEBUG(logger, "Invalid encoding");
    return VXSTS_INVALID;
}

/* v starts at 0, so with no definition the result is 0. The signed value is converted as it is: -1
   becomes 18446744073709551615. */
void k8sGetJsonValueUint(JSNParseObject_S* definition, void* rootElem, const VXChar* key, uint64_t* value) {
    int64_t v = 0;
    if (!value) return;
    if (definition) (void)definition->findInt(definition, rootElem, key, 0, &v);
    *value = (uint64_t)v;
}
