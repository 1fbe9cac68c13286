#include "chunkrun.h"

#include <cstdlib>

namespace {

uint32_t u32at(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A buffer kept from chunk to chunk, grown only for a larger chunk: a fresh
// block per chunk costs the heap a new mapping, and every page a fault, each time.
class chunkbuffer {
public:
    // False when the memory for count bytes is not to be had.
    bool fit(uint32_t count)
    {
        if (count <= capacity && bytes) return true;
        std::free(bytes);
        bytes = static_cast<unsigned char*>(std::malloc(count ? count : 1));
        capacity = bytes ? count : 0;
        return bytes != nullptr;
    }
    unsigned char* get() const { return bytes; }

    chunkbuffer() = default;
    chunkbuffer(const chunkbuffer&) = delete;
    chunkbuffer& operator=(const chunkbuffer&) = delete;
    ~chunkbuffer() { std::free(bytes); }

private:
    unsigned char* bytes = nullptr;
    uint32_t capacity = 0;
};

}  // namespace

// One chunk at a time, so memory stays bounded by the largest chunk.
bool copychunks(const chunkinput& in, uint64_t left, uint64_t size, const zlibfunctions* zlib, const chunkoutput& out)
{
    uint64_t written = 0;
    chunkbuffer packed, unpacked;
    do {
        unsigned char header[package_chunkheader];
        if (left < sizeof header || !in.read(in.state, header, sizeof header)) return false;
        left -= sizeof header;
        const uint32_t yields = u32at(header);
        const uint32_t datalength = zlib ? u32at(header + 4) : yields;
        if (datalength > left) return false;
        // Before anything is allocated: a header may claim what no chunk unpacks to.
        if (zlib && !package_plausibleunpacked(yields, datalength)) return false;
        if (yields == 0 && size != 0) return false;  // only an empty file is an empty chunk
        if (!packed.fit(datalength) || !in.read(in.state, packed.get(), datalength)) return false;
        left -= datalength;
        const unsigned char* data = packed.get();
        if (zlib) {
            if (!unpacked.fit(yields)) return false;
            uLongf length = yields;
            if (zlib->uncompress(unpacked.get(), &length, packed.get(), datalength) != Z_OK || length != yields)
                return false;
            if (static_cast<uint32_t>(zlib->crc32(0, unpacked.get(), yields)) != u32at(header + 8)) return false;
            data = unpacked.get();
        }
        if (!out.write(out.state, data, yields)) return false;
        written += yields;
    } while (written < size);
    return true;
}
