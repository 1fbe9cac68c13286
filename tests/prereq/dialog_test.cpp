// The prerequisite tasks' settings dialogs through the real Add and Edit:
// the Name list of known prerequisites, its key, and what OK writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogdriver.h"
#include "prereqsupport.h"

namespace {

// Both dialogs use the same numbers; pathbox holds the path in one and the URL in the other.
enum : int { pathbox = 1002, keybox = 1003, namebox = 1006 };

// The order is part of the test: rows are chosen and compared by index, so row 2 is v2.0 and row 4
// is v3.5.
const std::vector<std::string> names = {".NET Framework v1.0", ".NET Framework v1.1", ".NET Framework v2.0",
                                        ".NET Framework v3.0", ".NET Framework v3.5", ".NET Framework v4.0"};
// A known prerequisite's key is this prefix followed by the version at the end of its name, such
// as "v3.5".
const std::string policy = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\";

struct view {
    std::string title, name, key, second;  // second: Path or URL
    std::vector<std::string> list;
    // Starts at -2, which is neither a row nor CB_ERR (-1), so a view that was never filled cannot
    // pass for one without a selection.
    LRESULT selected = -2;
};

// Copies everything out while the dialog is open, because its controls are gone once OK has closed
// it. Name and selection are read separately: a combo box can show a text while no row is
// selected.
view look(HWND dialog)
{
    view v;
    char title[256] = "";
    GetWindowTextA(dialog, title, sizeof title);
    v.title = title;
    v.name = gettext(dialog, namebox);
    v.key = gettext(dialog, keybox);
    v.second = gettext(dialog, pathbox);
    v.list = comboitems(GetDlgItem(dialog, namebox));
    v.selected = SendDlgItemMessageA(dialog, namebox, CB_GETCURSEL, 0, 0);
    return v;
}

// As the author picking a row: the selection changes and the dialog hears of it.
void chooserow(HWND dialog, int row)
{
    // CB_SETCURSEL does not make the combo box send CBN_SELCHANGE, so the notification is sent by
    // hand. The row is set first, so that a handler asking for the selection gets the new one.
    SendDlgItemMessageA(dialog, namebox, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(namebox, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, namebox)));
}

struct kind {
    const char* file;
    const char* title;
    const char* second;  // property of the third box
};
const kind kinds[] = {{"Parvane.dll", "ReDistributable", "Path"}, {"Talwyn.dll", "ReDistributableURL", "URL"}};

TEST(PrerequisiteDialog, AddShowsTheFirstPrerequisiteAndARowChoiceSetsItsKey)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const tasklibrary& task = builttask(k.file);
        taskentry entry = {};
        // A value that Add must replace: finding 1 afterwards shows that it was written.
        entry.Process = -1;
        view opened, chosen;
        // The second function works the dialog while add is still waiting in it. The views are
        // captured by reference so that they can be checked after it has closed.
        const unsigned char result = withdialog([&] { return task.add(&entry); }, [&](HWND dialog) {
            opened = look(dialog);
            chooserow(dialog, 4);
            chosen = look(dialog);
            settext(dialog, pathbox, "C:\\setup\\dotnet35.exe");
            click(dialog, IDOK);
        });
        EXPECT_EQ(opened.title, k.title);
        EXPECT_EQ(opened.list, names);
        EXPECT_EQ(opened.name, names[0]);
        EXPECT_EQ(opened.selected, CB_ERR);  // shown, not selected
        EXPECT_EQ(opened.key, policy + "v1.0");
        EXPECT_EQ(opened.second, "");
        EXPECT_EQ(chosen.name, names[4]);
        EXPECT_EQ(chosen.key, policy + "v3.5");

        EXPECT_EQ(result, 1);
        EXPECT_EQ(entry.Process, 1);
        EXPECT_EQ(entry.Directory, 0);
        EXPECT_STREQ(entry.Name, ".NET Framework v3.5");
        // The fallback text tells a property that is missing from one stored as an empty string.
        EXPECT_STREQ(entry.properties.get("Key", "(absent)"), (policy + "v3.5").c_str());
        EXPECT_STREQ(entry.properties.get(k.second, "(absent)"), "C:\\setup\\dotnet35.exe");
        // Key and the path or URL are the only properties; the name goes into the entry's own
        // field.
        EXPECT_EQ(entry.properties.count, 2u);
    }
}

TEST(PrerequisiteDialog, EditShowsTheStoredValuesAndTypingANameChangesNothingElse)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const tasklibrary& task = builttask(k.file);
        // A stored key wins over the one belonging to the name: the first case selects row 2 but
        // keeps its own key. Names match by exact letters, so the third case selects nothing, and
        // having no key it shows that of the first prerequisite, v1.0 and not v2.0.
        const struct {
            const char* name;
            const char* storedname;
            const char* storedkey;  // null: no "Key"
            LRESULT selected;
            const char* shownkey;
        } cases[] = {
            {"a known name", ".NET Framework v2.0", "HKEY_CURRENT_USER\\Software\\Own", 2, "HKEY_CURRENT_USER\\Software\\Own"},
            {"a name of the author's", "My Runtime", "HKEY_CURRENT_USER\\Software\\Own", CB_ERR,
             "HKEY_CURRENT_USER\\Software\\Own"},
            {"a known name in other letters", ".net framework v2.0", nullptr, CB_ERR,
             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.0"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            taskentry entry = {};
            entry.Name = c.storedname;
            entry.Process = 1;
            // In the third case the property is left out altogether, not stored empty.
            if (c.storedkey) entry.properties.setstring("Key", c.storedkey);
            entry.properties.setstring(k.second, "stored");
            view opened, typed;
            const unsigned char result = withdialog([&] { return task.edit(&entry); }, [&](HWND dialog) {
                opened = look(dialog);
                settext(dialog, namebox, "Typed Runtime");
                typed = look(dialog);
                click(dialog, IDOK);
            });
            EXPECT_EQ(opened.name, c.storedname);
            EXPECT_EQ(opened.selected, c.selected);
            EXPECT_EQ(opened.key, c.shownkey);
            EXPECT_EQ(opened.second, "stored");
            EXPECT_EQ(typed.key, opened.key);
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(entry.Name, "Typed Runtime");
            // OK writes the key the box shows, so the third case ends with a v1.0 key although
            // none was stored.
            EXPECT_STREQ(entry.properties.get("Key", "(absent)"), c.shownkey);
        }
    }
}

}  // namespace
