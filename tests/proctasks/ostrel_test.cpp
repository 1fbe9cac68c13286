// The custom control task: the author's library written to a folder of its
// own in the temporary folder, loaded, and asked to create its control on a
// page window; nobody else's library is loaded in its place.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogdriver.h"
#include "filedialog.h"
#include "importpatch.h"
#include "screenshot.h"
#include "files.h"
#include "project.h"
#include "tasklibrary.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

struct page {
    HWND window = CreateWindowExA(0, "STATIC", "Setup page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 360, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    ~page() { DestroyWindow(window); }
};

unsigned char installcontrol(const char* name, const std::string* bytes, HWND pagewindow)
{
    project p("CCON", "CustomControl", "");
    if (name) p.task->properties.setstring("LibraryName", name);
    if (bytes) p.task->properties.set("Data", "STRING", bytes->data(), static_cast<uint32_t>(bytes->size()));
    installcontext context;
    context.pagewindow = pagewindow;
    return builttask("Ostrel.dll").install(p.task, nullptr, &context);
}

// A temporary folder of the test's own, which GetTempPath names while it lives.
struct owntemp {
    std::string folder;
    scopedtempfolder pointed;
    explicit owntemp(const char* name) : folder(freshfolder(name)), pointed(folder) {}
};

TEST(CustomControl, CreatesTheControlFromAFolderOfItsOwn)
{
    const std::string bytes = readfile(bindir() + "proctest_control.dll");
    ASSERT_FALSE(bytes.empty());
    owntemp temp("controltemp");
    page shown;
    ASSERT_EQ(installcontrol("authorcontrol.dll", &bytes, shown.window), 1);
    const std::set<std::string> made = listfolder(temp.folder);
    ASSERT_EQ(made.size(), 1u) << "one folder of its own in the temporary folder, nothing else";
    EXPECT_EQ(made.begin()->rfind("control-", 0), 0u) << *made.begin();
    const std::string written = temp.folder + "\\" + *made.begin() + "\\authorcontrol.dll";
    EXPECT_TRUE(readfile(written) == bytes) << "the library's bytes";
    EXPECT_NE(GetModuleHandleA(written.c_str()), nullptr) << "loaded from there and kept loaded";
    HWND control = FindWindowExA(shown.window, nullptr, "ProcTestControl", nullptr);
    ASSERT_TRUE(control);
    UpdateWindow(shown.window);
    EXPECT_EQ(waitforpixel(control, 5, 5, RGB(0, 96, 224)), RGB(0, 96, 224));
    const std::string shots = windowspath(ARTIFACTS);
    CreateDirectoryA(shots.c_str(), nullptr);
    EXPECT_TRUE(savewindow(shown.window, shots + "\\customcontrol.bmp"));

    ASSERT_EQ(installcontrol("authorcontrol.dll", &bytes, shown.window), 1);
    EXPECT_EQ(listfolder(temp.folder).size(), 2u) << "each run makes a new folder";
}

// Another program of the same user watches the temporary folder and, the
// moment a library of the awaited name shows up there or in a new folder
// there, renames its own library onto it. Its library is never loaded (a run
// may fail instead), and what it put outside the task's folder stays as it was.
TEST(CustomControl, APlantedLibraryIsNeverLoaded)
{
    const std::string bytes = readfile(bindir() + "proctest_control.dll");
    const std::string rogue = windowspath(ROGUE_DLL);
    ASSERT_FALSE(readfile(rogue).empty());
    owntemp temp("controlplanted");
    SetEnvironmentVariableA("PROCTEST_ROGUE", nullptr);
    page shown;
    std::atomic<int> round{0};
    std::atomic<bool> done{false};
    std::atomic<int> planted{0};
    std::thread planter([&] {
        const std::string staging = temp.folder + "\\staging.tmp";
        while (!done) {
            const int aim = round;
            const std::string name = "control" + std::to_string(aim) + ".dll";
            std::vector<std::string> targets = {temp.folder + "\\" + name};
            for (const std::string& entry : listfolder(temp.folder))
                if (entry.rfind("control-", 0) == 0) targets.push_back(temp.folder + "\\" + entry + "\\" + name);
            for (const std::string& target : targets) {
                // Renamed onto the file the moment its writer lets go of it.
                while (!done && round == aim && exists(target)) {
                    if (!exists(staging)) CopyFileA(rogue.c_str(), staging.c_str(), FALSE);
                    if (MoveFileExA(staging.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) ++planted;
                }
            }
        }
    });
    int created = 0;
    const int rounds = 30;
    for (int i = 0; i < rounds; ++i) {
        round = i;
        Sleep(20);
        const std::string name = "control" + std::to_string(i) + ".dll";
        created += installcontrol(name.c_str(), &bytes, shown.window);
    }
    done = true;
    planter.join();
    char seen[16] = "";
    EXPECT_EQ(GetEnvironmentVariableA("PROCTEST_ROGUE", seen, sizeof seen), 0u)
        << "the planted library ran in the setup (" << planted << " plantings, " << created << " controls made)";
    EXPECT_GT(created, 0) << planted << " plantings";
}

// The control's imports come from the system folder only, never from a
// library of that name in the temporary folder or the current folder.
TEST(CustomControl, ImportsComeFromTheSystemFolderOnly)
{
    const std::string dependent = readfile(windowspath(DEPCONTROL_DLL));
    ASSERT_FALSE(dependent.empty());
    owntemp temp("controlimports");
    const std::string planted = temp.folder + "\\uninst_depend.dll";
    ASSERT_TRUE(CopyFileA(windowspath(DEPEND_DLL).c_str(), planted.c_str(), FALSE));
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(temp.folder.c_str());
    page shown;
    EXPECT_EQ(installcontrol("dependent.dll", &dependent, shown.window), 0);
    SetCurrentDirectoryA(saved);
    EXPECT_EQ(GetModuleHandleA("uninst_depend.dll"), nullptr) << "the planted import was loaded";
    EXPECT_EQ(FindWindowExA(shown.window, nullptr, "ProcTestControl", nullptr), nullptr);

    // The same library loads where its folder serves the import: it failed for that alone.
    const std::string beside = temp.folder + "\\dependent.dll";
    writefile(beside, dependent);
    tasklibrary ordinary(beside.c_str());
    EXPECT_TRUE(ordinary) << GetLastError();
}

// A name that is not a plain file name is refused before anything is made:
// the temporary folder sees no change at all, where any later refusal would
// have made the run's folder first. A library that loads but is refused
// later is freed and its folder goes with it.
TEST(CustomControl, Refusals)
{
    const std::string bytes = readfile(bindir() + "proctest_control.dll");
    const std::string nocontrol = readfile(bindir() + "Ostrel.dll");  // a library without CreateControl
    const std::string empty;
    owntemp temp("controlrefused");
    page shown;
    const struct {
        const char* name;
        const std::string* data;
        bool touches;
    } rows[] = {
        {"emptycontrol.dll", &empty, true},  // an empty library does not load
        {"nocontrol.dll", &nocontrol, true},
        {"nodata.dll", nullptr, false},
        {"..\\escaped.dll", &bytes, false},
        {"sub\\control.dll", &bytes, false},
        {"C:\\control.dll", &bytes, false},
        {"", &bytes, false},
        {"NUL.dll", &bytes, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE change = FindFirstChangeNotificationA(temp.folder.c_str(), FALSE,
                                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
        ASSERT_NE(change, INVALID_HANDLE_VALUE);
        EXPECT_EQ(installcontrol(row.name, row.data, shown.window), 0);
        EXPECT_EQ(WaitForSingleObject(change, 500) == WAIT_OBJECT_0, row.touches) << "a change in the temporary folder";
        FindCloseChangeNotification(change);
        EXPECT_TRUE(listfolder(temp.folder).empty()) << "nothing is left behind";
    }
    EXPECT_FALSE(exists(tempdir() + "..\\escaped.dll"));
    EXPECT_EQ(FindWindowExA(shown.window, nullptr, "ProcTestControl", nullptr), nullptr);
}

TEST(CustomControl, SizeTexts)
{
    const struct {
        uint32_t size;
        const char* text;
    } rows[] = {{500, "1 KB"}, {1536, "1.50 KB"}, {3 * 1048576, "3.00 MB"}};
    for (const auto& row : rows) {
        taskentry entry = {};
        const std::string bytes(row.size, 'x');
        entry.properties.setstring("LibraryName", "sized.dll");
        entry.properties.set("Data", "STRING", bytes.data(), row.size);
        std::string shown, name;
        withdialog([&] { return builttask("Ostrel.dll").edit(&entry); },
                   [&](HWND dialog) {
                       shown = gettext(dialog, 1015);
                       name = gettext(dialog, 1010);
                       pressescape(dialog);
                   });
        EXPECT_EQ(shown, row.text) << row.size;
        EXPECT_EQ(name, "sized.dll");
    }
}

// Browse replaces the stored bytes, and the size shown is always that of
// the bytes now held: an empty file shows the size text of 0 bytes, never
// the earlier library's. OK then stores the empty library under its name.
TEST(CustomControl, BrowsingAnEmptyFileShowsItsSize)
{
    const std::string folder = freshfolder("controlbrowse");
    const std::string empty = folder + "\\empty.dll";
    writefile(empty, "");
    taskentry entry = {};
    const std::string bytes(3 * 1048576, 'x');
    entry.properties.setstring("LibraryName", "sized.dll");
    entry.properties.set("Data", "STRING", bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string before, after, name;
    const unsigned char result = withdialog([&] { return builttask("Ostrel.dll").edit(&entry); },
                                            [&](HWND dialog) {
                                                before = gettext(dialog, 1015);
                                                if (!pickfile(dialog, 1011, empty)) return;
                                                after = gettext(dialog, 1015);
                                                name = gettext(dialog, 1010);
                                                click(dialog, IDOK);
                                            });
    EXPECT_EQ(before, "3.00 MB");
    EXPECT_EQ(after, "1 KB") << "the size text of 0 bytes";
    EXPECT_EQ(name, "empty.dll");
    ASSERT_EQ(result, 1);
    const propertyitem* data = entry.properties.item("Data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length, 0u);
    EXPECT_STREQ(entry.properties.get("LibraryName", ""), "empty.dll");
    removetree(folder);
}

// The library's own heap refuses large blocks: the copy of a 2 MB "Data"
// cannot be made, and Edit fails without a dialog that OK could end with
// nothing stored over the library. The stored library stays as it was.
void* __cdecl refusinglarge(void* block, size_t size)
{
    return size >= 1048576 ? nullptr : std::realloc(block, size);
}

TEST(CustomControl, EditThatCannotCopyTheLibraryChangesNothing)
{
    taskentry entry = {};
    std::string bytes(2 * 1048576, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
    entry.properties.setstring("LibraryName", "kept.dll");
    entry.properties.set("Data", "STRING", bytes.data(), static_cast<uint32_t>(bytes.size()));
    const builtlibrary& ostrel = builttask("Ostrel.dll");
    bool shown = false;
    unsigned char result = 0;
    {
        importpatch refused(ostrel.module(), "realloc", &refusinglarge);
        ASSERT_TRUE(refused);
        const DWORD self = GetCurrentThreadId();
        std::thread driver([&] {
            if (HWND dialog = waitfordialog(self, nullptr, 3000)) {
                shown = true;
                click(dialog, IDOK);
            }
        });
        result = ostrel.edit(&entry);
        driver.join();
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(shown) << "a dialog without the library's bytes";
    const propertyitem* data = entry.properties.item("Data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length, bytes.size());
    EXPECT_TRUE(data->length == bytes.size() && std::memcmp(data->data, bytes.data(), bytes.size()) == 0);
    EXPECT_STREQ(entry.properties.get("LibraryName", ""), "kept.dll");
}

}  // namespace
