// The file type registration class against the registry of the test's Wine
// prefix: the four entries, writing twice, removing, texts too long.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "extension.h"
#include "winhandle.h"

using rbhost::value;

namespace {

const char* const extensionkey = ".brantest";
const char* const filetype = "Brannoch.TestDocument";

struct classes {
    std::string extension, type, icon, command;
    bool operator==(const classes& o) const
    {
        return extension == o.extension && type == o.type && icon == o.icon && command == o.command;
    }
};

// The default value of a key under HKEY_CLASSES_ROOT, with its stored size
// checked: the terminating zero is counted. "<none>" when the key is missing.
std::string defaultof(const std::string& path)
{
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "<none>";
    char text[2048] = "";
    DWORD size = sizeof text, type = 0;
    if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
        return "<no value>";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_GT(size, 0u);
    if (size == 0 || text[size - 1] != '\0') return "<not terminated>";
    EXPECT_EQ(std::string(text).size() + 1, size) << path;
    return text;
}

classes lookup(const std::string& type = filetype)
{
    return {defaultof(extensionkey), defaultof(type), defaultof(type + "\\DefaultIcon"),
        defaultof(type + "\\shell\\open\\command")};
}

class Brannoch : public ::testing::Test {
protected:
    rbhost::runtime& rt = extension("Brannoch.dll");
    rbobject b = nullptr;

    void SetUp() override
    {
        b = rt.create("Brannoch");
        rt.set(b, "ExecutableFile", value::item("C:\\App\\app.exe"));
        rt.set(b, "IconFile", value::item("C:\\App\\icons\\doc.ico"));
        rt.set(b, "IconIndex", value::of(-1));
        rt.set(b, "Description", value::of("Brannoch test document"));
        rt.set(b, "Extension", value::of(extensionkey));
        rt.set(b, "FileType", value::of(filetype));
    }
    void TearDown() override
    {
        rt.call(b, "Remove", {});
        rt.destroy(b);
    }
    bool call(const char* method) { return rt.call(b, method, {}).number != 0; }
    // A new object for the next case of a test; the last one goes first.
    void renew()
    {
        TearDown();
        SetUp();
    }
};

TEST_F(Brannoch, CreateWritesTheFourEntries)
{
    const classes before = lookup();
    EXPECT_EQ(before, (classes{"<none>", "<none>", "<none>", "<none>"}));
    ASSERT_TRUE(call("Create"));
    const classes expected{filetype, "Brannoch test document", "\"C:\\App\\icons\\doc.ico\",-1",
        "\"C:\\App\\app.exe\" \"%1\""};
    EXPECT_EQ(lookup(), expected);
    ASSERT_TRUE(call("Create"));  // twice: the same entries
    EXPECT_EQ(lookup(), expected);

    EXPECT_TRUE(call("Remove"));
    EXPECT_EQ(lookup(), before);
    EXPECT_EQ(defaultof(std::string(filetype) + "\\shell"), "<none>");
}

TEST_F(Brannoch, MissingFieldsAnswerFalseAndWriteNothing)
{
    for (const char* field : {"Description", "Extension", "FileType"}) {
        renew();
        rt.set(b, field, value::of(""));
        EXPECT_FALSE(call("Create")) << field;
        EXPECT_EQ(lookup(), (classes{"<none>", "<none>", "<none>", "<none>"})) << field;
    }
    renew();
    rt.set(b, "IconFile", value::nil());
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(lookup(), (classes{"<none>", "<none>", "<none>", "<none>"}));
}

TEST_F(Brannoch, TextsThatDoNotFitAnswerFalseAndWriteNothing)
{
    // The command key path is the file type and 19 more characters: a file
    // type of 1010 fits its own buffer but not the command's 1024 bytes.
    const std::string longtype = "Brannoch." + std::string(1001, 'T');
    rt.set(b, "FileType", value::of(longtype));
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(lookup(longtype), (classes{"<none>", "<none>", "<none>", "<none>"}));

    renew();
    rt.set(b, "ExecutableFile", value::item("C:\\" + std::string(1020, 'x') + ".exe"));
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(lookup(), (classes{"<none>", "<none>", "<none>", "<none>"}));
}

TEST_F(Brannoch, RemoveLeavesWhatOthersChanged)
{
    ASSERT_TRUE(call("Create"));
    // Another program adds a verb of its own and takes the extension.
    unique_hkey edit;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string(filetype) + "\\shell\\edit").c_str(), edit.put()),
        ERROR_SUCCESS);
    edit.reset();
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, extensionkey, REG_SZ, "Other.Type", 10), ERROR_SUCCESS);

    EXPECT_FALSE(call("Remove"));  // the file type key still has a subkey
    EXPECT_EQ(lookup(), (classes{"Other.Type", "Brannoch test document", "<none>", "<none>"}));
    EXPECT_EQ(defaultof(std::string(filetype) + "\\shell\\edit"), "<no value>");

    RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(filetype) + "\\shell\\edit").c_str());
    EXPECT_TRUE(call("Remove"));
    EXPECT_EQ(lookup().type, "<none>");
    EXPECT_EQ(lookup().extension, "Other.Type");  // not ours any more: kept
    RegDeleteKeyA(HKEY_CLASSES_ROOT, extensionkey);
}

}  // namespace
