/* Stand-in XML extension "vxexml" (vxexml.so) over expat: the choices
 * vxext/vxexml.h leaves open and its test controls.
 *
 * Parsing (createDocument): expat with namespace processing; the stream's
 * pieces are parsed as they come. Element and attribute names are local
 * names with their namespace record (the prefix as written); declarations
 * go to the element that makes them. Character data and CDATA sections are
 * text nodes (adjacent pieces merged, white space kept), comments and
 * processing instructions nodes of their own. Lines and columns are
 * expat's, counted from 1. Nothing outside the stream is ever read: no
 * external DTD or entity, no parameter entities; entity expansion is
 * bounded (amplification at most 16 once past 64 KiB). A document that is
 * not well-formed, a stream callback that fails, or a docCEI other than 0
 * and 20 gives null.
 *
 * Serialization (serStream): UTF-8 only, a declaration line first, then
 * the root element; namespaces in use that the output has not declared at
 * that point are declared where they are first used; & < > " are escaped
 * in attribute values (and tab, line feed, carriage return as character
 * references), & < > in text.
 */
#ifndef VX_PLATFORM_VXEXML_STANDIN_H
#define VX_PLATFORM_VXEXML_STANDIN_H

#include "vxext/vxexml.h"

VX_EXTERN_C_BEGIN

VX_EXPORT int vxextver(VXHndlp h, size_t* major, size_t* minor);
VX_EXPORT int vxextent(VXHndlp h);
VX_EXPORT VX_EXT_S* vxexml(VXHndlp h, VXJnlh jnl);

/* Documents made and not yet released, process-wide. */
VX_EXPORT long vxexmltest_documents_live(void);

VX_EXTERN_C_END

#endif
