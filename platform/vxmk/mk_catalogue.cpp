// The kernel's message catalogue: the text of each status, in the format
// language of the journals (its directives take the status's arguments).
// Add rows here; the order does not matter.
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
};

}  // namespace

const char* catalogue_text(VXStatus status) {
    for (const Entry& e : kCatalogue)
        if (e.status == uint32_t(status)) return e.text;
    return nullptr;
}

}  // namespace mk
