// The file type task: the four keys it writes under HKEY_CLASSES_ROOT, and
// an uninstall that removes only what is still its own and gives another
// program's association back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "projectnodes.h"
#include "refusingstorage.h"
#include "registry.h"
#include "registrykill.h"
#include "taskloader.h"

namespace {

// Runs the file type task of Drisko.dll in the test's own process on the real HKEY_CLASSES_ROOT
// and compares the keys before and after. A filetypecase builds a project whose task node names a
// program and an icon file by ID; install writes the keys and notes the extension's earlier class
// in the node's Previous property, and uninstall works from the same node. Between the two a test
// sets done to 1, as the setup runtime would, or uninstall answers 0. The class and extension
// names have to stay the tests' own, because their whole trees are deleted around each test.
const char filetype[] = "DriskoTest.Document";
const char extension[] = ".drisko";
// The spaces in this path and the icon's make the quotes in the expected values matter.
const char program[] = "C:\\Program Files\\Drisko Test\\viewer.exe";
const char iconfile[] = "C:\\Program Files\\Drisko Test\\viewer.ico";
const char otherclass[] = "DriskoTest.Other";    // another program's class for the extension
const char victimclass[] = "DriskoTest.Victim";  // another program's class the task must not take

const builtlibrary& drisko()
{
    return builttask("Drisko.dll");
}

// Deletes whole trees, so a name added here must not be one that an installed program uses. The
// table tests call it for each row as well, since the fixture clears only once per test.
void removekeys()
{
    deletekeytree(HKEY_CLASSES_ROOT, extension);
    deletekeytree(HKEY_CLASSES_ROOT, filetype);
    deletekeytree(HKEY_CLASSES_ROOT, otherclass);
    deletekeytree(HKEY_CLASSES_ROOT, victimclass);
}

// A class as another program registers it.
void seedclass(const char* name, const char* program)
{
    writeregistrytext(HKEY_CLASSES_ROOT, name, nullptr, std::string(name) + " document");
    // No quotes and index 1, unlike what the task writes, so an overwritten value would show in
    // the comparison of the trees.
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(name) + "\\DefaultIcon", nullptr, std::string(program) + ",1");
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(name) + "\\shell\\open\\command", nullptr,
                      std::string(program) + " \"%1\"");
}

struct filetypecase : testproject {
    folderitem* node;
    installcontext context;
    filetypecase(const char* type = filetype, const char* ext = extension, const std::string& programpath = program,
                 const char* iconindex = "0", propertystorage* storage = nullptr,
                 const std::string& comment = "Drisko test document")
        : testproject(storage)
    {
        file(7, programpath);
        file(8, iconfile);
        node = task(type, "REGS", "4");
        propertylist& p = node->properties;
        p.setstring("FileType", type);
        p.setstring("Extension", ext);
        p.setstring("Executable ID", "7");
        p.setstring("Icon ID", "8");
        p.setstring("IconIndex", iconindex);
        p.setstring("Comment", comment.c_str());
    }
    unsigned char install() { return drisko().install(node, "C:\\", &context); }
    unsigned char uninstall() { return drisko().uninstall(node, &context); }
};

class filetypetask : public ::testing::Test {
protected:
    void SetUp() override { removekeys(); }
    // Also runs when an ASSERT has ended the test early, so the keys do not outlast a failed test.
    void TearDown() override { removekeys(); }
};

TEST_F(filetypetask, WritesTheFourKeysAndUninstallRemovesThem)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, extension, nullptr), std::string(filetype));
    // The quotes enclose the path only; the comma and the index follow outside them.
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\DefaultIcon", nullptr),
              std::string("\"C:\\Program Files\\Drisko Test\\viewer.ico\",0"));
    // "%1" has quotes of its own, so that a document path with spaces reaches the program as one
    // argument.
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open\\command", nullptr),
              std::string("\"C:\\Program Files\\Drisko Test\\viewer.exe\" \"%1\""));
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, filetype, nullptr), std::string("Drisko test document"));
    EXPECT_EQ(c.node->properties.find("Previous"), -1) << "no class before";

    // The setup runtime marks the node once Install answered 1.
    c.node->done = 1;
    ASSERT_EQ(c.uninstall(), 1);
    // The whole key goes, not just its default value, because nothing else was in it.
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
}

TEST_F(filetypetask, IconIndexIsWrittenAsGiven)
{
    filetypecase c(filetype, extension, program, "3");
    ASSERT_EQ(c.install(), 1);
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\DefaultIcon", nullptr),
              std::string("\"C:\\Program Files\\Drisko Test\\viewer.ico\",3"));
}

TEST_F(filetypetask, NothingIsUndoneWithoutDone)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    // Install answered 1 but does not mark the node itself. Without the mark uninstall answers 0
    // and leaves even the task's own keys.
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open\\command"));
}

// What others put into the extension since stays, and the key with it.
TEST_F(filetypetask, AnExtensionWithSubkeysKeepsThemAndLosesOnlyItsAssociation)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    c.node->done = 1;
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(extension) + "\\OpenWithList", nullptr, "other.exe");
    EXPECT_EQ(c.uninstall(), 1);
    // The extension's key stays with no values, so the association is gone, while OpenWithList
    // keeps its text. A value is shown as its type, a colon and its raw bytes: 1 is REG_SZ, and
    // the closing zero belongs to the data.
    EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, extension),
              (keytree{{"", {}}, {"OpenWithList", {{"", "1:other.exe" + std::string(1, '\0')}}}}));
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
}

// Keys and values someone else added to the class since, or values changed
// since, stay with every key above them; the rest of ours goes.
TEST_F(filetypetask, WhatOthersWroteIntoTheClassStays)
{
    const std::string type = filetype;
    // Each row writes one default value after the install. A foreign print command keeps the three
    // keys above it, a changed open command keeps its own chain while DefaultIcon goes, and a
    // changed description keeps just the class key.
    struct since {
        const char* what;
        const char* key;  // below the class
        const char* text;
        std::set<std::string> left;  // the class's keys after the uninstall
    } rows[] = {
        {"another verb", "\\shell\\print\\command", "print.exe", {"", "shell", "shell\\print", "shell\\print\\command"}},
        {"a changed open command", "\\shell\\open\\command", "other.exe \"%1\"",
         {"", "shell", "shell\\open", "shell\\open\\command"}},
        {"a changed description", "", "Someone's document", {""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        removekeys();
        filetypecase c;
        ASSERT_EQ(c.install(), 1);
        c.node->done = 1;
        // In the last row the key is empty, so the path is the class itself and the text replaces
        // its description.
        writeregistrytext(HKEY_CLASSES_ROOT, type + row.key, nullptr, row.text);
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
        const keytree left = registrytree(HKEY_CLASSES_ROOT, type);
        std::set<std::string> keys;
        for (const auto& key : left) keys.insert(key.first);
        EXPECT_EQ(keys, row.left);
        EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, type + row.key, nullptr), std::string(row.text));
        // Only the written value remains of each key.
        size_t values = 0;
        // Keys above the foreign one stay as empty shells. In the first row four keys are left but
        // only one value, so the task's own description is gone from the class key.
        for (const auto& key : left) values += key.second.size();
        EXPECT_EQ(values, 1u);
    }
}

// The extension named another program's class: it names it again after the
// uninstall, and every value and key of the extension and of that class is
// as it was.
TEST_F(filetypetask, AnotherProgramsAssociationComesBackWhole)
{
    const std::string ext = extension;
    // What the extension holds before the install. In the last two rows its key exists without a
    // default value: there is no class to give back, yet the key has to outlive the uninstall.
    struct earlier {
        const char* what;
        bool association, othervalue, otherkey;
    } rows[] = {
        {"the association alone", true, false, false},
        {"the association with another value and key", true, true, true},
        {"another value without an association", false, true, false},
        {"another key without an association", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        removekeys();
        seedclass(otherclass, "C:\\Other\\other.exe");
        if (row.association) writeregistrytext(HKEY_CLASSES_ROOT, ext, nullptr, otherclass);
        if (row.othervalue) writeregistrytext(HKEY_CLASSES_ROOT, ext, "Content Type", "application/x-drisko");
        if (row.otherkey) writeregistrytext(HKEY_CLASSES_ROOT, ext + "\\ShellNew", "NullFile", "");
        // Taken after the seeding and before the install, so the later comparison also covers
        // values and keys that are not named one by one.
        const keytree extensionbefore = registrytree(HKEY_CLASSES_ROOT, ext);
        const keytree classbefore = registrytree(HKEY_CLASSES_ROOT, otherclass);

        filetypecase c;
        ASSERT_EQ(c.install(), 1);
        EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, ext, nullptr), std::string(filetype));
        // "(none)" is what get falls back to when the property is missing. That keeps a missing
        // Previous apart from one recorded as empty.
        EXPECT_STREQ(c.node->properties.get("Previous", "(none)"), row.association ? otherclass : "(none)");
        if (row.othervalue) {
            EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, ext, "Content Type"), std::string("application/x-drisko"));
        }
        if (row.otherkey) {
            EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, ext + "\\ShellNew", "NullFile"), std::string());
        }
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, otherclass), classbefore);

        c.node->done = 1;
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, ext), extensionbefore);
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, otherclass), classbefore);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
        // A second run finds nothing of its own left and changes nothing.
        EXPECT_EQ(c.uninstall(), 1);
        // done is still 1 and Previous may still be there, but the extension no longer names the
        // task's class, so the second run has no reason to touch it.
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, ext), extensionbefore);
    }
}

// A class of that name is another program's (as "txtfile" is Windows'):
// nothing is written, and an uninstall takes none of it.
TEST_F(filetypetask, AnExistingClassIsNotTakenOver)
{
    seedclass(victimclass, "C:\\Victim\\victim.exe");
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(victimclass) + "\\shell", "Extended", "");
    // Taken before the case is built and compared twice, after the refused install and again after
    // the uninstall.
    const keytree before = registrytree(HKEY_CLASSES_ROOT, victimclass);
    filetypecase c(victimclass);
    EXPECT_EQ(c.install(), 0);
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, victimclass), before);
    EXPECT_EQ(c.node->properties.find("Previous"), -1);
    // Marks the node although the install answered 0. Uninstall then cannot stop at the missing
    // mark and has to spare the class for another reason.
    c.node->done = 1;
    c.uninstall();
    EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, victimclass), before);
}

TEST_F(filetypetask, AnExtensionTakenOverByAnotherTypeIsLeftAlone)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    c.node->done = 1;
    // From here on the default value names a foreign class, so it is not the task's to remove. The
    // task's own class still is, and it goes.
    writeregistrytext(HKEY_CLASSES_ROOT, extension, nullptr, "DriskoTest.Other");
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, extension, nullptr), std::string("DriskoTest.Other"));
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
}

// Each would address HKEY_CLASSES_ROOT itself or another program's keys
// below it, or register a command without a program.
TEST_F(filetypetask, EmptyOrCompositeNamesAndEmptyPathsTouchNothing)
{
    const std::string victim = victimclass;
    struct refusedcase {
        const char* what;
        std::string type;
        std::string ext;
        const char* programpath;
        // Tells what uninstall has to answer on a marked node: 0 for a name that cannot be used.
        // With an empty program path both names are valid, so that answer is left open and only
        // the untouched keys count.
        bool badname;
    } cases[] = {
        {"empty file type", "", extension, program, true},
        {"empty extension", filetype, "", program, true},
        {"file type below another class", victim + "\\shell\\edit", extension, program, true},
        {"extension below another class", filetype, victim + "\\ShellNew", program, true},
        {"empty program path", filetype, extension, "", false},
    };
    for (const refusedcase& e : cases) {
        SCOPED_TRACE(e.what);
        removekeys();
        seedclass(victimclass, "C:\\Victim\\victim.exe");
        const keytree victimbefore = registrytree(HKEY_CLASSES_ROOT, victimclass);
        const keysnapshot before = snapshot(HKEY_CLASSES_ROOT, "");
        // With an empty file type the class key would be the root itself, so the root's own
        // default value is watched too.
        const bool defaultbefore = valueexists(HKEY_CLASSES_ROOT, "", nullptr);
        filetypecase c(e.type.c_str(), e.ext.c_str(), e.programpath);
        EXPECT_EQ(c.install(), 0);
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, victimclass), victimbefore);
        c.node->done = 1;
        if (e.badname) {
            EXPECT_EQ(c.uninstall(), 0);
        }
        EXPECT_EQ(snapshot(HKEY_CLASSES_ROOT, ""), before);
        EXPECT_EQ(valueexists(HKEY_CLASSES_ROOT, "", nullptr), defaultbefore);
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, victimclass), victimbefore);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
    }
}

// Two separate failures: an icon ID no file has, as the project holds only 7 and 8, and a null
// target with an otherwise complete project. The second uses a new case, so the wrong ID cannot be
// its cause. The one check at the end covers both.
TEST_F(filetypetask, AMissingItemOrTargetFails)
{
    filetypecase c;
    c.node->properties.setstring("Icon ID", "99");
    EXPECT_EQ(c.install(), 0);
    filetypecase d;
    // Calls the library directly, because the install of filetypecase passes a fixed target.
    EXPECT_EQ(drisko().install(d.node, nullptr, &d.context), 0);
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
}

// Another program's default value of the extension, of any type and size.
struct earlierdefault {
    const char* what;
    DWORD type;
    std::string bytes;
};
const earlierdefault earlierdefaults[] = {
    {"a class name of 1500 characters", REG_SZ, std::string(1500, 'c') + '\0'},
    {"an empty text", REG_SZ, std::string(1, '\0')},
    {"an expandable text", REG_EXPAND_SZ, std::string("%OTHER%.Document") + '\0'},
    {"bytes", REG_BINARY, std::string("\1\0\2", 3)},
};

void writedefault(const earlierdefault& e)
{
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, extension, nullptr, e.type, e.bytes.data(),
                              static_cast<DWORD>(e.bytes.size())),
              ERROR_SUCCESS);
}

TEST_F(filetypetask, AnEarlierDefaultValueComesBackWholeWithItsType)
{
    for (const earlierdefault& e : earlierdefaults) {
        SCOPED_TRACE(e.what);
        removekeys();
        writedefault(e);
        const keytree before = registrytree(HKEY_CLASSES_ROOT, extension);
        filetypecase c;
        ASSERT_EQ(c.install(), 1);
        EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, extension, nullptr), std::string(filetype));
        c.node->done = 1;
        EXPECT_EQ(c.uninstall(), 1);
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, extension), before);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
    }
}

// Ended after any change its uninstall makes, then run again, the
// extension is as it was and the class is gone.
TEST_F(filetypetask, AnUninstallEndedAfterAnyChangeStillFinishes)
{
    for (const earlierdefault& e : {earlierdefaults[0], earlierdefaults[3]}) {
        for (int changes = 0;; ++changes) {
            SCOPED_TRACE(std::string(e.what) + ", ended after " + std::to_string(changes) + " changes");
            removekeys();
            writedefault(e);
            const keytree before = registrytree(HKEY_CLASSES_ROOT, extension);
            filetypecase c;
            ASSERT_EQ(c.install(), 1);
            c.node->done = 1;
            bool stopped = false;
            {
                registrykill kill(drisko().module(), changes);
                c.uninstall();
                stopped = kill.stopped();
            }
            EXPECT_EQ(c.uninstall(), 1);
            EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, extension), before);
            EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
            if (!stopped) break;
        }
    }
}

// No memory for the node's record of the earlier value, at each allocation
// in turn: the install changes nothing and answers 0, or it answers 1 and
// the uninstall gives the earlier value back.
TEST_F(filetypetask, AnInstallThatCannotRecordTheEarlierValueChangesNothing)
{
    for (long allocations = 0;; ++allocations) {
        SCOPED_TRACE("allocation " + std::to_string(allocations) + " refused");
        removekeys();
        writedefault(earlierdefaults[2]);
        const keytree before = registrytree(HKEY_CLASSES_ROOT, extension);
        refusingstorage storage;
        filetypecase c(filetype, extension, program, "0", &storage);
        storage.arm(allocations);
        const unsigned char answer = c.install();
        const bool refused = storage.refused;
        storage.arm(-1);
        if (answer == 1) {
            c.node->done = 1;
            EXPECT_EQ(c.uninstall(), 1);
        } else {
            EXPECT_TRUE(refused);
        }
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, extension), before);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
        if (!refused) break;
    }
}

// Composed keys and values hold 1023 characters: the open command (the
// program path and 7 characters), the icon value (its path and 4), the
// description and the class's deepest key just below, at and above that
// are written whole or refused, never written cut.
TEST_F(filetypetask, ComposedTextsAtTheirLimitAreWrittenWholeOrRefused)
{
    const auto pathof = [](size_t length) {
        const std::string folder = "C:\\Drisko\\";
        return folder + std::string(length - folder.size() - 4, 'p') + ".exe";
    };
    const struct {
        const char* what;
        size_t size;  // of the composed text
        bool fits;
        std::string type, programpath, comment;
    } rows[] = {
        {"open command of 1022", 1022, true, filetype, pathof(1015), "Drisko test document"},
        {"open command of 1023", 1023, true, filetype, pathof(1016), "Drisko test document"},
        {"open command of 1024", 1024, false, filetype, pathof(1017), "Drisko test document"},
        {"description of 1022", 1022, true, filetype, program, std::string(1022, 'd')},
        {"description of 1023", 1023, true, filetype, program, std::string(1023, 'd')},
        {"description of 1024", 1024, false, filetype, program, std::string(1024, 'd')},
        // The class name is a key name too: the registry may refuse it first.
        {"command key of 1023", 1023, true, std::string(1003, 't'), program, "Drisko test document"},
        {"command key of 1024", 1024, false, std::string(1004, 't'), program, "Drisko test document"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        removekeys();
        deletekeytree(HKEY_CLASSES_ROOT, row.type);
        writeregistrytext(HKEY_CLASSES_ROOT, extension, nullptr, otherclass);
        const keysnapshot rootbefore = snapshot(HKEY_CLASSES_ROOT, "");
        const keytree before = registrytree(HKEY_CLASSES_ROOT, extension);
        filetypecase c(row.type.c_str(), extension, row.programpath, "0", nullptr, row.comment);
        const unsigned char answer = c.install();
        if (!row.fits) {
            EXPECT_EQ(answer, 0);
        }
        if (answer == 1) {
            EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, row.type + "\\shell\\open\\command", nullptr),
                      "\"" + row.programpath + "\" \"%1\"");
            EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, row.type, nullptr), row.comment);
            c.node->done = 1;
            EXPECT_EQ(c.uninstall(), 1);
        }
        EXPECT_EQ(registrytree(HKEY_CLASSES_ROOT, extension), before);
        EXPECT_EQ(snapshot(HKEY_CLASSES_ROOT, ""), rootbefore) << "no cut class left";
        deletekeytree(HKEY_CLASSES_ROOT, row.type);
    }
}

}  // namespace
