#include "iconbytes.h"

#include <cstring>

namespace {

constexpr size_t bitmapheadersize = 40;

unsigned char groupside(int32_t pixels)
{
    return pixels == 256 ? 0 : static_cast<unsigned char>(pixels);
}

}  // namespace

bool iconfileok(const unsigned char* file, size_t size)
{
    return size >= 6 && le16(file + 2) == 1 && (size - 6) / 16 >= le16(file + 4);
}

size_t iconcount(const unsigned char* file, size_t size)
{
    return iconfileok(file, size) ? le16(file + 4) : 0;
}

bool readiconimages(const unsigned char* file, size_t size, iconimage* images)
{
    const size_t count = iconcount(file, size);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = file + 6 + 16 * i;
        const size_t length = le32(entry + 8);
        const size_t offset = le32(entry + 12);
        // An empty image would list a picture that does not exist.
        if (length == 0 || offset > size || length > size - offset) return false;
        iconimage& image = images[i];
        image.bytes = file + offset;
        image.size = static_cast<uint32_t>(length);
        const unsigned char* bits = image.bytes;
        if (length >= bitmapheadersize && le32(bits) == bitmapheadersize) {
            image.width = groupside(static_cast<int32_t>(le32(bits + 4)));
            image.height = groupside(static_cast<int32_t>(le32(bits + 8)) / 2);
            image.planes = le16(bits + 12);
            image.bitcount = le16(bits + 14);
        } else {
            // PNG data, or a header of another size: the directory entry knows.
            image.width = entry[0];
            image.height = entry[1];
            image.planes = le16(entry + 4);
            image.bitcount = le16(entry + 6);
        }
    }
    return true;
}

void icongroup(const unsigned char* file, const iconimage* images, size_t count, unsigned char* group)
{
    std::memcpy(group, file, 6);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* entry = group + 6 + 14 * i;
        entry[0] = images[i].width;
        entry[1] = images[i].height;
        entry[2] = 0;
        entry[3] = 0;
        putle16(entry + 4, images[i].planes);
        putle16(entry + 6, images[i].bitcount);
        putle32(entry + 8, images[i].size);
        putle16(entry + 12, static_cast<uint16_t>(i + 1));
    }
}

bool readheaders(const unsigned char* b, size_t n, uint64_t total, peheaders& pe)
{
    if (n < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
    const size_t nt = le32(b + 0x3C);
    if (nt > n || n - nt < 24 || std::memcmp(b + nt, "PE\0\0", 4) != 0) return false;
    const size_t sections = le16(b + nt + 6);
    const size_t optional = nt + 24;
    const size_t optionalsize = le16(b + nt + 20);
    if (n - optional < optionalsize || optionalsize < 96) return false;
    const uint16_t magic = le16(b + optional);
    if (magic != 0x10B && magic != 0x20B) return false;
    // PE32+ has wider fields: its directory count ends at 112 bytes, not 96.
    if (magic == 0x20B && optionalsize < 112) return false;
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    const size_t directorycount = le32(b + optional + (magic == 0x20B ? 108 : 92));
    const size_t table = optional + optionalsize;
    if (n < table || (n - table) / 40 < sections) return false;
    pe = peheaders();
    uint64_t end = le32(b + optional + 60);  // the size of the headers
    pe.symbolfield = static_cast<uint32_t>(nt + 12);
    pe.symbols = le32(b + nt + 12);
    pe.checksumfield = static_cast<uint32_t>(optional + 64);
    auto directory = [&](size_t index) -> size_t {
        const size_t at = directories + 8 * index;
        return index < directorycount && at + 8 <= table ? at : 0;
    };
    for (size_t i = 0; i < sections; ++i) {
        const unsigned char* section = b + table + 40 * i;
        const uint64_t raw = le32(section + 16), at = le32(section + 20);
        if (raw && at + raw > end) end = at + raw;
    }
    if (const size_t security = directory(4)) {
        pe.securityfield = static_cast<uint32_t>(security);
        pe.certificates = le32(b + security);
        pe.certificatesize = pe.certificates ? le32(b + security + 4) : 0;
    }
    if (const size_t debug = directory(6); debug && le32(b + debug)) {
        // From its address in memory to its place in the file.
        const size_t rva = le32(b + debug);
        for (size_t i = 0; i < sections; ++i) {
            const unsigned char* section = b + table + 40 * i;
            const size_t address = le32(section + 12), raw = le32(section + 16), at = le32(section + 20);
            if (rva >= address && rva - address < raw) pe.debugdirectory = static_cast<uint32_t>(at + (rva - address));
        }
        pe.debugsize = le32(b + debug + 4);
    }
    if (end > total) return false;
    pe.imageend = static_cast<uint32_t>(end);
    return true;
}


bool debugdatainimage(const unsigned char* directory, uint32_t size, uint32_t imageend)
{
    for (uint32_t at = 0; at + 28 <= size; at += 28)
        if (le32(directory + at + 24) >= imageend) return false;
    return true;
}
