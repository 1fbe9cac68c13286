// The message, Windows version and package tasks through their built
// libraries: what the setup runtime sees of them and what a user sees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dialogdriver.h"
#include "files.h"
#include "folderitem.h"
#include "processes.h"
#include "registry.h"
#include "taskloader.h"
#include "windowsversion.h"

namespace {

// Runs an export that shows a message box, answers it with OK and tells what it showed.
template <typename Show>
boxseen answerbox(Show&& show, unsigned char& result)
{
    boxseen seen;
    // The box is read before OK is clicked, because the click ends it and its caption and text go
    // with it. The result comes back through the reference, so callers start it at 9, a value no
    // test expects, and a result that was never stored shows up.
    result = withdialog(show, [&](HWND box) {
        seen = readbox(box);
        click(box, IDOK);
    });
    return seen;
}

// A root with one task under it. The root's name is what an inherited caption must show, and the
// task's container flag starts at 1 so that a task which clears it, or leaves it alone, can be
// told apart.
struct project {
    folderitem root;
    folderitem* task;
    explicit project(const char* type)
    {
        root.setname("Acme Setup");
        task = root.addchild("Task", type);
        task->container = 1;
    }
};

// ---- Windows version code ----

TEST(windowsversion, codes_of_the_listed_versions_and_of_later_ones)
{
    // Each row is major, minor and the expected code. 6.1 and everything tested above it share
    // code 10, while versions that match no listed one, such as 4.5 or 2.0, give 1.
    struct row {
        uint32_t major, minor;
        int code;
    } rows[] = {{3, 51, 2}, {4, 0, 3},  {4, 10, 4},  {4, 90, 5},  {5, 0, 6}, {5, 1, 7}, {5, 2, 8},
                {6, 0, 9},  {6, 1, 10}, {6, 2, 10}, {6, 3, 10}, {10, 0, 10}, {4, 5, 1}, {2, 0, 1}, {1, 0, 1}};
    for (const row& r : rows) EXPECT_EQ(windowsversioncode(r.major, r.minor), r.code) << r.major << "." << r.minor;
}

// The check run in a process of its own, with the version Wine reports for it.
std::string versioncheck(const char* wineversion, const char* minimum, const char* maximum)
{
    const std::string key = "Software\\Wine\\AppDefaults\\versionrun.exe";
    // Wine reads this per-program setting when the process starts, so it has to be in the registry
    // before the run. It applies to versionrun.exe alone and leaves the version seen by the test
    // program as it is.
    writeregistrytext(HKEY_CURRENT_USER, key, "Version", wineversion);
    const std::string dir = freshfolder("versionrun");
    // Both names are quoted because they contain spaces; unquoted, "Windows XP" would arrive as
    // two arguments.
    const outcome run = runprogram("versionrun.exe", std::string("\"") + minimum + "\" \"" + maximum + "\"", dir);
    // Removed straight after the run, before the output is looked at, so no version setting is
    // left behind for a later run.
    deletekeytree(HKEY_CURRENT_USER, key);
    // The line ending is stripped so that the output compares equal to the bare word "pass" or
    // "skip".
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(windowsversion, range_checks_on_the_versions_wine_reports)
{
    // The limits are inclusive and compared as codes. Vista is 6.0, code 9, and lies between XP
    // (5.1, code 7) and Windows 7 (6.1, code 10), so it passes; win2k is 5.0, code 6, below 7, and
    // is skipped. win10 also has code 10, so it passes up to Windows 7 but not up to Vista.
    struct row {
        const char* wine;
        const char* minimum;
        const char* maximum;
        const char* expected;
    } rows[] = {
        {"vista", "Windows XP", "Windows 7", "pass"},
        {"win2k", "Windows XP", "Windows 7", "skip"},
        {"win7", "Windows XP", "Windows 7", "pass"},
        {"win8", "Windows XP", "Windows 7", "pass"},   // later versions count as the newest listed one
        {"win10", "Windows XP", "Windows 7", "pass"},
        {"win10", "Windows XP", "Windows Vista", "skip"},
        {"win10", "Windows 7", "Windows 7", "pass"},
        {"vista", "Windows XP", "Windows XP", "skip"},
        {"win7", "Windows XP", "Nothing", "skip"},       // an unknown maximum is code 1
        {"win7", "Windows 7", "Windows XP", "skip"},     // minimum above maximum
        {"win7", "Windows 95", "Windows 95", "skip"},    // the untouched dialog's choice
    };
    for (const row& r : rows)
        EXPECT_EQ(versioncheck(r.wine, r.minimum, r.maximum), r.expected)
            << r.wine << " in " << r.minimum << " .. " << r.maximum;
}

TEST(windowsversion, a_failed_check_without_continue_reports_and_skips)
{
    project p("WINV");
    p.task->properties.setstring("Minimum", "Windows 95");
    p.task->properties.setstring("Maximum", "Windows 95");
    p.task->properties.setboolean("Continue", 0);
    installcontext context;
    unsigned char result = 9;
    const boxseen box = answerbox([&] { return builttask("Orrick.dll").install(p.task, nullptr, &context); }, result);
    EXPECT_EQ(result, 0);
    // The failed check clears the flag that the project set to 1, which keeps the setup from going
    // into the task's children.
    EXPECT_EQ(p.task->container, 0);
    EXPECT_EQ(box.caption, "Acme Setup");
    EXPECT_EQ(box.text, "This version of Windows doesn't support this installation!");
}

// ---- Message ----

TEST(message, title_inherit_literal_and_lines)
{
    // Only the exact spelling "[Inherit]" is replaced by the root's name; "[inherit]" in lower
    // case is shown as it stands. The last row checks that a line break reaches the box unchanged.
    struct row {
        const char* title;
        const char* message;
        const char* caption;
    } rows[] = {
        {"[Inherit]", "Hello", "Acme Setup"},
        {"[inherit]", "Hello", "[inherit]"},
        {"Notice", "Line one\r\nLine two", "Notice"},
    };
    for (const row& r : rows) {
        project p("MESG");
        p.task->properties.setstring("Title", r.title);
        p.task->properties.setstring("Message", r.message);
        installcontext context;
        unsigned char result = 9;
        const boxseen box =
            answerbox([&] { return builttask("Pennick.dll").install(p.task, nullptr, &context); }, result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(box.caption, r.caption);
        EXPECT_EQ(box.text, r.message);
    }
}

TEST(message, null_context_and_status_text)
{
    project p("MESG");
    p.task->properties.setstring("Title", "[Inherit]");
    unsigned char result = 9;
    // No Message property was stored, so the box must still open, with an empty text, and the
    // missing context must not stop it.
    const boxseen box = answerbox([&] { return builttask("Pennick.dll").install(p.task, nullptr, nullptr); }, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(box.caption, "Acme Setup");
    EXPECT_EQ(box.text, "");

    statuswindow status;
    installcontext context;
    // The second run differs only in having a context with a status window, which the task fills
    // with its own progress text.
    context.statuswindow = status.window;
    answerbox([&] { return builttask("Pennick.dll").install(p.task, nullptr, &context); }, result);
    EXPECT_EQ(status.text(), "Message...");
}

TEST(message, add_shows_the_small_icon_and_edit_does_not)
{
    struct row {
        bool adding;
        bool smallicon;
    } rows[] = {{true, true}, {false, false}};
    for (const row& r : rows) {
        taskentry entry = {};
        HICON seen = nullptr;
        COLORREF pixel = CLR_INVALID;
        const builtlibrary& task = builttask("Pennick.dll");
        const unsigned char result = withdialog([&] { return r.adding ? task.add(&entry) : task.edit(&entry); },
                                                [&](HWND d) {
                                                    // The icon is fetched and sampled while the dialog
                                                    // is still open, since its handle may not outlive
                                                    // the dialog; after the click, the handle is only
                                                    // compared with null. Pixel 8, 8 is near the middle
                                                    // of a 16 by 16 icon.
                                                    seen = reinterpret_cast<HICON>(
                                                        SendMessageA(d, WM_GETICON, ICON_SMALL, 0));
                                                    if (seen) pixel = iconpixel(seen, 8, 8);
                                                    click(d, IDOK);
                                                });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(seen != nullptr, r.smallicon) << (r.adding ? "Add" : "Edit");
        if (seen) {
            EXPECT_EQ(pixel, RGB(0xFF, 0x00, 0xFF)) << "the loading program's icon 103";
        }
    }
}

// ---- Package ----

TEST(package, install_setting_decides_over_the_subtree)
{
    // A missing Install property counts like "False": the flag goes to 0. The task answers 1 in
    // all three cases, so the decision shows only in the container flag.
    struct row {
        const char* install;  // null: no such property
        unsigned char container;
    } rows[] = {{"True", 1}, {"False", 0}, {nullptr, 0}};
    for (const row& r : rows) {
        project p("PACK");
        if (r.install) p.task->properties.settext("Install", "BOOLEAN", r.install);
        installcontext context;
        EXPECT_EQ(builttask("Wenlow.dll").install(p.task, nullptr, &context), 1);
        EXPECT_EQ(p.task->container, r.container) << (r.install ? r.install : "(missing)");
    }
    project p("PACK");
    p.task->properties.settext("Install", "BOOLEAN", "False");
    EXPECT_EQ(builttask("Wenlow.dll").install(p.task, nullptr, nullptr), 1);
    EXPECT_EQ(p.task->container, 1);  // without a context nothing changes
}

// ---- Add with every setting left as the dialog shows it ----

TEST(flowtasks, add_untouched_stores_the_defaults)
{
    // What Add must store when OK is clicked at once. Null and -1 mark what a row leaves
    // unchecked.
    struct row {
        const char* library;
        std::vector<std::pair<const char*, const char*>> values;
        const char* name;  // null: not checked
        int process;       // -1: not checked
        int directory;     // -1: not checked
    } rows[] = {
        {"Orrick.dll", {{"Minimum", "Windows 95"}, {"Maximum", "Windows 95"}, {"Continue", "True"}}, nullptr, -1, 1},
        {"Pennick.dll", {{"Title", "[Inherit]"}, {"Message", ""}}, nullptr, -1, -1},
        {"Wenlow.dll",
         {{"Description", ""}, {"Install", "True"}, {"Expanded", "False"}, {"Selected", "False"}},
         "Package", 3, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.library);
        // The entry starts zeroed and without properties, so every value found afterwards was put
        // there by Add.
        taskentry entry = {};
        const unsigned char result =
            withdialog([&] { return builttask(r.library).add(&entry); }, [](HWND d) { click(d, IDOK); });
        ASSERT_EQ(result, 1);
        // The fallback "?" tells a property that was never stored from one stored empty: for
        // Message the expected text is "", so a missing property would give "?" and fail.
        for (const auto& value : r.values)
            EXPECT_STREQ(entry.properties.get(value.first, "?"), value.second) << value.first;
        if (r.name) {
            EXPECT_STREQ(entry.Name, r.name);
        }
        if (r.process >= 0) {
            EXPECT_EQ(entry.Process, r.process);
        }
        if (r.directory >= 0) {
            EXPECT_EQ(entry.Directory, r.directory);
        }
    }
}

}  // namespace
