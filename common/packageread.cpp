#include "packageformat.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool seekto(std::FILE* f, uint64_t position)
{
#ifdef _WIN32
    // The plain fseek takes a long, which has 32 bits on Windows and could not reach offsets from
    // 2 GiB up.
    return _fseeki64(f, static_cast<__int64>(position), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// Leaves the file position at the end, so the caller has to seek before it reads.
bool filesize(std::FILE* f, uint64_t& size)
{
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    __int64 end = _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t end = ftello(f);
#endif
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
}

uint32_t u32at(const unsigned char* p)
{
    // Built byte by byte, so neither alignment nor the host's byte order matters: 00 01 00 00
    // gives 256.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Appends to the error text, cut to its buffer.
void format(char (&error)[512], const char* pattern, ...) __attribute__((format(printf, 2, 3)));
void format(char (&error)[512], const char* pattern, ...)
{
    const size_t used = std::strlen(error);
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(error + used, sizeof error - used, pattern, args);
    va_end(args);
}

// A block reused from chunk to chunk; false when it cannot grow.
struct chunkbytes {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    chunkbytes() = default;
    chunkbytes(const chunkbytes&) = delete;
    chunkbytes& operator=(const chunkbytes&) = delete;
    ~chunkbytes() { std::free(bytes); }
    bool resize(size_t n)
    {
        // Only grows, so size may exceed the current chunk's length and the bytes behind it are
        // left from earlier chunks. When realloc fails, the old block stays owned and the
        // destructor frees it.
        if (n <= size) return true;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(bytes, n));
        if (!grown) return false;
        bytes = grown;
        size = n;
        return true;
    }
    unsigned char* data() const { return bytes; }
};

}  // namespace

packageread readpackagefile(std::FILE* package, uint32_t offset, uint32_t size, bool compressed,
                            const zlibfunctions& zlib, const packagesink& sink)
{
    packageread r;
    if (!package) {
        format(r.error, "the package is not open");
        return r;
    }
    if (compressed && (!zlib.uncompress || !zlib.crc32)) {
        format(r.error, "the zlib functions uncompress and crc32 are not available");
        return r;
    }
    uint64_t total = 0;
    if (!filesize(package, total)) {
        format(r.error, "the package's size cannot be read");
        return r;
    }
    if (offset > total || !seekto(package, offset)) {
        format(r.error, "offset %" PRIu32 " lies beyond the end of the package (%" PRIu64 " bytes)", offset, total);
        return r;
    }

    uint64_t position = offset;
    uint64_t produced = 0;  // bytes the chunks yielded, also those beyond `size`
    uint64_t delivered = 0;
    chunkbytes packed;
    chunkbytes unpacked;
    do {
        ++r.chunks;
        const uint64_t chunkstart = position;
        auto fail = [&](const char* what) {
            format(r.error, "chunk %" PRIu32 " at byte %" PRIu64 ": %s", r.chunks, chunkstart, what);
            return r;
        };
        char what[256];
        unsigned char header[package_chunkheader];
        if (total - position < package_chunkheader) return fail("the package ends inside the chunk header");
        if (std::fread(header, 1, sizeof header, package) != sizeof header) return fail("the chunk header cannot be read");
        position += package_chunkheader;
        const uint64_t left = total - position;
        const uint32_t first = u32at(header);
        const uint32_t second = u32at(header + 4);
        const uint32_t storedcrc = u32at(header + 8);
        const uint32_t datalength = compressed ? second : first;
        if (datalength > left)
            return fail((std::snprintf(what, sizeof what, "declares %" PRIu32 " data bytes but only %" PRIu64
                                       " are left in the package", datalength, left), what));
        if (compressed && !package_plausibleunpacked(first, second))
            return fail((std::snprintf(what, sizeof what, "declares %" PRIu32 " unpacked bytes from %" PRIu32
                                       " packed bytes: the header is damaged", first, second), what));
        if (!packed.resize(datalength ? datalength : 1) || (compressed && !unpacked.resize(first ? first : 1)))
            return fail("not enough memory for the chunk");
        if (datalength && std::fread(packed.data(), 1, datalength, package) != datalength)
            return fail("the chunk data cannot be read");
        position += datalength;

        const unsigned char* bytes = packed.data();
        uint32_t count = datalength;
        if (compressed) {
            uLongf unpackedlength = first;
            int result = zlib.uncompress(unpacked.data(), &unpackedlength, packed.data(), second);
            if (result != Z_OK)
                return fail((std::snprintf(what, sizeof what, "the zlib data is damaged (uncompress answered %d)", result), what));
            if (unpackedlength != first)
                return fail((std::snprintf(what, sizeof what, "unpacks to %lu bytes, not the declared %" PRIu32,
                                           static_cast<unsigned long>(unpackedlength), first), what));
            uint32_t crc = static_cast<uint32_t>(zlib.crc32(0, unpacked.data(), first));
            if (crc != storedcrc)
                return fail((std::snprintf(what, sizeof what, "CRC mismatch (stored %08" PRIx32 ", computed %08" PRIx32 ")",
                                           storedcrc, crc), what));
            bytes = unpacked.data();
            count = first;
        }
        produced += count;
        uint64_t wanted = size - delivered;
        size_t take = static_cast<size_t>(count < wanted ? count : wanted);
        if (take && !sink(bytes, take)) return fail("the output could not be written");
        delivered += take;
    } while (produced < size);
    r.ok = true;
    return r;
}
