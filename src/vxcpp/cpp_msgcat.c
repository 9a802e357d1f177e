/* Texts of the exception library's statuses. */
#include "cpp_msgcat.h"

static const VXMsgRow rows[] = {
    {0x927fc065u, "The component asked to exit."},
};

const VXMsgCatalogue vxcppMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
