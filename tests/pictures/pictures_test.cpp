// The picture tasks: a stored picture comes back as a bitmap of the same
// size and pixels, each caller gets its own, and Edit needs a stored picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "folderitem.h"
#include "taskloader.h"

namespace {

template <typename T>
void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A BMP file of the given depth whose pixel (x, y) has colour index or value pixel(x, y).
std::string bmpfile(int width, int height, int bits, const std::vector<COLORREF>& palette,
                    COLORREF (*pixel)(int x, int y, int bits))
{
    const DWORD colours = static_cast<DWORD>(palette.size());
    const DWORD row = ((static_cast<DWORD>(width) * bits + 31) / 32) * 4;
    const DWORD offset = 14 + 40 + 4 * colours;
    std::string out;
    put<WORD>(out, 0x4D42);
    put<DWORD>(out, offset + row * height);
    put<DWORD>(out, 0);
    put<DWORD>(out, offset);
    BITMAPINFOHEADER head = {};
    head.biSize = 40;
    head.biWidth = width;
    head.biHeight = height;
    head.biPlanes = 1;
    head.biBitCount = static_cast<WORD>(bits);
    head.biClrUsed = colours;
    put(out, head);
    for (COLORREF c : palette) put<DWORD>(out, (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    for (int y = height - 1; y >= 0; --y) {
        std::string line(row, '\0');
        for (int x = 0; x < width; ++x) {
            const COLORREF v = pixel(x, y, bits);
            if (bits == 24) {
                line[x * 3] = static_cast<char>(GetBValue(v));
                line[x * 3 + 1] = static_cast<char>(GetGValue(v));
                line[x * 3 + 2] = static_cast<char>(GetRValue(v));
            } else if (bits == 8) {
                line[x] = static_cast<char>(v);
            } else if (v) {
                line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out += line;
    }
    return out;
}

COLORREF pattern(int x, int y, int bits)
{
    if (bits == 24) return RGB((x * 40) & 0xFF, (y * 60) & 0xFF, 128);
    if (bits == 8) return static_cast<COLORREF>((x + y) % 4);
    return static_cast<COLORREF>((x + y) % 2);
}

COLORREF expected(const std::vector<COLORREF>& palette, int x, int y, int bits)
{
    const COLORREF v = pattern(x, y, bits);
    return bits == 24 ? v : palette[v];
}

HBITMAP installpicture(const char* library, const std::string& bytes)
{
    folderitem root;
    root.setname("Acme Setup");
    folderitem* node = root.addchild("Picture", "BANR");
    node->properties.set("Picture", "PICTURE", bytes.data(), static_cast<uint32_t>(bytes.size()));
    installcontext context;
    if (builttask(library).install(node, nullptr, &context) != 1) return nullptr;
    return context.picture;
}

TEST(pictures, stored_bytes_come_back_with_the_same_size_and_pixels)
{
    const std::vector<COLORREF> grey = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    std::vector<COLORREF> eight = grey;
    eight.resize(256, RGB(0, 0, 0));
    const std::vector<COLORREF> mono = {RGB(0, 0, 0), RGB(255, 255, 255)};
    struct row {
        int width, height, bits;
        const std::vector<COLORREF>* palette;
    } rows[] = {{37, 11, 24, nullptr}, {33, 9, 8, &eight}, {599, 5, 1, &mono}};
    for (const row& r : rows) {
        static const std::vector<COLORREF> none;
        const std::vector<COLORREF>& palette = r.palette ? *r.palette : none;
        HBITMAP bitmap = installpicture("Tovari.dll", bmpfile(r.width, r.height, r.bits, palette, pattern));
        ASSERT_NE(bitmap, nullptr) << r.bits << " bits";
        BITMAP info;
        ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmWidth, r.width);
        EXPECT_EQ(info.bmHeight, r.height);
        if (r.bits == 1) {
            EXPECT_EQ(info.bmBitsPixel, 1);  // a monochrome file stays monochrome
        }
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        int wrong = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                if (GetPixel(dc, x, y) != expected(palette, x, y, r.bits)) ++wrong;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
        EXPECT_EQ(wrong, 0) << r.bits << " bits";
    }
}

TEST(pictures, two_threads_each_get_their_own_picture)
{
    std::vector<std::thread> threads;
    int widths[2] = {0, 0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &widths] {
            for (int round = 0; round < 20; ++round) {
                const int width = 10 + t * 50;
                HBITMAP bitmap = installpicture(t ? "Selkin.dll" : "Tovari.dll", bmpfile(width, 7, 24, {}, pattern));
                BITMAP info = {};
                if (bitmap) GetObjectA(bitmap, sizeof info, &info);
                if (info.bmWidth != width) widths[t] = info.bmWidth;
                else if (!widths[t]) widths[t] = width;
                DeleteObject(bitmap);
                if (widths[t] != width) return;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(widths[0], 10);
    EXPECT_EQ(widths[1], 60);
}

TEST(pictures, edit_without_a_stored_picture_answers_false_at_once)
{
    for (const char* library : {"Tovari.dll", "Selkin.dll", "Ambrel.dll"}) {
        taskentry entry = {};
        EXPECT_EQ(builttask(library).edit(&entry), 0) << library;
        EXPECT_EQ(entry.properties.count, 0u);
    }
}

TEST(pictures, banner_without_context_does_nothing_and_uninstall_needs_done)
{
    folderitem root;
    folderitem* node = root.addchild("Banner", "BANR");
    EXPECT_EQ(builttask("Tovari.dll").install(node, nullptr, nullptr), 1);
    installcontext context;
    EXPECT_EQ(builttask("Tovari.dll").install(node, nullptr, &context), 0);  // no picture stored
    EXPECT_EQ(builttask("Tovari.dll").uninstall(node, &context), 0);
    node->done = 1;
    EXPECT_EQ(builttask("Tovari.dll").uninstall(node, &context), 1);
}

}  // namespace
