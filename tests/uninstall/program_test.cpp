// The real uninstall.exe, driven through its wizard by wizdriver.exe on the
// test display: what it deletes, which pages and texts it shows, which
// messages it raises, what the task libraries see, and what it leaves behind.
//
//   uninstall_program_tests [--shots DIR] [gtest options]
// With --shots, the pages of the localized run and of the failing run are
// saved there as BMP files (page-114.bmp, page-117.bmp, ...).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "bitmaps.h"
#include "processes.h"
#include "registry.h"
#include "taskloader.h"
#include "testsupport.h"
#include "wizardrun.h"
#include "winhandle.h"

#include <commctrl.h>

namespace {

std::string shotsfolder;

// A helper process that keeps one file from being deleted while it runs.
class holder {
public:
    // With a path: held open without delete sharing. Without: the program
    // itself runs from that path and cannot be deleted.
    holder(const std::string& ready, const std::string& program, const std::string& held)
    {
        std::string line = "\"" + program + "\" \"" + ready + "\"";
        if (!held.empty()) line += " \"" + held + "\"";
        process_ = startprocess(line);
        if (process_) holding_ = waitforfile(ready, 20000);
    }
    ~holder()
    {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    bool holding() const { return holding_; }

private:
    unique_handle process_;
    bool holding_ = false;
};

class UninstallProgram : public ::testing::Test {
protected:
    std::string folder;
    std::string app;
    std::string logpath;

    void SetUp() override
    {
        folder = freshfolder(std::string("program-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        app = folder + "\\app";
        CreateDirectoryA(app.c_str(), nullptr);
        logpath = folder + "\\calls.log";
        SetEnvironmentVariableA("RECORDTASK_LOG", logpath.c_str());
    }
    void TearDown() override { SetEnvironmentVariableA("RECORDTASK_LOG", nullptr); }

    // The program and its manifest in the installation folder, as the
    // uninstall registration task leaves them.
    std::string install(manifest& m, const char* programname = "uninstall.exe")
    {
        std::string program = app + "\\" + programname;
        EXPECT_TRUE(CopyFileA((bindir() + "uninstall.exe").c_str(), program.c_str(), FALSE));
        std::string base = programname;
        EXPECT_EQ(m.write(app + "\\" + base.substr(0, base.rfind('.')) + ".manifesto"), 0);
        return program;
    }

    std::vector<std::string> options(const std::string& shots) const
    {
        if (shots.empty()) return {};
        return {"--shots", shots};
    }
};

// The program's exit codes, as a deployment tool reads them: only the
// success page answers 0.
constexpr int removed = 0;
constexpr int cancelled = 1602;   // ERROR_INSTALL_USEREXIT
constexpr int failed = 1603;      // ERROR_INSTALL_FAILURE: the failure page
constexpr int notstarted = 1619;  // ERROR_INSTALL_PACKAGE_OPEN_FAILED: nothing changed

// Buttons a page shows enabled once it settled.
const char* const welcomebuttons = "back=0 next=1 finish=0 cancel=1";
const char* const progressbuttons = "back=0 next=0 finish=0 cancel=1";
const char* const finalbuttons = "back=0 next=0 finish=1 cancel=0";

// The manifest of a small product: nested folders, a read-only file, a log,
// recording tasks in several phases.
struct product {
    manifest m;
    std::string app;
    std::vector<std::string> files;
    std::vector<std::string> folders;

    product(const char* name, const std::string& installed, const char* libname) : m(name), app(installed)
    {
        m.library(libname, "RECA", bindir() + "recordtask.dll");
        folderitem* dest = m.container(m.files, "App", "DEST", app);
        folderitem* outer = folder(dest, "Data", "\\data");
        folderitem* inner = folder(outer, "Deep", "\\data\\deep");
        file(inner, "deep.txt");
        file(outer, "readonly.txt");
        SetFileAttributesA((app + "\\data\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        file(dest, "readme.txt");
        m.task(dest, "startup", "RECA", "6");
        m.task(dest, "registration", "RECA", "5");
        m.task(dest, "shortcut", "RECA", "4");
        m.task(dest, "failed-finish", "RECA", "7");
        m.task(dest, "processes", "RECA", "2");
        writefile(app + "\\install.log", "log");
        m.task(dest, "install.log", "LOGF", "2")->properties.setstring("InstalledPath", (app + "\\install.log").c_str());
    }
    folderitem* folder(folderitem* parent, const char* name, const std::string& relative)
    {
        CreateDirectoryA((app + relative).c_str(), nullptr);
        folders.push_back(app + relative);
        return m.container(parent, name, "FOLDER", app + relative);
    }
    // A picture task of the tag (a recording library of its own) with a picture of one colour.
    void picture(const char* name, const char* tag, int width, int height, COLORREF colour)
    {
        m.library((std::string("rec-") + name + ".dll").c_str(), tag, bindir() + "recordtask.dll");
        folderitem* node = m.task(m.files, name, tag, "0");
        node->properties.setstring("Width", std::to_string(width).c_str());
        node->properties.setstring("Height", std::to_string(height).c_str());
        node->properties.setcolor("Color", (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour));
    }
    folderitem* file(folderitem* parent, const char* name)
    {
        std::string path = (parent->properties.get("InstalledPath", "") + std::string("\\")) + name;
        writefile(path, name);
        files.push_back(path);
        return m.file(parent, name, path);
    }
};

TEST_F(UninstallProgram, LocalizedRunDeletesEverythingAndEndsOnSuccess)
{
    product p("Acme Setup", app, "rec-success.dll");
    folderitem* settings = p.m.task(p.m.files, "Settings", "SETT", nullptr);
    settings->properties.setstring("Product", "Acme");
    settings->properties.setcolor("Titlecolor", 0xC00000);
    p.m.language("English", false, {});
    p.m.language("Deutsch", true,
                 {{"^1 UnInstall", "^1 entfernen"},
                  {"Click Cancel to quit uninstall.", "Klicken Sie auf Abbrechen, um das Entfernen abzubrechen."},
                  {"UnInstalling in progress...", "Entfernen laeuft..."},
                  {"The uninstall completed successfully!", "Das Entfernen ist abgeschlossen!"},
                  {"Deleting File: ", "Datei wird entfernt: "}});
    // A slow step between the files keeps the progress page up for its picture.
    folderitem* data = p.m.files->children[0]->children[0];
    folderitem* pause = p.m.task(data, "pause", "RECA", "3");
    pause->properties.setstring("Sleep", "2500");
    pause->properties.setstring("Status", "Removing shortcuts...");
    std::string program = install(p.m);

    drivenrun run = drive(program, folder, options(shotsfolder.empty() ? "" : shotsfolder + "\\success"));
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, removed);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "118"}));
    EXPECT_TRUE(run.messages.empty());

    // The sheet's title takes the project's name, the page texts the product's.
    EXPECT_EQ(run.titles["114"], "Acme Setup entfernen");
    EXPECT_EQ(run.titles["117"], "Acme Setup - UnInstalling Application");
    EXPECT_EQ(run.titles["118"], "Acme Setup - UnInstall Completed Successfully");
    EXPECT_EQ(run.texts["114:1015"], "Welcome to Acme UnInstaller!");
    EXPECT_EQ(run.texts["114:1016"], "This program will uninstall Acme from your computer.");
    EXPECT_EQ(run.texts["114:1024"], "Klicken Sie auf Abbrechen, um das Entfernen abzubrechen.");
    EXPECT_EQ(run.texts["114:1022"], "Click Next to start the UnInstall process.");
    EXPECT_EQ(run.texts["117:1015"], "UnInstalling Acme...");
    EXPECT_EQ(run.texts["118:1015"], "Das Entfernen ist abgeschlossen!");
    EXPECT_EQ(run.texts["118:1016"], "Congratulations! This uninstall has successfully removed Acme from your computer.");
    EXPECT_EQ(run.buttons["114"], welcomebuttons);
    EXPECT_EQ(run.buttons["117"], progressbuttons) << "only Cancel while the engine runs";
    EXPECT_EQ(run.buttons["118"], finalbuttons) << "Finish, and Cancel disabled";

    for (const std::string& file : p.files) EXPECT_FALSE(exists(file)) << file;
    for (const std::string& path : p.folders) EXPECT_FALSE(exists(path)) << path << " is removed bottom-up";
    EXPECT_FALSE(exists(app + "\\install.log"));
    EXPECT_TRUE(isfolder(app)) << "the destination folder is left alone";

    std::vector<logline> log = readlog(logpath);
    EXPECT_EQ(names(log, "uninstall"), (std::vector<std::string>{"startup", "startup", "registration", "shortcut",
                                                                  "pause", "processes", "startup"}));
    int first = find(log, "uninstall", "startup");
    int engine = find(log, "uninstall", "registration");
    ASSERT_GE(first, 0);
    ASSERT_GE(engine, 0);
    EXPECT_NE(log[static_cast<size_t>(first)].thread, log[static_cast<size_t>(engine)].thread)
        << "the engine runs on its own thread";
    EXPECT_FALSE(log[static_cast<size_t>(first)].statuswindow);
    EXPECT_TRUE(log[static_cast<size_t>(engine)].statuswindow) << "the engine hands the status line to the tasks";

    // The status text and the bar's position are exact whenever they are read,
    // here by the tasks between the steps (painting follows at its own pace).
    struct seen { const char* event; const char* name; const char* shown; long at; };
    const seen reads[] = {
        {"uninstall", "shortcut", "Entfernen laeuft...", 0},
        {"uninstall", "pause", "Datei wird entfernt: readonly.txt", 3},
        {"returned", "pause", "Removing shortcuts...", 3},  // the task's own text, not an older step's
        {"uninstall", "processes", "Datei wird entfernt: readme.txt", 5},
    };
    for (const seen& read : reads) {
        int at = find(log, read.event, read.name);
        ASSERT_GE(at, 0) << read.event << " " << read.name;
        EXPECT_EQ(log[static_cast<size_t>(at)].shown, read.shown) << read.event << " " << read.name;
        EXPECT_EQ(log[static_cast<size_t>(at)].at, read.at) << read.event << " " << read.name;
    }
    EXPECT_EQ(log.back().event, "detach");
    EXPECT_EQ(log.back().name, "free") << "libraries are freed before the program ends";
    EXPECT_FALSE(exists(tempdir() + "rec-success.dll")) << "the temporary library file is deleted at exit";
}

TEST_F(UninstallProgram, UndeletableFileEndsOnTheFailurePage)
{
    const COLORREF watermark = RGB(0x30, 0x50, 0xD0);
    struct failurecase {
        const char* name;
        bool running;   // the file is a running program (access denied), else held open
        const char* text;
        bool shots;
        bool translated;  // a language node for strings 122, 123 and 125 and the project's watermark
    };
    const failurecase cases[] = {
        {"running program: access denied", true, "Error occurred!\r\nCannot delete file  \"tool.exe\", access denied.",
         true, false},
        {"file open elsewhere: cannot delete", false, "Error occurred!\r\nCannot delete file.", false, false},
        {"translated, with the project's watermark", true, "Fehler!\r\nKein Zugriff auf \"tool.exe\".", false, true},
    };
    for (const failurecase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        product p("Broken Product", app, "rec-failure.dll");
        folderitem* data = p.m.files->children[0]->children[0];
        std::string tool = app + "\\data\\tool.exe";
        CopyFileA((bindir() + "uninst_holdfile.exe").c_str(), tool.c_str(), FALSE);
        p.m.file(data, "tool.exe", tool);
        std::string after = app + "\\data\\after.txt";
        writefile(after, "x");
        p.m.file(data, "after.txt", after);
        if (c.translated) {
            p.picture("watermark", "WTRM", 172, 372, watermark);
            p.m.language("Deutsch", true,
                         {{"^1 - UnInstall Failed", "^1 - Entfernen fehlgeschlagen"},
                          {"^1 - UnInstalling Application", "^1 - wird entfernt"},
                          {"Error occurred!\r\nCannot delete file  \"^1\", access denied.", "Fehler!\r\nKein Zugriff auf \"^1\"."}});
        }
        std::string program = install(p.m);
        std::string shots = c.translated ? folder + "\\shots" : c.shots && !shotsfolder.empty() ? shotsfolder + "\\failure" : "";

        holder hold(folder + "\\ready", c.running ? tool : bindir() + "uninst_holdfile.exe", c.running ? "" : tool);
        ASSERT_TRUE(hold.holding());
        drivenrun run = drive(program, folder, options(shots));
        SCOPED_TRACE(run.transcript);

        EXPECT_EQ(run.exitcode, failed);
        EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "120"}));
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0].caption, "Broken Product");
        EXPECT_EQ(run.messages[0].text, c.text);
        EXPECT_EQ(run.titles["117"], c.translated ? "Broken Product - wird entfernt" : "Broken Product - UnInstalling Application");
        EXPECT_EQ(run.titles["120"], c.translated ? "Broken Product - Entfernen fehlgeschlagen"
                                                  : "Broken Product - UnInstall Failed")
            << "the failure page's title does not say success";
        EXPECT_EQ(run.buttons["117"], progressbuttons);
        EXPECT_EQ(run.buttons["120"], finalbuttons);
        if (c.translated) {
            EXPECT_GT(pixelsof(shots + "\\page-120.bmp", watermark), 150 * 340) << "the watermark on the failure page";
        }
        EXPECT_EQ(run.texts["120:1015"], "The uninstall completed unsuccessfully!");
        EXPECT_EQ(run.texts["120:1016"], "This uninstall has been aborted.");

        EXPECT_TRUE(exists(tool));
        EXPECT_TRUE(exists(after)) << "the walk stops at the failing file";
        EXPECT_TRUE(isfolder(app + "\\data")) << "folders above the failing file stay";
        EXPECT_FALSE(exists(app + "\\data\\deep")) << "what came before the failing file is gone";
        std::vector<std::string> calls = names(readlog(logpath), "uninstall");
        EXPECT_EQ(calls, (std::vector<std::string>{"startup", "startup", "registration", "shortcut", "failed-finish"}))
            << "after a failure the first child of the destination stops phase 2; Finish runs phase 7";
        EXPECT_FALSE(exists(tempdir() + "rec-failure.dll"));
    }
}

TEST_F(UninstallProgram, CancelDuringATaskWaitsForItBeforeReleasing)
{
    product p("Cancelled", app, "rec-cancel.dll");
    folderitem* dest = p.m.files->children[0];
    folderitem* slow = p.m.task(dest, "slow", "RECA", "5");
    slow->properties.setstring("Sleep", "3000");
    std::string program = install(p.m);

    drivenrun run = drive(program, folder, {"--cancel-at", "117"});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, cancelled);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117"}));

    std::vector<logline> log = readlog(logpath);
    EXPECT_EQ(names(log, "uninstall"), (std::vector<std::string>{"startup", "startup", "registration", "slow"}))
        << "nothing starts after the step under way";
    int returned = find(log, "returned", "slow");
    int freed = find(log, "detach", "free");
    ASSERT_GE(returned, 0) << "the task call ran to its end";
    EXPECT_GT(freed, returned) << "the library is freed only after the call returned";
    for (const std::string& file : p.files) EXPECT_TRUE(exists(file)) << file;
    EXPECT_FALSE(exists(tempdir() + "rec-cancel.dll"));
}


TEST_F(UninstallProgram, CancelOnTheWelcomePageUndoesNothing)
{
    product p("Kept", app, "rec-welcome.dll");
    std::string program = install(p.m);
    drivenrun run = drive(program, folder, {"--cancel-at", "114"});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, cancelled);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114"}));
    EXPECT_EQ(run.buttons["114"], welcomebuttons);
    EXPECT_TRUE(run.messages.empty());
    std::vector<logline> log = readlog(logpath);
    EXPECT_EQ(names(log, "uninstall"), (std::vector<std::string>{"startup"}))
        << "the start-up pass only: no engine walk and no finish walk";
    for (const std::string& file : p.files) EXPECT_TRUE(exists(file)) << file;
    for (const std::string& path : p.folders) EXPECT_TRUE(isfolder(path)) << path;
    EXPECT_TRUE(exists(app + "\\install.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().event, "detach");
    EXPECT_EQ(log.back().name, "free");
    EXPECT_FALSE(exists(tempdir() + "rec-welcome.dll"));
}

TEST_F(UninstallProgram, ManifestWithoutFilesOrLibs)
{
    struct partcase {
        const char* name;
        bool withoutfiles;  // else without "LIBS"
        std::vector<std::string> messages;
    };
    auto error = [](const char* node) { return std::string("ERROR: Cannot connect to DLL \"") + node + "\""; };
    const partcase cases[] = {
        {"without FILES: nothing to walk", true, {}},
        {"without LIBS: every task a connection error, the files still go", false,
         {error("startup"), error("startup"), error("registration"), error("shortcut"), error("processes"),
          error("startup")}},
    };
    for (const partcase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        product p("Part Missing", app, "rec-part.dll");
        p.m.drop(c.withoutfiles ? p.m.files : p.m.libs);
        std::string program = install(p.m);
        drivenrun run = drive(program, folder, {});
        SCOPED_TRACE(run.transcript);
        EXPECT_EQ(run.exitcode, removed);
        // With nothing to walk the progress page can be gone before the driver looks.
        ASSERT_FALSE(run.pages.empty());
        EXPECT_EQ(run.pages.front(), "114");
        EXPECT_EQ(run.pages.back(), "118");
        std::vector<std::string> texts;
        for (const shownmessage& m : run.messages) {
            texts.push_back(m.text);
            EXPECT_EQ(m.caption, "Part Missing");
        }
        EXPECT_EQ(texts, c.messages);
        EXPECT_TRUE(names(readlog(logpath), "uninstall").empty());
        for (const std::string& file : p.files) EXPECT_EQ(exists(file), c.withoutfiles) << file;
        EXPECT_EQ(exists(app + "\\install.log"), c.withoutfiles);
        EXPECT_TRUE(isfolder(app));
    }
}

TEST_F(UninstallProgram, PictureTasksReplaceTheDefaultPictures)
{
    const COLORREF watermark = RGB(0x20, 0xC0, 0x40), banner = RGB(0xF0, 0x80, 0x10), title = RGB(0xE0, 0x10, 0x10);
    product p("Pictures", app, "rec-pictures.dll");
    p.picture("watermark", "WTRM", 172, 372, watermark);
    p.picture("banner", "BANR", 599, 88, banner);
    folderitem* settings = p.m.task(p.m.files, "Settings", "SETT", nullptr);
    settings->properties.setcolor("Titlecolor", 0xE01010);
    p.m.language("Two placeholders", true, {{"Welcome to ^1 UnInstaller!", "Welcome [^1] and [^1]"}});
    folderitem* pause = p.m.task(p.m.files->children[0], "pause", "RECA", "4");
    pause->properties.setstring("Sleep", "1500");
    std::string program = install(p.m);

    std::string shots = folder + "\\shots";
    drivenrun run = drive(program, folder, options(shots));
    SCOPED_TRACE(run.transcript);
    ASSERT_EQ(run.exitcode, removed);
    EXPECT_EQ(run.texts["114:1016"], "This program will uninstall  from your computer.")
        << "a settings node without Product gives an empty product text";
    EXPECT_EQ(run.texts["114:1015"], "Welcome [] and [^1]") << "only the first placeholder is filled";

    EXPECT_GT(pixelsof(shots + "\\page-114.bmp", watermark), 150 * 340) << "the watermark on the welcome page";
    EXPECT_GT(pixelsof(shots + "\\page-117.bmp", banner), 560 * 80) << "the banner on the progress page";
    EXPECT_GT(pixelsof(shots + "\\page-118.bmp", watermark), 150 * 340) << "the watermark on the success page";
    EXPECT_GT(pixelsof(shots + "\\page-114.bmp", title), 20) << "the title in the settings' colour";
    EXPECT_EQ(names(readlog(logpath), "install"), (std::vector<std::string>{"watermark", "banner"}));
}

// The project's own banner and watermark tasks, carrying their pictures as
// stored BMP bytes, hand them to the wizard through their real libraries.
TEST_F(UninstallProgram, ProjectBannerAndWatermarkLibrariesShowTheirPictures)
{
    const COLORREF watermark = RGB(0x10, 0x90, 0xD0), banner = RGB(0xD0, 0x30, 0x90);
    product p("Own Pictures", app, "rec-ownpictures.dll");
    p.m.library("Selkin.dll", "WTRM", bindir() + "Selkin.dll");
    p.m.library("Tovari.dll", "BANR", bindir() + "Tovari.dll");
    auto picture = [&](const char* name, const char* tag, const std::string& bytes) {
        folderitem* node = p.m.task(p.m.files, name, tag, "0");
        node->properties.set("Picture", "PICTURE", bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    picture("Watermark", "WTRM", solidbmp(172, 372, watermark));
    picture("Banner", "BANR", solidbmp(599, 88, banner));
    // Long enough on the progress page for its picture to be taken.
    p.m.task(p.m.files->children[0], "pause", "RECA", "4")->properties.setstring("Sleep", "1500");
    std::string program = install(p.m);

    const std::string shots = windowspath(PICTURE_SHOTS);
    removetree(shots);
    CreateDirectoryA(shots.c_str(), nullptr);
    drivenrun run = drive(program, folder, options(shots));
    SCOPED_TRACE(run.transcript);
    ASSERT_EQ(run.exitcode, removed);
    EXPECT_GT(pixelsof(shots + "\\page-114.bmp", watermark), 150 * 340) << "the watermark on the welcome page";
    EXPECT_GT(pixelsof(shots + "\\page-117.bmp", banner), 560 * 80) << "the banner on the progress page";
    // The final page can be pressed away before the driver has taken its
    // picture (it then presses Finish on what it last saw); look only when taken.
    if (exists(shots + "\\page-118.bmp")) {
        EXPECT_GT(pixelsof(shots + "\\page-118.bmp", watermark), 150 * 340) << "the watermark on the success page";
    }
}

// True when the file is to be deleted at the next start of Windows.
bool pendingdelete(const std::string& path)
{
    char buffer[32768] = {};
    DWORD size = sizeof buffer - 2;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    // Pairs of source and target; an empty target means delete.
    for (const char* entry = buffer; *entry;) {
        std::string source = entry;
        entry += source.size() + 1;
        std::string target = entry;
        entry += target.size() + 1;
        if (target.empty() && source.size() >= path.size() &&
            lstrcmpiA(source.c_str() + source.size() - path.size(), path.c_str()) == 0)
            return true;
    }
    return false;
}

// The program runs elevated: a task library's dependency is never taken from
// the current folder (nor from anywhere but the system folder).
TEST_F(UninstallProgram, LibrariesNeverComeFromTheCurrentFolder)
{
    std::string current = folder + "\\current";
    CreateDirectoryA(current.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(windowspath(DEPEND_DLL).c_str(), (current + "\\uninst_depend.dll").c_str(), FALSE));

    // Any other program whose current folder it is loads the library with it.
    std::string copy = folder + "\\deptask-copy.dll";
    ASSERT_TRUE(CopyFileA(windowspath(DEPTASK_DLL).c_str(), copy.c_str(), FALSE));
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(current.c_str());
    HMODULE control = LoadLibraryExA(copy.c_str(), nullptr, 0);
    SetCurrentDirectoryA(saved);
    ASSERT_NE(control, nullptr) << "the current folder serves the dependency to an ordinary program";
    FreeLibrary(control);

    manifest m("Search Path");
    m.library("deptask-search.dll", "DEPT", windowspath(DEPTASK_DLL));
    std::string program = install(m);
    drivenrun run = drive(program, current, {"--cancel-at", "114"});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, notstarted);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].caption, "Search Path");
    EXPECT_EQ(run.messages[0].text, "Cannot load library plugin deptask-search.dll");
    EXPECT_EQ(run.pages, (std::vector<std::string>{"120"})) << "a library that is not there: nothing is undone";
    // A library that failed to load can stay mapped until the process ends (seen
    // under Wine); the program then leaves its deletion to the next restart.
    std::string written = tempdir() + "deptask-search.dll";
    EXPECT_TRUE(!exists(written) || pendingdelete(written)) << written;
    DeleteFileA(written.c_str());
}

struct foundcase {
    const char* name;
    const char* programname;
    const char* incurrent;  // root names; null: no such file
    const char* upper;
    const char* basename;
    const char* title;      // null: the start-up failure message instead of the wizard
};

TEST_F(UninstallProgram, FindsItsManifestOrSaysItCannot)
{
    const foundcase cases[] = {
        {"a manifest in a current folder not the program's is ignored", "remove.exe", "Current", nullptr, "Base",
         "Base UnInstall"},
        {"even when there is no other", "remove.exe", "Current", nullptr, nullptr, nullptr},
        {"UnInstall.manifesto next to the program", "remove.exe", nullptr, "Upper", "Base", "Upper UnInstall"},
        {"a renamed copy reads its base name", "setupremove.exe", nullptr, nullptr, "Base", "Base UnInstall"},
        {"no manifest", "remove.exe", nullptr, nullptr, nullptr, nullptr},
        {"a damaged manifest", "remove.exe", nullptr, nullptr, "", nullptr},
    };
    for (const foundcase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string current = folder + "\\current";
        CreateDirectoryA(current.c_str(), nullptr);
        std::string program = app + "\\" + c.programname;
        ASSERT_TRUE(CopyFileA((bindir() + "uninstall.exe").c_str(), program.c_str(), FALSE));
        std::string base = c.programname;
        base = base.substr(0, base.rfind('.'));
        auto place = [](const std::string& path, const char* rootname) {
            if (!rootname) return;
            if (!*rootname) {
                writefile(path, "kivra\x01");  // cut inside the version
                return;
            }
            manifest m(rootname);
            m.write(path);
        };
        place(current + "\\uninstall.manifesto", c.incurrent);
        place(app + "\\UnInstall.manifesto", c.upper);
        place(app + "\\" + base + ".manifesto", c.basename);

        drivenrun run = drive(program, current, {"--cancel-at", "114"});
        SCOPED_TRACE(run.transcript);
        EXPECT_EQ(run.exitcode, c.title ? cancelled : notstarted) << "no manifest: nothing was started";
        if (c.title) {
            EXPECT_EQ(run.pages, (std::vector<std::string>{"114"}));
            EXPECT_EQ(run.titles["114"], c.title);
            EXPECT_EQ(run.texts["114:1016"], "This program will uninstall UnInstall from your computer.")
                << "without a settings node the product text is UnInstall";
            EXPECT_TRUE(run.messages.empty());
        } else {
            EXPECT_TRUE(run.pages.empty());
            ASSERT_EQ(run.messages.size(), 1u);
            EXPECT_EQ(run.messages[0].caption, "UnInstall");
            EXPECT_EQ(run.messages[0].text, "Cannot open uninstall file");
        }
    }
}

// Windows starts the uninstaller in the system folder. A manifest whose paths
// are not full paths (a destination taken from a relative registry value)
// names files there: none of them is deleted, and the run ends on the
// failure page saying that a file stayed.
TEST_F(UninstallProgram, StartedFromTheSystemFolderDeletesNothingThereForRelativePaths)
{
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    const std::string others = std::string(system) + "\\UninstallRelativeApp";
    removetree(others);
    ASSERT_TRUE(CreateDirectoryA(others.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((others + "\\data").c_str(), nullptr));
    writefile(others + "\\data\\data.txt", "someone else's");
    writefile(others + "\\install.log", "someone else's");

    manifest m("Relative Product");
    m.library("rec-relative.dll", "RECA", bindir() + "recordtask.dll");
    folderitem* dest = m.container(m.files, "App", "DEST", "UninstallRelativeApp");
    folderitem* data = m.container(dest, "Data", "FOLDER", "UninstallRelativeApp\\data");
    m.file(data, "data.txt", "UninstallRelativeApp\\data\\data.txt");
    m.task(m.files, "install.log", "LOGF", "2")
        ->properties.setstring("InstalledPath", "UninstallRelativeApp\\install.log");
    m.task(m.files, "after", "RECA", "2");
    std::string program = install(m);

    drivenrun run = drive(program, system, {}, folder);
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, failed);
    EXPECT_EQ(readfile(others + "\\data\\data.txt"), "someone else's");
    EXPECT_TRUE(isfolder(others + "\\data"));
    EXPECT_EQ(readfile(others + "\\install.log"), "someone else's");
    removetree(others);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "120"}));
    EXPECT_EQ(names(readlog(logpath), "uninstall"), (std::vector<std::string>{"after"}))
        << "the walks go on after the refusal";
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].caption, "Relative Product");
    EXPECT_EQ(run.messages[0].text, "Error occurred!\r\nCannot delete file.");
}

// The folders named uninstall-* in the user's temporary folder.
std::set<std::string> runfolders()
{
    std::set<std::string> found;
    for (const std::string& name : listfolder(tempdir()))
        if (name.rfind("uninstall-", 0) == 0) found.insert(name);
    return found;
}

// The run folders that are not in before: each is gone, or waits for the next
// restart of Windows with everything in it (the running program cannot delete
// itself, so the last run's own folder waits). A folder whose contents stay
// would stay for good: its removal at the restart fails on them.
void expectrunfoldersgone(const std::set<std::string>& before)
{
    for (const std::string& name : runfolders()) {
        if (before.count(name)) continue;
        const std::string folder = tempdir() + name;
        EXPECT_TRUE(pendingdelete(folder)) << name << " is left behind";
        for (const std::string& file : listfolder(folder))
            EXPECT_TRUE(pendingdelete(folder + "\\" + file)) << name << "\\" << file << " is left behind";
    }
}

// What runs cut off earlier left in the temporary folder goes with the next
// start; a live run's folder, and whatever only resembles a run folder, stay.
TEST_F(UninstallProgram, LeftOverRunFoldersGoAtTheNextStart)
{
    const std::string temp = tempdir();
    const std::string stale = temp + "uninstall-0123456789abcdef";
    const std::string live = temp + "uninstall-fedcba9876543210";
    const std::string lookalike = temp + "uninstall-notarunfolder16";
    const std::string plainfile = temp + "uninstall-00000000000000ff";
    // Left by a run killed while it removed its entry: the restart's plan
    // still moves what that run left into its mark, so the restart takes it.
    const std::string marked = temp + "uninstall-00000000000000aa";
    for (const std::string& dir : {stale, live, lookalike, marked}) {
        CreateDirectoryA(dir.c_str(), nullptr);
        writefile(dir + "\\Kestrom.dll", "a library", true);
    }
    CreateDirectoryA((stale + "\\inner").c_str(), nullptr);
    writefile(stale + "\\inner\\left.txt", "left");
    writefile(plainfile, "not a folder");
    CreateDirectoryA((marked + "\\entry removed").c_str(), nullptr);
    // Held as a running uninstaller holds its own folder.
    unique_file held(CreateFileA(live.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);

    product p("Tidy", app, "rec-tidy.dll");
    std::string program = install(p.m);
    drivenrun run = drive(program, folder, {"--cancel-at", "114"});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114"}));
    EXPECT_FALSE(exists(stale)) << "the left-over folder, read-only library and inner folder included";
    EXPECT_TRUE(exists(live + "\\Kestrom.dll")) << "a live run's folder";
    EXPECT_TRUE(exists(lookalike + "\\Kestrom.dll")) << "a folder not named as a run folder";
    EXPECT_EQ(readfile(plainfile), "not a folder");
    EXPECT_TRUE(exists(marked + "\\entry removed")) << "a folder whose run was removing its entry";
    held.reset();
    for (const std::string& dir : {live, lookalike, marked}) {
        SetFileAttributesA((dir + "\\Kestrom.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
        removetree(dir);
    }
    DeleteFileA(plainfile.c_str());
}

// Two uninstallers at once, each writing a library of the same name: each
// run works in a folder of its own, and a link the user planted under that
// name in the temporary folder is neither written through nor deleted.
TEST_F(UninstallProgram, TwoRunsAtOnceEachInAFolderOfItsOwn)
{
    std::string victim = folder + "\\victim.txt";
    writefile(victim, "the user's own");
    std::string planted = tempdir() + "rec-twin.dll";
    DeleteFileA(planted.c_str());
    // Where links cannot be made (Wine answers success and makes none), a
    // file stands in for one.
    bool linked = CreateSymbolicLinkA(planted.c_str(), victim.c_str(), 0) != 0 && exists(planted);
    if (!linked) writefile(planted, "planted by the user");
    const std::string plantedbytes = readfile(planted);
    const std::set<std::string> before = runfolders();

    struct run {
        std::string app;
        std::unique_ptr<product> p;
        std::string program;
    } runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].app = folder + "\\app" + std::to_string(i);
        CreateDirectoryA(runs[i].app.c_str(), nullptr);
        runs[i].p = std::make_unique<product>(i ? "Second Product" : "First Product", runs[i].app, "rec-twin.dll");
        runs[i].program = runs[i].app + "\\uninstall.exe";
        ASSERT_TRUE(CopyFileA((bindir() + "uninstall.exe").c_str(), runs[i].program.c_str(), FALSE));
        ASSERT_EQ(runs[i].p->m.write(runs[i].app + "\\uninstall.manifesto"), 0);
    }
    unique_handle first = startdrive(runs[0].program, runs[0].app, {});
    unique_handle second = startdrive(runs[1].program, runs[1].app, {});
    drivenrun done[2] = {finishdrive(std::move(first), runs[0].app), finishdrive(std::move(second), runs[1].app)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(done[i].transcript);
        EXPECT_EQ(done[i].exitcode, removed);
        EXPECT_EQ(done[i].pages, (std::vector<std::string>{"114", "117", "118"}));
        EXPECT_TRUE(done[i].messages.empty());
        for (const std::string& file : runs[i].p->files) EXPECT_FALSE(exists(file)) << file;
    }
    EXPECT_EQ(readfile(victim), "the user's own");
    EXPECT_TRUE(exists(planted)) << (linked ? "the link" : "the file") << " planted under the library's name";
    EXPECT_EQ(readfile(planted), plantedbytes);
    expectrunfoldersgone(before);
    DeleteFileA(planted.c_str());
}

// Every value of a key under HKEY_LOCAL_MACHINE as text (the entry's values
// are all text values); empty when the key is missing.
std::map<std::string, std::string> entryvalues(const std::string& key)
{
    std::map<std::string, std::string> values;
    for (const std::string& name : snapshot(HKEY_LOCAL_MACHINE, key).values)
        values[name] = registrytext(HKEY_LOCAL_MACHINE, key, name.c_str()).value_or("(not text)");
    return values;
}

// Whether Wine's own list of installed programs ("uninstaller --list", one
// "key|||name" line each) shows the name.
bool listedbywine(const std::string& name, const std::string& dir)
{
    outcome listed = runcommand("uninstaller.exe --list", dir, 60000);
    EXPECT_EQ(listed.code, 0u) << listed.err;
    return listed.out.find("|||" + name + "\r") != std::string::npos ||
           listed.out.find("|||" + name + "\n") != std::string::npos;
}

// A run that ends on the failure page, or that the user cancels on the
// progress page, leaves the product's entry, its manifest and the uninstaller
// as they were; once the cause is gone, the registered program started again
// finishes and leaves nothing of the product.
TEST_F(UninstallProgram, FailedOrCancelledRunCanBeStartedAgain)
{
    struct reruncase {
        const char* name;
        bool held;  // a file held open without delete sharing, else Cancel on the progress page
    };
    const reruncase cases[] = {
        {"a file held open: the failure page", true},
        {"Cancel on the progress page", false},
    };
    for (const reruncase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const char* const product_name = "Rerun Product";
        product p(product_name, app, "rec-rerun.dll");
        folderitem* dest = p.m.files->children[0];
        const std::string held = app + "\\data\\held.txt";
        writefile(held, "in use");
        p.m.file(dest->children[0], "held.txt", held);
        p.files.push_back(held);
        // The cancel comes while this task runs, after the registration walk.
        if (!c.held) p.m.task(dest, "slow", "RECA", "4")->properties.setstring("Sleep", "3000");

        // Registered, and the program and manifest written, by the real task.
        p.m.library("Harrowby.dll", "UINS", bindir() + "Harrowby.dll");
        folderitem* registration = p.m.task(dest, "Remove Acme", "UINS", "5");
        registration->done = 0;
        registration->properties.setstring("Install Version", "2.1");
        registration->properties.setstring("Publisher", "Acme Test");
        const std::string key = productuninstallkey(product_name).c_str();
        deletekeytree(HKEY_LOCAL_MACHINE, key);
        installcontext context;
        ASSERT_EQ(builttask("Harrowby.dll").install(registration, app.c_str(), &context), 1);
        const std::string program = app + "\\Remove Acme.exe";
        const std::string manifestfile = app + "\\Remove Acme.manifesto";
        const std::map<std::string, std::string> entry = entryvalues(key);
        ASSERT_EQ(entry.count("UninstallString"), 1u);
        const std::optional<std::string> programbytes = filebytes(program), manifestbytes = filebytes(manifestfile);
        ASSERT_TRUE(programbytes && manifestbytes);
        ASSERT_TRUE(listedbywine(product_name, folder));
        const std::set<std::string> before = runfolders();

        {
            std::unique_ptr<holder> hold;
            if (c.held) {
                hold = std::make_unique<holder>(folder + "\\ready", bindir() + "uninst_holdfile.exe", held);
                ASSERT_TRUE(hold->holding());
            }
            drivenrun first = drive(program, folder, c.held ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"--cancel-at", "117"});
            SCOPED_TRACE(first.transcript);
            EXPECT_EQ(first.exitcode, c.held ? failed : cancelled);
            const std::vector<std::string> pages =
                c.held ? std::vector<std::string>{"114", "117", "120"} : std::vector<std::string>{"114", "117"};
            EXPECT_EQ(first.pages, pages);
            const std::vector<std::string> calls =
                c.held ? std::vector<std::string>{"startup", "startup", "registration", "shortcut", "failed-finish"}
                       : std::vector<std::string>{"startup", "startup", "registration", "shortcut", "slow"};
            EXPECT_EQ(names(readlog(logpath), "uninstall"), calls) << "the registration walk ran before the run ended";

            EXPECT_EQ(entryvalues(key), entry) << "the entry is back with every value";
            EXPECT_TRUE(listedbywine(product_name, folder));
            // Compared whole, reported briefly.
            EXPECT_TRUE(filebytes(manifestfile) == manifestbytes) << "the manifest is back";
            EXPECT_TRUE(filebytes(program) == programbytes) << "the uninstaller is back";
            EXPECT_TRUE(exists(held));
        }  // the holder ends here

        // Started again as Windows starts it: the registered command.
        std::string registered = registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString").value_or("");
        ASSERT_EQ(registered, "\"" + program + "\"");
        SetEnvironmentVariableA("RECORDTASK_LOG", (folder + "\\second.log").c_str());
        drivenrun second = drive(registered.substr(1, registered.size() - 2), folder, {});
        SCOPED_TRACE(second.transcript);
        EXPECT_EQ(second.exitcode, removed);
        EXPECT_EQ(second.pages, (std::vector<std::string>{"114", "117", "118"}));
        EXPECT_TRUE(second.messages.empty()) << "tasks undone by the first run are harmless the second time";

        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        EXPECT_FALSE(listedbywine(product_name, folder));
        for (const std::string& file : p.files) EXPECT_FALSE(exists(file)) << file;
        for (const std::string& path : p.folders) EXPECT_FALSE(exists(path)) << path;
        EXPECT_EQ(listfolder(app), std::set<std::string>{}) << "no program, manifest or log of the product";
        expectrunfoldersgone(before);
        deletekeytree(HKEY_LOCAL_MACHINE, key);
    }
}

// Where a run is cut off.
enum class cutoff {
    welcome,       // the welcome page shows
    registration,  // inside the registration walk, after the registration task's Uninstall
    filewalk,      // halfway through the files of a large product
    messagebox,    // "Cannot delete file." waits for OK
};

struct killcase {
    const char* name;
    cutoff at;
    bool taskkill;  // taskkill /f, else TerminateProcess
};

// The sheet of the process once its title reads as given; null after the timeout.
HWND sheetwithtitle(DWORD processid, const std::string& title, DWORD timeoutms = 30000)
{
    for (DWORD waited = 0; waited < timeoutms; waited += 50) {
        HWND window = windowof(processid);
        char text[256] = {};
        if (window) GetWindowTextA(window, text, sizeof text);
        if (window && title == text) return window;
        Sleep(50);
    }
    return nullptr;
}

// A message box of the process with that caption; null after the timeout.
HWND messageboxof(DWORD processid, const char* caption, DWORD timeoutms = 30000)
{
    for (DWORD waited = 0; waited < timeoutms; waited += 50) {
        for (HWND box = FindWindowExA(nullptr, nullptr, "#32770", caption); box;
             box = FindWindowExA(nullptr, box, "#32770", caption)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner == processid && IsWindowVisible(box)) return box;
        }
        Sleep(50);
    }
    return nullptr;
}

// What the sheet answers when Windows asks whether the session may end.
LRESULT queryendsession(HWND sheet)
{
    DWORD_PTR answer = 0xBAD;
    if (!SendMessageTimeoutA(sheet, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 10000, &answer))
        return 0xBAD;
    return static_cast<LRESULT>(answer);
}

// The product of the kill tests, registered and written by the real
// registration task: the small product, its entry, and what the run that is
// cut off must leave as it was.
struct registeredproduct {
    const char* const name = "Killed Product";
    std::unique_ptr<product> p;
    std::string key, program, manifestfile;
    std::map<std::string, std::string> entry;
    std::optional<std::string> programbytes, manifestbytes;
    folderitem* dest = nullptr;

    registeredproduct(const std::string& app, const char* library) : p(std::make_unique<product>(name, app, library))
    {
        dest = p->m.files->children[0];
        key = productuninstallkey(name).c_str();
        program = app + "\\Remove Killed.exe";
        manifestfile = app + "\\Remove Killed.manifesto";
    }
    // The registration task after the tasks added so far; then the tasks that follow it.
    void addregistration()
    {
        p->m.library("Harrowby.dll", "UINS", bindir() + "Harrowby.dll");
        folderitem* registration = p->m.task(dest, "Remove Killed", "UINS", "5");
        registration->done = 0;
        registration->properties.setstring("Install Version", "3.0");
        registration->properties.setstring("Publisher", "Kill Test");
        installnode = registration;
    }
    // False (with the failure reported) when the product could not be installed.
    bool install(const std::string& app)
    {
        deletekeytree(HKEY_LOCAL_MACHINE, key);
        installcontext context;
        EXPECT_EQ(builttask("Harrowby.dll").install(installnode, app.c_str(), &context), 1);
        entry = entryvalues(key);
        programbytes = filebytes(program);
        manifestbytes = filebytes(manifestfile);
        EXPECT_EQ(entry.count("UninstallString"), 1u);
        EXPECT_TRUE(programbytes && manifestbytes);
        return entry.count("UninstallString") == 1 && programbytes && manifestbytes;
    }
    // After a run that did not succeed: everything of the registration as it was.
    void expectregistered(const std::string& dir) const
    {
        EXPECT_EQ(entryvalues(key), entry) << "the entry with every value";
        EXPECT_TRUE(listedbywine(name, dir)) << "in Wine's list of installed programs";
        EXPECT_TRUE(filebytes(program) == programbytes) << "the registered program";
        EXPECT_TRUE(filebytes(manifestfile) == manifestbytes) << "its manifest";
    }
    folderitem* installnode = nullptr;
};

// A run cut off at any moment leaves the product registered, with the
// program its entry names and that program's manifest; the registered
// command started again finishes the job and leaves nothing of the product,
// the killed run's folder in the temporary folder included.
void killandrunagain(const std::string& folder, const std::string& app, const std::string& logpath, const killcase& c)
{
    SCOPED_TRACE(c.name);
    registeredproduct r(app, "rec-killed.dll");
    const std::string mark = folder + "\\mark";
    DeleteFileA(mark.c_str());
    auto blocking = [&](folderitem* parent, const char* name, const char* process) {
        folderitem* task = r.p->m.task(parent, name, "RECA", process);
        task->properties.setstring("Mark", mark.c_str());
        task->properties.setstring("Sleep", "120000");  // the first run only: it is killed meanwhile
    };
    const std::string held = app + "\\data\\held.txt";
    if (c.at == cutoff::messagebox) {
        writefile(held, "in use");
        r.p->m.file(r.dest->children[0], "held.txt", held);
        r.p->files.push_back(held);
    }
    if (c.at == cutoff::filewalk) {
        // Several thousand small files, the walk cut off halfway.
        folderitem* many = r.p->folder(r.dest, "Many", "\\many");
        for (int i = 0; i < 3000; ++i) {
            if (i == 1500) blocking(many, "halfway", "3");
            r.p->file(many, ("file" + std::to_string(i) + ".txt").c_str());
        }
    }
    r.addregistration();
    if (c.at == cutoff::registration) blocking(r.dest, "after-registration", "5");
    if (!r.install(app)) return;
    const std::set<std::string> before = runfolders();

    {
        std::unique_ptr<holder> hold;
        if (c.at == cutoff::messagebox) {
            hold = std::make_unique<holder>(folder + "\\ready", bindir() + "uninst_holdfile.exe", held);
            ASSERT_TRUE(hold->holding());
        }
        unique_handle running = startprocess("\"" + r.program + "\"");
        ASSERT_TRUE(running);
        const DWORD id = GetProcessId(running.get());
        HWND sheet = sheetwithtitle(id, std::string(r.name) + " UnInstall");
        ASSERT_NE(sheet, nullptr) << "the welcome page";
        if (c.at == cutoff::welcome) {
            EXPECT_NE(queryendsession(sheet), 0) << "nothing runs yet: the session may end";
        } else {
            PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
            if (c.at == cutoff::messagebox) {
                ASSERT_NE(messageboxof(id, r.name), nullptr) << "Cannot delete file.";
            } else {
                ASSERT_TRUE(waitforfile(mark, 60000)) << "the blocking task was called";
            }
            EXPECT_EQ(queryendsession(sheet), 0) << "the end of the session is held off while the engine runs";
        }
        if (c.taskkill) {
            outcome killed = runcommand("taskkill.exe /f /pid " + std::to_string(id), folder, 60000);
            EXPECT_EQ(killed.code, 0u) << killed.out << killed.err;
        } else {
            EXPECT_TRUE(TerminateProcess(running.get(), 1));
        }
        ASSERT_EQ(WaitForSingleObject(running.get(), 30000), WAIT_OBJECT_0);
        r.expectregistered(folder);
        if (c.at == cutoff::filewalk) {
            EXPECT_FALSE(exists(app + "\\many\\file0.txt")) << "the walk was cut off halfway";
            EXPECT_TRUE(exists(app + "\\many\\file2999.txt"));
        }
        size_t added = 0;
        for (const std::string& name : runfolders()) added += before.count(name) == 0;
        EXPECT_EQ(added, 1u) << "the killed run left its folder";
    }  // the holder ends here

    // Started again as Windows starts it: the registered command.
    std::string registered = registrytext(HKEY_LOCAL_MACHINE, r.key, "UninstallString").value_or("");
    ASSERT_EQ(registered, "\"" + r.program + "\"");
    SetEnvironmentVariableA("RECORDTASK_LOG", (folder + "\\second.log").c_str());
    drivenrun second = drive(registered.substr(1, registered.size() - 2), folder, {});
    SetEnvironmentVariableA("RECORDTASK_LOG", logpath.c_str());
    SCOPED_TRACE(second.transcript);
    EXPECT_EQ(second.exitcode, removed);
    EXPECT_EQ(second.pages, (std::vector<std::string>{"114", "117", "118"}));
    EXPECT_TRUE(second.messages.empty());
    EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, r.key));
    EXPECT_FALSE(listedbywine(r.name, folder));
    size_t left = 0;
    for (const std::string& file : r.p->files) left += exists(file);
    EXPECT_EQ(left, 0u) << "files of the product left";
    for (const std::string& path : r.p->folders) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(listfolder(app), std::set<std::string>{}) << "no program, manifest or log of the product";
    expectrunfoldersgone(before);
    deletekeytree(HKEY_LOCAL_MACHINE, r.key);
}

TEST_F(UninstallProgram, KilledInTheRegistrationWalkCanBeStartedAgain)
{
    killandrunagain(folder, app, logpath, {"killed after the registration task's Uninstall", cutoff::registration, false});
}

TEST_F(UninstallProgram, KilledAtOtherMomentsCanBeStartedAgain)
{
    const killcase cases[] = {
        {"killed on the welcome page", cutoff::welcome, true},
        {"killed halfway through the files", cutoff::filewalk, true},
        {"killed while a message box waits", cutoff::messagebox, false},
    };
    for (const killcase& c : cases) {
        SetUp();
        killandrunagain(folder, app, logpath, c);
    }
}

// A task library whose bytes do not load would leave its work behind: the
// run changes nothing at all, ends on the failure page, and the product stays
// registered for a run that has the library.
// The product installed a second time into another folder re-points its
// entry to that copy: removing the first copy leaves the entry, still naming
// the second copy, which Windows still lists and which can still be removed.
TEST_F(UninstallProgram, RemovingOneCopyLeavesTheEntryOfAnother)
{
    const std::string elsewhere = folder + "\\elsewhere";
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    registeredproduct first(app, "rec-first.dll");
    first.addregistration();
    ASSERT_TRUE(first.install(app));
    registeredproduct second(elsewhere, "rec-second.dll");
    second.addregistration();
    ASSERT_TRUE(second.install(elsewhere));
    const std::map<std::string, std::string> entry = entryvalues(second.key);
    ASSERT_EQ(entry.at("UninstallString"), "\"" + second.program + "\"");

    drivenrun run = drive(first.program, folder, {});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, 0);
    EXPECT_EQ(run.pages, (std::vector<std::string>{"114", "117", "118"}));
    EXPECT_FALSE(exists(first.program));
    EXPECT_FALSE(exists(first.manifestfile));
    EXPECT_EQ(entryvalues(second.key), entry) << "the entry of the other copy, with every value";
    EXPECT_TRUE(listedbywine(second.name, folder)) << "in Wine's list of installed programs";
    EXPECT_TRUE(filebytes(second.program) == second.programbytes);
    EXPECT_TRUE(filebytes(second.manifestfile) == second.manifestbytes);

    // The other copy removes itself and its entry.
    drivenrun again = drive(second.program, folder, {});
    SCOPED_TRACE(again.transcript);
    EXPECT_EQ(again.exitcode, 0);
    EXPECT_EQ(again.pages, (std::vector<std::string>{"114", "117", "118"}));
    EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, second.key));
    EXPECT_FALSE(listedbywine(second.name, folder));
    EXPECT_FALSE(exists(second.program));
    deletekeytree(HKEY_LOCAL_MACHINE, second.key);
}

TEST_F(UninstallProgram, ALibraryThatDoesNotLoadChangesNothing)
{
    registeredproduct r(app, "rec-refused.dll");
    const std::string bad = folder + "\\bad.dll";
    writefile(bad, "MZ this is not a library");
    r.p->m.library("bad-refused.dll", "BADL", bad);
    r.addregistration();
    if (!r.install(app)) return;

    drivenrun run = drive(r.program, folder, {});
    SCOPED_TRACE(run.transcript);
    EXPECT_EQ(run.exitcode, notstarted);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].caption, r.name);
    EXPECT_EQ(run.messages[0].text, "Cannot load library plugin bad-refused.dll");
    EXPECT_EQ(run.pages, (std::vector<std::string>{"120"}));
    EXPECT_EQ(run.titles["120"], std::string(r.name) + " - UnInstall Failed");
    EXPECT_EQ(run.buttons["120"], finalbuttons);
    EXPECT_EQ(names(readlog(logpath), "uninstall"), std::vector<std::string>{}) << "no task is called, not even at Finish";
    for (const std::string& file : r.p->files) EXPECT_TRUE(exists(file)) << file;
    EXPECT_TRUE(exists(app + "\\install.log"));
    r.expectregistered(folder);
    deletekeytree(HKEY_LOCAL_MACHINE, r.key);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    shotsfolder = takeshotsfolder(argc, argv);
    wineframes frames;
    return RUN_ALL_TESTS();
}
