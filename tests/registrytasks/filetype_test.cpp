// The file type task: the four keys it writes under HKEY_CLASSES_ROOT, and
// an uninstall that removes only what is still its own.
#include <gtest/gtest.h>

#include <string>

#include "projectnodes.h"
#include "registry.h"
#include "taskloader.h"

namespace {

const char filetype[] = "DriskoTest.Document";
const char extension[] = ".drisko";
const char program[] = "C:\\Program Files\\Drisko Test\\viewer.exe";
const char iconfile[] = "C:\\Program Files\\Drisko Test\\viewer.ico";

const builtlibrary& drisko()
{
    return builttask("Drisko.dll");
}

void removekeys()
{
    deletekeytree(HKEY_CLASSES_ROOT, extension);
    deletekeytree(HKEY_CLASSES_ROOT, filetype);
    deletekeytree(HKEY_CLASSES_ROOT, "DriskoTest.Other");
}

struct filetypecase : testproject {
    folderitem* node;
    installcontext context;
    filetypecase(const char* type = filetype, const char* ext = extension, const std::string& programpath = program,
                 const char* iconindex = "0")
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
        p.setstring("Comment", "Drisko test document");
    }
    unsigned char install() { return drisko().install(node, "C:\\", &context); }
    unsigned char uninstall() { return drisko().uninstall(node, &context); }
};

class filetypetask : public ::testing::Test {
protected:
    void SetUp() override { removekeys(); }
    void TearDown() override { removekeys(); }
};

TEST_F(filetypetask, WritesTheFourKeysAndUninstallRemovesThem)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, extension, nullptr), std::string(filetype));
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\DefaultIcon", nullptr),
              std::string("\"C:\\Program Files\\Drisko Test\\viewer.ico\",0"));
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open\\command", nullptr),
              std::string("\"C:\\Program Files\\Drisko Test\\viewer.exe\" \"%1\""));
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, filetype, nullptr), std::string("Drisko test document"));

    // The setup runtime marks the node once Install answered 1.
    c.node->done = 1;
    ASSERT_EQ(c.uninstall(), 1);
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
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open\\command"));
}

TEST_F(filetypetask, AnExtensionWithSubkeysStopsTheUninstallAtItsFirstStep)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    c.node->done = 1;
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(extension) + "\\OpenWithList", nullptr, "other.exe");
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\DefaultIcon"));
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open\\command"));
}

TEST_F(filetypetask, AClassWithOtherKeysStopsTheUninstallWhereItMeetsThem)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    c.node->done = 1;
    writeregistrytext(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\print\\command", nullptr, "print");
    EXPECT_EQ(c.uninstall(), 0);
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\open"));
    EXPECT_TRUE(keyexists(HKEY_CLASSES_ROOT, std::string(filetype) + "\\shell\\print\\command"));
}

TEST_F(filetypetask, AnExtensionTakenOverByAnotherTypeIsLeftAlone)
{
    filetypecase c;
    ASSERT_EQ(c.install(), 1);
    c.node->done = 1;
    writeregistrytext(HKEY_CLASSES_ROOT, extension, nullptr, "DriskoTest.Other");
    EXPECT_EQ(c.uninstall(), 1);
    EXPECT_EQ(registrytext(HKEY_CLASSES_ROOT, extension, nullptr), std::string("DriskoTest.Other"));
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
}

// Each would address HKEY_CLASSES_ROOT itself, or register a command without a program.
TEST_F(filetypetask, EmptyNamesOrPathsTouchNothing)
{
    struct emptycase {
        const char* type;
        const char* ext;
        const char* programpath;
    } cases[] = {{"", extension, program}, {filetype, "", program}, {filetype, extension, ""}};
    for (const emptycase& e : cases) {
        SCOPED_TRACE(std::string("type \"") + e.type + "\" extension \"" + e.ext + "\" program \"" + e.programpath +
                     "\"");
        const keysnapshot before = snapshot(HKEY_CLASSES_ROOT, "");
        const bool defaultbefore = valueexists(HKEY_CLASSES_ROOT, "", nullptr);
        filetypecase c(e.type, e.ext, e.programpath);
        EXPECT_EQ(c.install(), 0);
        c.node->done = 1;
        if (*e.type == 0 || *e.ext == 0) {
            EXPECT_EQ(c.uninstall(), 0);
        }
        EXPECT_EQ(snapshot(HKEY_CLASSES_ROOT, ""), before);
        EXPECT_EQ(valueexists(HKEY_CLASSES_ROOT, "", nullptr), defaultbefore);
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, filetype));
        EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
    }
}

TEST_F(filetypetask, AMissingItemOrTargetFails)
{
    filetypecase c;
    c.node->properties.setstring("Icon ID", "99");
    EXPECT_EQ(c.install(), 0);
    filetypecase d;
    EXPECT_EQ(drisko().install(d.node, nullptr, &d.context), 0);
    EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, extension));
}

}  // namespace
