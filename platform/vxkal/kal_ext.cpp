// The stand-in client-protocol library "vxkal": entry pair, extension
// object, versions, destroy and the message rows of its statuses.
#include <new>

#include "kal_internal.h"
#include "vx_standin.h"

namespace kal {

namespace {

VXHndlp g_handle = nullptr;  // this image's own; set by the entry pair

const VXMsgRow kRows[] = {
    {uint32_t(VXKAL_STS_NOT_CONNECTED), "The client is not connected to a server."},
    {uint32_t(VXKAL_STS_UNREACHABLE), "No host of the list accepted a connection."},
    {uint32_t(VXKAL_STS_LOGIN_REFUSED), "The server refused the login."},
    {uint32_t(VXKAL_STS_SESSION_UNKNOWN), "The server knows no session of that id."},
    {uint32_t(VXKAL_STS_PROTOCOL), "The server's data does not follow the client protocol."},
    {uint32_t(VXKAL_STS_MALFORMED), "A message body could not be decoded or encoded."},
    {uint32_t(VXKAL_STS_CONNECTED), "The client is connected already."},
};
const VXMsgCatalogue kCatalogue = {VX_MSGCAT_VERSION, sizeof kRows / sizeof kRows[0], kRows};

VXKalh create_instance(VXKalFh x, VXKalCreateParms*, VXJnlh jnl, const char* name) {
    Ext* e = reinterpret_cast<Ext*>(x);
    return e ? instance_create(e, e->h, jnl, name) : nullptr;
}

// No reader thread may outlive the image: connections of instances their
// owners never released end here.
VXStatus real_destroy(VX_EXT_S* ext) {
    Ext* e = reinterpret_cast<Ext*>(ext);
    if (!e) return VXSTS_INVALID;
    instances_close_all(e);
    delete e;
    return VX_OK;
}

}  // namespace

}  // namespace kal

extern "C" {

VX_EXPORT const VXMsgCatalogue* vxMsgCatalogue(void) { return &kal::kCatalogue; }

VX_STANDIN_ENTRY_PAIR(kal::g_handle)

VX_EXPORT VX_EXT_S* vxkal(VXHndlp h, VXJnlh) {
    if (!h) h = kal::g_handle;
    if (!h) return nullptr;
    kal::Ext* e = new (std::nothrow) kal::Ext();
    if (!e) return nullptr;
    e->h = h;
    e->pub.ext.hdr.eyecatcher = VX_EYECATCHER;
    e->pub.ext.getReqVersion = vx_standin_req_version;
    e->pub.ext.getVersion = vx_standin_version;
    e->pub.ext.hndl = h;
    e->pub.ext.realDestroy = kal::real_destroy;
    e->pub.createInstance = kal::create_instance;
    return &e->pub.ext;
}

}  // extern "C"
