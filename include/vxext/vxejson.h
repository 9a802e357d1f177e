/* The JSON path-query extension "vxejson". The kernel loads it by name;
 * the entry returns a VXEJSON_EXTENSION_S, the kernel's extension header
 * followed by `createParser`.
 *
 * A parser takes a JSON text in pieces (`parse`, the last one marked) and,
 * with the last piece, parses it whole and reports the root element once.
 * Elements are handles of the parser's, valid until its destroy. Queries
 * take an element and a path: "$" (the element itself) followed by
 * ".member" steps (a member name runs to the next "."; there is no
 * escape), as kernel text (a length of 0 or less: up to the zero
 * character). A path that names nothing answers 0x803fc065; a value of
 * another kind than asked 0x803fc003 (findInt takes integers within the
 * 64-bit signed range, findDbl any number, findBool true and false,
 * findString strings, findElement anything). findString answers kernel
 * text that the parser owns (zero-terminated, valid until its destroy).
 *
 * Text encodings (`textCEI`): UTF-8 (20) or kernel text (27, whose bytes
 * are given). Flags:
 *  - JSN_FLAG_STRICT (0x400): the text is exactly one JSON value (RFC
 *    8259): no comments, nothing but white space after it. Without it "//"
 *    and "/" "*" comments count as white space and what follows the first
 *    value is ignored.
 * A parse failure answers 0x803fc003 and writes one Error line with the
 * byte offset (never the text) to the parameters' journal, else to the
 * journal given to createParser; the parser can then only be destroyed.
 * `stream` is reserved: null.
 *
 * The parser is a table of operations in this slot order; `destroy`
 * releases it and everything it handed out. Statuses besides those above:
 * 0x803fc004 an encoding other than 20 and 27; 0x803fc002 out of memory.
 */
#ifndef VXEXT_VXEJSON_H
#define VXEXT_VXEJSON_H

#include "vx/vxkernel.h"

VX_EXTERN_C_BEGIN

typedef struct VXEJSON_EXTENSION_S VXEJSON_EXTENSION_S;
typedef VXEJSON_EXTENSION_S* VXEJsonExth;
typedef struct JSNParseObject_S JSNParseObject_S;
typedef void* JSNElement;

#define JSN_FLAG_STRICT 0x400u

typedef struct JSNParseObjParms {
    NLScei textCEI;
    VXFlags flags;
    VXJnlh jnl;
    VXIOh stream;
} JSNParseObjParms;

struct JSNParseObject_S {
    /* Takes `len` bytes; with `last` parses the whole text and sets *root
     * (when not null; null before the last piece). */
    VXStatus (*parse)(JSNParseObject_S* p, const void* bytes, VXMemSize len, VXBoolean last, JSNElement* root);
    VXStatus (*findInt)(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL, int64_t* value);
    VXStatus (*findDbl)(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL, double* value);
    VXStatus (*findBool)(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL,
                         VXBoolean* value);
    VXStatus (*findString)(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL,
                           const VXChar** text, VXStrSize* textL);
    VXStatus (*findElement)(JSNParseObject_S* p, JSNElement elem, const VXChar* path, VXStrSize pathL,
                            JSNElement* found);
    VXStatus (*destroy)(JSNParseObject_S* p);
    /* The element's compact JSON text (UTF-8) in a new block of `pool`,
     * followed by a zero byte; *textL its length. */
    VXStatus (*write)(JSNParseObject_S* p, JSNElement elem, VXPoolh pool, uint8_t** text, VXMemSize* textL);
};

struct VXEJSON_EXTENSION_S {
    VX_EXT_S ext;
    /* *parser receives a new parser. */
    VXStatus (*createParser)(VXEJsonExth x, const JSNParseObjParms* parms, VXJnlh jnl,
                             JSNParseObject_S** parser);
};

VX_EXTERN_C_END

#endif
