/* Texts of the registry extension's statuses; none takes an argument. */
#include "consul_msgcat.h"

static const VXMsgRow rows[] = {
    {0x96ffe001u, "The registry agent refused the request (HTTP 403)."},
    {0x96ffe002u, "The service, check or registration target was not found."},
    {0x96ffe003u, "The key was not found in the registry."},
    {0x96ffe004u, "The registry agent answered HTTP 404 or 500."},
};

const VXMsgCatalogue vxconsulMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
