// Feeds arbitrary bytes to the icon replacer's readers, as an icon file and
// as the head of an executable. What they accept must lie inside the bytes:
// each picture, each header field the replacer later writes, the debug
// directory it reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iconbytes.h"

namespace {

constexpr size_t headblock = 64 * 1024;  // what the replacer reads of an executable's head

void icon(const uint8_t* data, size_t size)
{
    if (!iconfileok(data, size)) return;
    const size_t count = iconcount(data, size);
    std::vector<iconimage> images(count);
    if (!readiconimages(data, size, images.data())) return;
    for (const iconimage& image : images)
        if (image.size == 0 || image.bytes < data || image.bytes + image.size > data + size) std::abort();
    std::vector<unsigned char> group(groupsize(count));
    icongroup(data, images.data(), count, group.data());
    for (size_t i = 0; i < count; ++i)
        if (le16(group.data() + 6 + 14 * i + 12) != i + 1 || le32(group.data() + 6 + 14 * i + 8) != images[i].size)
            std::abort();
}

void executable(const uint8_t* data, size_t size)
{
    // The head as the replacer holds it: a block of exactly the bytes read.
    const size_t n = size < headblock ? size : headblock;
    std::vector<unsigned char> head(data, data + n);
    peheaders pe;
    if (!readheaders(head.data(), n, size, pe)) return;
    if (pe.imageend > size) std::abort();
    if (uint64_t(pe.symbolfield) + 4 > n || uint64_t(pe.checksumfield) + 4 > n) std::abort();
    if (pe.securityfield && uint64_t(pe.securityfield) + 8 > n) std::abort();
    if (pe.debugdirectory && pe.debugsize <= headblock && uint64_t(pe.debugdirectory) + pe.debugsize <= size) {
        std::vector<unsigned char> debug(data + pe.debugdirectory, data + pe.debugdirectory + pe.debugsize);
        debugdatainimage(debug.data(), pe.debugsize, pe.imageend);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    icon(data, size);
    executable(data, size);
    return 0;
}
