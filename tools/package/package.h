// The setup package: each file is a run of chunks starting at its node's
// `offset`. A chunk is a 12-byte header (three little-endian u32) and data:
//   compressed: unpacked length U, packed length P, crc32 of the U bytes, P bytes of zlib data
//   stored:     data length L, 0, 0, L bytes
// A run ends with the chunk that brings the output to the node's `size`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <zlib.h>

constexpr uint32_t package_chunkheader = 12;
constexpr uint32_t package_defaultchunk = 64 * 1024;

// zlib's two functions, bound by the caller: statically linked by the tools,
// looked up by name in zlib1.dll by the setup runtime.
struct zlibfunctions {
    decltype(&::uncompress) uncompress = nullptr;
    decltype(&::crc32) crc32 = nullptr;
};

// Receives the next piece of a file's bytes; false stops the read.
using packagesink = std::function<bool(const unsigned char* bytes, size_t count)>;

struct packageread {
    bool ok = false;
    uint32_t chunks = 0;  // chunks read, the failing one included
    std::string error;    // what is wrong, with the chunk and its byte offset
};

// Reads the run of chunks of one file from an open package and hands exactly
// `size` bytes to the sink (the part of the last chunk beyond `size` is dropped).
// Lengths are checked against the package's size before anything is allocated.
packageread readpackagefile(std::FILE* package, uint32_t offset, uint32_t size, bool compressed,
                            const zlibfunctions& zlib, const packagesink& sink);

// Writes a package by appending one file after another.
class packagewriter {
public:
    explicit packagewriter(uint32_t chunksize = package_defaultchunk) : chunksize_(chunksize ? chunksize : 1) {}
    ~packagewriter();
    packagewriter(const packagewriter&) = delete;
    packagewriter& operator=(const packagewriter&) = delete;

    bool open(const std::string& path, std::string& error);
    // Appends the bytes of the source file; offset and size describe where they went.
    bool addfile(const std::string& sourcepath, bool compressed, uint32_t& offset, uint32_t& size,
                 std::string& error);
    bool close(std::string& error);
    // Closes and deletes a package whose build failed.
    void discard();

private:
    bool writechunk(const unsigned char* data, uint32_t length, bool compressed, std::string& error);

    uint32_t chunksize_;
    std::FILE* out_ = nullptr;
    std::string path_;
    uint64_t written_ = 0;
};
