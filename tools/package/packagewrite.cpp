/*
 * Writes a package as a plain run of chunks, each a fixed-size header followed by its body. The
 * calls go open, addfile for each source file, then close, or discard when the build failed.
 * addfile cuts a source into pieces of chunksize_ bytes and passes them to writechunk, which
 * advances written_; that count is where the next file starts.
 */
#include "package.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Stores the low byte first: 0x01020304 becomes 04 03 02 01.
void putu32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string systemerror() { return std::strerror(errno); }

}  // namespace

// Closes the file but leaves it on disk; only discard deletes an unfinished package.
packagewriter::~packagewriter()
{
    if (out_) std::fclose(out_);
}

// A package still open from before is deleted first, while one already closed is left alone.
bool packagewriter::open(const std::string& path, std::string& error)
{
    discard();
    out_ = std::fopen(path.c_str(), "wb");
    if (!out_) {
        error = path + ": cannot create the package: " + systemerror();
        return false;
    }
    path_ = path;
    written_ = 0;
    return true;
}

bool packagewriter::writechunk(const unsigned char* data, uint32_t length, bool compressed, std::string& error)
{
    unsigned char header[package_chunkheader] = {};
    std::vector<unsigned char> packed;
    const unsigned char* body = data;
    uint32_t bodylength = length;
    if (compressed) {
        uLongf packedlength = compressBound(length);
        packed.resize(packedlength);
        if (compress(packed.data(), &packedlength, data, length) != Z_OK) {
            error = path_ + ": zlib could not compress a chunk";
            return false;
        }
        // The header holds the plain length, the packed length and the CRC-32 of the plain data. A
        // stored chunk sets only the length and leaves the other header bytes zero.
        body = packed.data();
        bodylength = static_cast<uint32_t>(packedlength);
        putu32(header, length);
        putu32(header + 4, bodylength);
        putu32(header + 8, static_cast<uint32_t>(crc32(0, data, length)));
    } else {
        putu32(header, length);
    }
    if (std::fwrite(header, 1, sizeof header, out_) != sizeof header ||
        (bodylength && std::fwrite(body, 1, bodylength, out_) != bodylength)) {
        error = path_ + ": cannot write the package: " + systemerror();
        return false;
    }
    written_ += sizeof header + bodylength;
    return true;
}

bool packagewriter::addfile(const std::string& sourcepath, bool compressed, uint32_t& offset, uint32_t& size,
                            std::string& error)
{
    if (!out_) {
        error = "the package is not open";
        return false;
    }
    // Only the start of a file must fit in 32 bits, so the last file may run past that limit.
    if (written_ > UINT32_MAX) {
        error = path_ + ": the package is larger than 4 GiB, so no further file can be located in it";
        return false;
    }
    std::FILE* in = std::fopen(sourcepath.c_str(), "rb");
    if (!in) {
        error = sourcepath + ": cannot open the source file: " + systemerror();
        return false;
    }
    // offset counts package bytes, headers included, while size counts source bytes before
    // compression.
    offset = static_cast<uint32_t>(written_);
    uint64_t total = 0;
    std::vector<unsigned char> buffer(chunksize_);
    bool ok = true;
    // Every file has at least one chunk, an empty file one empty chunk.
    for (bool first = true;; first = false) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (std::ferror(in)) {
            error = sourcepath + ": cannot read the source file: " + systemerror();
            ok = false;
            break;
        }
        // Reached when the length is an exact multiple of the chunk size: 8 bytes in chunks of 4
        // read as 4, 4, 0 and give two chunks.
        if (got == 0 && !first) break;
        total += got;
        if (total > UINT32_MAX) {
            error = sourcepath + ": the source file is larger than 4 GiB";
            ok = false;
            break;
        }
        if (!writechunk(buffer.data(), static_cast<uint32_t>(got), compressed, error)) {
            ok = false;
            break;
        }
        if (got < buffer.size()) break;
    }
    std::fclose(in);
    size = static_cast<uint32_t>(total);
    return ok;
}

bool packagewriter::close(std::string& error)
{
    if (!out_) return true;
    bool ok = std::fflush(out_) == 0 && !std::ferror(out_);
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(out_) == 0 && ok;
    out_ = nullptr;
    if (!ok) error = path_ + ": cannot write the package: " + systemerror();
    return ok;
}

void packagewriter::discard()
{
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
        std::remove(path_.c_str());
    }
    path_.clear();
}
