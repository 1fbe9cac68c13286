// The registry value task's settings dialog, opened through the real Add and
// Edit exports and driven from a second thread.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dialogdriver.h"
#include "kestromlibrary.h"

namespace {

// The driver reaches the controls through these numbers, so they must equal the ones in the
// library's dialog. The enum is unscoped with int underneath, which lets a name pass straight as
// an int argument or sit in the option column of a case table.
enum : int {
    largeicon = 1001,
    keybox = 1002,
    rootlist = 1003,
    valuebox = 1004,
    databox = 1005,
    installremove = 1006,
    installonly = 1007,
    removeonly = 1008,
    restorebox = 1009,
};

const COLORREF hosticon = RGB(0xFF, 0x00, 0xFF);         // icon 101 of this test program
const COLORREF firstblock = RGB(0x2F, 0x6F, 0xD0);       // the task's large icon, inside its first block

using property = std::tuple<std::string, std::string, std::string>;  // name, type, data

// Keeps the stored order and copies the data by its recorded length. Comparing the result with a
// literal list therefore checks number, order, types and bytes at once, and a stray zero counted
// into the length shows up as a difference.
std::vector<property> listof(const propertylist& properties)
{
    std::vector<property> list;
    for (uint32_t i = 0; i < properties.count; ++i) {
        const propertyitem& item = properties.items[i];
        list.emplace_back(item.name, item.type, std::string(item.data, item.length));
    }
    return list;
}

// What the author sees in the dialog.
struct dialogview {
    std::string title;
    std::vector<std::string> roots;
    std::string root, key, value, data;
    bool both = false, install = false, remove = false, restore = false;
    // CLR_INVALID is no RGB colour, so a view that was never filled cannot match hosticon or
    // firstblock by accident.
    COLORREF smallicon = CLR_INVALID;
    COLORREF largeicon = CLR_INVALID;
};

// Takes a full copy of the dialog's state while the window exists. The tests call it before their
// first click, so it holds what the dialog opened with, and they compare it after the dialog has
// closed.
dialogview look(HWND dialog)
{
    dialogview v;
    char title[256] = "";
    GetWindowTextA(dialog, title, sizeof title);
    v.title = title;
    v.roots = comboitems(GetDlgItem(dialog, rootlist));
    v.root = gettext(dialog, rootlist);
    v.key = gettext(dialog, keybox);
    v.value = gettext(dialog, valuebox);
    v.data = gettext(dialog, databox);
    v.both = checked(dialog, installremove);
    v.install = checked(dialog, installonly);
    v.remove = checked(dialog, removeonly);
    v.restore = checked(dialog, restorebox);
    // The small icon is read through the handle the dialog reports and sampled at 8, 8. The large
    // one below is sampled on its control, with the expected colour handed to the wait.
    v.smallicon = iconpixel(reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0)), 8, 8);
    v.largeicon = waitforpixel(GetDlgItem(dialog, largeicon), 16, 16, firstblock);
    return v;
}

class KestromDialog : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test calls an export of a
    // library that did not load. The message carries the path that was tried.
    void SetUp() override { ASSERT_TRUE(kestrom()) << kestrom().path; }
};

TEST_F(KestromDialog, AddStartsFromTheDefaultsAndWritesEverySettingInOrder)
{
    // One row for each radio button. The single choice turns into two stored flags: installonly
    // gives Install True and Remove False, while installremove gives True for both.
    const struct {
        const char* name;
        int option;  // the radio button the author picks
        bool restore;
        const char* install;
        const char* remove;
    } cases[] = {
        {"install and remove", installremove, false, "True", "True"},
        {"install only", installonly, true, "True", "False"},
        {"remove only", removeonly, true, "False", "True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taskentry entry = {};
        entry.Name = "Registry";
        // Starts at a number the export has to replace; after OK the test expects 4 here.
        entry.Process = -1;
        dialogview opened;
        // The first function opens the dialog and supplies the result, the second works the
        // window. Both capture by reference, so entry and opened have to outlive this call, and
        // opened is compared only after it returns.
        const unsigned char result = withdialog([&] { return kestrom().add(&entry); }, [&](HWND dialog) {
            opened = look(dialog);
            // Differs from the preselected HKEY_CLASSES_ROOT, so a dialog that wrote its default
            // instead of the choice would fail.
            selectitem(dialog, rootlist, "HKEY_LOCAL_MACHINE");
            settext(dialog, keybox, "Software\\Demo");
            settext(dialog, valuebox, "Version");
            settext(dialog, databox, "line one\r\nline two");
            click(dialog, c.option);
            // The restore box starts clear, so one click sets it. The first row leaves it alone
            // and expects False.
            if (c.restore) click(dialog, restorebox);
            click(dialog, IDOK);
        });

        EXPECT_EQ(opened.title, "Registry");
        EXPECT_EQ(opened.roots, (std::vector<std::string>{"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                                                          "HKEY_LOCAL_MACHINE", "HKEY_USERS"}));
        EXPECT_EQ(opened.root, "HKEY_CLASSES_ROOT");
        // The joined text is empty only if all three fields are.
        EXPECT_EQ(opened.key + opened.value + opened.data, "");
        EXPECT_TRUE(opened.both);
        EXPECT_FALSE(opened.install || opened.remove || opened.restore);
        EXPECT_EQ(opened.smallicon, hosticon);  // the small icon comes from the loading program
        EXPECT_EQ(opened.largeicon, firstblock);

        EXPECT_EQ(result, 1);
        EXPECT_EQ(entry.Process, 4);
        EXPECT_STREQ(entry.Name, "Registry");
        const std::string restore = c.restore ? "True" : "False";
        // The whole list is compared, so an extra or missing property fails too. Restore stands
        // between Install and Remove in the written order.
        EXPECT_EQ(listof(entry.properties), (std::vector<property>{
                                                {"HKey", "STRING", "HKEY_LOCAL_MACHINE"},
                                                {"Key", "STRING", "Software\\Demo"},
                                                {"Value", "STRING", "Version"},
                                                {"Data", "STRING", "line one\r\nline two"},
                                                {"Install", "BOOLEAN", c.install},
                                                {"Restore", "BOOLEAN", restore},
                                                {"Remove", "BOOLEAN", c.remove},
                                            }));
    }
}

TEST_F(KestromDialog, CancelLeavesTheEntryAsItWas)
{
    // Add and Edit run the same script. Both change a text and a radio button before Escape, so
    // there is something that could leak into the entry.
    for (bool adding : {true, false}) {
        SCOPED_TRACE(adding ? "Add" : "Edit");
        taskentry entry = {};
        entry.Process = -1;
        entry.properties.setstring("Key", "Software\\Kept");
        const unsigned char result =
            withdialog([&] { return adding ? kestrom().add(&entry) : kestrom().edit(&entry); }, [&](HWND dialog) {
                settext(dialog, keybox, "Software\\Changed");
                click(dialog, removeonly);
                pressescape(dialog);
            });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(entry.Process, -1);
        // One property with its old data proves that nothing was changed and nothing was added.
        EXPECT_EQ(listof(entry.properties), (std::vector<property>{{"Key", "STRING", "Software\\Kept"}}));
    }
}

TEST_F(KestromDialog, EditShowsTheStoredSettingsAndWritesThemBack)
{
    using stored = std::vector<std::pair<const char*, const char*>>;
    // Each row gives the stored properties, then what the dialog shows, then what OK writes. With
    // nothing stored, Edit opens on install only, while Add opens on install and remove. With
    // Install and Remove both False no radio button is set, and both are written back as False.
    const struct {
        const char* name;
        stored properties;
        const char* root;  // shown in the list
        bool both, install, remove, restore;
        // Equals the root shown, not the one stored: hkey_local_machine matches no list entry, the
        // first one is selected, and OK writes HKEY_CLASSES_ROOT.
        const char* writtenroot;
        const char *writteninstall, *writtenrestore, *writtenremove;
    } cases[] = {
        {"install and remove",
         {{"HKey", "HKEY_LOCAL_MACHINE"}, {"Install", "True"}, {"Restore", "False"}, {"Remove", "True"}},
         "HKEY_LOCAL_MACHINE", true, false, false, false, "HKEY_LOCAL_MACHINE", "True", "False", "True"},
        {"install only with restore",
         {{"HKey", "HKEY_USERS"}, {"Install", "True"}, {"Restore", "True"}, {"Remove", "False"}},
         "HKEY_USERS", false, true, false, true, "HKEY_USERS", "True", "True", "False"},
        {"remove only", {{"HKey", "HKEY_CURRENT_CONFIG"}, {"Install", "False"}, {"Restore", "False"}, {"Remove", "True"}},
         "HKEY_CURRENT_CONFIG", false, false, true, false, "HKEY_CURRENT_CONFIG", "False", "False", "True"},
        {"neither install nor remove", {{"HKey", "HKEY_CURRENT_USER"}, {"Install", "False"}, {"Remove", "False"}},
         "HKEY_CURRENT_USER", false, false, false, false, "HKEY_CURRENT_USER", "False", "False", "False"},
        {"a root name in another letter case selects the first", {{"HKey", "hkey_local_machine"}},
         "HKEY_CLASSES_ROOT", false, true, false, false, "HKEY_CLASSES_ROOT", "True", "False", "False"},
        {"nothing stored", {}, "HKEY_CLASSES_ROOT", false, true, false, false, "HKEY_CLASSES_ROOT", "True", "False", "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taskentry entry = {};
        entry.Process = 4;
        for (const auto& p : c.properties) entry.properties.setstring(p.first, p.second);
        // The row with nothing stored gets no texts either, so it shows how the dialog treats
        // properties that are absent rather than empty.
        const bool texts = !c.properties.empty();
        if (texts) {
            entry.properties.setstring("Key", "Software\\Demo");
            entry.properties.setstring("Value", "Version");
            entry.properties.setstring("Data", "line one\r\nline two");
        }
        dialogview opened;
        const unsigned char result =
            withdialog([&] { return kestrom().edit(&entry); }, [&](HWND dialog) {
                opened = look(dialog);
                // OK without any change, so what is written comes from the state the dialog
                // loaded.
                click(dialog, IDOK);
            });

        EXPECT_EQ(opened.root, c.root);
        EXPECT_EQ(opened.key, texts ? "Software\\Demo" : "");
        EXPECT_EQ(opened.value, texts ? "Version" : "");
        EXPECT_EQ(opened.data, texts ? "line one\r\nline two" : "");
        EXPECT_EQ(opened.both, c.both);
        EXPECT_EQ(opened.install, c.install);
        EXPECT_EQ(opened.remove, c.remove);
        EXPECT_EQ(opened.restore, c.restore);

        EXPECT_EQ(result, 1);
        EXPECT_EQ(entry.Process, 4);
        // The fallback text tells a missing property from an empty one, which matters for the row
        // that stored nothing.
        EXPECT_STREQ(entry.properties.get("HKey", "(absent)"), c.writtenroot);
        EXPECT_STREQ(entry.properties.get("Install", "(absent)"), c.writteninstall);
        EXPECT_STREQ(entry.properties.get("Restore", "(absent)"), c.writtenrestore);
        EXPECT_STREQ(entry.properties.get("Remove", "(absent)"), c.writtenremove);
        EXPECT_STREQ(entry.properties.get("Key", "(absent)"), texts ? "Software\\Demo" : "");
        EXPECT_STREQ(entry.properties.get("Data", "(absent)"), texts ? "line one\r\nline two" : "");
        // OK fills in missing settings and replaces present ones. The first row stores 4 and 3
        // texts and stays at 7, the letter case row grows from 4 to 7, the empty one from 0 to 7.
        EXPECT_EQ(entry.properties.count, 7u);
    }
}

}  // namespace
