// The custom control task: the author's library written to the temporary
// folder, loaded, and asked to create its control on a page window.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "dialogdriver.h"
#include "screenshot.h"
#include "files.h"
#include "project.h"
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

TEST(CustomControl, CreatesTheControlOnThePage)
{
    const std::string bytes = readfile(bindir() + "proctest_control.dll");
    ASSERT_FALSE(bytes.empty());
    page shown;
    ASSERT_EQ(installcontrol("authorcontrol.dll", &bytes, shown.window), 1);
    EXPECT_EQ(readfile(tempdir() + "authorcontrol.dll"), bytes) << "written to the temporary folder";
    HWND control = FindWindowExA(shown.window, nullptr, "ProcTestControl", nullptr);
    ASSERT_TRUE(control);
    UpdateWindow(shown.window);
    EXPECT_EQ(waitforpixel(control, 5, 5, RGB(0, 96, 224)), RGB(0, 96, 224));
    const std::string shots = windowspath(ARTIFACTS);
    CreateDirectoryA(shots.c_str(), nullptr);
    EXPECT_TRUE(savewindow(shown.window, shots + "\\customcontrol.bmp"));
}

TEST(CustomControl, Refusals)
{
    const std::string bytes = readfile(bindir() + "proctest_control.dll");
    const std::string empty;
    page shown;
    EXPECT_EQ(installcontrol("emptycontrol.dll", &empty, shown.window), 0) << "an empty library does not load";
    EXPECT_EQ(installcontrol("nodata.dll", nullptr, shown.window), 0) << "no Data";
    EXPECT_FALSE(exists(tempdir() + "nodata.dll"));
    for (const char* name : {"..\\escaped.dll", "sub\\control.dll", "C:\\control.dll", "", "NUL.dll"})
        EXPECT_EQ(installcontrol(name, &bytes, shown.window), 0) << name;
    EXPECT_FALSE(exists(tempdir() + "..\\escaped.dll"));

    // A file of that name that someone holds open cannot be replaced.
    const std::string locked = tempdir() + "lockedcontrol.dll";
    writefile(locked, "held");
    unique_file holder(CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_EQ(installcontrol("lockedcontrol.dll", &bytes, shown.window), 0);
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

}  // namespace
