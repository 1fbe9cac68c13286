#include "iconresources.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "datastream.h"

namespace {

uint16_t u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put16(std::vector<unsigned char>& out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

constexpr size_t bitmapheadersize = 40;
constexpr uint64_t executablelimit = 1u << 30;

unsigned char groupside(int32_t pixels)
{
    return pixels == 256 ? 0 : static_cast<unsigned char>(pixels);
}

// The whole file into a std::string (the rest of this file still works on them).
bool readwhole(const char* path, uint64_t limit, std::string& bytes)
{
    ownedtext read;
    if (!readwholefile(path, limit, read)) return false;
    bytes.assign(read.c_str(), read.size());
    return true;
}

bool readfile(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::string text;
    if (!readwhole(path.c_str(), 64u << 20, text)) return false;
    bytes.assign(text.begin(), text.end());
    return true;
}

}  // namespace

bool readiconfile(const std::vector<unsigned char>& file, std::vector<unsigned char>& header, std::vector<iconimage>& images)
{
    if (file.size() < 6 || u16(&file[2]) != 1) return false;
    header.assign(file.begin(), file.begin() + 6);
    const size_t count = u16(&file[4]);
    if (file.size() < 6 + 16 * count) return false;
    images.clear();
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = &file[6 + 16 * i];
        const size_t size = u32(entry + 8);
        const size_t offset = u32(entry + 12);
        // An empty image would list a picture that does not exist.
        if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
        iconimage image;
        image.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
            file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const unsigned char* bits = image.bytes.data();
        if (size >= bitmapheadersize && u32(bits) == bitmapheadersize) {
            image.width = groupside(static_cast<int32_t>(u32(bits + 4)));
            image.height = groupside(static_cast<int32_t>(u32(bits + 8)) / 2);
            image.planes = u16(bits + 12);
            image.bitcount = u16(bits + 14);
        } else {
            // PNG data, or a header of another size: the directory entry knows.
            image.width = entry[0];
            image.height = entry[1];
            image.planes = u16(entry + 4);
            image.bitcount = u16(entry + 6);
        }
        images.push_back(std::move(image));
    }
    return true;
}

std::vector<unsigned char> icongroup(const std::vector<unsigned char>& header, const std::vector<iconimage>& images)
{
    std::vector<unsigned char> group(header);
    for (size_t i = 0; i < images.size(); ++i) {
        const iconimage& image = images[i];
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(0);
        group.push_back(0);
        put16(group, image.planes);
        put16(group, image.bitcount);
        put32(group, static_cast<uint32_t>(image.bytes.size()));
        put16(group, static_cast<uint16_t>(i + 1));
    }
    return group;
}

// The parts of a PE file that say where things are in the file.
struct peheaders {
    size_t imageend = 0;        // where the headers and every section's raw data end
    size_t symboltable = 0;     // file header field: offset of the COFF symbol table, or 0
    size_t certificates = 0;    // offset of the security directory's entry (its value is a file offset), or 0
    size_t debugdirectory = 0;  // file offset of the debug directory, or 0
    size_t debugsize = 0;
};

bool readheaders(const std::string& file, peheaders& pe)
{
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    const size_t n = file.size();
    if (n < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
    const size_t nt = u32(b + 0x3C);
    if (nt > n || n - nt < 24 || std::memcmp(b + nt, "PE\0\0", 4) != 0) return false;
    const size_t sections = u16(b + nt + 6);
    const size_t optional = nt + 24;
    const size_t optionalsize = u16(b + nt + 20);
    if (n - optional < optionalsize || optionalsize < 96) return false;
    const uint16_t magic = u16(b + optional);
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    const size_t directorycount = u32(b + optional + (magic == 0x20B ? 108 : 92));
    if (magic != 0x10B && magic != 0x20B) return false;
    const size_t table = optional + optionalsize;
    if (n < table || (n - table) / 40 < sections) return false;
    pe = peheaders();
    pe.imageend = u32(b + optional + 60);  // the size of the headers
    pe.symboltable = u32(b + nt + 12) ? nt + 12 : 0;
    auto directory = [&](size_t index) -> size_t {
        const size_t at = directories + 8 * index;
        return index < directorycount && at + 8 <= table ? at : 0;
    };
    for (size_t i = 0; i < sections; ++i) {
        const unsigned char* section = b + table + 40 * i;
        const size_t raw = u32(section + 16), at = u32(section + 20);
        if (raw && at + raw > pe.imageend) pe.imageend = at + raw;
    }
    if (const size_t security = directory(4); security && u32(b + security)) pe.certificates = security;
    if (const size_t debug = directory(6); debug && u32(b + debug)) {
        // From its address in memory to its place in the file.
        const size_t rva = u32(b + debug);
        for (size_t i = 0; i < sections; ++i) {
            const unsigned char* section = b + table + 40 * i;
            const size_t address = u32(section + 12), raw = u32(section + 16), at = u32(section + 20);
            if (rva >= address && rva - address < raw) pe.debugdirectory = at + (rva - address);
        }
        pe.debugsize = u32(b + debug + 4);
    }
    return pe.imageend <= n;
}

// Moves a file offset that points into the appended data along with it.
void movefield(std::string& file, size_t field, size_t oldend, size_t newend)
{
    auto* p = reinterpret_cast<unsigned char*>(&file[field]);
    const size_t value = u32(p);
    if (value < oldend) return;
    const uint32_t moved = static_cast<uint32_t>(value - oldend + newend);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(moved >> (8 * i));
}

bool updateresources(const std::string& executable, const std::vector<unsigned char>& header,
    const std::vector<iconimage>& images);

// Data appended after the image (a setup's package, a signature, a symbol
// table) must stay at the end of the file, where its reader looks: the
// update runs on a copy without it, the data goes back after the new
// resources and the header fields that point into it move along. Anything
// that cannot be moved safely answers false with the file untouched.
bool replacekeepingappended(const std::string& executable, const std::string& original, const peheaders& pe,
    const std::vector<unsigned char>& header, const std::vector<iconimage>& images)
{
    for (size_t at = pe.debugdirectory; pe.debugdirectory && at + 28 <= pe.debugdirectory + pe.debugsize; at += 28) {
        if (at + 28 > original.size()) return false;
        if (u32(reinterpret_cast<const unsigned char*>(original.data()) + at + 24) >= pe.imageend) return false;
    }
    char unique[64];
    std::snprintf(unique, sizeof unique, ".%lu-%lu.tmp", GetCurrentProcessId(), GetTickCount());
    const std::string work = executable + unique;
    HANDLE made = CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) return false;
    CloseHandle(made);
    std::string updated;
    peheaders after;
    bool ok = writewholefile(work.c_str(), original.data(), static_cast<uint32_t>(pe.imageend)) &&
              updateresources(work, header, images) && readwhole(work.c_str(), 0xFFFFFFFFu, updated) &&
              readheaders(updated, after) && after.imageend == updated.size();
    if (ok) {
        updated.append(original, pe.imageend, std::string::npos);
        if (pe.symboltable) movefield(updated, pe.symboltable, pe.imageend, after.imageend);
        if (pe.certificates && after.certificates == pe.certificates)
            movefield(updated, pe.certificates, pe.imageend, after.imageend);
        ok = updated.size() <= 0xFFFFFFFFu &&
             writewholefile(work.c_str(), updated.data(), static_cast<uint32_t>(updated.size())) &&
             ReplaceFileA(executable.c_str(), work.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    }
    if (!ok) DeleteFileA(work.c_str());
    return ok;
}

bool replaceicons(const std::string& executable, const std::string& iconfile)
{
    std::vector<unsigned char> file, header;
    std::vector<iconimage> images;
    if (!readfile(iconfile, file) || !readiconfile(file, header, images)) return false;
    // A file too large to look at whole is not changed.
    std::string original;
    if (!readwhole(executable.c_str(), executablelimit, original)) return false;
    peheaders pe;
    if (readheaders(original, pe) && pe.imageend < original.size())
        return replacekeepingappended(executable, original, pe, header, images);
    return updateresources(executable, header, images);
}

bool updateresources(const std::string& executable, const std::vector<unsigned char>& header,
    const std::vector<iconimage>& images)
{
    HANDLE update = BeginUpdateResourceA(executable.c_str(), FALSE);
    if (!update) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < images.size(); ++i)
        ok = UpdateResourceA(update, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(i + 1), iconlanguage, const_cast<unsigned char*>(images[i].bytes.data()),
            static_cast<DWORD>(images[i].bytes.size()));
    std::vector<unsigned char> group = icongroup(header, images);
    ok = ok && UpdateResourceA(update, MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(icongroupnumber), iconlanguage,
                   group.data(), static_cast<DWORD>(group.size()));
    // Discarding the update leaves the executable as it was.
    if (!ok) {
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    return EndUpdateResourceA(update, FALSE) != 0;
}
