// The resources of the built uninstall.exe, read from the program file itself:
// texts, pictures, icon, application manifest and the four page templates.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "bitmaps.h"
#include "files.h"
#include "resource.h"
#include "taskloader.h"
#include "testsupport.h"
#include "uninstaller.h"

namespace {

// The suite shares one handle to uninstall.exe, mapped as data: no code of it runs and its request
// for administrator rights has no effect here. The handle works for the resource functions, which
// is all that these tests need.
class ProgramResources : public ::testing::Test {
protected:
    static HMODULE program;

    static void SetUpTestSuite()
    {
        program = LoadLibraryExA((bindir() + "uninstall.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite()
    {
        // A failed load leaves the handle null, and TearDownTestSuite still runs then, hence the
        // test before freeing.
        if (program) FreeLibrary(program);
        program = nullptr;
    }
    // A fatal failure here keeps the test's body from running. Without it the resource functions
    // would take the null handle for the test's own executable and look there.
    void SetUp() override { ASSERT_NE(program, nullptr); }

    // The leading :: reaches the free function; without it the name would find this two-argument
    // member itself.
    std::string resourcebytes(LPCSTR type, int id) { return ::resourcebytes(program, type, id); }
};

HMODULE ProgramResources::program = nullptr;

TEST_F(ProgramResources, StringTable)
{
    // The texts are compared as stored, with ^1 still in place of the product's name and line
    // breaks as \r\n.
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {120, "Cannot open uninstall file"},
        {122, "^1 - UnInstall Completed Successfully"},
        {123, "^1 - UnInstalling Application"},
        {124, "Error occurred!\r\nCannot delete file."},
        {125, "Error occurred!\r\nCannot delete file  \"^1\", access denied."},
        {126, "^1 UnInstall"},
        {127, "UnInstall"},
        {128, "^1 - UnInstall Failed"},
    };
    for (const auto& c : cases) EXPECT_STREQ(loadtext(program, c.id).c_str(), c.text) << c.id;
}

TEST_F(ProgramResources, BitmapsHaveTheirSizeAndDepth)
{
    const struct {
        int id;
        LONG width, height;
    } cases[] = {{IDB_WATERMARK, 172, 372}, {IDB_BANNER, 599, 88}};
    for (const auto& c : cases) {
        std::string bytes = resourcebytes(RT_BITMAP, c.id);
        // Checked before the copy below, which would otherwise read past the end of a short or
        // missing resource.
        ASSERT_GE(bytes.size(), sizeof(BITMAPINFOHEADER)) << c.id;
        // A bitmap resource starts right at this header, without the file header of a .bmp. It is
        // copied out because the string's bytes carry no promise of the alignment the struct
        // needs.
        BITMAPINFOHEADER header;
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(header.biWidth, c.width) << c.id;
        // A positive height means that the rows are stored bottom-up; a top-down bitmap would have
        // a negative one and could not be run-length encoded.
        EXPECT_EQ(header.biHeight, c.height) << c.id;
        EXPECT_EQ(header.biBitCount, 8) << c.id;
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RLE8)) << c.id;
    }
}

// Windows' own loader reads the stored, run-length encoded pictures as the
// same art uncompressed (drawn by the build beside them): as a DIB section,
// the way the wizard loads them, and as a screen-compatible bitmap, the way a
// page's bitmap static loads them from its template.
TEST_F(ProgramResources, BitmapsLoadAsTheirUncompressedArt)
{
    const struct {
        int id;
        const char* plain;
        LONG width, height;
    } cases[] = {{IDB_WATERMARK, "watermark-plain.bmp", 172, 372}, {IDB_BANNER, "banner-plain.bmp", 599, 88}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string path = windowspath(std::string(ART_DIR) + "/" + c.plain);
        HBITMAP reference = static_cast<HBITMAP>(
            LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        // The pixels are taken out before the handle is deleted, so a failing ASSERT further down
        // returns without leaking a bitmap.
        const bitmappixels want = readpixels(reference);
        if (reference) DeleteObject(reference);
        // Both pictures must have the table's size before the loops below, which index each of
        // them up to c.width and c.height.
        ASSERT_EQ(want.width, c.width) << path;
        ASSERT_EQ(want.height, c.height) << path;
        // The cast and the 0u give both list entries the type UINT, without which the loop's list
        // would not compile. Flag 0 asks for a bitmap in the screen's format.
        for (UINT flags : {static_cast<UINT>(LR_CREATEDIBSECTION), 0u}) {
            SCOPED_TRACE(flags ? "DIB section" : "screen-compatible bitmap");
            // Width and height 0, without LR_DEFAULTSIZE, mean the picture's own size, so nothing
            // is scaled before the comparison.
            HBITMAP loaded = static_cast<HBITMAP>(LoadImageA(program, MAKEINTRESOURCEA(c.id), IMAGE_BITMAP, 0, 0, flags));
            const bitmappixels got = readpixels(loaded);
            if (loaded) DeleteObject(loaded);
            ASSERT_EQ(got.width, c.width);
            ASSERT_EQ(got.height, c.height);
            // Each comparison adds 0 or 1, so a broken picture gives one line with a count instead
            // of up to 172 * 372 = 63984 failures for the watermark.
            long differ = 0;
            for (LONG y = 0; y < c.height; ++y)
                for (LONG x = 0; x < c.width; ++x) differ += got.at(x, y) != want.at(x, y);
            EXPECT_EQ(differ, 0) << "pixels unlike the uncompressed art";
        }
    }
}

// Every image of the icon loads at its own size with its transparency: the
// 256 and 48 pixel images are stored as PNG, which Windows reads since Vista.
// Read where the art is flat: the clear corner, the purple square left of the
// white box, the box's white above its bar.
TEST_F(ProgramResources, IconLoadsAtEachSize)
{
    // Adds up the differences of the three channels and allows 24 in total, since scaled art need
    // not hit the exact colour. Being off by 8 in red, green and blue still passes; 8, 8 and 9
    // does not.
    auto alike = [](COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                   std::abs(GetBValue(a) - GetBValue(b)) <= 24;
    };
    const COLORREF purple = RGB(0x64, 0x00, 0x64), white = RGB(0xFF, 0xFF, 0xFF);
    for (int side : {256, 48, 32, 16}) {
        SCOPED_TRACE(std::to_string(side) + " pixels");
        // LoadImageA stretches the nearest image when the asked size is missing, so this test
        // alone does not prove that four sizes are stored; IconHasFourSizesWithAlpha reads the
        // directory for that.
        HICON icon = static_cast<HICON>(LoadImageA(program, MAKEINTRESOURCEA(IDI_UNINSTALL), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        const bitmappixels pixels = readpixels(info.hbmColor);
        // GetIconInfo hands out new bitmaps that the caller must delete besides the icon. All
        // three go before the next ASSERT can return.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
        ASSERT_EQ(pixels.width, side);
        ASSERT_EQ(pixels.height, side);
        EXPECT_LT(pixels.alpha(0, 0), 32) << "the corner is clear";
        // The points are given on a 256 pixel grid and scaled down, multiplying first because 40 /
        // 256 alone is 0 in integers. For side 48 the square is read at x = 1920 / 256 = 7, y =
        // 24, and the box at x = 24, y = 5280 / 256 = 20.
        const COLORREF square = pixels.at(side * 40 / 256, side / 2), box = pixels.at(side / 2, side * 110 / 256);
        // A COLORREF keeps red in its lowest byte, so a failure prints the colour as blue, green,
        // red in hex.
        EXPECT_TRUE(alike(square, purple)) << std::hex << square;
        EXPECT_EQ(pixels.alpha(side * 40 / 256, side / 2), 255);
        EXPECT_TRUE(alike(box, white)) << std::hex << box;
    }
}

TEST_F(ProgramResources, IconHasFourSizesWithAlpha)
{
    // The group is a directory: a 6 byte header whose last two bytes hold the count, then 14 bytes
    // for each image. The images themselves are separate resources.
    std::string group = resourcebytes(RT_GROUP_ICON, IDI_UNINSTALL);
    ASSERT_GE(group.size(), 6u);
    // Read as unsigned, since a plain char above 127 would turn negative and spoil the 16-bit
    // values put together below.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(group.data());
    unsigned count = bytes[4] | (bytes[5] << 8);
    // Four images make 6 + 14 * 4 = 62 bytes. The loop relies on this check to stay inside the
    // resource.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + 6 + 14 * i;
        // The width is a single byte, which cannot hold 256; the format stores 0 for it.
        sizes.push_back(entry[0] ? entry[0] : 256);
        EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << "bits per pixel of entry " << i;
    }
    EXPECT_EQ(sizes, (std::vector<int>{256, 48, 32, 16}));
}

TEST_F(ProgramResources, ApplicationManifest)
{
    // Id 1 is where Windows looks for the manifest of a program. The parts are searched as plain
    // text, each on its own, so their order does not matter but their spelling and quotes do.
    std::string text = resourcebytes(RT_MANIFEST, 1);
    for (const char* part : {"level=\"requireAdministrator\"", "uiAccess=\"false\"", "Microsoft.Windows.Common-Controls",
                             "version=\"6.0.0.0\"", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

// The text of the first element of that name (its namespace declared on it),
// or "(none)".
std::string element(const std::string& xml, const std::string& name, const std::string& ns)
{
    // The space after the name keeps dpiAware from matching dpiAwareness. It also means that a tag
    // without attributes counts as "(none)".
    const size_t open = xml.find("<" + name + " ");
    if (open == std::string::npos) return "(none)";
    const size_t end = xml.find('>', open);
    // When no '>' was found, end is npos and this search yields npos as well, so one test below
    // covers both.
    const size_t close = xml.find("</" + name + ">", end);
    if (end == std::string::npos || close == std::string::npos) return "(none)";
    // Only the opening tag is searched, so a namespace declared on an outer element does not
    // count.
    if (xml.substr(open, end - open).find("xmlns=\"" + ns + "\"") == std::string::npos) return "(other namespace)";
    // In <dpiAware xmlns="n">true</dpiAware> the '>' is at 19 and the closing tag at 24, which
    // gives 24 - 19 - 1 = 4 characters from 20: "true".
    return xml.substr(end + 1, close - end - 1);
}

// Sharp on high-DPI screens: aware of each monitor's DPI where the system
// knows how (Windows 10 1703 and later), of the system's DPI before that.
TEST_F(ProgramResources, ManifestDeclaresDpiAwareness)
{
    const std::string text = resourcebytes(RT_MANIFEST, 1);
    const size_t settings = text.find("<windowsSettings>");
    ASSERT_NE(settings, std::string::npos);
    // Searching backwards finds the nearest such tag before the settings; the manifest may hold
    // other application elements.
    const size_t application = text.rfind("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">", settings);
    ASSERT_NE(application, std::string::npos) << "windowsSettings belong to the asm.v3 application element";
    // If the element found were closed before the settings, the search from its start would stop
    // at that earlier closing tag and the two positions would differ.
    EXPECT_EQ(text.find("</application>", application), text.find("</application>", settings));
    const std::string part = text.substr(settings);
    EXPECT_EQ(element(part, "dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings"), "true")
        << "system-aware on Windows Vista to 10 1511 (true/pm would ask for per-monitor v1)";
    EXPECT_EQ(element(part, "dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
              "PerMonitorV2, System")
        << "per-monitor v2, and the system's DPI where v2 is unknown";
}

// What one control of a page should look like. An id of -1 stands for a control without an id of
// its own.
struct controlspec {
    int id;
    const char* classname;
    const char* text;
    RECT units;       // place and size in dialog units (right, bottom hold the size)
    bool ownerdrawn;
    SIZE bitmap;      // a bitmap static takes the size of its picture; -1: the control sizes itself
};

// The controls must stand in the order of the template, because the test pairs them by index.
struct pagespec {
    int id;
    std::vector<controlspec> controls;
};

// A width of 0 marks an ordinary control: its text is compared and its size comes from the units.
const SIZE nobitmap = {0, 0};

std::vector<pagespec> pagespecs()
{
    // On both axes the picture's 172 by 372 pixels replace the size of 115 by 229 units when the
    // expected rectangle is worked out.
    auto watermark = controlspec{-1, "Static", "", {0, 0, 115, 229}, false, {172, 372}};
    auto finalpage = [&](int id, const char* title, const char* text) {
        return pagespec{id,
                        {watermark, {IDC_TITLE, "Static", title, {126, 12, 260, 20}, true, nobitmap},
                         {IDC_TEXT, "Static", text, {126, 33, 260, 162}, false, nobitmap}}};
    };
    return {
        {IDD_WELCOME,
         {watermark,
          {IDC_TITLE, "Static", "Welcome to ^1 UnInstaller!", {126, 12, 260, 20}, true, nobitmap},
          {IDC_TEXT, "Static", "This program will uninstall ^1 from your computer.", {126, 33, 260, 162}, false, nobitmap},
          {IDC_CANCELHINT, "Static", "Click Cancel to quit uninstall.", {126, 202, 260, 10}, false, nobitmap},
          {IDC_NEXTHINT, "Static", "Click Next to start the UnInstall process.", {126, 212, 260, 10}, false, nobitmap}}},
        {IDD_PROGRESS,
         {{IDC_BANNER, "Static", "", {0, 0, 399, 54}, false, {599, 88}},
          {-1, "Static", "", {0, 54, 399, 1}, false, {-1, -1}},  // the etched line
          {IDC_TITLE, "Static", "UnInstalling ^1...", {12, 60, 373, 13}, true, nobitmap},
          {IDC_TEXT, "Static",
           "This uninstaller is removing the files from your computer.\r\nPlease wait a few moments.",
           {12, 82, 371, 30}, false, nobitmap},
          {-1, "Button", "", {12, 128, 371, 40}, false, nobitmap},
          {IDC_STATUS, "Static", "UnInstalling in progress...", {20, 135, 356, 10}, false, nobitmap},
          {IDC_PROGRESS, "msctls_progress32", "", {20, 147, 356, 12}, false, nobitmap}}},
        finalpage(IDD_SUCCESS, "The uninstall completed successfully!",
                  "Congratulations! This uninstall has successfully removed ^1 from your computer."),
        finalpage(IDD_FAILURE, "The uninstall completed unsuccessfully!", "This uninstall has been aborted."),
    };
}

// Handles nothing, so the controls keep the texts of the template and ^1 is not replaced.
INT_PTR CALLBACK quietproc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

TEST_F(ProgramResources, PageTemplatesHoldTheirControls)
{
    // Registers the progress bar's class, among others; the progress page could not be created
    // without it.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    for (const pagespec& page : pagespecs()) {
        SCOPED_TRACE("page " + std::to_string(page.id));
        HWND dialog = CreateDialogParamA(program, MAKEINTRESOURCEA(page.id), parent, quietproc, 0);
        ASSERT_NE(dialog, nullptr);
        // MapDialogRect converts by the dialog's own font, so the expected pixels follow the font
        // and DPI of the machine. All pages share 399 by 229 units.
        RECT size = {0, 0, 399, 229};
        MapDialogRect(dialog, &size);
        RECT client;
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        size_t index = 0;
        // The dialog manager creates the controls in template order, and walking the siblings from
        // the first child gives the same order.
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
            // A control too many stops here, before the list is read past its end; one too few
            // shows after the loop, where index must equal the list's size.
            ASSERT_LT(index, page.controls.size());
            const controlspec& spec = page.controls[index];
            SCOPED_TRACE("control " + std::to_string(index));
            char name[64] = {}, text[512] = {};
            GetClassNameA(child, name, sizeof name);
            GetWindowTextA(child, text, sizeof text);
            EXPECT_STRCASEEQ(name, spec.classname);
            // Depending on the template's format an id of -1 comes back as 65535 or as -1; the low
            // 16 bits are 0xFFFF in both cases.
            EXPECT_EQ(GetDlgCtrlID(child) & 0xFFFF, spec.id & 0xFFFF);
            if (spec.bitmap.cx == 0) {
                EXPECT_STREQ(text, spec.text);
            }
            // The static's type is a number in the low bits, not a flag, so the whole field is
            // masked out and compared.
            EXPECT_EQ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_OWNERDRAW, spec.ownerdrawn);
            RECT placed;
            GetWindowRect(child, &placed);
            // Turns both corners from screen to dialog coordinates in one call.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
            // The dialog manager maps the place and the size each on its own.
            RECT expected = spec.units;
            MapDialogRect(dialog, &expected);
            // Makes the mapped size into a corner: with 6 pixel base units, left 126 maps to 189
            // and width 260 to 390, so right becomes 579.
            expected.right += expected.left;
            expected.bottom += expected.top;
            if (spec.bitmap.cx > 0) {
                expected.right = expected.left + spec.bitmap.cx;
                expected.bottom = expected.top + spec.bitmap.cy;
            } else if (spec.bitmap.cx < 0) {
                // Taking over the actual corner leaves only the top left to be compared.
                expected.right = placed.right;
                expected.bottom = placed.bottom;
            }
            EXPECT_TRUE(EqualRect(&placed, &expected))
                << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom << " instead of "
                << expected.left << "," << expected.top << "," << expected.right << "," << expected.bottom;
        }
        EXPECT_EQ(index, page.controls.size());
        DestroyWindow(dialog);
    }
    DestroyWindow(parent);
}

}  // namespace
