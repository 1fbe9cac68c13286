// The setup package: each file is a run of chunks starting at its node's
// `offset`. A chunk is a 12-byte header (three little-endian u32) and data:
//   compressed: unpacked length U, packed length P, crc32 of the U bytes, P bytes of zlib data
//   stored:     data length L, 0, 0, L bytes
// A run ends with the chunk that brings the output to the node's `size`.
// The format and its reader serve the redistributable task as well as the
// tools; the writer lives with the tools (tools/package).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include <zlib.h>

constexpr uint32_t package_chunkheader = 12;
constexpr uint32_t package_defaultchunk = 64 * 1024;

// zlib cannot expand data by more than about 1032 to 1: a header that claims
// more unpacked bytes than that is damaged, and must not make a reader
// allocate what it claims.
constexpr bool package_plausibleunpacked(uint32_t unpacked, uint32_t packed)
{
    return unpacked <= static_cast<uint64_t>(packed) * 1032 + 64;
}

// zlib's two functions, bound by the caller: statically linked by the tools,
// looked up by name in zlib1.dll by the setup runtime.
struct zlibfunctions {
    decltype(&::uncompress) uncompress = nullptr;
    decltype(&::crc32) crc32 = nullptr;
};

// Receives the next piece of a file's bytes; false stops the read. It refers
// to the caller's function object, which must outlive the read.
class packagesink {
public:
    template <typename Sink, typename = typename std::enable_if<
                                 !std::is_same<typename std::decay<Sink>::type, packagesink>::value>::type>
    packagesink(Sink&& sink)
        : call_([](const void* f, const unsigned char* bytes, size_t count) -> bool {
              return (*static_cast<typename std::remove_reference<Sink>::type*>(const_cast<void*>(f)))(bytes, count);
          }),
          sink_(&sink)
    {
    }
    bool operator()(const unsigned char* bytes, size_t count) const { return call_(sink_, bytes, count); }

private:
    bool (*call_)(const void* sink, const unsigned char* bytes, size_t count);
    const void* sink_;
};

struct packageread {
    bool ok = false;
    uint32_t chunks = 0;   // chunks read, the failing one included
    char error[512] = "";  // what is wrong, with the chunk and its byte offset
};

// Reads the run of chunks of one file from an open package and hands exactly
// `size` bytes to the sink (the part of the last chunk beyond `size` is dropped).
// Lengths are checked against the package's size before anything is allocated.
packageread readpackagefile(std::FILE* package, uint32_t offset, uint32_t size, bool compressed,
                            const zlibfunctions& zlib, const packagesink& sink);
