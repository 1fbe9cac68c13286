// The key condition and destination tasks: container tasks that decide over
// their children, installed by the setup stand-in from a built project, and
// the destination's edge cases called directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "folderitem.h"
#include "processes.h"
#include "registry.h"
#include "taskloader.h"

namespace {

using json = nlohmann::ordered_json;
// Installs small projects whose container task decides whether and where its one child file lands,
// then checks the disk, the registry and the saved project. The setup struct writes a project as
// json, has projtool.exe build it and setuprt.exe install it, and reads the saved copy back, so
// install has to run before task is asked for the node. destinationrun goes without both programs
// and calls the task library in the test's own process, which lets a test look into the context
// directly. All tests work below one key of HKEY_CURRENT_USER, which the fixture deletes before
// and after a test.
const char testkey[] = "Software\\RegistryConditionTest";

// One task library as a project node. The tag is the same text a task carries as its type, for
// example "RFOL" for Brevick.dll. No separator is put between bindir() and the name, so bindir()
// has to end with one.
json library(const std::string& name, const std::string& tag)
{
    return {{"name", name},
            {"properties", json::array({{{"name", "Type"}, {"text", tag}},
                                        {{"name", "File"}, {"type", "BINARY"}, {"file", bindir() + name}}})}};
}

json text(const std::string& name, const std::string& value)
{
    return {{"name", name}, {"text", value}};
}

// One setup: a destination folder holding the container task with one file.
struct setup {
    // Holds the project, the package, the saved copy and the target of one run. The struct does
    // not remove it; the tests do that as their last step.
    std::string dir = freshfolder("regcondition");
    // Null until install has run. It owns the tree into which task() points, so such a pointer
    // ends with this object or with the next install.
    std::unique_ptr<folderitem> result;

    // Installs; the saved project is in result, the exit code returned.
    DWORD install(const json& task, const std::vector<json>& more = {})
    {
        // Has to be on disk before the build, because the project names it by path as the child's
        // source.
        writefile(dir + "\\inside.txt", "inside");
        // Works on a copy, so the caller's json stays as it was; children it may have brought are
        // replaced by the one file.
        json container = task;
        container["children"] = json::array({{{"name", "inside.txt"}, {"type", "FILE"}, {"source", dir + "\\inside.txt"}}});
        // Further tasks become siblings after App in the order given, so they can use what the
        // container set before them, such as a variable.
        json files = json::array({{{"name", "App"}, {"type", "DEST"}, {"children", json::array({container})}}});
        for (const json& m : more) files.push_back(m);
        // All three libraries are listed whichever task the project uses, so one frame serves the
        // condition, the destination and the registry task.
        json root = {{"name", "Product"},
                     {"children",
                      {{{"name", "FILES"}, {"children", files}},
                       {{"name", "LIBS"},
                        {"container", true},
                        {"children", {library("Brevick.dll", "RFOL"), library("Falvey.dll", "DREG"),
                                      library("Kestrom.dll", "REGI")}}}}}};
        writefile(dir + "\\project.json", root.dump(2));
        outcome built = runprogram("projtool.exe", "build --package \"" + dir + "\\setup.pkg\" \"" + dir +
                                                       "\\project.json\" \"" + dir + "\\setup.kivra\"", dir);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns one. After a failed build the install is therefore still tried,
        // and its checks report too.
        EXPECT_EQ(built.code, 0u) << built.out << built.err;
        outcome run = runprogram("setuprt.exe", "--headless --save \"" + dir + "\\after.kivra\" \"" + dir +
                                                    "\\setup.kivra\" \"" + dir + "\\setup.pkg\" \"" + dir + "\\target\"",
                                 dir);
        result.reset(new folderitem());
        EXPECT_EQ(readproject((dir + "\\after.kivra").c_str(), result.get()), 0) << run.out << run.err;
        return run.code;
    }
    // Goes from FILES to App and takes its first child, which is where install put the container.
    // Null when a step is missing, so the tests assert on it first. Before install there is no
    // tree to walk, and the call would go through a null result.
    folderitem* task()
    {
        folderitem* app = result->child("FILES") ? result->child("FILES")->child("App") : nullptr;
        return app && app->children.count ? app->children.items[0] : nullptr;
    }
    // Looks only where the parent's files go. A file that the container sent to another folder
    // gives false, which the destination test counts on.
    bool installedintarget() const { return exists(dir + "\\target\\inside.txt"); }
};

class containertasks : public ::testing::Test {
protected:
    // Clearing beforehand too keeps keys left by an interrupted run from deciding a test.
    void SetUp() override { deletekeytree(HKEY_CURRENT_USER, testkey); }
    void TearDown() override { deletekeytree(HKEY_CURRENT_USER, testkey); }
};

TEST_F(containertasks, KeyConditionDecidesOverItsChildren)
{
    // Creates the one key the condition can find below the test's own; Absent is not written
    // anywhere.
    writeregistrytext(HKEY_CURRENT_USER, std::string(testkey) + "\\Present", "x", "1");
    const std::string present = std::string("HKEY_CURRENT_USER\\") + testkey + "\\Present";
    const std::string absent = std::string("HKEY_CURRENT_USER\\") + testkey + "\\Absent";
    // For the two known conditions this is a plain truth table. The edges: a root name with
    // nothing behind its backslash counts as an existing key, an unknown root or a text without a
    // backslash as a missing one, and an empty condition installs nothing whether the key exists
    // or not.
    struct conditioncase {
        std::string key;
        const char* condition;
        bool installs;
    } cases[] = {
        {present, "If Exists", true},
        {present, "If Not Exists", false},
        {absent, "If Exists", false},
        {absent, "If Not Exists", true},
        {"HKEY_CURRENT_USER\\", "If Exists", true},  // the root itself
        {"HKEY_NOWHERE\\Software", "If Exists", false},
        {"HKEY_NOWHERE\\Software", "If Not Exists", true},
        {"NoBackslash", "If Not Exists", true},
        {present, "", false},
        {absent, "", false},
    };
    for (const conditioncase& c : cases) {
        SCOPED_TRACE(c.key + " / \"" + c.condition + "\"");
        setup s;
        json task = {{"name", "Condition"},
                     {"type", "RFOL"},
                     {"properties", json::array({text("Process", "3"), text("Key", c.key), text("Install", c.condition)})}};
        // The exit code is 0 for both outcomes: a condition that is not met is no failed setup.
        EXPECT_EQ(s.install(task), 0u);
        EXPECT_EQ(s.installedintarget(), c.installs);
        folderitem* node = s.task();
        ASSERT_NE(node, nullptr);
        // A skipped subtree is absent from what is written later.
        EXPECT_EQ(node->container, c.installs ? 1 : 0);
        EXPECT_EQ(node->children.count, c.installs ? 1u : 0u);
        removetree(s.dir);
    }
}

TEST_F(containertasks, DestinationTakesTheFirstExistingKeyAndPublishesTheFolder)
{
    setup s;
    // The test only names this folder and does not create it. The space in it shows that the value
    // is used whole.
    const std::string folder = s.dir + "\\Found Folder";
    writeregistrytext(HKEY_CURRENT_USER, std::string(testkey) + "\\Third", nullptr, folder);
    // First and Second do not exist, so the third line has to win. The line ends are mixed on
    // purpose of the check: "\r\n" twice after First, which leaves an empty line, then a bare "\n"
    // after Second.
    const std::string lines = std::string("HKEY_CURRENT_USER\\") + testkey + "\\First\r\n\r\nHKEY_CURRENT_USER\\" +
                              testkey + "\\Second\nHKEY_CURRENT_USER\\" + testkey + "\\Third\r\n";
    json task = {{"name", "Destination"},
                 {"type", "DREG"},
                 {"properties", json::array({text("Process", "3"), text("Key", lines), text("Variable", "%FOUND%")})}};
    // A later task sees the variable.
    json registry = {{"name", "Registry"},
                     {"type", "REGI"},
                     {"properties", json::array({text("Process", "4"), text("HKey", "HKEY_CURRENT_USER"),
                                                 text("Key", testkey), text("Value", "Seen"), text("Data", "%FOUND%"),
                                                 {{"name", "Install"}, {"type", "BOOLEAN"}, {"text", "True"}}})}};
    EXPECT_EQ(s.install(task, {registry}), 0u);
    EXPECT_TRUE(exists(folder + "\\inside.txt"));
    // The found folder replaces the target for the child; it does not get a second copy there.
    EXPECT_FALSE(s.installedintarget());
    folderitem* node = s.task();
    ASSERT_NE(node, nullptr);
    // Read from the saved project, so the mark and the path also have to survive the save, where a
    // later uninstall would look for them.
    EXPECT_EQ(node->done, 1);
    EXPECT_STREQ(node->properties.get("InstalledPath", ""), folder.c_str());
    // The data was given as %FOUND%. Finding the folder here shows that the variable was set
    // before the registry task ran and was replaced by its value.
    EXPECT_EQ(registrytext(HKEY_CURRENT_USER, testkey, "Seen"), folder);
    removetree(s.dir);
}

// The destination task straight through the export, on the default value of
// one key of the test's own.
struct destinationrun {
    // Neither 0 nor 1, so a value that was not set cannot pass for an answer.
    unsigned char answer = 0xEE;
    folderitem node;
    installcontext context;

    // The keys may be several lines. The empty Variable means that nothing is to be published,
    // which the table test checks through the count of variables.
    explicit destinationrun(const std::string& keys)
    {
        node.setname("Destination");
        node.properties.setstring("Key", keys.c_str());
        node.properties.setstring("Variable", "");
    }
    // Whatever stands in context.destination is released with free, so a test that puts its own
    // text there has to take it from malloc. Null is allowed.
    ~destinationrun() { std::free(context.destination); }
    // A copy would hold the same destination pointer, and the text would be freed twice.
    destinationrun(const destinationrun&) = delete;
    destinationrun& operator=(const destinationrun&) = delete;

    unsigned char install()
    {
        // The second argument is null, so the folder has to come from the registry value alone.
        answer = builttask("Falvey.dll").install(&node, nullptr, &context);
        return answer;
    }
};

// Stores the bytes as they are under the default value, so a test can leave out the closing zero
// or use a type that is not text. With REG_NONE it stops after the named value, which leaves a key
// that exists but has no default value.
void writedefault(const std::string& key, DWORD type, const std::string& bytes)
{
    // Also creates the key, since RegOpenKeyExA below opens only one that exists.
    writeregistrytext(HKEY_CURRENT_USER, key, "other", "x");
    if (type == REG_NONE) return;
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
    // size() counts zero bytes too: "App" with its zero goes in as 4 bytes. A length taken with
    // strlen would drop the zero the rows add explicitly.
    RegSetValueExA(opened, nullptr, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(opened);
}

// Gives an empty string for a variable that is unset, empty or too long. For a buffer that is too
// small the call returns the size it needs, which is then not below 1024.
std::string environment(const char* name)
{
    char value[1024] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? value : "";
}

// The folder must end inside the 1024-byte buffer and be a full path: a
// relative one would put the files, and later the uninstaller's deletions,
// wherever the current folder is. REG_EXPAND_SZ is expanded first; REG_SZ is
// taken byte for byte.
TEST_F(containertasks, DestinationNeedsAFullPathThatEndsInsideItsBuffer)
{
    const std::string key = std::string(testkey) + "\\Dest";
    const std::string programfiles = environment("ProgramFiles");
    // The row with the expanded value builds its expected text from this; empty, it would expect
    // just "\\X".
    ASSERT_FALSE(programfiles.empty());
    // Built by count, because std::string("\0") stops at the first zero and would be empty.
    const std::string z = std::string(1, '\0');
    // An empty folder, unlike null, means success with a text worked out in the loop. The length
    // rows sit on the edge: 3 + 1020 characters and the zero fill 1024 bytes exactly and pass,
    // while 3 + 1021 characters fill them without a zero and are refused.
    struct valuecase {
        const char* what;
        DWORD type;
        std::string bytes;  // nothing written when the type is REG_NONE
        const char* folder;  // null: no folder, the answer is 0
    } cases[] = {
        {"plain", REG_SZ, "C:\\Apps\\Found" + z, "C:\\Apps\\Found"},
        {"a share", REG_SZ, "\\\\server\\share\\App" + z, "\\\\server\\share\\App"},
        {"a trailing backslash stays", REG_SZ, "D:\\Apps\\" + z, "D:\\Apps\\"},
        {"1023 characters and the zero", REG_SZ, "C:\\" + std::string(1020, 'a') + z, ""},
        {"1024 characters, no zero", REG_SZ, "C:\\" + std::string(1021, 'a'), nullptr},
        {"over 1024 bytes", REG_SZ, "C:\\" + std::string(1497, 'a') + z, nullptr},
        {"empty", REG_SZ, z, nullptr},
        {"relative", REG_SZ, "App" + z, nullptr},
        {"relative with a folder", REG_SZ, "App\\data" + z, nullptr},
        {"up from the current folder", REG_SZ, "..\\App" + z, nullptr},
        {"the current drive's root", REG_SZ, "\\App" + z, nullptr},
        {"drive C's current folder", REG_SZ, "C:App" + z, nullptr},
        {"a server without a share", REG_SZ, "\\\\server" + z, nullptr},
        {"REG_SZ is not expanded", REG_SZ, "%ProgramFiles%\\X" + z, nullptr},
        {"nor its references inside a full path", REG_SZ, "C:\\%ProgramFiles%" + z, "C:\\%ProgramFiles%"},
        {"REG_EXPAND_SZ is expanded", REG_EXPAND_SZ, "%ProgramFiles%\\X" + z, ""},
        {"REG_EXPAND_SZ that stays relative", REG_EXPAND_SZ, "%NoSuchVariableHere%\\X" + z, nullptr},
        {"REG_EXPAND_SZ that expands beyond the buffer", REG_EXPAND_SZ,
         "C:\\%DestinationLong%%DestinationLong%%DestinationLong%%DestinationLong%" + z, nullptr},
        {"not a text", REG_DWORD, std::string("\x01\x02\x03\x04", 4), nullptr},
        {"no default value", REG_NONE, "", nullptr},
    };
    // The stored text has only 71 characters, but its four references grow to 1200, so the length
    // has to be checked after the expansion. Setting it in this process is enough, as the task
    // runs here.
    SetEnvironmentVariableA("DestinationLong", std::string(300, 'b').c_str());
    for (const valuecase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the row that writes no default value would find the one of the row before.
        deletekeytree(HKEY_CURRENT_USER, key);
        writedefault(key, c.type, c.bytes);
        std::string expected = c.folder ? c.folder : "";
        // Two rows get here. The expanded one expects the ProgramFiles folder plus "\\X"; the long
        // one expects its 1024 bytes without the closing zero, that is 1023 characters.
        if (c.folder && !*c.folder)  // spelled out here
            expected = c.type == REG_EXPAND_SZ ? programfiles + "\\X" : c.bytes.substr(0, c.bytes.size() - 1);
        destinationrun run("HKEY_CURRENT_USER\\" + key);
        EXPECT_EQ(run.install(), c.folder ? 1 : 0);
        // No setup runtime takes part in this run, so done is set by the task itself.
        EXPECT_EQ(run.node.done, c.folder ? 1 : 0);
        if (c.folder) {
            ASSERT_NE(run.context.destination, nullptr);
            EXPECT_EQ(std::string(run.context.destination), expected);
            EXPECT_STREQ(run.node.properties.get("InstalledPath", ""), expected.c_str());
        } else if (run.context.destination) {
            // After a refusal the context may hold null or an empty text; both mean that there is
            // no folder.
            EXPECT_STREQ(run.context.destination, "");
        }
        // find answers below 0 for a missing name, so a refused value may not leave even an empty
        // InstalledPath.
        EXPECT_EQ(run.node.properties.find("InstalledPath") >= 0, c.folder != nullptr);
        EXPECT_EQ(run.context.variables.count, 0u);  // no variable name given
    }
    // Null removes the variable, so later tests in this process do not see it.
    SetEnvironmentVariableA("DestinationLong", nullptr);
}

// A candidate that opens for reading but not with full access (a machine key
// for a setup without administrator rights) is passed over for the next.
TEST_F(containertasks, DestinationSkipsAKeyWithoutFullAccess)
{
    const std::string readonly = std::string(testkey) + "\\ReadOnly";
    const std::string writable = std::string(testkey) + "\\Writable";
    writeregistrytext(HKEY_CURRENT_USER, readonly, nullptr, "C:\\Read Only");
    writeregistrytext(HKEY_CURRENT_USER, writable, nullptr, "C:\\Writable");
    // Everyone may read the key, and nothing more.
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // An ACL has to start on a DWORD boundary, which a plain byte array does not promise. The 256
    // bytes also hold the second entry that is added at the end.
    alignas(DWORD) BYTE aclbytes[256];
    auto* acl = reinterpret_cast<PACL>(aclbytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclbytes, ACL_REVISION));
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidsize = sizeof everyone;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidsize));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone));
    // The descriptor keeps a pointer to acl and no copy. An entry added to acl later therefore
    // counts when the same sd is set again.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, readonly.c_str(), 0, WRITE_DAC, &opened), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(opened, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    RegCloseKey(opened);
    opened = nullptr;
    // Proves the premise first: reading works and full access is denied. Where the list had no
    // effect, the task would rightly take the first key, and the failure would point at the wrong
    // place.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, readonly.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, readonly.c_str(), 0, KEY_ALL_ACCESS, &opened), ERROR_ACCESS_DENIED)
        << "the prefix does not refuse full access to the key";

    destinationrun run("HKEY_CURRENT_USER\\" + readonly + "\r\nHKEY_CURRENT_USER\\" + writable);
    EXPECT_EQ(run.install(), 1);
    ASSERT_NE(run.context.destination, nullptr);
    EXPECT_STREQ(run.context.destination, "C:\\Writable");

    // Back to full access, so that the key can be deleted.
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone));
    // Still granted although the list allows only reading, because a key's owner may change its
    // access list regardless.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, readonly.c_str(), 0, WRITE_DAC, &opened), ERROR_SUCCESS);
    RegSetKeySecurity(opened, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(opened);
}

// A destination the caller already holds stays the caller's: not freed, not
// replaced, and the answer is 0.
TEST_F(containertasks, DestinationLeavesTheCallersTextAlone)
{
    const std::string key = std::string(testkey) + "\\Dest";
    writeregistrytext(HKEY_CURRENT_USER, key, nullptr, "C:\\Apps\\Found");
    destinationrun run("HKEY_CURRENT_USER\\" + key);
    // Comes from malloc because destinationrun frees it at the end. The text takes 12 characters
    // and a zero, 13 of the 16 bytes.
    char* mine = static_cast<char*>(std::malloc(16));
    ASSERT_NE(mine, nullptr);
    std::strcpy(mine, "the caller's");
    run.context.destination = mine;
    EXPECT_EQ(run.install(), 0);
    EXPECT_EQ(run.context.destination, mine);
    // Reads the text only while the pointer is unchanged; after a replacement, mine could be freed
    // memory.
    if (run.context.destination == mine) {
        EXPECT_STREQ(mine, "the caller's");
    }
    EXPECT_EQ(run.node.done, 0);
    EXPECT_LT(run.node.properties.find("InstalledPath"), 0);
}

// Installed by the setup stand-in: a relative value makes no folder beside
// the setup's current folder; the children go where the parent's go.
TEST_F(containertasks, DestinationWithARelativeValueInstallsNothingBesideTheCurrentFolder)
{
    setup s;
    writeregistrytext(HKEY_CURRENT_USER, std::string(testkey) + "\\Relative", nullptr, "App");
    json task = {{"name", "Destination"},
                 {"type", "DREG"},
                 {"properties", json::array({text("Process", "3"),
                                             text("Key", std::string("HKEY_CURRENT_USER\\") + testkey + "\\Relative"),
                                             text("Variable", "")})}};
    // The exit code is left open here. What counts is that no folder appears and that the node
    // carries neither done nor InstalledPath.
    s.install(task);
    EXPECT_FALSE(exists(s.dir + "\\App")) << "a folder beside the setup's current folder";
    folderitem* node = s.task();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->done, 0);
    EXPECT_LT(node->properties.find("InstalledPath"), 0);
    removetree(s.dir);
}

// Neither line leads to a key: the first names one that does not exist, the second has no
// backslash to split a root off. The destination stays null, so this bare context has nothing to
// free.
TEST_F(containertasks, DestinationWithoutAnyExistingKeyFails)
{
    folderitem node;
    node.properties.setstring("Key", "HKEY_CURRENT_USER\\Software\\RegistryConditionTest\\None\nnobackslash");
    installcontext context;
    EXPECT_EQ(builttask("Falvey.dll").install(&node, nullptr, &context), 0);
    EXPECT_EQ(context.destination, nullptr);
}

}  // namespace
