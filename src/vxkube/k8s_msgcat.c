/* Texts of the cluster extension's statuses. */
#include "k8s_msgcat.h"

static const VXMsgRow rows[] = {
    /* UTF-8 texts, any of them may be null: the resource's name, the
     * namespace, the group, the version and the type */
    {0x97bff001u, "The cluster API request for the resource %hs failed (namespace %hs, group %hs, version %hs, type %hs)."},
    {0x97bff002u, "The request body is not valid JSON."},
    {0x97bff003u, "The request body has no $.apiVersion text."},
    {0x97bff004u, "The request body has no $.metadata.name text."},
    {0x97bff005u, "The request body has no $.kind text."},
    {0x97bff006u, "The apiVersion of the request body has no group part."},
};

const VXMsgCatalogue vxek8sMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
