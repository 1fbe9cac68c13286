#include "iconresources.h"

#include <windows.h>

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

unsigned char groupside(int32_t pixels)
{
    return pixels == 256 ? 0 : static_cast<unsigned char>(pixels);
}

bool readfile(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::string text;
    if (!readwholefile(path.c_str(), 64u << 20, text)) return false;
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
        if (offset > file.size() || size > file.size() - offset) return false;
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

bool replaceicons(const std::string& executable, const std::string& iconfile)
{
    std::vector<unsigned char> file, header;
    std::vector<iconimage> images;
    if (!readfile(iconfile, file) || !readiconfile(file, header, images)) return false;
    HANDLE update = BeginUpdateResourceA(executable.c_str(), FALSE);
    if (!update) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < images.size(); ++i)
        ok = UpdateResourceA(update, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(i + 1), iconlanguage, images[i].bytes.data(),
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
