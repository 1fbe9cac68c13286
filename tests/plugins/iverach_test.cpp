// The icon replacement method against copies of a small executable: the
// resources it writes, read back through the loader's resource functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extension.h"
#include "files.h"
#include "processes.h"
#include "winhandle.h"

#include <shellapi.h>

using rbhost::value;
using bytes = std::vector<unsigned char>;

namespace {

void put16(bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(bytes& b, unsigned v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A picture as an icon file stores it: a 40-byte bitmap header (height
// doubled), 32-bit pixels of one colour and the mask.
bytes bitmapimage(int side, unsigned char shade)
{
    bytes b;
    put32(b, 40);
    put32(b, static_cast<unsigned>(side));
    put32(b, static_cast<unsigned>(side * 2));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, static_cast<unsigned>(side * side * 4));
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (int i = 0; i < side * side; ++i) put32(b, 0xFF000000u | shade);
    b.resize(b.size() + static_cast<size_t>(side * ((side + 31) / 32) * 4), 0);
    return b;
}

bytes pngimage()
{
    bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    b.resize(300, 0x42);
    return b;
}

// An icon file (type 1) or cursor file (type 2) of the images; a directory
// entry's width and height are 0 for 256.
bytes iconfile(const std::vector<bytes>& images, const std::vector<int>& sides, unsigned type = 1)
{
    bytes f;
    put16(f, 0);
    put16(f, type);
    put16(f, static_cast<unsigned>(images.size()));
    size_t offset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        f.push_back(static_cast<unsigned char>(sides[i] == 256 ? 0 : sides[i]));
        f.push_back(static_cast<unsigned char>(sides[i] == 256 ? 0 : sides[i]));
        f.push_back(0);
        f.push_back(0);
        put16(f, 1);
        put16(f, 32);
        put32(f, static_cast<unsigned>(images[i].size()));
        put32(f, static_cast<unsigned>(offset));
        offset += images[i].size();
    }
    for (const bytes& image : images) f.insert(f.end(), image.begin(), image.end());
    return f;
}

std::string tempname(const char* name)
{
    return tempdir() + name;
}

void write(const std::string& path, const bytes& b)
{
    writefile(path, std::string(b.begin(), b.end()));
}

bytes read(const std::string& path)
{
    const std::string text = filebytes(path).value_or(std::string());
    return bytes(text.begin(), text.end());
}

// A resource of the executable in a language (2057 unless told); empty when there is none.
bytes resource(const std::string& exe, int type, int number, WORD language = 2057)
{
    unique_hmodule module(LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return {};
    HRSRC found = FindResourceExA(module.get(), MAKEINTRESOURCEA(type), MAKEINTRESOURCEA(number), language);
    if (!found) return {};
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(module.get(), found)));
    return bytes(p, p + SizeofResource(module.get(), found));
}

class Iverach : public ::testing::Test {
protected:
    rbhost::runtime& rt = extension("Iverach.dll");
    std::string exe = tempname("iverach-sample.exe");
    std::string ico = tempname("iverach-test.ico");

    void SetUp() override { ASSERT_TRUE(CopyFileA(besideprogram("iconsample.exe").c_str(), exe.c_str(), FALSE)); }
    void TearDown() override
    {
        DeleteFileA(exe.c_str());
        DeleteFileA(ico.c_str());
        expectnofaults(rt);
    }
    bool replace(const bytes& icon)
    {
        write(ico, icon);
        value v = rt.call(nullptr, "Iverach", {value::item(exe), value::item(ico)});
        EXPECT_EQ(v.kind, value::boolean);
        return v.number != 0;
    }
};

TEST_F(Iverach, ThreeImagesBecomeIconsAndAGroupOf48Bytes)
{
    const std::vector<bytes> images = {bitmapimage(16, 1), bitmapimage(32, 2), bitmapimage(48, 3)};
    ASSERT_TRUE(replace(iconfile(images, {16, 32, 48})));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resource(exe, 3, i + 1), images[static_cast<size_t>(i)]) << i;
    const bytes group = resource(exe, 14, 101);
    ASSERT_EQ(group.size(), 48u);
    EXPECT_EQ(bytes(group.begin(), group.begin() + 6), (bytes{0, 0, 1, 0, 3, 0}));
    for (int i = 0; i < 3; ++i) {
        const unsigned char* e = &group[6 + 14 * static_cast<size_t>(i)];
        const int side = 16 * (i + 1);
        EXPECT_EQ(e[0], side);
        EXPECT_EQ(e[1], side);
        EXPECT_EQ(e[2] | e[3], 0);
        EXPECT_EQ(e[4] | e[5] << 8, 1);
        EXPECT_EQ(e[6] | e[7] << 8, 32);
        EXPECT_EQ(static_cast<size_t>(e[8] | e[9] << 8 | e[10] << 16), images[static_cast<size_t>(i)].size());
        EXPECT_EQ(e[12] | e[13] << 8, i + 1);
    }
    // The loader makes an icon of it.
    unique_hmodule module(LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    unique_hicon icon(static_cast<HICON>(LoadImageA(module.get(), MAKEINTRESOURCEA(101), IMAGE_ICON, 32, 32, 0)));
    EXPECT_TRUE(icon);
}

TEST_F(Iverach, PngAndLargeImagesTakeTheirSizeFromTheDirectory)
{
    const std::vector<bytes> images = {bitmapimage(256, 4), pngimage()};
    ASSERT_TRUE(replace(iconfile(images, {256, 256})));
    const bytes group = resource(exe, 14, 101);
    ASSERT_EQ(group.size(), 6u + 28u);
    EXPECT_EQ(group[6], 0);  // 256 in the bitmap header
    EXPECT_EQ(group[7], 0);
    EXPECT_EQ(group[20], 0);  // 256 in the PNG picture's directory entry
    EXPECT_EQ(group[21], 0);
    EXPECT_EQ(group[26] | group[27] << 8, 32);
    EXPECT_EQ(resource(exe, 3, 2), images[1]);  // written unchanged
}

TEST_F(Iverach, BadIconFilesLeaveTheExecutableUnchanged)
{
    const bytes before = read(exe);
    const bytes good = iconfile({bitmapimage(16, 1)}, {16});
    bytes truncated(good.begin(), good.end() - 10);
    bytes shortimage = iconfile({bytes(12, 7)}, {16});  // shorter than a bitmap header: from the directory
    EXPECT_FALSE(replace(iconfile({bitmapimage(16, 1)}, {16}, 2))) << "cursor file";
    EXPECT_FALSE(replace(truncated));
    EXPECT_FALSE(replace(bytes{0, 0, 1}));
    EXPECT_EQ(read(exe), before);
    EXPECT_FALSE(rt.call(nullptr, "Iverach", {value::nil(), value::item(ico)}).number);

    EXPECT_TRUE(replace(shortimage));
    const bytes group = resource(exe, 14, 101);
    ASSERT_EQ(group.size(), 20u);
    EXPECT_EQ(group[6], 16);
}

TEST_F(Iverach, EmptyDirectoryAndExistingIcons)
{
    ASSERT_TRUE(replace(iconfile({}, {})));
    EXPECT_EQ(resource(exe, 14, 101).size(), 6u);

    std::vector<bytes> five;
    for (int i = 0; i < 5; ++i) five.push_back(bitmapimage(16, static_cast<unsigned char>(10 + i)));
    ASSERT_TRUE(replace(iconfile(five, {16, 16, 16, 16, 16})));
    const std::vector<bytes> two = {bitmapimage(32, 1), bitmapimage(32, 2)};
    ASSERT_TRUE(replace(iconfile(two, {32, 32})));
    EXPECT_EQ(resource(exe, 3, 1), two[0]);
    EXPECT_EQ(resource(exe, 3, 2), two[1]);
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(resource(exe, 3, i), five[static_cast<size_t>(i - 1)]) << i;
    EXPECT_EQ(resource(exe, 14, 101).size(), 34u);
}

TEST_F(Iverach, EmptyImagesAnswerFalseAndChangeNothing)
{
    // Entries of size 0, alone or after a good image, pointing inside the file.
    bytes alone = iconfile({bitmapimage(16, 1)}, {16});
    for (size_t i = 8; i < 12; ++i) alone[6 + i] = 0;
    bytes second = iconfile({bitmapimage(16, 1), bitmapimage(16, 2)}, {16, 16});
    for (size_t i = 8; i < 12; ++i) second[6 + 16 + i] = 0;
    const bytes before = read(exe);
    EXPECT_FALSE(replace(alone));
    EXPECT_FALSE(replace(second));
    EXPECT_EQ(read(exe), before);
}

uint32_t u32at(const bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Where the headers and the sections' raw data end; what follows was appended.
size_t imageend(const bytes& f)
{
    const size_t nt = u32at(f, 0x3C), optional = nt + 24;
    size_t end = u32at(f, optional + 60);
    const size_t table = optional + (f[nt + 20] | f[nt + 21] << 8);
    for (size_t i = 0; i < static_cast<size_t>(f[nt + 6] | f[nt + 7] << 8); ++i) {
        const size_t raw = u32at(f, table + 40 * i + 16), at = u32at(f, table + 40 * i + 20);
        if (raw) end = std::max(end, at + raw);
    }
    return end;
}

// The security directory's entry: a file offset and a size.
size_t securityentry(const bytes& f)
{
    const size_t nt = u32at(f, 0x3C), optional = nt + 24;
    const bool plus = (f[optional] | f[optional + 1] << 8) == 0x20B;
    return optional + (plus ? 112 : 96) + 8 * 4;
}

TEST_F(Iverach, AppendedDataStaysAtTheEndAndTheProgramStillRuns)
{
    struct appendedcase {
        const char* name;
        bool certificates;  // the security directory points at the appended data
    };
    for (const appendedcase& c : {appendedcase{"a setup's package", false}, appendedcase{"a certificate table", true}}) {
        SCOPED_TRACE(c.name);
        bytes program = read(besideprogram("iconsample.exe"));
        const size_t oldend = imageend(program);
        // The sample keeps its symbol table after its sections too.
        bytes appended(program.begin() + static_cast<std::ptrdiff_t>(oldend), program.end());
        const size_t symbols = u32at(program, u32at(program, 0x3C) + 12);
        for (int i = 0; i < 4096; ++i) appended.push_back(static_cast<unsigned char>(i * 7));
        const std::string marker = "PAYLOAD-END";
        appended.insert(appended.end(), marker.begin(), marker.end());
        program.resize(oldend);
        program.insert(program.end(), appended.begin(), appended.end());
        if (c.certificates) {
            const size_t entry = securityentry(program), at = program.size() - 4096 - marker.size();
            for (int i = 0; i < 4; ++i) program[entry + i] = static_cast<unsigned char>(at >> (8 * i));
            for (int i = 0; i < 4; ++i) program[entry + 4 + i] = static_cast<unsigned char>((4096 + marker.size()) >> (8 * i));
        }
        write(exe, program);

        const std::vector<bytes> images = {bitmapimage(32, 9)};
        ASSERT_TRUE(replace(iconfile(images, {32})));
        const bytes after = read(exe);
        const size_t newend = imageend(after);
        ASSERT_EQ(after.size(), newend + appended.size()) << "the appended data is no longer at the end";
        EXPECT_TRUE(std::equal(appended.begin(), appended.end(), after.begin() + static_cast<std::ptrdiff_t>(newend)));
        EXPECT_EQ(resource(exe, 3, 1), images[0]);
        EXPECT_EQ(resource(exe, 14, 101).size(), 20u);
        // The header fields that point into the appended data moved with it.
        ASSERT_GE(symbols, oldend);
        EXPECT_EQ(u32at(after, u32at(after, 0x3C) + 12), symbols - oldend + newend);
        const size_t certificates = c.certificates ? after.size() - 4096 - marker.size() : 0;
        EXPECT_EQ(u32at(after, securityentry(after)), certificates);
        EXPECT_EQ(runcommand("\"" + exe + "\"", tempdir()).code, 0u) << "the changed program does not start";
    }
}

// A debug directory entry whose data lies in the appended bytes: its place
// inside a section cannot be moved safely, so the file stays as it was.
TEST_F(Iverach, DebugDataInTheAppendedBytesAnswersFalse)
{
    bytes program = read(besideprogram("iconsample.exe"));
    const size_t end = imageend(program);
    program.resize(program.size() + 512, 0x33);
    // The entry goes where the exception directory's data lies, or in a
    // 32-bit program, which has none, the import directory's (the program is
    // never run).
    const size_t nt = u32at(program, 0x3C), optional = nt + 24;
    const size_t directories = optional + ((program[optional] | program[optional + 1] << 8) == 0x20B ? 112 : 96);
    uint32_t rva = u32at(program, directories + 8 * 3);
    if (!rva) rva = u32at(program, directories + 8 * 1);
    ASSERT_NE(rva, 0u);
    const size_t table = optional + (program[nt + 20] | program[nt + 21] << 8);
    size_t at = 0;
    for (size_t i = 0; i < static_cast<size_t>(program[nt + 6] | program[nt + 7] << 8); ++i) {
        const size_t address = u32at(program, table + 40 * i + 12), raw = u32at(program, table + 40 * i + 16);
        if (rva >= address && rva - address < raw) at = u32at(program, table + 40 * i + 20) + (rva - address);
    }
    ASSERT_NE(at, 0u);
    auto put = [&](size_t where, uint32_t v) {
        for (int i = 0; i < 4; ++i) program[where + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(at + 16, 100);                              // size of the debug data
    put(at + 24, static_cast<uint32_t>(end + 16));  // its place in the file: appended
    put(directories + 8 * 6, rva);
    put(directories + 8 * 6 + 4, 28);
    write(exe, program);
    EXPECT_FALSE(replace(iconfile({bitmapimage(16, 1)}, {16})));
    EXPECT_EQ(read(exe), program);
}

// The colour of an icon's middle pixel as 0xRRGGBB; -1 without an icon.
long middlecolour(HICON icon)
{
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info)) return -1;
    unique_gdiobj colour(info.hbmColor), mask(info.hbmMask);
    BITMAP bitmap = {};
    if (!info.hbmColor || !GetObjectA(info.hbmColor, sizeof bitmap, &bitmap)) return -1;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth * bitmap.bmHeight));
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines != bitmap.bmHeight) return -1;
    return static_cast<long>(pixels[static_cast<size_t>(bitmap.bmHeight / 2 * bitmap.bmWidth + bitmap.bmWidth / 2)] & 0xFFFFFF);
}

// The sample carries a red icon in English (United States), group 101 with
// pictures 1 and 2, as most tools do: after the change the loader in the
// user's language and the shell's icon extraction both find the new icon.
TEST_F(Iverach, AnIconInAnotherLanguageGivesWayToTheNewOne)
{
    ASSERT_FALSE(resource(exe, 14, 101, 1033).empty()) << "the sample has no icon in language 1033";
    ASSERT_FALSE(resource(exe, 3, 2, 1033).empty());
    const unsigned char blue = 0xC8;
    const std::vector<bytes> images = {bitmapimage(32, blue)};
    ASSERT_TRUE(replace(iconfile(images, {32})));
    // Written over in that language too.
    EXPECT_EQ(resource(exe, 14, 101, 1033), resource(exe, 14, 101));
    EXPECT_EQ(resource(exe, 3, 1, 1033), images[0]);
    EXPECT_FALSE(resource(exe, 3, 2, 1033).empty()) << "a picture the new icon does not number stays";
    {
        unique_hmodule module(LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        unique_hicon loaded(static_cast<HICON>(LoadImageA(module.get(), MAKEINTRESOURCEA(101), IMAGE_ICON, 32, 32, 0)));
        EXPECT_EQ(middlecolour(loaded.get()), blue) << "the loader found the old icon";
    }
    HICON large = nullptr;
    ASSERT_EQ(ExtractIconExA(exe.c_str(), 0, &large, nullptr, 1), 1u);
    unique_hicon extracted(large);
    EXPECT_EQ(middlecolour(extracted.get()), blue) << "the shell shows the old icon";
}

// A setup's package of 48 MiB after the image: it is copied in pieces, and
// the largest block the method holds at once stays far below its size.
TEST_F(Iverach, LargeAppendedDataIsCopiedInPieces)
{
    const bytes program = read(besideprogram("iconsample.exe"));
    const size_t package = 48u << 20;
    const std::string marker = "PACKAGE-END";
    {
        unique_file file(CreateFileA(exe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(program.size() + package - marker.size());
        DWORD written = 0;
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file.get(), marker.data(), static_cast<DWORD>(marker.size()), &written, nullptr));
    }
    const uint64_t mark = rt.mark();
    ASSERT_TRUE(replace(iconfile({bitmapimage(32, 5)}, {32})));
    EXPECT_LT(rt.largestblocksince(mark), size_t(1) << 20) << "the executable was read whole";
    const bytes after = read(exe);
    ASSERT_EQ(after.size(), imageend(after) + (program.size() - imageend(program)) + package);
    EXPECT_EQ(std::string(after.end() - static_cast<std::ptrdiff_t>(marker.size()), after.end()), marker);
}

TEST_F(Iverach, AnExecutableThatCannotBeUpdatedAnswersFalse)
{
    EXPECT_FALSE(rt.call(nullptr, "Iverach", {value::item(tempname("no-such.exe")), value::item(ico)}).number);
}

}  // namespace
