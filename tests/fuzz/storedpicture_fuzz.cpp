// Feeds arbitrary bytes to the picture tasks' check of a stored picture, the
// one reader that sees them before the system's loader does. A picture it
// takes has its headers, colour table and (uncompressed) every pixel row
// inside the bytes: each is read here from a block of exactly that size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bmpcheck.h"

namespace {

uint32_t le16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    if (!storedpictureok(bytes.data(), bytes.size())) return 0;
    const unsigned char* info = bytes.data() + 14;
    const uint32_t infosize = le32(info);
    volatile unsigned sum = info[infosize - 1];
    if (infosize == 12) return 0;
    const uint64_t width = le32(info + 4), bits = le16(info + 14), compression = le32(info + 16);
    const int32_t h = static_cast<int32_t>(le32(info + 8));
    const uint64_t height = h < 0 ? -static_cast<int64_t>(h) : h;
    const uint32_t used = le32(info + 32);
    const uint64_t colours = used ? used : (bits <= 8 ? uint64_t(1) << bits : 0);
    if (colours) sum += bytes.at(14 + infosize + (compression == 3 && infosize == 40 ? 12 : 0) + 4 * colours - 1);
    if (compression == 0 || compression == 3) {
        const uint64_t pixels = le32(bytes.data() + 10), row = (width * bits + 31) / 32 * 4;
        for (uint64_t r = 0; r < height; ++r) sum += bytes.at(pixels + r * row) + bytes.at(pixels + r * row + row - 1);
    }
    (void)sum;
    return 0;
}
