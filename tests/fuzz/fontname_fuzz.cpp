// Feeds arbitrary bytes to the font task's name reader as a font file. A
// name it gives is a registry value name: the PostScript name and one of
// the two suffixes, no zero byte inside, shorter than a value name may be.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fontname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ownedtext file(reinterpret_cast<const char*>(data), size);
    if (file.failed()) return 0;
    const ownedtext name = fontvaluename(file);
    if (name.empty()) return 0;
    if (name.size() >= fontnamesize || std::strlen(name.c_str()) != name.size()) std::abort();
    static const char* const suffixes[] = {" (TrueType)", " (OpenType)"};
    bool suffixed = false;
    for (const char* suffix : suffixes) {
        const size_t n = std::strlen(suffix);
        suffixed |= name.size() > n && std::memcmp(name.c_str() + name.size() - n, suffix, n) == 0;
    }
    if (!suffixed) std::abort();
    return 0;
}
