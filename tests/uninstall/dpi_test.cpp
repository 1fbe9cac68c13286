// The real uninstall.exe at 96, 144 and 192 dpi (the user's LogPixels, read by
// each program as it starts), driven through its four pages by wizdriver.exe:
// the watermark fills its column and the banner its strip, each text fits its
// control (wizdriver --fit), and the pages are kept as pictures.
//
//   uninstall_dpi_tests --shots DIR [gtest options]
// The pages go to DIR\<dpi>\default (success run, the program's own pictures)
// and DIR\<dpi>\project (failing run, the project's pictures, long translations).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitmaps.h"
#include "files.h"
#include "resource.h"
#include "testsupport.h"
#include "winhandle.h"
#include "wizardrun.h"

namespace {

std::string shotsfolder;

// The user's screen DPI for the programs started while it lives; the earlier
// setting is put back afterwards.
class logpixels {
public:
    logpixels()
    {
        RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, key_.put(), nullptr);
        DWORD size = sizeof before_;
        had_ = key_ && RegQueryValueExA(key_.get(), "LogPixels", nullptr, &type_, reinterpret_cast<BYTE*>(&before_),
                                        &size) == ERROR_SUCCESS;
    }
    ~logpixels()
    {
        if (!key_) return;
        if (had_)
            RegSetValueExA(key_.get(), "LogPixels", 0, type_, reinterpret_cast<const BYTE*>(&before_), sizeof before_);
        else
            RegDeleteValueA(key_.get(), "LogPixels");
    }
    logpixels(const logpixels&) = delete;
    logpixels& operator=(const logpixels&) = delete;
    bool set(DWORD dpi)
    {
        return key_ && RegSetValueExA(key_.get(), "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                                      sizeof dpi) == ERROR_SUCCESS;
    }

private:
    unique_hkey key_;
    bool had_ = false;
    DWORD type_ = REG_DWORD;
    DWORD before_ = 0;
};

std::string str(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Within one pixel on every side: the dialog manager rounds places and sizes
// each on its own.
bool closeto(const RECT& a, const RECT& b)
{
    return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 && std::abs(a.right - b.right) <= 1 &&
           std::abs(a.bottom - b.bottom) <= 1;
}

int distance(COLORREF a, COLORREF b)
{
    return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
           std::abs(GetBValue(a) - GetBValue(b));
}

const COLORREF white = RGB(255, 255, 255);

// Where the pictures belong on a page of this size: the watermark the page's
// height at the stored picture's proportions (172 x 372), the banner the
// whole width above the line at 54 of the page's 229 dialog units.
RECT watermarkplace(const RECT& page)
{
    const LONG height = page.bottom - page.top;
    return {page.left, page.top, page.left + MulDiv(height, 172, 372), page.bottom};
}

RECT bannerplace(const RECT& page)
{
    return {page.left, page.top, page.right, page.top + MulDiv(page.bottom - page.top, BANNER_HEIGHT, PAGE_HEIGHT)};
}

// Pixels of bitmap 106 as the program stores it, top-down.
bitmappixels storedwatermark()
{
    bitmappixels pixels;
    HMODULE program = LoadLibraryExA((bindir() + "uninstall.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!program) return pixels;
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageA(program, MAKEINTRESOURCEA(IDB_WATERMARK), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    pixels = readpixels(bitmap);
    if (bitmap) DeleteObject(bitmap);
    FreeLibrary(program);
    return pixels;
}

// Where a picture with a frame of its own (the project's) lies on the page:
// covered throughout, the frame's colour along all four edges (nothing cut
// away that matters), the fill in the middle.
void expectframedpicture(const shot& page, const RECT& place, COLORREF fill, COLORREF frame, const char* what)
{
    long uncovered = 0;
    for (LONG y = place.top; y < place.bottom; ++y)
        for (LONG x = place.left; x < place.right; ++x) uncovered += page.at(x, y) == white;
    EXPECT_EQ(uncovered, 0) << what << ": pixels of the page left white in " << str(place);
    const LONG midx = (place.left + place.right) / 2, midy = (place.top + place.bottom) / 2;
    const POINT edges[] = {{place.left, midy}, {place.right - 1, midy}, {midx, place.top}, {midx, place.bottom - 1}};
    for (const POINT& edge : edges) {
        COLORREF seen = page.at(edge.x, edge.y);
        EXPECT_LT(distance(seen, frame), distance(seen, fill))
            << what << ": the frame is cut away at " << edge.x << "," << edge.y;
    }
    EXPECT_EQ(page.at(midx, midy), fill) << what << ": the middle";
}

// A run's pages: the pictures in their places and every text whole.
void expectpages(const drivenrun& run, const std::string& shots, bool ownpictures, int dpi)
{
    const COLORREF projectwatermark = RGB(0x20, 0x70, 0xC0), projectbanner = RGB(0xC0, 0x30, 0x80),
                   frame = RGB(0xF0, 0xC0, 0x00);
    for (const std::string& page : run.pages) {
        SCOPED_TRACE("page " + page);
        ASSERT_TRUE(run.places.count(page)) << "the driver gave the page's place";
        const RECT area = run.places.at(page);
        shot picture;
        ASSERT_TRUE(picture.read(shots + "\\page-" + page + ".bmp"));
        const bool progress = page == "117";
        const std::string key = page + (progress ? ":1013:picture" : ":-1:picture");
        ASSERT_TRUE(run.places.count(key)) << key;
        const RECT shown = run.places.at(key);
        const RECT place = progress ? bannerplace(area) : watermarkplace(area);
        EXPECT_TRUE(closeto(shown, place)) << (progress ? "banner " : "watermark ") << str(shown) << " instead of "
                                        << str(place) << " on the page " << str(area);
        if (!progress) {
            const LONG column = MulDiv(area.right - area.left, WATERMARK_WIDTH, PAGE_WIDTH);
            EXPECT_LE(shown.right - shown.left, column + 1) << "the watermark stays in its column";
        }
        if (ownpictures) {
            expectframedpicture(picture, place, progress ? projectbanner : projectwatermark, frame,
                                progress ? "banner" : "watermark");
        } else {
            // The program's own pictures reach the far edges of their places.
            long bare = 0;
            for (LONG y = place.top; y < place.bottom; ++y) bare += picture.at(place.right - 1, y) == white;
            for (LONG x = (place.left + place.right) / 2; x < place.right; ++x) bare += picture.at(x, place.bottom - 1) == white;
            EXPECT_EQ(bare, 0) << "white pixels along the right and bottom edges of " << str(place);
        }
        if (!ownpictures && !progress && dpi == 96) {
            // At 96 dpi the watermark is the stored picture, pixel for pixel.
            const bitmappixels stored = storedwatermark();
            ASSERT_EQ(stored.width, 172);
            ASSERT_EQ(stored.height, 372);
            ASSERT_GE(place.bottom - place.top, stored.height);
            long differ = 0;
            for (LONG y = 0; y < stored.height; ++y)
                for (LONG x = 0; x < stored.width; ++x)
                    differ += picture.at(place.left + x, place.top + y) != stored.at(x, y);
            EXPECT_EQ(differ, 0) << "pixels of the watermark unlike bitmap 106";
        }

        // Every text control of the page was checked, and each is whole.
        std::vector<int> texts;
        for (const auto& [name, r] : run.places) {
            if (name.rfind(page + ":", 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ":text") != 0) continue;
            texts.push_back(std::atoi(name.c_str() + page.size() + 1));
        }
        std::vector<int> checked;
        for (const textfit& fit : run.fits) {
            if (fit.page != page) continue;
            checked.push_back(fit.control);
            const std::string text = run.texts.count(page + ":" + std::to_string(fit.control))
                                         ? run.texts.at(page + ":" + std::to_string(fit.control))
                                         : "";
            SCOPED_TRACE("control " + std::to_string(fit.control) + " \"" + text + "\"");
            EXPECT_GT(fit.ink, 0) << "shows its text";
            EXPECT_EQ(fit.edges, 0) << "cut off at its right or bottom edge";
        }
        std::sort(texts.begin(), texts.end());
        std::sort(checked.begin(), checked.end());
        EXPECT_EQ(checked, texts);
        EXPECT_GE(texts.size(), progress ? 3u : 2u);
    }
}

class WizardDpi : public ::testing::Test {
protected:
    std::string folder;
    std::string app;

    void fresh(const std::string& name)
    {
        folder = freshfolder("dpi-" + name);
        app = folder + "\\app";
        CreateDirectoryA(app.c_str(), nullptr);
        SetEnvironmentVariableA("RECORDTASK_LOG", (folder + "\\calls.log").c_str());
    }
    void TearDown() override { SetEnvironmentVariableA("RECORDTASK_LOG", nullptr); }

    // A small product whose uninstall pauses on the progress page long
    // enough for the driver's look at it.
    std::string install(manifest& m)
    {
        m.library("rec-dpi.dll", "RECA", bindir() + "recordtask.dll");
        folderitem* dest = m.container(m.files, "App", "DEST", app);
        writefile(app + "\\readme.txt", "readme");
        m.file(dest, "readme.txt", app + "\\readme.txt");
        folderitem* pause = m.task(dest, "pause", "RECA", "5");
        pause->properties.setstring("Sleep", "4000");
        pause->properties.setstring("Status", "Removing the registration...");
        folderitem* settings = m.task(m.files, "Settings", "SETT", nullptr);
        settings->properties.setstring("Product", "Acme Notes");
        std::string program = app + "\\uninstall.exe";
        EXPECT_TRUE(CopyFileA((bindir() + "uninstall.exe").c_str(), program.c_str(), FALSE));
        EXPECT_EQ(m.write(app + "\\uninstall.manifesto"), 0);
        return program;
    }

    std::string shots(int dpi, const char* run)
    {
        std::string base = shotsfolder.empty() ? folder + "\\shots" : shotsfolder;
        CreateDirectoryA(base.c_str(), nullptr);
        base += "\\" + std::to_string(dpi);
        CreateDirectoryA(base.c_str(), nullptr);
        base += std::string("\\") + run;
        removetree(base);
        CreateDirectoryA(base.c_str(), nullptr);
        return base;
    }
};

const int dpis[] = {96, 144, 192};

// The program's own watermark and banner, English texts, a run that succeeds.
TEST_F(WizardDpi, OwnPicturesFillTheirPlacesAndTextsFit)
{
    logpixels screen;
    for (int dpi : dpis) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        fresh("default-" + std::to_string(dpi));
        manifest m("Acme Notes Setup");
        std::string program = install(m);
        ASSERT_TRUE(screen.set(static_cast<DWORD>(dpi)));
        const std::string pictures = shots(dpi, "default");
        drivenrun run = drive(program, folder, {"--shots", pictures, "--fit"});
        SCOPED_TRACE(run.transcript);
        EXPECT_EQ(run.exitcode, 0);
        EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "118"}));
        expectpages(run, pictures, false, dpi);
    }
}

// The project's own pictures (each with a frame) handed over by the real
// watermark and banner libraries, long translations, a run that fails.
TEST_F(WizardDpi, ProjectPicturesAndLongTranslationsFit)
{
    logpixels screen;
    for (int dpi : dpis) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        fresh("project-" + std::to_string(dpi));
        manifest m("Acme Notes Setup");
        m.library("Selkin.dll", "WTRM", bindir() + "Selkin.dll");
        m.library("Tovari.dll", "BANR", bindir() + "Tovari.dll");
        auto picture = [&](const char* name, const char* tag, const std::string& bytes) {
            folderitem* node = m.task(m.files, name, tag, "0");
            node->properties.set("Picture", "PICTURE", bytes.data(), static_cast<uint32_t>(bytes.size()));
        };
        const COLORREF frame = RGB(0xF0, 0xC0, 0x00);
        picture("Watermark", "WTRM", framedbmp(172, 372, RGB(0x20, 0x70, 0xC0), frame, 8));
        picture("Banner", "BANR", framedbmp(599, 88, RGB(0xC0, 0x30, 0x80), frame, 8));
        // Texts that take most of their controls' width at 96 dpi.
        m.language("Deutsch", true,
                   {{"Welcome to ^1 UnInstaller!", "Willkommen bei der Deinstallation von ^1!"},
                    {"Click Cancel to quit uninstall.", "Klicken Sie auf Abbrechen, um die Deinstallation zu beenden."},
                    {"Click Next to start the UnInstall process.",
                     "Klicken Sie auf Weiter, um mit dem Entfernen des Programms zu beginnen."},
                    {"UnInstalling ^1...", "^1 wird jetzt von Ihrem Computer entfernt, bitte warten Sie einen Moment..."},
                    {"The uninstall completed unsuccessfully!", "Die Deinstallation wurde nicht erfolgreich beendet!"},
                    {"This uninstall has been aborted.", "Die Deinstallation wurde abgebrochen."}});
        std::string program = install(m);
        // A file open elsewhere cannot be deleted: the run ends on the failure page.
        unique_file held(CreateFileA((app + "\\readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        ASSERT_TRUE(screen.set(static_cast<DWORD>(dpi)));
        const std::string pictures = shots(dpi, "project");
        drivenrun run = drive(program, folder, {"--shots", pictures, "--fit"});
        SCOPED_TRACE(run.transcript);
        EXPECT_EQ(run.exitcode, 1603) << "the failure page: ERROR_INSTALL_FAILURE";
        EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "120"}));
        EXPECT_EQ(run.messages.size(), 1u);
        expectpages(run, pictures, true, dpi);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    shotsfolder = takeshotsfolder(argc, argv);
    wineframes frames;
    return RUN_ALL_TESTS();
}
