// The bytes of an icon (.ico) file and of an executable's PE headers, read
// without Windows: the icon replacer and its fuzz target compile this alone.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void putle16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void putle32(unsigned char* p, uint32_t v)
{
    putle16(p, static_cast<uint16_t>(v));
    putle16(p + 2, static_cast<uint16_t>(v >> 16));
}

struct iconimage {
    const unsigned char* bytes;   // as stored in the icon file (inside its bytes)
    uint32_t size;
    unsigned char width, height;  // group entry, 0 for 256
    uint16_t planes, bitcount;
};

// The number of pictures an icon (.ico) file lists; 0 also for a file that
// is not an icon (type 1) at all, which iconfileok tells apart.
size_t iconcount(const unsigned char* file, size_t size);
bool iconfileok(const unsigned char* file, size_t size);
// The pictures of the icon file in file order, into iconcount() places;
// false for a file shorter than its directory says or an empty picture.
bool readiconimages(const unsigned char* file, size_t size, iconimage* images);
// The group resource: the file's 6-byte directory header, then 14 bytes a
// picture, into groupsize(count) bytes.
constexpr size_t groupsize(size_t count)
{
    return 6 + 14 * count;
}
void icongroup(const unsigned char* file, const iconimage* images, size_t count, unsigned char* group);

// The parts of a PE file that say where things are in the file; offsets of
// fields are file offsets inside the headers.
struct peheaders {
    uint32_t imageend;        // where the headers and every section's raw data end
    uint32_t symbolfield;     // the file header's offset of the COFF symbol table
    uint32_t symbols;         // its value, 0 for none
    uint32_t checksumfield;
    uint32_t securityfield;   // the security directory's entry (its offset is a file offset), or 0
    uint32_t certificates;    // its offset and size, 0 for none
    uint32_t certificatesize;
    uint32_t debugdirectory;  // file offset of the debug directory, or 0
    uint32_t debugsize;
};

// From the first n bytes of a file of total bytes; false for a file that is
// not a PE image of that size, or whose headers do not lie in those n bytes.
bool readheaders(const unsigned char* b, size_t n, uint64_t total, peheaders& pe);
// Whether every entry of a debug directory (size bytes) has its data inside
// the image, before imageend.
bool debugdatainimage(const unsigned char* directory, uint32_t size, uint32_t imageend);
