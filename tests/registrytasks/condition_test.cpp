// The key condition and destination tasks: container tasks that decide over
// their children, installed by the setup stand-in from a built project, and
// the destination's edge cases called directly.
#include <gtest/gtest.h>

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
const char testkey[] = "Software\\RegistryConditionTest";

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
    std::string dir = freshfolder("regcondition");
    std::unique_ptr<folderitem> result;

    // Installs; the saved project is in result, the exit code returned.
    DWORD install(const json& task, const std::vector<json>& more = {})
    {
        writefile(dir + "\\inside.txt", "inside");
        json container = task;
        container["children"] = json::array({{{"name", "inside.txt"}, {"type", "FILE"}, {"source", dir + "\\inside.txt"}}});
        json files = json::array({{{"name", "App"}, {"type", "DEST"}, {"children", json::array({container})}}});
        for (const json& m : more) files.push_back(m);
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
        EXPECT_EQ(built.code, 0u) << built.out << built.err;
        outcome run = runprogram("setuprt.exe", "--headless --save \"" + dir + "\\after.kivra\" \"" + dir +
                                                    "\\setup.kivra\" \"" + dir + "\\setup.pkg\" \"" + dir + "\\target\"",
                                 dir);
        result.reset(new folderitem());
        EXPECT_EQ(readproject((dir + "\\after.kivra").c_str(), result.get()), 0) << run.out << run.err;
        return run.code;
    }
    folderitem* task()
    {
        folderitem* app = result->child("FILES") ? result->child("FILES")->child("App") : nullptr;
        return app && app->children.count ? app->children.items[0] : nullptr;
    }
    bool installedintarget() const { return exists(dir + "\\target\\inside.txt"); }
};

class containertasks : public ::testing::Test {
protected:
    void SetUp() override { deletekeytree(HKEY_CURRENT_USER, testkey); }
    void TearDown() override { deletekeytree(HKEY_CURRENT_USER, testkey); }
};

TEST_F(containertasks, KeyConditionDecidesOverItsChildren)
{
    writeregistrytext(HKEY_CURRENT_USER, std::string(testkey) + "\\Present", "x", "1");
    const std::string present = std::string("HKEY_CURRENT_USER\\") + testkey + "\\Present";
    const std::string absent = std::string("HKEY_CURRENT_USER\\") + testkey + "\\Absent";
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
    const std::string folder = s.dir + "\\Found Folder";
    writeregistrytext(HKEY_CURRENT_USER, std::string(testkey) + "\\Third", nullptr, folder);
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
    EXPECT_FALSE(s.installedintarget());
    folderitem* node = s.task();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->done, 1);
    EXPECT_STREQ(node->properties.get("InstalledPath", ""), folder.c_str());
    EXPECT_EQ(registrytext(HKEY_CURRENT_USER, testkey, "Seen"), folder);
    removetree(s.dir);
}

// The destination's default value, read straight through the export.
TEST_F(containertasks, DestinationNeedsANonEmptyTextThatEndsInsideItsBuffer)
{
    const std::string key = std::string(testkey) + "\\Dest";
    struct valuecase {
        const char* what;
        DWORD type;
        std::string bytes;  // nothing written when empty and type is REG_NONE
        bool found;
    } cases[] = {
        {"plain", REG_SZ, std::string("C:\\Apps\\Found") + '\0', true},
        {"1023 characters and the zero", REG_SZ, std::string(1023, 'a') + '\0', true},
        {"1024 characters, no zero", REG_SZ, std::string(1024, 'a'), false},
        {"over 1024 bytes", REG_SZ, std::string(1500, 'a') + '\0', false},
        {"empty", REG_SZ, std::string(1, '\0'), false},
        {"not a text", REG_DWORD, std::string("\x01\x02\x03\x04", 4), false},
        {"no default value", REG_NONE, "", false},
    };
    for (const valuecase& c : cases) {
        SCOPED_TRACE(c.what);
        deletekeytree(HKEY_CURRENT_USER, key);
        writeregistrytext(HKEY_CURRENT_USER, key, "other", "x");
        if (c.type != REG_NONE) {
            HKEY opened = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
            RegSetValueExA(opened, nullptr, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                           static_cast<DWORD>(c.bytes.size()));
            RegCloseKey(opened);
        }
        folderitem node;
        node.setname("Destination");
        node.properties.setstring("Key", ("HKEY_CURRENT_USER\\" + key).c_str());
        node.properties.setstring("Variable", "");
        installcontext context;
        const unsigned char answer = builttask("Falvey.dll").install(&node, nullptr, &context);
        EXPECT_EQ(answer, c.found ? 1 : 0);
        EXPECT_EQ(node.done, c.found ? 1 : 0);
        if (c.found) {
            ASSERT_NE(context.destination, nullptr);
            EXPECT_EQ(std::string(context.destination), c.bytes.substr(0, c.bytes.size() - 1));
        } else if (context.destination) {
            EXPECT_STREQ(context.destination, "");
        }
        EXPECT_EQ(node.properties.find("InstalledPath") >= 0, c.found);
        EXPECT_EQ(context.variables.count, 0u);  // no variable name given
        std::free(context.destination);
    }
}

TEST_F(containertasks, DestinationWithoutAnyExistingKeyFails)
{
    folderitem node;
    node.properties.setstring("Key", "HKEY_CURRENT_USER\\Software\\RegistryConditionTest\\None\nnobackslash");
    installcontext context;
    EXPECT_EQ(builttask("Falvey.dll").install(&node, nullptr, &context), 0);
    EXPECT_EQ(context.destination, nullptr);
}

}  // namespace
