/* Texts of the GPU compiler's statuses. Text arguments are NUL-terminated
 * narrow texts (%hs). */
#include "imc_msgcat.h"

static const VXMsgRow rows[] = {
    {0x953fc80cu, "The created file path cannot be transcoded to the narrow encoding."},
    /* the word as it was compared: upper-cased unless it begins with '-' */
    {0x953fc80du, "%hs is not a compiler option."},
    {0x953fc80eu, "A structure member begins before the end of the member before it."},
    {0x953fc812u, "The built shared object could not be loaded."},
    {0x953fc813u, "The code stream has no loaded module."},
    {0x953fc815u, "nvcc could not be run or ended with a nonzero exit code."},
    {0x953fc816u, "The module has no function %hs."},
    {0x953fc819u, "The operation is not supported by this compiler instance."},
};

const VXMsgCatalogue vxcudajitMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
