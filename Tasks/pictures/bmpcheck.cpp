#include "bmpcheck.h"

#include <cstdint>

namespace {

uint32_t le16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

constexpr size_t fileheader = 14;
// A run-length coded picture may claim this many pixels at most: 256 MB as a
// 32-bit bitmap, far beyond any wizard's picture.
constexpr uint64_t codedpixels = uint64_t(1) << 26;

bool knownheadersize(uint32_t size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

}  // namespace

bool storedpictureok(const unsigned char* bytes, size_t length)
{
    if (!bytes || length < fileheader + 4 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const uint64_t pixels = le32(bytes + 10);
    const uint32_t infosize = le32(bytes + fileheader);
    if (!knownheadersize(infosize) || length - fileheader < infosize || pixels > length) return false;
    const unsigned char* info = bytes + fileheader;
    uint64_t width, height, bits, compression = 0, colours, entry = 4;
    if (infosize == 12) {  // the old core header: 16-bit sides, 3-byte colours
        width = le16(info + 4);
        height = le16(info + 6);
        bits = le16(info + 10);
        colours = bits <= 8 ? uint64_t(1) << bits : 0;
        entry = 3;
    } else {
        const int32_t w = static_cast<int32_t>(le32(info + 4)), h = static_cast<int32_t>(le32(info + 8));
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
        bits = le16(info + 14);
        compression = le32(info + 16);
        const uint32_t used = le32(info + 32);
        colours = used ? used : (bits <= 8 ? uint64_t(1) << bits : 0);
    }
    if (width == 0 || height == 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // The colour masks of a plain info header follow it.
    const uint64_t masks = compression == 3 && infosize == 40 ? 12 : 0;
    if (fileheader + infosize + masks + colours * entry > length) return false;
    switch (compression) {
    case 0:  // rows of 32-bit words, every one inside the bytes
    case 3:
        if (compression == 3 && bits != 16 && bits != 32) return false;
        return (width * bits + 31) / 32 * 4 * height <= length - pixels;
    case 1:
    case 2:
        if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) return false;
        return width * height <= codedpixels;
    default:
        return false;
    }
}
