// Feeds arbitrary setup packages to both readers of a file's chunk run: the
// package reader of the tools and the redistributable task's extraction.
// The input's first nine bytes choose the node (offset, size, compressed);
// the rest is the package. Neither reader may allocate what a header only
// claims; the two must agree where the task's stricter reader succeeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunkrun.h"
#include "packageformat.h"

namespace {

uint32_t u32at(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct memoryinput {
    const uint8_t* at;
    const uint8_t* end;
};

bool readmemory(void* state, void* buffer, uint32_t count)
{
    memoryinput& in = *static_cast<memoryinput*>(state);
    if (count > static_cast<size_t>(in.end - in.at)) return false;
    if (count) std::memcpy(buffer, in.at, count);
    in.at += count;
    return true;
}

bool keep(void* state, const unsigned char* bytes, uint32_t count)
{
    auto& out = *static_cast<std::vector<unsigned char>*>(state);
    out.insert(out.end(), bytes, bytes + count);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    const uint8_t* package = data + 9;
    const size_t packagesize = size - 9;
    const uint32_t offset = static_cast<uint32_t>(u32at(data) % (packagesize + 1));
    const uint32_t filesize = u32at(data + 4);
    const bool compressed = data[8] & 1;
    zlibfunctions zlib;
    zlib.uncompress = &::uncompress;
    zlib.crc32 = &::crc32;

    std::vector<unsigned char> extracted;
    memoryinput in = {package + offset, package + packagesize};
    const bool taskread = copychunks({readmemory, &in}, packagesize - offset, filesize, compressed ? &zlib : nullptr,
                                     {keep, &extracted});

    std::vector<unsigned char> delivered;
    bool toolread = false;
    // fmemopen wants at least one byte; an empty package has no chunk either way.
    if (std::FILE* f = packagesize ? fmemopen(const_cast<uint8_t*>(package), packagesize, "rb") : nullptr) {
        const packageread r = readpackagefile(f, offset, filesize, compressed, zlib, [&](const unsigned char* b, size_t n) {
            delivered.insert(delivered.end(), b, b + n);
            return true;
        });
        std::fclose(f);
        toolread = r.ok;
        if (!r.ok && r.error[0] == 0) std::abort();  // a failure always says why
    }
    if (toolread && delivered.size() != filesize) std::abort();
    if (taskread) {
        // The task writes whole chunks; the reader hands over exactly the file.
        if (extracted.size() < filesize) std::abort();
        if (packagesize && (!toolread || (filesize && std::memcmp(delivered.data(), extracted.data(), filesize) != 0)))
            std::abort();
    }
    return 0;
}
