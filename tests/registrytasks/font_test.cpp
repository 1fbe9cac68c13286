// The font task with small fonts written at build time: which value name a
// file gives, the entry in the NT font list, and its removal.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "processes.h"
#include "projectnodes.h"
#include "refusingstorage.h"
#include "registry.h"
#include "registrykill.h"
#include "taskloader.h"

namespace {

const char ntfonts[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char oldfonts[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";

std::string fontpath(const char* name)
{
    return bindir() + "regtasks_fonts\\" + name;
}

struct fontcase : testproject {
    folderitem* node;
    installcontext context;
    explicit fontcase(const std::string& path, propertystorage* storage = nullptr) : testproject(storage)
    {
        file(5, path);
        node = task("Font", "FONT", "4");
        node->properties.setstring("Source ID", "5");
    }
    unsigned char install() { return builttask("Glimmet.dll").install(node, nullptr, &context); }
    unsigned char uninstall() { return builttask("Glimmet.dll").uninstall(node, &context); }
};

TEST(fonttask, EntersEachFontUnderItsPostScriptNameAndRemovesIt)
{
    struct entry {
        const char* file;
        const char* valuename;  // null: no name, nothing entered
    } cases[] = {
        {"sans.ttf", "GlimmetTestSans (TrueType)"},  // Macintosh record after a UTF-16 one
        {"cff.otf", "GlimmetTestCFF (OpenType)"},
        {"twonames.ttf", "GlimmetFirst (TrueType)"},
        {"longrecord.ttf", nullptr},
        {"cut.ttf", nullptr},
        {"missing.ttf", nullptr},
    };
    for (const entry& e : cases) {
        SCOPED_TRACE(e.file);
        const std::string path = fontpath(e.file);
        fontcase c(path);
        if (!e.valuename) {
            EXPECT_EQ(c.install(), 0);
            EXPECT_EQ(c.node->properties.find("InstalledFont"), -1);
            continue;
        }
        const keytree before = registrytree(HKEY_LOCAL_MACHINE, ntfonts);
        ASSERT_EQ(c.install(), 1);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, e.valuename), path);
        EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, oldfonts, e.valuename));
        EXPECT_STREQ(c.node->properties.get("InstalledFont", ""), e.valuename);
        EXPECT_STREQ(c.node->properties.get("InstalledPath", ""), path.c_str());
        EXPECT_EQ(c.node->properties.find("Previous"), -1) << "no entry before";
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, ntfonts, e.valuename));
        EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before) << "every other entry as it was";
    }
}

// Another product's (or Windows') entry of the same name is replaced while
// the font is installed and comes back at uninstall; one entered since is
// not this task's to delete.
TEST(fonttask, AnEarlierEntryComesBackAndALaterOneStays)
{
    const std::string path = fontpath("sans.ttf");
    const char valuename[] = "GlimmetTestSans (TrueType)";
    const struct {
        const char* what;
        const char* earlier;  // null: none
        const char* since;    // written after the install; null: none
        const char* after;    // after the uninstall
    } rows[] = {
        {"an earlier entry", "C:\\Other Product\\sans.ttf", nullptr, "C:\\Other Product\\sans.ttf"},
        {"an earlier empty entry", "", nullptr, ""},
        {"an entry written since", nullptr, "C:\\Later Product\\sans.ttf", "C:\\Later Product\\sans.ttf"},
        {"an earlier entry, then one written since", "C:\\Other Product\\sans.ttf",
         "C:\\Later Product\\sans.ttf", "C:\\Later Product\\sans.ttf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.earlier) writeregistrytext(HKEY_LOCAL_MACHINE, ntfonts, valuename, row.earlier);
        fontcase c(path);
        ASSERT_EQ(c.install(), 1);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, valuename), path);
        EXPECT_STREQ(c.node->properties.get("Previous", "(none)"), row.earlier ? row.earlier : "(none)");
        if (row.since) writeregistrytext(HKEY_LOCAL_MACHINE, ntfonts, valuename, row.since);
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, valuename), std::string(row.after));
        deleteregistryvalue(HKEY_LOCAL_MACHINE, ntfonts, valuename);
    }
}

// After a restart the font resource is gone; the list entry must still go.
TEST(fonttask, UninstallRemovesTheEntryWhenTheResourceIsGone)
{
    fontcase c(fontpath("sans.ttf"));
    ASSERT_EQ(c.install(), 1);
    while (RemoveFontResourceA(fontpath("sans.ttf").c_str())) {
    }
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, ntfonts, "GlimmetTestSans (TrueType)"));
    EXPECT_EQ(c.uninstall(), 1);  // gone already: nothing left to undo
}

// Install and uninstall each in a child process that Wine tells it runs on
// the given version; the uninstall's process never added the font resource,
// as after a restart.
TEST(fonttask, UsesTheNtFontListOnWindows7And10)
{
    const std::string key = "Software\\Wine\\AppDefaults\\regtasks_fontrun.exe";
    const std::string path = fontpath("sans.ttf");
    const char valuename[] = "GlimmetTestSans (TrueType)";
    for (const char* version : {"win7", "win10"}) {
        SCOPED_TRACE(version);
        writeregistrytext(HKEY_CURRENT_USER, key, "Version", version);
        const std::string dir = freshfolder("fontrun");
        const outcome installed = runprogram("regtasks_fontrun.exe", "install \"" + path + "\"", dir);
        EXPECT_EQ(installed.code, 1u) << installed.err;
        EXPECT_TRUE(installed.has(valuename)) << installed.out;
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, valuename), path);
        EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, oldfonts, valuename));
        const outcome removed =
            runprogram("regtasks_fontrun.exe", "uninstall \"" + path + "\" \"" + valuename + "\"", dir);
        EXPECT_EQ(removed.code, 1u) << removed.err;
        EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, ntfonts, valuename));
        deletekeytree(HKEY_CURRENT_USER, key);
    }
}

const char sansname[] = "GlimmetTestSans (TrueType)";

// Another product's entry of the same name, of any type and size, as
// RegSetValueEx stores it.
struct earlierentry {
    const char* what;
    DWORD type;
    std::string bytes;
};
const earlierentry earlierentries[] = {
    {"an expandable text", REG_EXPAND_SZ, std::string("%WINDIR%\\Fonts\\sans.ttf") + '\0'},
    {"bytes", REG_BINARY, std::string("\1\0\2", 3)},
    {"a text of 1500 characters", REG_SZ, std::string(1500, 'p') + '\0'},
};

void writeentry(const earlierentry& e)
{
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, ntfonts, sansname, e.type, e.bytes.data(),
                              static_cast<DWORD>(e.bytes.size())),
              ERROR_SUCCESS);
}

TEST(fonttask, AnEarlierEntryOfAnyTypeComesBackWithItsType)
{
    const std::string path = fontpath("sans.ttf");
    for (const earlierentry& e : earlierentries) {
        SCOPED_TRACE(e.what);
        writeentry(e);
        const keytree before = registrytree(HKEY_LOCAL_MACHINE, ntfonts);
        fontcase c(path);
        ASSERT_EQ(c.install(), 1);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, sansname), path);
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before);
        deleteregistryvalue(HKEY_LOCAL_MACHINE, ntfonts, sansname);
    }
}

// Ended after any change its uninstall makes, then run again, the earlier
// entry is back.
TEST(fonttask, AnUninstallEndedAfterAnyChangeStillGivesTheEntryBack)
{
    const std::string path = fontpath("sans.ttf");
    for (const earlierentry& e : earlierentries) {
        for (int changes = 0;; ++changes) {
            SCOPED_TRACE(std::string(e.what) + ", ended after " + std::to_string(changes) + " changes");
            writeentry(e);
            const keytree before = registrytree(HKEY_LOCAL_MACHINE, ntfonts);
            fontcase c(path);
            ASSERT_EQ(c.install(), 1);
            bool stopped = false;
            {
                registrykill kill(builttask("Glimmet.dll").module(), changes);
                c.uninstall();
                stopped = kill.stopped();
            }
            c.uninstall();
            EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before);
            deleteregistryvalue(HKEY_LOCAL_MACHINE, ntfonts, sansname);
            if (!stopped) break;
        }
    }
}

// No memory for the node's records, at each allocation in turn: the install
// changes nothing and answers 0, or it answers 1 and the uninstall puts the
// earlier entry back.
TEST(fonttask, AnInstallThatCannotRecordItsWorkChangesNothing)
{
    const std::string path = fontpath("sans.ttf");
    for (const bool withearlier : {true, false}) {
        for (long allocations = 0;; ++allocations) {
            SCOPED_TRACE(std::string(withearlier ? "an earlier entry" : "no entry") + ", allocation " +
                         std::to_string(allocations) + " refused");
            if (withearlier) writeentry(earlierentries[0]);
            const keytree before = registrytree(HKEY_LOCAL_MACHINE, ntfonts);
            refusingstorage storage;
            {
                fontcase c(path, &storage);
                storage.arm(allocations);
                const unsigned char answer = c.install();
                const bool refused = storage.refused;
                storage.arm(-1);
                if (answer == 0) {
                    EXPECT_TRUE(refused);
                    EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before);
                } else {
                    EXPECT_EQ(c.uninstall(), 1);
                    EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before);
                }
                deleteregistryvalue(HKEY_LOCAL_MACHINE, ntfonts, sansname);
                if (!refused) break;
            }
        }
    }
}

// The value name holds 1023 characters: a PostScript name that would need
// more is refused, never entered cut (where it could be another font's).
TEST(fonttask, AValueNameAtItsLimitIsEnteredAndALongerOneRefused)
{
    const struct {
        const char* file;
        size_t length;  // of the PostScript name
        bool entered;
    } rows[] = {
        {"long1011.ttf", 1011, true},
        {"long1012.ttf", 1012, true},
        {"long1013.ttf", 1013, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = fontpath(row.file);
        const keytree before = registrytree(HKEY_LOCAL_MACHINE, ntfonts);
        fontcase c(path);
        const std::string name = std::string(row.length, 'L') + " (TrueType)";
        if (row.entered) {
            ASSERT_EQ(c.install(), 1);
            EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, ntfonts, name.c_str()), path);
            EXPECT_EQ(c.uninstall(), 1);
        } else {
            EXPECT_EQ(c.install(), 0);
            EXPECT_EQ(c.node->properties.find("InstalledFont"), -1);
        }
        EXPECT_EQ(registrytree(HKEY_LOCAL_MACHINE, ntfonts), before);
    }
}

}  // namespace
