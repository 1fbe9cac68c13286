// The file type registration class against the registry of the test's Wine
// prefix: the four entries, writing twice, removing, texts too long.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

#include "extension.h"
#include "registry.h"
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
        expectnofaults(rt);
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

// Every value below a key of HKEY_CLASSES_ROOT, by "key\[name]", and every
// subkey by its path alone: what another program keeps there.
std::map<std::string, std::string> tree(const std::string& key)
{
    std::map<std::string, std::string> all;
    const keysnapshot here = snapshot(HKEY_CLASSES_ROOT, key);
    if (!here.present) return all;
    all[key] = "<key>";
    if (valueexists(HKEY_CLASSES_ROOT, key, nullptr))
        all[key + "\\[]"] = registrytext(HKEY_CLASSES_ROOT, key, nullptr).value_or("<unreadable>");
    for (const std::string& v : here.values)
        if (!v.empty()) all[key + "\\[" + v + "]"] = registrytext(HKEY_CLASSES_ROOT, key, v.c_str()).value_or("<unreadable>");
    for (const std::string& k : here.subkeys) {
        const auto below = tree(key + "\\" + k);
        all.insert(below.begin(), below.end());
    }
    return all;
}

const char* const othertype = "Brannoch.OtherDocument";
const char* const otherextension = ".brother";

// Another program's file type: a class with a description, a name of its
// own, an icon, an open and an edit command, and its extension with a
// content type.
void seedother(const std::string& type = othertype, const std::string& extension = otherextension)
{
    writeregistrytext(HKEY_CLASSES_ROOT, type, nullptr, "Other document");
    writeregistrytext(HKEY_CLASSES_ROOT, type, "FriendlyTypeName", "Other's document");
    writeregistrytext(HKEY_CLASSES_ROOT, type + "\\DefaultIcon", nullptr, "\"C:\\Other\\other.ico\",0");
    writeregistrytext(HKEY_CLASSES_ROOT, type + "\\shell\\open\\command", nullptr, "\"C:\\Other\\other.exe\" \"%1\"");
    writeregistrytext(HKEY_CLASSES_ROOT, type + "\\shell\\edit\\command", nullptr, "\"C:\\Other\\edit.exe\" \"%1\"");
    writeregistrytext(HKEY_CLASSES_ROOT, extension, nullptr, type);
    writeregistrytext(HKEY_CLASSES_ROOT, extension, "Content Type", "application/x-other");
}

void deleteother()
{
    deletekeytree(HKEY_CLASSES_ROOT, othertype);
    deletekeytree(HKEY_CLASSES_ROOT, otherextension);
}

TEST_F(Brannoch, RemoveNeverTouchesAnotherProgramsFileType)
{
    struct removecase {
        const char* name;
        const char* filetype;
        const char* extension;
        bool answer;
    };
    // An object that never ran Create, pointed at another program's type.
    const removecase cases[] = {
        {"its class, our extension missing", othertype, extensionkey, true},
        {"its class and its extension naming it", othertype, otherextension, false},
    };
    for (const removecase& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        deleteother();
        seedother();
        rt.set(b, "FileType", value::of(c.filetype));
        rt.set(b, "Extension", value::of(c.extension));
        const auto classbefore = tree(othertype), extensionbefore = tree(otherextension);
        EXPECT_EQ(call("Remove"), c.answer);
        EXPECT_EQ(tree(othertype), classbefore);
        EXPECT_EQ(tree(otherextension), extensionbefore);
        EXPECT_EQ(lookup().extension, "<none>");
    }
    rt.set(b, "FileType", value::of(filetype));
    rt.set(b, "Extension", value::of(extensionkey));
    deleteother();
}

TEST_F(Brannoch, CreateDoesNotTakeOverAnotherClassOrExtension)
{
    seedother();
    const auto classbefore = tree(othertype), extensionbefore = tree(otherextension);
    // The class exists and was not made by this object: nothing is written.
    rt.set(b, "FileType", value::of(othertype));
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(tree(othertype), classbefore);
    EXPECT_EQ(lookup(othertype).extension, "<none>");

    // The extension names another class: nothing is written either.
    rt.set(b, "FileType", value::of(filetype));
    rt.set(b, "Extension", value::of(otherextension));
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(tree(otherextension), extensionbefore);
    EXPECT_EQ(tree(filetype), (std::map<std::string, std::string>{}));

    // A backslash would address another program's keys.
    rt.set(b, "Extension", value::of(extensionkey));
    rt.set(b, "FileType", value::of(std::string(othertype) + "\\shell"));
    EXPECT_FALSE(call("Create"));
    EXPECT_EQ(tree(othertype), classbefore);
    EXPECT_EQ(lookup().extension, "<none>");
    deleteother();
}

TEST_F(Brannoch, CreateAgainOnItsOwnClass)
{
    rt.set(b, "FileType", value::of(filetype));
    ASSERT_TRUE(call("Create"));
    // This object made the class: it may write it again with other values.
    rt.set(b, "Description", value::of("Renamed document"));
    ASSERT_TRUE(call("Create"));
    EXPECT_EQ(lookup().type, "Renamed document");
    // Another object with exactly the same entries changes nothing by writing them.
    rbobject again = rt.create("Brannoch");
    for (const char* p : {"ExecutableFile", "IconFile", "IconIndex", "Description", "Extension", "FileType"}) {
        value v;
        ASSERT_TRUE(rt.get(b, p, v));
        rt.set(again, p, v);
        rt.release(v.obj);
    }
    EXPECT_TRUE(rt.call(again, "Create", {}).number);
    rt.set(again, "Description", value::of("Taken over"));
    EXPECT_FALSE(rt.call(again, "Create", {}).number);
    EXPECT_EQ(lookup().type, "Renamed document");
    rt.destroy(again);
}

TEST_F(Brannoch, RemoveLeavesWhatOthersChanged)
{
    ASSERT_TRUE(call("Create"));
    // Another program adds a verb and a value of its own and takes the extension.
    const std::string type = filetype;
    writeregistrytext(HKEY_CLASSES_ROOT, type + "\\shell\\edit\\command", nullptr, "edit.exe");
    writeregistrytext(HKEY_CLASSES_ROOT, type, "FriendlyTypeName", "Friendly");
    writeregistrytext(HKEY_CLASSES_ROOT, extensionkey, nullptr, "Other.Type");

    EXPECT_TRUE(call("Remove"));  // none of its own entries is left
    EXPECT_EQ(tree(type), (std::map<std::string, std::string>{{type, "<key>"},
                              {type + "\\[FriendlyTypeName]", "Friendly"},
                              {type + "\\shell", "<key>"},
                              {type + "\\shell\\edit", "<key>"},
                              {type + "\\shell\\edit\\command", "<key>"},
                              {type + "\\shell\\edit\\command\\[]", "edit.exe"}}));
    EXPECT_EQ(tree(extensionkey), (std::map<std::string, std::string>{{extensionkey, "<key>"},
                                      {std::string(extensionkey) + "\\[]", "Other.Type"}}));
    deletekeytree(HKEY_CLASSES_ROOT, type);
    deletekeytree(HKEY_CLASSES_ROOT, extensionkey);
}

}  // namespace
