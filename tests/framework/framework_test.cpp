// The settings dialog frame, shown for real and driven from a second thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dialogdriver.h"
#include "framework_test_resource.h"
#include "taskdialog.h"

namespace {

// The pixel tests compare against this exact colour, so the host program's small icon has to be
// plain magenta at the sampled point.
const COLORREF magenta = RGB(0xFF, 0x00, 0xFF);       // the host program's small icon
const COLORREF largeiconcolour = RGB(0x20, 0xA0, 0x40);  // the dialog's large icon
// One string with semicolons between its parts, not the NUL-separated form that browsefile takes.
// The chooser tests expect to receive it unchanged as the text of a pick request.
const char choosefilter[] = "Executable (*.exe);exe;All (*.*);*";

// Carries the values the controls start from together with what the hooks observe, so one object
// serves as input and as evidence. It derives from taskdialog because the hooks are handed only
// the base, and recordof gets back to these fields from there.
struct framedialog : taskdialog {
    std::string text = "initial";
    std::string itemid;
    int reads = 0;
    bool openatread = false;
    bool failread = false;
    std::vector<std::pair<WORD, WORD>> commands;
};

// The cast is unchecked: it holds because framehooks is attached by sethead alone, and sethead
// takes a framedialog.
framedialog& recordof(taskdialog& dialog)
{
    return static_cast<framedialog&>(dialog);
}

// Copies the record into the controls. With an empty itemid showitem is not called at all, so
// tests that set no item start without one on show.
void fillhook(taskdialog& dialog)
{
    framedialog& d = recordof(dialog);
    SetDlgItemTextA(d.window, IDC_TEXT, d.text.c_str());
    if (!d.itemid.empty()) showitem(d, IDC_ITEM, d.itemid.c_str());
}

void readhook(taskdialog& dialog)
{
    framedialog& d = recordof(dialog);
    // Counted before the failure branch, so a failing read still shows up as one call.
    ++d.reads;
    if (d.failread) {
        d.failed = true;  // what a hook does that cannot do its part
        return;
    }
    // Recorded before the text is fetched: if the frame called this hook after closing the window,
    // openatread would be false and the text could not be read.
    d.openatread = IsWindow(d.window) && IsWindowVisible(d.window);
    d.text = controltext(d.window, IDC_TEXT).c_str();
}

// Logs the command before looking at it, so the tests also see commands this hook declines. It
// returns false for them and true for the choose button, whether or not an item was picked.
bool commandhook(taskdialog& dialog, WORD id, WORD notify)
{
    framedialog& d = recordof(dialog);
    d.commands.emplace_back(id, notify);
    if (id != IDC_CHOOSE) return false;
    std::string chosen = chooseitem(d, IDC_ITEM, choosefilter).c_str();
    // An empty answer leaves the old id in place; assigning it regardless would lose the stored
    // item when the author picks nothing.
    if (!chosen.empty()) d.itemid = chosen;
    return true;
}

// The order is fill, read, command. The object has static lifetime because sethead stores its
// address in each dialog.
const taskdialoghooks framehooks = {fillhook, readhook, commandhook};

// Sets what the tests have in common. The small icon and background fields are left alone, so a
// test that cares about them sets them after this call.
void sethead(framedialog& d, int dialogid = IDD_FRAME)
{
    d.instance = GetModuleHandleA(nullptr);
    d.dialogid = dialogid;
    d.largeiconid = IDI_LARGE;
    d.caption = "Frame test";
    d.hooks = &framehooks;
}

// The authoring side's item chooser: answers from tables, into one reused
// buffer (a task must copy an answer at once).
struct chooserlog {
    // Null means the author picks nothing; an empty string is a separate case that must have the
    // same effect.
    const char* pick = nullptr;
    // Keyed by item id. An id without an entry gets a null answer, while an entry holding "" gets
    // an empty one.
    std::map<std::string, const char*> captions;
    std::vector<std::pair<int32_t, std::string>> requests;
    // Owns the text behind the returned pointer. The next answered request overwrites it, so a
    // caller that kept the old pointer would see other text.
    std::string answer;
};

// Logs the request first, even when it has no answer, so the tests can compare the exact sequence.
// A pick request gets the prepared choice; other requests are looked up as item ids.
const char* __cdecl answerchooser(void* context, int32_t request, const char* text)
{
    chooserlog& log = *static_cast<chooserlog*>(context);
    // A null text is logged as "(null)" so that it cannot be mistaken for an empty one.
    log.requests.emplace_back(request, text ? text : "(null)");
    const char* answer = nullptr;
    if (request == chooser_pickitem) {
        answer = log.pick;
    } else {
        auto found = log.captions.find(text ? text : "");
        if (found != log.captions.end()) answer = found->second;
    }
    if (!answer) return nullptr;
    log.answer = answer;
    return log.answer.c_str();
}

// Converts a point from dialog units to pixels by passing MapDialogRect a rectangle of no size.
// The scale depends on the dialog's font, so fixed pixel positions could hit a control on another
// system.
POINT dialogunits(HWND dialog, int x, int y)
{
    RECT r = {x, y, x, y};
    MapDialogRect(dialog, &r);
    return {r.left, r.top};
}

// Each case opens a real dialog, collects title, position and icons while the window exists, and
// then cancels it. The checks come afterwards because the window and its icons are gone once
// showtaskdialog returns.
TEST(TaskDialog, OpensWithItsHeadValuesAndEscapeCancels)
{
    const struct {
        const char* name;
        int dialogid;
        const char* caption;
        unsigned char usesmallicon;
        UINT smalliconid;
        const char* title;
        bool smallicon;
    } cases[] = {
        {"caption and the host program's small icon", IDD_FRAME, "Frame test", 1, IDI_HOSTSMALL, "Frame test", true},
        {"no caption keeps the template's title", IDD_FRAME, nullptr, 1, IDI_HOSTSMALL, "Template title", true},
        {"no small icon wanted", IDD_FRAME, "Frame test", 0, IDI_HOSTSMALL, "Frame test", false},
        {"a small icon the host does not have", IDD_FRAME, "Frame test", 1, 999, "Frame test", false},
        {"larger than the screen", IDD_HUGE, "Huge", 0, 0, "Huge", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framedialog d;
        sethead(d, c.dialogid);
        d.caption = c.caption;
        d.usesmallicon = c.usesmallicon;
        d.smalliconid = c.smalliconid;

        std::string title;
        RECT rect = {};
        HICON smallicon = nullptr;
        COLORREF smallpixel = CLR_INVALID, largepixel = CLR_INVALID;
        int smallwidth = 0;
        const INT_PTR result = withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) {
            char text[256] = "";
            GetWindowTextA(dialog, text, sizeof text);
            title = text;
            GetWindowRect(dialog, &rect);
            smallicon = reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0));
            // Pixel (8, 8) is near the middle of a 16 by 16 icon, away from its edges.
            smallpixel = iconpixel(smallicon, 8, 8);
            smallwidth = iconwidth(smallicon);
            // Looked up first, so a template without this control leaves largepixel at
            // CLR_INVALID; the oversized dialog's large icon is not checked below.
            if (HWND icon = GetDlgItem(dialog, IDC_LARGEICON))
                largepixel = waitforpixel(icon, 32, 32, largeiconcolour);
            pressescape(dialog);
        });

        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(d.reads, 0);
        EXPECT_EQ(title, c.title);
        const int width = rect.right - rect.left, height = rect.bottom - rect.top;
        // The dialog is centred across and has a third of the spare height above it. On a 1024 by
        // 768 screen a 400 by 300 dialog goes to left (1024 - 400) / 2 = 312 and top (768 - 300) /
        // 3 = 156; one 1224 wide goes to left -100.
        EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
        EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 3);
        if (c.dialogid == IDD_HUGE) {
            EXPECT_LT(rect.left, 0);  // no clamping to the screen
        } else {
            EXPECT_EQ(largepixel, largeiconcolour);
        }
        if (c.smallicon) {
            EXPECT_EQ(smallpixel, magenta);
            EXPECT_EQ(smallwidth, 16);
        } else {
            // Both reasons end here: usesmallicon is 0, or the host has no icon 999. A missing
            // icon must not keep the dialog from opening.
            EXPECT_EQ(smallicon, nullptr);
        }
        EXPECT_EQ(d.largeicon, nullptr);  // released when the dialog ended
        EXPECT_EQ(d.smallicon, nullptr);
    }
}

// The flag counts as set only at exactly 1: the case with 2 must show the system colour although a
// colour is stored. The brush has to be gone again after the dialog ends.
TEST(TaskDialog, BackgroundIsPaintedOnlyWhenAsked)
{
    const COLORREF blue = RGB(0x30, 0x60, 0x90);
    const struct {
        const char* name;
        unsigned char usecolor;
        COLORREF color;
        COLORREF painted;
    } cases[] = {
        {"own colour", 1, blue, blue},
        {"system background", 0, blue, GetSysColor(COLOR_BTNFACE)},
        {"only 1 turns the colour on", 2, blue, GetSysColor(COLOR_BTNFACE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framedialog d;
        sethead(d);
        d.usecolor = c.usecolor;
        d.color = c.color;
        COLORREF seen = CLR_INVALID;
        withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) {
            const POINT blank = dialogunits(dialog, 150, 70);  // between the controls
            seen = waitforpixel(dialog, blank.x, blank.y, c.painted);
            pressescape(dialog);
        });
        EXPECT_EQ(seen, c.painted);
        EXPECT_EQ(d.background, nullptr);
    }
}

TEST(TaskDialog, OkReadsTheControlsWhileTheDialogIsOpen)
{
    framedialog d;
    sethead(d);
    // The author's text is typed after the fill hook has run, so finding it in the record proves
    // that OK read the controls and did not return the starting value.
    const INT_PTR result = withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) {
        settext(dialog, IDC_TEXT, "typed by the author");
        click(dialog, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(d.reads, 1);
    EXPECT_TRUE(d.openatread);
    EXPECT_EQ(d.text, "typed by the author");
}

// The edited text must not reach the record: the read hook is not called on Escape, so text keeps
// the value the dialog was filled with.
TEST(TaskDialog, EscapeReadsNothing)
{
    framedialog d;
    sethead(d);
    const INT_PTR result = withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) {
        settext(dialog, IDC_TEXT, "typed by the author");
        pressescape(dialog);
    });
    // The number is spelled out because callers may depend on it; it equals IDCANCEL.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(d.reads, 0);
    EXPECT_EQ(d.text, "initial");
}

TEST(TaskDialog, OtherCommandsGoToTheTask)
{
    framedialog d;
    sethead(d);
    withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) {
        click(dialog, IDC_CHOOSE);
        pressescape(dialog);
    });
    // The hook logs whatever reaches it, and other controls can send notifications of their own,
    // so only the choose button's entries are compared. One click must give exactly one of them.
    std::vector<std::pair<WORD, WORD>> buttons;
    for (const auto& command : d.commands)
        if (command.first == IDC_CHOOSE) buttons.push_back(command);
    EXPECT_EQ(buttons, (std::vector<std::pair<WORD, WORD>>{{IDC_CHOOSE, BN_CLICKED}}));
}

TEST(TaskDialog, AFailingHookEndsTheDialogAsFailed)
{
    framedialog d;
    sethead(d);
    d.failread = true;
    // OK calls the read hook, which sets failed. The result must then be -1 and not IDOK, or
    // half-read values would pass for confirmed ones.
    const INT_PTR result = withdialog([&] { return showtaskdialog(d); }, [&](HWND dialog) { click(dialog, IDOK); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(d.reads, 1);
}

TEST(TaskDialog, MissingTemplateIsNotAConfirmation)
{
    framedialog d;
    sethead(d, 999);
    // Called without withdialog, since no window appears for a driver to act on. The value 1 is
    // IDOK, the one result that would count as a confirmation.
    EXPECT_NE(showtaskdialog(d), 1);
    EXPECT_EQ(d.reads, 0);
}

// Request 1 asks for the caption of an id and request 0 asks for a pick. In the choosing case the
// fill sends {1, "7"} and gets nothing, the button sends {0, choosefilter} and gets "42", and {1,
// "42"} then gets "Item 42", which is shown while "42" becomes the stored id.
TEST(TaskDialog, ItemChooserRequests)
{
    using request = std::pair<int32_t, std::string>;
    const struct {
        const char* name;
        bool chooser;
        const char* storedcaption;  // the answer for the stored id "7"
        bool choose;                // press the choose button
        const char* pick;
        std::vector<request> requests;
        const char* shown;
        const char* id;
    } cases[] = {
        {"the stored id is shown when the dialog opens", true, "Seven", false, nullptr, {{1, "7"}}, "Seven", "7"},
        {"a stored id without an answer stays stored", true, nullptr, false, nullptr, {{1, "7"}}, "", "7"},
        {"an empty answer is no answer", true, "", false, nullptr, {{1, "7"}}, "", "7"},
        {"choosing shows and keeps the chosen item", true, nullptr, true, "42",
         {{1, "7"}, {0, choosefilter}, {1, "42"}}, "Item 42", "42"},
        {"choosing nothing keeps the item", true, "Seven", true, nullptr, {{1, "7"}, {0, choosefilter}}, "Seven", "7"},
        {"an empty choice is nothing", true, "Seven", true, "", {{1, "7"}, {0, choosefilter}}, "Seven", "7"},
        {"without a chooser nothing is asked", false, nullptr, true, "42", {}, "", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooserlog log;
        log.pick = c.pick;
        // A null caption adds no entry, so the lookup fails; "" adds one and produces an empty
        // answer. Both have to leave the control blank and the id stored.
        if (c.storedcaption) log.captions["7"] = c.storedcaption;
        log.captions["42"] = "Item 42";
        taskentry entry = {};
        entry.chooser = c.chooser ? answerchooser : nullptr;
        entry.choosercontext = &log;

        framedialog d;
        sethead(d);
        d.itemid = "7";
        // A marker that differs from an empty control, so a driver that never got to read cannot
        // satisfy the cases expecting "".
        std::string shown = "(not read)";
        const bool confirmed = withdialog([&] { return confirmtaskdialog(d, entry); }, [&](HWND dialog) {
            if (c.choose) click(dialog, IDC_CHOOSE);
            // Read after the choice but before OK, because the control disappears with the dialog.
            shown = gettext(dialog, IDC_ITEM);
            click(dialog, IDOK);
        });
        EXPECT_TRUE(confirmed);
        EXPECT_EQ(log.requests, c.requests);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(d.itemid, c.id);
        EXPECT_EQ(d.chooser, nullptr);  // held only while the dialog is open
    }
}

TEST(TaskDialog, BrowseFileAnswersThePathOrNothing)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns a path ending in a backslash, so the name is appended directly.
    const std::string existing = std::string(folder) + "framebrowse.txt";
    HANDLE file = CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle was opened with no sharing, so it has to be closed before the file dialog or
    // anyone else can open the file.
    CloseHandle(file);

    const struct {
        const char* name;
        const char* typed;  // null: press Cancel
        std::string result;
    } cases[] = {
        {"cancelled", nullptr, ""},
        {"an existing file", existing.c_str(), existing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pairs of label and pattern, each ended by a NUL. The literal's own terminator after the
        // last \0 supplies the second NUL that ends the list.
        const char filter[] = "Text (*.txt)\0*.txt\0All Files(*.*)\0*.*\0";
        const std::string chosen =
            withdialog([&] { return std::string(browsefile(nullptr, filter, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST).c_str()); },
                       [&](HWND dialog) {
                           if (!c.typed) {
                               click(dialog, IDCANCEL);
                               return;
                           }
                           // The name field is the combo box cmb13 in some forms of the common
                           // dialog and the edit control edt1 in others, so the one present is
                           // used.
                           const int namebox = GetDlgItem(dialog, cmb13) ? cmb13 : edt1;
                           settext(dialog, namebox, c.typed);
                           click(dialog, IDOK);
                       });
        // Compared without regard to case, since Windows treats such paths as the same file.
        EXPECT_STRCASEEQ(chosen.c_str(), c.result.c_str());
    }
    DeleteFileA(existing.c_str());
}

}  // namespace
