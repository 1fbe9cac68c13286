// The picture tasks: a stored picture comes back as a bitmap of the same
// size and pixels, each caller gets its own, and Edit needs a stored picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialogdriver.h"
#include "filedialog.h"
#include "screenshot.h"
#include "files.h"
#include "folderitem.h"
#include "taskloader.h"

namespace {

// Appends the value's bytes as they lie in memory, so T fixes the width of the field. Callers name
// WORD or DWORD where the argument is a plain number, because an int would take four bytes even
// where the format has two.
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
    // Each row is rounded up to a multiple of four bytes. At 37 pixels of 24 bits, (888 + 31) / 32
    // = 28 and 28 * 4 = 112 bytes: 111 of pixels and one of padding.
    const DWORD row = ((static_cast<DWORD>(width) * bits + 31) / 32) * 4;
    // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per
    // palette entry: 54 without a palette, 62 with two colours, 1078 with 256.
    const DWORD offset = 14 + 40 + 4 * colours;
    std::string out;
    // The low byte goes first, so this number becomes the letters BM.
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
    // A COLORREF keeps red in its low byte, but a palette entry in the file starts with blue, so
    // red and blue change places here.
    for (COLORREF c : palette) put<DWORD>(out, (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    // A positive biHeight means the bottom row comes first in the file, so the rows are written
    // from the last y up to 0.
    for (int y = height - 1; y >= 0; --y) {
        std::string line(row, '\0');
        for (int x = 0; x < width; ++x) {
            const COLORREF v = pixel(x, y, bits);
            // The three pixel bytes go in as blue, green, red; the padding at the end of the line
            // stays zero.
            if (bits == 24) {
                line[x * 3] = static_cast<char>(GetBValue(v));
                line[x * 3 + 1] = static_cast<char>(GetGValue(v));
                line[x * 3 + 2] = static_cast<char>(GetRValue(v));
            } else if (bits == 8) {
                line[x] = static_cast<char>(v);
            } else if (v) {
                // The leftmost pixel is the highest bit of its byte: x = 9 sets 0x40 in byte 1. A
                // zero pixel needs no write, as the line starts out zeroed.
                line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out += line;
    }
    return out;
}

// Neighbouring pixels differ at every depth, so a shifted, flipped or wrongly padded row shows up.
// With 24 bits the result is a colour; with 8 bits it is an index from 0 to 3, with 1 bit 0 or 1.
COLORREF pattern(int x, int y, int bits)
{
    if (bits == 24) return RGB((x * 40) & 0xFF, (y * 60) & 0xFF, 128);
    if (bits == 8) return static_cast<COLORREF>((x + y) % 4);
    return static_cast<COLORREF>((x + y) % 2);
}

// The colour GetPixel should report. With 24 bits the pattern is the colour itself and the palette
// is not touched, so it may be empty; otherwise it must hold every index the pattern gives.
COLORREF expected(const std::vector<COLORREF>& palette, int x, int y, int bits)
{
    const COLORREF v = pattern(x, y, bits);
    return bits == 24 ? v : palette[v];
}

// Pixels of the bitmap that differ from the picture pattern.
int wrongpixels(HBITMAP bitmap, const std::vector<COLORREF>& palette, int width, int height, int bits)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (GetPixel(dc, x, y) != expected(palette, x, y, bits)) ++wrong;
    // The bitmap has to leave the DC before the DC goes: callers delete the bitmap next, and GDI
    // does not delete one that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    return wrong;
}

// Runs the library's install task on a node holding these bytes and answers the bitmap it left in
// the context, or null when install does not answer 1. The bitmap is the caller's to delete.
HBITMAP installpicture(const char* library, const std::string& bytes)
{
    folderitem root;
    root.setname("Acme Setup");
    folderitem* node = root.addchild("Picture", "BANR");
    // The length is passed along because picture bytes contain zeros and cannot be measured as a C
    // string.
    node->properties.set("Picture", "PICTURE", bytes.data(), static_cast<uint32_t>(bytes.size()));
    installcontext context;
    if (builttask(library).install(node, nullptr, &context) != 1) return nullptr;
    return context.picture;
}

TEST(pictures, stored_bytes_come_back_with_the_same_size_and_pixels)
{
    const std::vector<COLORREF> grey = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    std::vector<COLORREF> eight = grey;
    // The file gets a full table of 256 entries, though the pattern only uses the first four; the
    // rest are black.
    eight.resize(256, RGB(0, 0, 0));
    const std::vector<COLORREF> mono = {RGB(0, 0, 0), RGB(255, 255, 255)};
    // None of these widths fills its rows exactly: 111 bytes are padded to 112, 33 to 36 and 75 to
    // 76. A reader that ignored the padding would get every row after the first wrong.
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
        // Counted before the bitmap is deleted and checked afterwards, so a mismatch does not leak
        // the handle.
        const int wrong = wrongpixels(bitmap, palette, r.width, r.height, r.bits);
        DeleteObject(bitmap);
        EXPECT_EQ(wrong, 0) << r.bits << " bits";
    }
}

TEST(pictures, two_threads_each_get_their_own_picture)
{
    std::vector<std::thread> threads;
    // One slot per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    int widths[2] = {0, 0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &widths] {
            for (int round = 0; round < 20; ++round) {
                // Thread 0 asks for pictures 10 wide and thread 1 for pictures 60 wide, so a
                // picture handed to the wrong thread is known by its width.
                const int width = 10 + t * 50;
                HBITMAP bitmap = installpicture(t ? "Selkin.dll" : "Tovari.dll", bmpfile(width, 7, 24, {}, pattern));
                BITMAP info = {};
                if (bitmap) GetObjectA(bitmap, sizeof info, &info);
                // A wrong width replaces the right one and ends the thread below, so it cannot be
                // overwritten by a later good round. If thread 0 got 60 in its sixth round,
                // widths[0] would go from 10 to 60 and stay there. A null bitmap leaves bmWidth at
                // 0 and counts as wrong too.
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
        // Called directly, with nothing standing by to close a dialog: if edit opened one, the
        // test would wait here.
        EXPECT_EQ(builttask(library).edit(&entry), 0) << library;
        EXPECT_EQ(entry.properties.count, 0u);
    }
}

TEST(pictures, banner_without_context_does_nothing_and_uninstall_needs_done)
{
    folderitem root;
    folderitem* node = root.addchild("Banner", "BANR");
    // Without a context there is nowhere to put a picture, and install still answers 1. With a
    // context, the missing picture makes it answer 0.
    EXPECT_EQ(builttask("Tovari.dll").install(node, nullptr, nullptr), 1);
    installcontext context;
    EXPECT_EQ(builttask("Tovari.dll").install(node, nullptr, &context), 0);  // no picture stored
    EXPECT_EQ(builttask("Tovari.dll").uninstall(node, &context), 0);
    // The node's done mark is all that changes between the two uninstall calls, so it alone turns
    // the answer from 0 to 1.
    node->done = 1;
    EXPECT_EQ(builttask("Tovari.dll").uninstall(node, &context), 1);
}

// Every conversion of stored bytes goes through a file of its own in the
// temporary folder, which is gone afterwards whether the picture loaded or not.
TEST(pictures, temporary_file_gone_on_every_path)
{
    const std::string folder = freshfolder("picturetemp");
    const std::string good = bmpfile(8, 4, 24, {}, pattern);
    std::string broken = good;
    // The whole file is 54 + 4 * 24 = 150 bytes; 60 leaves only 6 of the 96 pixel bytes.
    broken.resize(60);  // the header promises pixels that are not there
    const std::string junk = "BM not a picture at all";

    {
        // With the temporary folder pointing nowhere, even the good picture must fail. Without
        // this check, the empty folder at the end would prove nothing, as the files might have
        // gone elsewhere. The block ends this redirection before the next one starts.
        scopedtempfolder missing(folder + "\\missing");
        EXPECT_EQ(installpicture("Tovari.dll", good), nullptr) << "the conversion uses the temporary folder";
    }
    scopedtempfolder temp(folder);
    HBITMAP loaded = installpicture("Tovari.dll", good);
    EXPECT_NE(loaded, nullptr);
    DeleteObject(loaded);
    DeleteObject(installpicture("Selkin.dll", broken));  // Wine loads what there is, Windows may not
    EXPECT_EQ(installpicture("Selkin.dll", junk), nullptr);
    taskentry entry = {};
    entry.properties.set("Picture", "PICTURE", junk.data(), static_cast<uint32_t>(junk.size()));
    EXPECT_EQ(builttask("Tovari.dll").edit(&entry), 0) << "a stored picture that does not load opens nothing";
    // Looked at once after all the loads and the edit, so a file left behind by any of them,
    // successful or not, is seen here.
    EXPECT_TRUE(listfolder(folder).empty());
    removetree(folder);
}

// Stored bytes come from a project or a manifest that anybody may have
// made: a picture whose parts do not all lie inside its bytes, or whose
// few coded bytes claim a bitmap no host can hold, is refused before the
// system's loader sees it (Wine's loads what there is of a cut file). The
// other shapes a BMP file takes still load.
TEST(pictures, stored_bytes_that_claim_more_than_they_hold_are_refused)
{
    const std::string good = bmpfile(8, 4, 24, {}, pattern);
    // Overwrites one header field of the good file. The offsets used below are 10 for the start of
    // the pixels, 14 for the info header's size, 18 and 22 for width and height, 28 for the depth,
    // 30 for the compression and 46 for the number of colours. The depth needs a width of 2, since
    // four bytes would also overwrite the compression.
    auto changed = [&](size_t at, DWORD value, size_t width = 4) {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, width);
        return bytes;
    };
    // A run-length coded 8-bit picture: the header, a grey table, then runs.
    auto coded = [](int32_t width, int32_t height, const std::string& runs) {
        std::string out;
        put<WORD>(out, 0x4D42);
        put<DWORD>(out, 14 + 40 + 1024 + static_cast<DWORD>(runs.size()));
        put<DWORD>(out, 0);
        put<DWORD>(out, 14 + 40 + 1024);
        // The size of the coded data is stated truthfully even when width and height are not, so
        // only the claimed dimensions are out of proportion.
        BITMAPINFOHEADER head = {40, width, height, 1, 8, BI_RLE8, static_cast<DWORD>(runs.size()), 0, 0, 256, 0};
        put(out, head);
        for (DWORD i = 0; i < 256; ++i) put<DWORD>(out, i * 0x010101);
        return out + runs;
    };
    // Each pair is a count and a colour index: eight pixels of 5, end of line (0, 0), eight pixels
    // of 7, end of bitmap (0, 1). The length is given because the zeros would otherwise end the
    // string at its third byte.
    const std::string runs("\x08\x05\x00\x00\x08\x07\x00\x01", 8);  // two rows of eight, then the end
    // Sizes are relative to the 150 bytes of the good file: a table of 4096 colours would need
    // 16384 bytes, while a height of -4 still means four rows and fits. The last row claims 900
    // million pixels from eight coded bytes.
    const struct {
        const char* what;
        std::string bytes;
        bool loads;
    } rows[] = {
        {"whole", good, true},
        {"cut inside its rows", good.substr(0, good.size() - 5), false},
        {"pixels said to start past the end", changed(10, static_cast<DWORD>(good.size() + 1)), false},
        {"an info header of no BMP file", changed(14, 44), false},
        {"no width", changed(18, 0), false},
        {"a depth of 7 bits", changed(28, 7, 2), false},
        {"a colour table past the end", changed(46, 4096), false},
        {"an unknown compression", changed(30, 9), false},
        {"top-down rows", changed(22, static_cast<DWORD>(-4)), true},
        {"run-length coded", coded(8, 2, runs), true},
        {"run-length coded, claiming 30000 x 30000 pixels", coded(30000, 30000, runs), false},
    };
    for (const auto& row : rows) {
        HBITMAP bitmap = installpicture("Tovari.dll", row.bytes);
        // Null is an expected result for the refused rows, and DeleteObject on a null handle
        // merely answers FALSE.
        EXPECT_EQ(bitmap != nullptr, row.loads) << row.what;
        DeleteObject(bitmap);
    }
}

// Picks the file, then presses OK once the settings dialog allows it.
void choosefile(HWND dialog, int button, const std::string& path, bool& okenabled)
{
    // When the file cannot be picked, okenabled keeps the caller's false, which the caller's check
    // then reports.
    if (!pickfile(dialog, button, path)) return;
    // Polls for up to 250 * 20 ms, about five seconds, because OK may become enabled some time
    // after the file was picked.
    for (int i = 0; i < 250 && !IsWindowEnabled(GetDlgItem(dialog, IDOK)); ++i) Sleep(20);
    okenabled = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
    if (okenabled) click(dialog, IDOK);
}

// Reads a header field by copying, since fields such as the DWORD at offset 2 are not aligned. A
// field that would run past the end gives zero, so short bytes fail the comparison instead of
// being read beyond their end.
template <typename T>
T at(const std::string& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Add through the file dialog, then the stored bytes back into a bitmap:
// the file's size and pixels for each depth a BMP file comes in.
TEST(pictures, add_stores_the_chosen_file_which_comes_back_unchanged)
{
    const std::vector<COLORREF> eight = [] {
        std::vector<COLORREF> p = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
        p.resize(256, RGB(0, 0, 0));
        return p;
    }();
    const std::vector<COLORREF> mono = {RGB(0, 0, 0), RGB(255, 255, 255)}, none;
    // The palettes are held by reference, so the vectors above have to outlive these rows.
    struct row {
        const char* library;
        int button;
        int width, height, bits;
        const std::vector<COLORREF>& palette;
    } rows[] = {{"Tovari.dll", 104, 37, 11, 24, none}, {"Selkin.dll", 104, 33, 9, 8, eight},
                {"Ambrel.dll", 1001, 599, 5, 1, mono}};
    const std::string folder = freshfolder("pictureadd");
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + " bits through " + r.library);
        const std::string path = folder + "\\picture" + std::to_string(r.bits) + ".bmp";
        writefile(path, bmpfile(r.width, r.height, r.bits, r.palette, pattern));
        taskentry entry = {};
        // Starts at a value other than the expected 0, so the check after add shows that add
        // itself has reset it.
        entry.Process = 9;
        bool okenabled = false;
        const unsigned char result = withdialog([&] { return builttask(r.library).add(&entry); },
                                                [&](HWND d) { choosefile(d, r.button, path, okenabled); });
        EXPECT_TRUE(okenabled) << "OK is enabled once a file loaded";
        ASSERT_EQ(result, 1);
        EXPECT_EQ(entry.Process, 0);
        const propertyitem* stored = entry.properties.item("Picture");
        ASSERT_NE(stored, nullptr);
        EXPECT_STREQ(stored->type, "PICTURE");
        // Built from pointer and length, as the stored bytes contain zeros.
        const std::string bytes(stored->data, stored->length);
        EXPECT_EQ(at<WORD>(bytes, 0), 0x4D42);
        EXPECT_EQ(at<DWORD>(bytes, 2), bytes.size()) << "the file size counts every byte";
        EXPECT_EQ(at<LONG>(bytes, 18), r.width);
        EXPECT_EQ(at<LONG>(bytes, 22), r.height);
        if (r.bits == 1) {
            EXPECT_EQ(at<WORD>(bytes, 28), 1);
            EXPECT_EQ(at<DWORD>(bytes, 10), 14u + 40 + 2 * 4) << "two colour entries";
            // 62 bytes of headers and colours plus five rows of 76 make 442. 599 bits need 75
            // bytes, and the padding brings them to 76.
            EXPECT_EQ(bytes.size(), 14u + 40 + 2 * 4 + 76 * r.height) << "a 599-pixel row takes 76 bytes";
        }
        // Loaded through one library whichever of the three stored it, so the stored form has to
        // be common to them all.
        HBITMAP back = installpicture("Tovari.dll", bytes);
        ASSERT_NE(back, nullptr);
        BITMAP info = {};
        GetObjectA(back, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, r.width);
        EXPECT_EQ(info.bmHeight, r.height);
        EXPECT_EQ(wrongpixels(back, r.palette, r.width, r.height, r.bits), 0);
        DeleteObject(back);
    }
    removetree(folder);
}

// A file that does not load after one that did: the message says so, and
// the earlier picture stays the current one, which OK then stores.
TEST(pictures, a_failed_load_keeps_the_earlier_picture)
{
    const struct {
        const char* library;
        int button;
        const char* message;
    } rows[] = {{"Tovari.dll", 104, "Cannot open bitmap"}, {"Ambrel.dll", 1001, "Cannot open picture"}};
    const std::string folder = freshfolder("picturekept");
    const std::string good = folder + "\\good.bmp", junk = folder + "\\junk.bmp";
    writefile(good, bmpfile(21, 13, 24, {}, pattern));
    writefile(junk, "BM not a picture at all");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        taskentry entry = {};
        boxseen box;
        bool okafter = false;
        const unsigned char result = withdialog([&] { return builttask(row.library).add(&entry); },
                                                [&](HWND d) {
                                                    if (!pickfile(d, row.button, good)) return;
                                                    // The good picture has to be in place first; a junk
                                                    // file picked into an empty dialog would not show
                                                    // whether the earlier picture is kept.
                                                    if (!pickfile(d, row.button, junk)) return;
                                                    HWND shown = waitforotherdialog(d, 10000);
                                                    if (!shown) return;
                                                    // The box is read before it is dismissed, since its
                                                    // texts are gone with its window. The state of OK is
                                                    // taken only once the box has closed.
                                                    box = readbox(shown);
                                                    click(shown, IDOK);
                                                    waitclosed(shown, 10000);
                                                    okafter = IsWindowEnabled(GetDlgItem(d, IDOK)) != FALSE;
                                                    click(d, IDOK);
                                                });
        EXPECT_EQ(box.caption, "Debug");
        EXPECT_EQ(box.text, row.message);
        EXPECT_TRUE(okafter) << "OK stays valid with the earlier picture";
        ASSERT_EQ(result, 1) << "OK stored the earlier picture";
        const propertyitem* stored = entry.properties.item("Picture");
        ASSERT_NE(stored, nullptr);
        HBITMAP back = installpicture("Tovari.dll", std::string(stored->data, stored->length));
        ASSERT_NE(back, nullptr);
        BITMAP info = {};
        GetObjectA(back, sizeof info, &info);
        // 21 by 13 is the size of the good file, so the entry holds that picture and not something
        // from the failed load.
        EXPECT_EQ(info.bmWidth, 21);
        EXPECT_EQ(info.bmHeight, 13);
        EXPECT_EQ(wrongpixels(back, {}, 21, 13, 24), 0);
        DeleteObject(back);
    }
    removetree(folder);
}

// The welcome window with and without its background colour, saved for the
// CI artifacts; its brush is made once, however often the window repaints,
// and deleted with the window.
TEST(pictures, welcome_window_with_and_without_background)
{
    struct row {
        const char* flag;
        const char* shot;
        bool coloured;
    } rows[] = {{"False", "welcome-plain", false}, {"True", "welcome-coloured", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.shot);
        folderitem root;
        root.setname("Acme Setup");
        folderitem* node = root.addchild("Welcome", "WELC");
        const std::string bytes = bmpfile(120, 60, 24, {}, pattern);
        node->properties.set("Picture", "PICTURE", bytes.data(), static_cast<uint32_t>(bytes.size()));
        node->properties.settext("Hasbackgroundcolor", "BOOLEAN", r.flag);
        // Set in both rows: with the flag at False the stored colour must have no effect and the
        // window keeps the system's dialog colour. The number has red in its high byte, the
        // reverse of a COLORREF, so 0x3050C0 is expected on screen as RGB(0x30, 0x50, 0xC0).
        node->properties.setcolor("Background", 0x3050C0);
        installcontext context;
        std::string title;
        // Starts as a value that is no colour, so the comparison fails if the window was never
        // looked at.
        COLORREF corner = CLR_INVALID;
        HBRUSH first = nullptr, last = nullptr;
        const unsigned char result = withdialog(
            [&] { return builttask("Ambrel.dll").install(node, nullptr, &context); },
            [&](HWND w) {
                char text[64] = "";
                GetWindowTextA(w, text, sizeof text);
                title = text;
                corner = waitforpixel(w, 2, 2, r.coloured ? RGB(0x30, 0x50, 0xC0) : GetSysColor(COLOR_3DFACE));
                HWND picture = GetDlgItem(w, 1002);
                HDC dc = GetDC(picture);
                // Sends the message a static control's parent gets before the control is painted;
                // its answer is the brush for the background. Asking before and after the repaints
                // shows whether a new one was made in between.
                auto brush = [&] {
                    return reinterpret_cast<HBRUSH>(SendMessageA(w, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                                 reinterpret_cast<LPARAM>(picture)));
                };
                first = brush();
                // RDW_UPDATENOW makes each repaint happen before the call returns, so these are
                // 200 real paints and not one merged update.
                for (int i = 0; i < 200; ++i)
                    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                last = brush();
                ReleaseDC(picture, dc);
                // Saved before OK is pressed, because the window is closed by that click.
                savewindow(w, windowspath(ARTIFACTS) + "\\" + r.shot + ".bmp");
                click(w, IDOK);
            });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(title, "Acme Setup");
        EXPECT_EQ(corner, r.coloured ? RGB(0x30, 0x50, 0xC0) : GetSysColor(COLOR_3DFACE));
        if (r.coloured) {
            EXPECT_NE(first, nullptr);
            EXPECT_EQ(last, first) << "one brush for the window's whole life";
            // GetObjectType answers 0 for a handle that is no longer a GDI object. The check only
            // makes sense here, after install has returned and the window is gone.
            EXPECT_EQ(GetObjectType(first), 0u) << "the brush goes with the window";
        }
        ASSERT_NE(context.picture, nullptr);
        // The picture outlives the window in the context, and the test deletes it.
        DeleteObject(context.picture);
    }
}

}  // namespace
