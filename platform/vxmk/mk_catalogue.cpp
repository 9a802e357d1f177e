// The kernel's message catalogue: the text of each status, in the format
// language of the journals (its directives take the status's arguments).
// The kernel's own rows, and those of the outside components it stands for,
// are below (the order does not matter); every other library adds its rows
// when it is loaded or through the handle's msgRegister.
#include <shared_mutex>
#include <unordered_map>

#include "mk.h"

namespace mk {

namespace {

struct Entry {
    uint32_t status;
    const char* text;
};

const Entry kCatalogue[] = {
    {0x803fc001u, "A message with an unknown identifier was skipped."},
    {0x803fc002u, "Out of memory."},
    {0x803fc003u, "An argument is missing or invalid."},
    {0x803fc004u, "The operation is not supported."},
    {0x803fc009u, "No kernel handle or kernel thread is available."},
    {0x803fc064u, "End of file."},
    {0x803fc065u, "The key was not found."},
    {0x803fc0c9u, "The formatted text is longer than the buffer."},
    {0x803fc193u, "Extension %s could not be loaded."},
    {0x803fc268u, "The value of the name is larger than the buffer."},
    {0x803fc26au, "The name was not found."},
    {0x803fc28eu, "The value is out of range."},
    {0x803fc28fu, "The UUID was made without a unique node."},
    {0x803fc2bcu, "No locale is available for the conversion."},
    {0x803fc32bu, "The kernel has no NLS extension."},
    {0x803fd003u, "A system call failed."},
    {0x803fd00au, "The wait was interrupted."},
    {0x803fd015u, "The time-out expired."},
    {0x803fd065u, "The TLS operation must be repeated to finish writing."},
    {0x803fd06bu, "The TLS operation must be repeated to finish reading."},
    {0x803fe807u, "The output buffer is full."},
    {0x803fe808u, "Invalid input was replaced by U+FFFD."},
    {0x803fe80eu, "The buffer is too small; the length needed was returned."},
    {0x803fe813u, "Input characters were replaced while transcoding."},
    {0x803fe814u, "The input ends inside a character."},
    {0x803fe819u, "The locale was refused."},
    {0x803fe835u, "The justification type must be L, R, C or N."},
    {0x803fe862u, "The text was case-mapped without a locale."},
    // outside components the kernel stands for
    {0x80bfe80au, "The file has been read to its end."},
    {0x80bfe80fu, "The read returned part of the data; more follows."},
    {0x80bfca00u, "The upload callback has handed over all its data."},
    {0x80bfd00eu, "The process's output has ended."},
    {0x90bfc0c9u, "The client-protocol library refused the reply."},
    {0x88bfc001u, "No message text is available for the status."},
};

// Rows that libraries brought, process-wide: a status keeps its text for
// the life of the process (a later kernel in the same process finds it
// still), so a text handed out is never freed under its reader. Made on the
// heap and never destroyed, so no exit-time destructor runs while another
// thread might still render.
struct Added {
    std::shared_mutex mu;
    std::unordered_map<uint32_t, std::string> rows;
};

Added& added() {
    static Added* a = immortal(new Added);
    return *a;
}

const char* builtin_text(uint32_t status) {
    for (const Entry& e : kCatalogue)
        if (e.status == status) return e.text;
    return nullptr;
}

}  // namespace

const char* catalogue_text(VXStatus status) {
    if (const char* t = builtin_text(uint32_t(status))) return t;
    Added& a = added();
    std::shared_lock<std::shared_mutex> g(a.mu);
    auto it = a.rows.find(uint32_t(status));
    return it == a.rows.end() ? nullptr : it->second.c_str();
}

VXStatus catalogue_add(const VXMsgCatalogue* cat) {
    if (!cat || cat->version != VX_MSGCAT_VERSION || (cat->count && !cat->rows)) return VXSTS_INVALID;
    // all or nothing: a bad row refuses the whole catalogue
    for (uint32_t i = 0; i < cat->count; ++i)
        if (!cat->rows[i].status || !cat->rows[i].text) return VXSTS_INVALID;
    Added& a = added();
    std::unique_lock<std::shared_mutex> g(a.mu);
    for (uint32_t i = 0; i < cat->count; ++i) {
        const VXMsgRow& r = cat->rows[i];
        if (!builtin_text(r.status)) a.rows.emplace(r.status, r.text);  // the first text stays
    }
    return VX_OK;
}

VXStatus msg_register(VXHndlp h, const VXMsgCatalogue* cat) {
    if (!K(h)) return VXSTS_INVALID;
    return catalogue_add(cat);
}

}  // namespace mk
