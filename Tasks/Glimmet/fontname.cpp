#include "fontname.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t recordbuffer = 1024;  // a PostScript name is far shorter

// Big-endian reads that fail outside the bytes.
struct reader {
    const ownedtext& bytes;
    // Subtracting after the offset test keeps a huge length from wrapping a sum: of 100 bytes,
    // offset 98 with length 2 passes, length 3 fails.
    bool in(uint64_t offset, uint64_t length) const { return offset <= bytes.size() && length <= bytes.size() - offset; }
    bool u16(uint64_t offset, uint32_t& value) const
    {
        if (!in(offset, 2)) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.c_str() + offset);
        value = (uint32_t(p[0]) << 8) | p[1];
        return true;
    }
    bool u32(uint64_t offset, uint32_t& value) const
    {
        uint32_t high = 0, low = 0;
        if (!u16(offset, high) || !u16(offset + 2, low)) return false;
        value = (high << 16) | low;
        return true;
    }
};

// The first name-id-6 record with a single-byte text, up to its first zero.
ownedtext postscriptname(const reader& file, uint64_t table)
{
    uint32_t count = 0, storage = 0;
    if (!file.u16(table + 2, count) || !file.u16(table + 4, storage)) return ownedtext();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t record = table + 6 + uint64_t(i) * 12;
        uint32_t nameid = 0, length = 0, offset = 0;
        if (!file.u16(record + 6, nameid) || !file.u16(record + 8, length) || !file.u16(record + 10, offset))
            return ownedtext();
        if (nameid != 6) continue;
        // The text's offset counts from the storage area, whose own offset counts from the table's
        // start.
        const uint64_t start = table + storage + offset;
        if (length > recordbuffer || !file.in(start, length)) return ownedtext();
        const char* text = file.bytes.c_str() + start;
        const size_t size = strnlen(text, length);
        if (size) return ownedtext(text, size);
        // A UTF-16 text starts with a zero byte: look at the next record.
    }
    return ownedtext();
}

}  // namespace

ownedtext fontvaluename(const ownedtext& bytes)
{
    const reader file{bytes};
    uint32_t major = 0, minor = 0, tables = 0;
    if (!file.u16(0, major) || !file.u16(2, minor) || !file.u16(4, tables) || !file.in(0, 12)) return ownedtext();
    const char* suffix = nullptr;
    if (major == 1 && minor == 0) suffix = " (TrueType)";
    else if (std::memcmp(bytes.c_str(), "OTTO", 4) == 0) suffix = " (OpenType)";
    else return ownedtext();

    for (uint32_t i = 0; i < tables; ++i) {
        const uint64_t record = 12 + uint64_t(i) * 16;
        uint32_t offset = 0;
        if (!file.in(record, 16) || !file.u32(record + 8, offset)) return ownedtext();
        if (std::memcmp(bytes.c_str() + record, "name", 4) != 0) continue;
        // Only the first "name" table counts.
        ownedtext name = postscriptname(file, offset);
        if (name.empty()) return ownedtext();
        // A name cut to fit could be another font's: one too long is none.
        if (name.size() + std::strlen(suffix) > fontnamesize - 1) return ownedtext();
        name += suffix;
        return name.failed() ? ownedtext() : static_cast<ownedtext&&>(name);
    }
    return ownedtext();
}
