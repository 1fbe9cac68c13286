// Add and Edit of the uninstall registration task: the settings dialog driven
// like an author would, with a stand-in for the authoring side's item chooser.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dialogdriver.h"
#include "harrowbylibrary.h"
#include "taskapi.h"

namespace {

// Control ids in the library's dialog. The library is loaded at run time, so nothing checks these
// numbers at compile time; a renumbered control shows up only when a test runs. Their numeric
// order is not the storage order: publisher is 1006 and version 1007, yet the version property is
// expected first.
enum : int {
    displayicon = 1002,
    browseicon = 1003,
    location = 1004,
    browselocation = 1005,
    publisher = 1006,
    version = 1007,
    publisherurl = 1008,
    helpurl = 1009,
};

// The authoring side: answers a pick with the next prepared id (or nothing)
// and a caption request with "item <id>" for the ids it knows.
struct authoringside {
    // A null entry and an exhausted list both make the chooser return nullptr, so a test that
    // expects no pick can leave this empty.
    std::vector<const char*> picks;  // answers to requests 0, in order; nullptr = nothing chosen
    // Every call is logged before it is answered, and a null text is kept as "(null)" to tell it
    // from an empty one.
    std::vector<std::pair<int32_t, std::string>> requests;
    // Owns the characters behind the last caption returned; the next successful caption request
    // overwrites them.
    std::string answer;

    // A static function has no object of its own, so the context pointer must be the authoringside
    // that the entry registered.
    static const char* __cdecl chooser(void* context, int32_t request, const char* text)
    {
        auto* self = static_cast<authoringside*>(context);
        self->requests.emplace_back(request, text ? text : "(null)");
        if (request == chooser_pickitem) {
            if (self->picks.empty()) return nullptr;
            // Copying the pointer before the erase is enough, because the picks are string
            // literals that outlive the vector element.
            const char* pick = self->picks.front();
            self->picks.erase(self->picks.begin());
            return pick;
        }
        if (!text || std::string(text) == "404") return "";  // an item the author deleted
        self->answer = std::string("item ") + text;
        return self->answer.c_str();
    }
};

// A fresh entry (phase -1) whose item chooser is the author.
struct authoredentry : taskentry {
    // Keeps only the address of the author, so the authoringside must outlive the entry; the tests
    // declare it first.
    explicit authoredentry(authoringside& author) : taskentry{}
    {
        Process = -1;
        chooser = &authoringside::chooser;
        choosercontext = &author;
    }
};

// The entry's properties as name=value lines, in list order.
std::vector<std::string> propertiesof(const taskentry& entry)
{
    // Order and duplicates survive into the lines, so comparing them also checks the sequence of
    // properties. Each name and data must be a non-null string.
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < entry.properties.count; ++i)
        lines.push_back(std::string(entry.properties.items[i].name) + "=" + entry.properties.items[i].data);
    return lines;
}

std::map<int, std::string> controls(HWND dialog)
{
    std::map<int, std::string> texts;
    for (int id : {displayicon, location, publisher, version, publisherurl, helpurl}) texts[id] = gettext(dialog, id);
    return texts;
}

TEST(HarrowbySettings, AddStoresTheChosenItemsAndTypedTextsInOrder)
{
    // Stops the test here if the export was not bound, before anything is called through a null
    // pointer.
    ASSERT_NE(harrowby().add, nullptr);
    authoringside author;
    // Consumed in click order: the icon button gets 11, then the location button gets 10.
    author.picks = {"11", "10"};
    authoredentry entry(author);
    std::map<int, std::string> opened;
    std::string title;
    bool readonly = false;

    // The first lambda makes the call that opens the dialog, the second drives its window. What
    // the driver reads goes into locals captured by reference, so it can be checked after the
    // dialog has closed.
    const unsigned char result = withdialog([&] { return harrowby().add(&entry); }, [&](HWND dialog) {
        opened = controls(dialog);
        char text[64] = "";
        GetWindowTextA(dialog, text, sizeof text);
        title = text;
        readonly = (GetWindowLongA(GetDlgItem(dialog, displayicon), GWL_STYLE) & ES_READONLY) &&
                   (GetWindowLongA(GetDlgItem(dialog, location), GWL_STYLE) & ES_READONLY);
        click(dialog, browseicon);
        click(dialog, browselocation);
        settext(dialog, version, "1.2.3");
        settext(dialog, publisher, "Harrowby Ltd");
        settext(dialog, publisherurl, "http://example.com/about");
        settext(dialog, helpurl, "http://example.com/help");
        EXPECT_EQ(gettext(dialog, displayicon), "item 11");
        EXPECT_EQ(gettext(dialog, location), "item 10");
        click(dialog, IDOK);
    });

    ASSERT_EQ(result, 1);
    EXPECT_EQ(title, "UnInstall");
    EXPECT_TRUE(readonly) << "the item captions are not for typing";
    for (const auto& control : opened) EXPECT_EQ(control.second, "") << "control " << control.first << " at opening";
    EXPECT_EQ(entry.Process, 5);
    // The ids are stored, not the captions: the icon control shows "item 11" while the property
    // holds 11.
    EXPECT_EQ(propertiesof(entry), (std::vector<std::string>{
                                       "DisplayIcon ID=11",
                                       "InstallLocation ID=10",
                                       "Install Version=1.2.3",
                                       "Publisher=Harrowby Ltd",
                                       "Publisher URL=http://example.com/about",
                                       "Help URL=http://example.com/help",
                                   }));
    // Each pick is followed by one caption request for the id it returned. No caption is requested
    // at opening, since the fresh entry holds no ids.
    EXPECT_EQ(author.requests, (std::vector<std::pair<int32_t, std::string>>{
                                   {chooser_pickitem, "All (*.*);*"},
                                   {chooser_caption, "11"},
                                   {chooser_pickitem, "FOLDERONLY;FOLDERONLY"},
                                   {chooser_caption, "10"},
                               }));
}

TEST(HarrowbySettings, CancelledDialogsLeaveTheEntryAlone)
{
    const struct {
        const char* description;
        bool adding;
        bool escape;
    } cases[] = {
        {"Add, Cancel button", true, false},
        {"Add, Escape key", true, true},
        {"Edit, Cancel button", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        authoringside author;
        authoredentry entry(author);
        // A value stored beforehand shows whether a cancelled dialog overwrites, removes or adds
        // properties.
        entry.properties.setstring("Publisher", "before");
        const unsigned char result =
            withdialog([&] { return (c.adding ? harrowby().add : harrowby().edit)(&entry); }, [&](HWND dialog) {
                settext(dialog, publisher, "typed, then cancelled");
                if (c.escape) pressescape(dialog);
                else click(dialog, IDCANCEL);
            });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(entry.Process, -1);
        EXPECT_EQ(propertiesof(entry), (std::vector<std::string>{"Publisher=before"}));
    }
    // No driver runs here, so both exports must return 0 for a null entry without waiting on a
    // dialog.
    EXPECT_EQ(harrowby().add(nullptr), 0);
    EXPECT_EQ(harrowby().edit(nullptr), 0);
}

TEST(HarrowbySettings, EditShowsTheStoredSettingsAndWritesThemBack)
{
    // Each row: the stored properties (nullptr = missing), what the dialog
    // shows, what the author does and what is stored afterwards.
    const struct {
        const char* description;
        // A vector of pairs, not a map, because the order of storing matters to the expected
        // lines.
        std::vector<std::pair<const char*, const char*>> stored;
        std::vector<const char*> picks;
        // Only the controls listed here are compared, so a row may leave some out.
        std::map<int, std::string> shown;
        std::vector<std::string> after;
    } cases[] = {
        {"all six stored, nothing changed; other properties kept",
         {{"Process", "5"}, {"DisplayIcon ID", "11"}, {"InstallLocation ID", "10"}, {"Install Version", "2.0"},
          {"Publisher", "Harrowby Ltd"}, {"Publisher URL", "http://a"}, {"Help URL", "http://h"}},
         {},
         {{displayicon, "item 11"}, {location, "item 10"}, {version, "2.0"}, {publisher, "Harrowby Ltd"},
          {publisherurl, "http://a"}, {helpurl, "http://h"}},
         {"Process=5", "DisplayIcon ID=11", "InstallLocation ID=10", "Install Version=2.0", "Publisher=Harrowby Ltd",
          "Publisher URL=http://a", "Help URL=http://h"}},
        {"nothing stored: empty controls, six empty settings written",
         {},
         {},
         {{displayicon, ""}, {location, ""}, {version, ""}, {publisher, ""}, {publisherurl, ""}, {helpurl, ""}},
         {"DisplayIcon ID=", "InstallLocation ID=", "Install Version=", "Publisher=", "Publisher URL=", "Help URL="}},
        {"an item the author no longer has keeps its id",
         {{"DisplayIcon ID", "404"}, {"InstallLocation ID", "10"}},
         {},
         {{displayicon, ""}, {location, "item 10"}},
         {"DisplayIcon ID=404", "InstallLocation ID=10", "Install Version=", "Publisher=", "Publisher URL=",
          "Help URL="}},
        {"choosing nothing keeps the stored item, choosing one replaces it",
         {{"DisplayIcon ID", "11"}, {"InstallLocation ID", "10"}},
         {nullptr, "12"},
         {{displayicon, "item 11"}, {location, "item 12"}},
         {"DisplayIcon ID=11", "InstallLocation ID=12", "Install Version=", "Publisher=", "Publisher URL=",
          "Help URL="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        authoringside author;
        // A copy, because the chooser erases each pick it hands out while the row stays const.
        author.picks = c.picks;
        authoredentry entry(author);
        // Neither the fresh -1 nor the 5 that Add sets, so either value being written would be
        // noticed.
        entry.Process = 77;  // Edit leaves the phase alone
        for (const auto& p : c.stored) entry.properties.setstring(p.first, p.second);
        std::map<int, std::string> shown;

        const unsigned char result = withdialog([&] { return harrowby().edit(&entry); }, [&](HWND dialog) {
            // In the last row the icon button gets nullptr and keeps 11, then the location button
            // gets 12 and replaces 10.
            if (!c.picks.empty()) {
                click(dialog, browseicon);
                click(dialog, browselocation);
            }
            // Read after the picks but before OK, while the controls still exist.
            shown = controls(dialog);
            click(dialog, IDOK);
        });

        ASSERT_EQ(result, 1);
        EXPECT_EQ(entry.Process, 77);
        for (const auto& control : c.shown) EXPECT_EQ(shown[control.first], control.second) << "control " << control.first;
        // For the deleted item the control is empty but 404 is still written back, so the stored
        // id cannot come from the displayed text.
        EXPECT_EQ(propertiesof(entry), c.after);
    }
}

}  // namespace
