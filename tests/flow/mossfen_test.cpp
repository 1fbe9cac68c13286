// The debug listing task through its built library: the window it leaves
// open on the calling thread, its lines, its brush and its record.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dialogdriver.h"
#include "files.h"
#include "folderitem.h"
#include "taskloader.h"

namespace {

constexpr int listid = 1001;

// A named callback: a lambda does not convert to the stdcall WNDENUMPROC of 32-bit Windows.
BOOL CALLBACK addlisting(HWND window, LPARAM out)
{
    auto* found = reinterpret_cast<std::vector<HWND>*>(out);
    if (GetDlgItem(window, listid)) found->insert(found->begin(), window);
    return TRUE;
}

// The listing windows open on this thread, in the order they were made.
std::vector<HWND> listingwindows()
{
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), addlisting, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<std::string> lines(HWND window)
{
    HWND list = GetDlgItem(window, listid);
    std::vector<std::string> out;
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char text[1024] = "";
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.push_back(text);
    }
    return out;
}

// Setup / FILES / App / a.exe, with the task itself under FILES.
struct smalltree {
    folderitem root;
    folderitem* files;
    folderitem* task;
    smalltree()
    {
        root.setname("Setup");
        root.container = 1;
        files = root.addchild("FILES", "FILES");
        files->container = 1;
        folderitem* app = files->addchild("App", "FOLDER");
        app->container = 1;
        app->addchild("a.exe", "FILE");
        task = files->addchild("Debug", "DEBG");
        root.addchild("LIBS", "LIBS")->container = 1;
    }
};

struct Mossfen : testing::Test {
    void TearDown() override
    {
        for (HWND window : listingwindows()) DestroyWindow(window);
    }
};

TEST_F(Mossfen, lists_every_path_from_the_root_down_but_not_under_a_cleared_container)
{
    smalltree t;
    folderitem* check = t.files->children[0]->addchild("Hidden", "WINV");
    check->addchild("b.dll", "FILE");
    check->container = 0;  // a check that failed
    ASSERT_EQ(builttask("Mossfen.dll").install(t.task, nullptr, nullptr), 1);
    const std::vector<HWND> windows = listingwindows();
    ASSERT_EQ(windows.size(), 1u);
    char title[64] = "";
    GetWindowTextA(windows[0], title, sizeof title);
    EXPECT_STREQ(title, "Setup");
    EXPECT_TRUE(IsWindowVisible(windows[0]));
    EXPECT_EQ(lines(windows[0]),
              (std::vector<std::string>{"Files:", "/Setup/", "/Setup/FILES/", "/Setup/FILES/App/",
                                        "/Setup/FILES/App/a.exe", "/Setup/FILES/App/Hidden", "/Setup/FILES/Debug",
                                        "/Setup/LIBS/"}));
}

TEST_F(Mossfen, two_tasks_open_two_windows)
{
    smalltree t;
    folderitem* second = t.files->addchild("Debug 2", "DEBG");
    ASSERT_EQ(builttask("Mossfen.dll").install(t.task, nullptr, nullptr), 1);
    ASSERT_EQ(builttask("Mossfen.dll").install(second, nullptr, nullptr), 1);
    const std::vector<HWND> windows = listingwindows();
    ASSERT_EQ(windows.size(), 2u);
    for (HWND window : windows) {
        EXPECT_TRUE(IsWindowVisible(window));
        const std::vector<std::string> listed = lines(window);
        EXPECT_EQ(listed.size(), 8u);
        EXPECT_EQ(listed.back(), "/Setup/LIBS/");  // each lists the whole tree, the other task included
        EXPECT_EQ(listed.at(6), "/Setup/FILES/Debug 2");
    }
}

// The brush of a coloured window is made once and lives exactly as long as
// the window's record: every repaint gets that same brush, and it is gone
// once the window is destroyed.
TEST_F(Mossfen, background_brush_made_once_and_released_with_the_window)
{
    smalltree t;
    t.task->properties.settext("Hasbackgroundcolor", "BOOLEAN", "True");
    t.task->properties.setcolor("Background", 0xFF0000);
    ASSERT_EQ(builttask("Mossfen.dll").install(t.task, nullptr, nullptr), 1);
    const std::vector<HWND> windows = listingwindows();
    ASSERT_EQ(windows.size(), 1u);
    HWND window = windows[0];
    UpdateWindow(window);
    EXPECT_EQ(waitforpixel(window, 2, 2, RGB(255, 0, 0)), RGB(255, 0, 0)) << "the background is red";

    HDC dc = GetDC(window);
    auto brush = [&] { return reinterpret_cast<HBRUSH>(SendMessageA(window, WM_CTLCOLORDLG,
                                                                    reinterpret_cast<WPARAM>(dc),
                                                                    reinterpret_cast<LPARAM>(window))); };
    const HBRUSH first = brush();
    ASSERT_NE(first, nullptr);
    LOGBRUSH described = {};
    ASSERT_EQ(GetObjectA(first, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.lbColor, RGB(255, 0, 0));
    for (int i = 0; i < 200; ++i) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(brush(), first) << "one brush for the window's whole life";
    ReleaseDC(window, dc);

    DestroyWindow(window);
    EXPECT_EQ(GetObjectType(first), 0u) << "the record and its brush are released with the window";
}

TEST_F(Mossfen, without_the_flag_the_system_colours_apply)
{
    smalltree t;
    t.task->properties.settext("Hasbackgroundcolor", "BOOLEAN", "true");  // only "True" turns it on
    t.task->properties.setcolor("Background", 0xFF0000);
    ASSERT_EQ(builttask("Mossfen.dll").install(t.task, nullptr, nullptr), 1);
    HWND window = listingwindows().at(0);
    HDC dc = GetDC(window);
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
    ReleaseDC(window, dc);
    LOGBRUSH described = {};
    if (brush) GetObjectA(brush, sizeof described, &described);
    EXPECT_NE(described.lbColor, RGB(255, 0, 0));
}

// A fault whose address lies in the range a freed module had: its window
// procedure ran after the library went. Nothing can go on from there, so
// the test program ends at once with the reason (Wine's debugger would
// otherwise wait for the test's time to run out).
std::atomic<uintptr_t> formerbase{0}, formerend{0};

LONG CALLBACK endonfault(EXCEPTION_POINTERS* e)
{
    const auto at = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || at < formerbase || at >= formerend)
        return EXCEPTION_CONTINUE_SEARCH;
    static const char reason[] = "Mossfen: a fault in the freed library's code: its window outlived it\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), reason, sizeof reason - 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A host frees the library after Install and goes on serving its thread's
// messages: the listing window's code stays loaded as long as the window.
TEST_F(Mossfen, the_window_outlives_a_host_that_frees_the_library)
{
    const std::string folder = freshfolder("mossfenfreed");
    const std::string copy = folder + "\\mossfenfreed.dll";
    ASSERT_TRUE(CopyFileA((bindir() + "Mossfen.dll").c_str(), copy.c_str(), FALSE));
    smalltree t;
    {
        tasklibrary library(copy.c_str());
        ASSERT_TRUE(library);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library.module());
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
        formerbase = reinterpret_cast<uintptr_t>(library.module());
        formerend = formerbase + nt->OptionalHeader.SizeOfImage;
        ASSERT_EQ(library.install(t.task, nullptr, nullptr), 1);
    }  // freed, as the host frees it
    const std::vector<HWND> windows = listingwindows();
    ASSERT_EQ(windows.size(), 1u);
    HWND window = windows[0];
    PVOID handler = AddVectoredExceptionHandler(1, endonfault);
    for (int i = 0; i < 20; ++i) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        HDC dc = GetDC(window);
        SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
        ReleaseDC(window, dc);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    SendMessageA(window, WM_COMMAND, IDCANCEL, 0);  // Escape: hidden, not destroyed
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyWindow(window);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_NE(GetModuleHandleA(copy.c_str()), nullptr) << "the library stays while its window may live";
}

}  // namespace
