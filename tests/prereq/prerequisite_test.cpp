// The key presence test, and the question both prerequisite tasks ask when
// the key is missing: its text, its answers, and the end of the setup.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "registrykey.h"
#include "prereqsupport.h"
#include "registry.h"

namespace {

// Without its root, because the registry helpers take the root as a separate handle; the key
// strings given to the tasks name it in front.
const char presentkey[] = "Software\\PrereqTests\\Present";

class KeyPresence : public testing::Test {
protected:
    void SetUp() override { writeregistrytext(HKEY_CURRENT_USER, presentkey, "Version", "1"); }
    // Removes the parent key, so the Present key and anything else below PrereqTests is gone
    // before the next test.
    void TearDown() override { deletekeytree(HKEY_CURRENT_USER, "Software\\PrereqTests"); }
};

TEST_F(KeyPresence, RootNamesExactAndTheKeyOpenForReading)
{
    // A root followed by a backslash and nothing else names the root itself, which can be opened.
    // The last entry has a root name of 300 characters, longer than any real one, and has to be
    // answered with false like other unknown names.
    const struct {
        std::string key;
        bool present;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\PrereqTests\\Present", true},
        {"HKEY_CURRENT_USER\\Software\\PrereqTests\\Absent", false},
        {"HKEY_LOCAL_MACHINE\\", true},  // the root itself
        {"HKEY_CLASSES_ROOT\\", true},
        {"HKEY_USERS\\", true},
        {"HKEY_CURRENT_CONFIG\\", true},
        {"HKEY_CURRENT_USER\\Software", true},
        {"hkey_current_user\\Software", false},  // root names are compared with their case
        {"HKCU\\Software", false},
        {"HKEY_CURRENT_USER", false},  // no backslash
        {"", false},
        {std::string(300, 'H') + "\\Software", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keypresent(c.key.c_str()), c.present);
    }
}

// A task library and the question expected from it, word for word, once the node's name is filled
// in.
struct library {
    const char* file;
    const char* question;  // with "Runtime X" for both placeholders
};
const library parvane = {"Parvane.dll",
                         "This setup requires the Runtime X. Please install the Runtime X and run this setup again, "
                         "would you like to do this now?"};
const library talwyn = {"Talwyn.dll",
                        "This setup requires the Runtime X. Please install the Runtime X and run this setup again, "
                        "would you like to download this now off the internet?"};

// Inherits the registry setup, so the present key exists in these tests too.
class Question : public KeyPresence {};

// Both libraries go through the same four cases. A missing property and a key without a backslash
// count as absent and lead to the question. The absent cases answer Cancel, so the empty context
// is never needed for a package.
TEST_F(Question, APresentKeyGoesOnSilentlyAndAMissingOneAsksThenEndsTheSetup)
{
    for (const library* l : {&parvane, &talwyn}) {
        SCOPED_TRACE(l->file);
        const tasklibrary& task = builttask(l->file);
        ASSERT_TRUE(task);
        const struct {
            const char* name;
            const char* key;  // null: no "Key" property
            int answer;
            unsigned char result;
            bool asked;
        } cases[] = {
            {"present key", "HKEY_CURRENT_USER\\Software\\PrereqTests\\Present", IDOK, 1, false},
            {"absent key, Cancel", absentkey, IDCANCEL, 0, true},
            {"no key at all, Cancel", nullptr, IDCANCEL, 0, true},
            {"key without backslash, Cancel", "HKEY_CURRENT_USER", IDCANCEL, 0, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            tasknode task_node("Runtime X");
            if (c.key) task_node.node->properties.setstring("Key", c.key);
            installcontext context;
            const installrun run = runinstall(task, *task_node.node, context, c.answer);
            EXPECT_EQ(run.result, c.result);
            if (c.asked) {
                // ASSERT ends the test here, since the next line reads the first box.
                ASSERT_EQ(run.boxes.size(), 1u);
                EXPECT_EQ(run.boxes[0], std::string(projectname) + "|" + l->question);
            } else {
                EXPECT_TRUE(run.boxes.empty());
            }
            EXPECT_EQ(run.quit, c.asked);  // only a present key lets the setup go on
        }
    }
}

TEST_F(Question, ATranslatedQuestionIsFilledToo)
{
    const tasklibrary& task = builttask("Talwyn.dll");
    folderitem table;
    // A decoy: if the task looked the text up after filling in the name, this entry would match
    // and its value would appear in the box.
    table.properties.setstring(talwyn.question, "ignored: the key is the text before filling");
    char english[1024] = "";
    // The table is searched by the text as the library's string resource holds it, so the test
    // loads that same text and uses it as the property name.
    LoadStringA(task.module(), 105, english, sizeof english);
    // The placeholder stands twice, so filling only the first would fail the comparison below.
    table.properties.setstring(english, "^1 fehlt. ^1 jetzt laden?");
    tasknode n("Runtime X");
    n.node->properties.setstring("Key", absentkey);
    installcontext context;
    context.messagetable = &table;
    const installrun run = runinstall(task, *n.node, context, IDCANCEL);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], std::string(projectname) + "|Runtime X fehlt. Runtime X jetzt laden?");
    EXPECT_TRUE(run.quit);
}

TEST_F(Question, TheDownloadTaskOpensItsAddressWithTheShellUnlessItIsEmpty)
{
    const tasklibrary& task = builttask("Talwyn.dll");
    const std::string folder = freshfolder("prereq-url");
    const std::string program = folder + "\\download.exe";
    // The address is the path of a local copy of the marker program. The shell starts it, and its
    // ".ran" file proves the opening without a network.
    writefile(program, markerprogram());
    const struct {
        const char* name;
        std::string url;
        unsigned char result;
    } cases[] = {
        {"an address the shell opens", program, 1},
        {"an empty address opens nothing", "", 0},
        {"no address at all", std::string(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the first case would make the later ones look as if something had been
        // opened.
        DeleteFileA((program + ".ran").c_str());
        tasknode n("Runtime X");
        n.node->properties.setstring("Key", absentkey);
        // The last two cases both hold an empty string, so the name decides which one gets no URL
        // property at all.
        if (std::string(c.name) != "no address at all") n.node->properties.setstring("URL", c.url.c_str());
        installcontext context;
        const installrun run = runinstall(task, *n.node, context, IDOK);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.boxes.size(), 1u);  // the question only: a failed open shows nothing
        EXPECT_TRUE(run.quit);
        // A success returns as soon as the marker appears, within 10 seconds. The other cases have
        // to wait the full 500 ms to show that nothing was started.
        EXPECT_EQ(waitforfile(program + ".ran", c.result ? 10000 : 500), c.result == 1);
    }
    removetree(folder);
}

TEST(PrerequisiteArguments, MissingNodeOrContextAnswerFalseAndUninstallDoesNothing)
{
    for (const char* file : {"Parvane.dll", "Talwyn.dll"}) {
        SCOPED_TRACE(file);
        const tasklibrary& task = builttask(file);
        tasknode n("Runtime X");
        installcontext context;
        // Called directly, as runinstall takes references and cannot pass null. No thread answers
        // boxes here, so a call that showed one would block the test.
        EXPECT_EQ(task.install(nullptr, nullptr, &context), 0);
        EXPECT_EQ(task.install(n.node, nullptr, nullptr), 0);
        EXPECT_EQ(task.uninstall(n.node, nullptr), 1);
        MSG message;
        // None of the three calls may post a quit message, which would end a setup that had only
        // passed bad arguments or was uninstalling.
        EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }
}

}  // namespace
