// The setup package's writer, for the tools; the format and its reader are
// in common/packageformat.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "packageformat.h"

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
