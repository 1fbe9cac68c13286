// The uninstall registration task through the real Harrowby.dll: what Install
// writes into the folder and the registry of the Wine prefix, and what
// Uninstall takes away again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogdriver.h"
#include "folderitem.h"
#include "files.h"
#include "harrowbylibrary.h"
#include "processes.h"
#include "registry.h"
#include "taskapi.h"

namespace {

// Written without a trailing backslash, so each use adds one and a product name; snapshot() also
// takes it as it stands, to compare the whole list.
const char uninstallroot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Holds one folder per test. clean() removes only the folder of its own test below it, so this one
// stays between tests.
const char testsroot[] = "C:\\harrowby tests";  // with a space: the registered command must be quoted

// ---------------------------------------------------------------- helpers

std::string today()
{
    // Local time, not UTC: InstallDate is compared with this text, and near midnight the two
    // clocks give different days.
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Three 16-bit numbers print at most five digits each, 15 in all, so the text and its closing
    // zero always fit.
    char text[16];
    // Month and day are padded to two digits: 5 March 2024 gives 20240305, always eight characters
    // for a four-digit year.
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                  static_cast<unsigned>(now.wDay));
    return text;
}

// Where Uninstall is expected to move the uninstaller. The name is the same for every test and
// lies outside the test's folder, so clean() has to remove it separately.
std::string parkingpath()
{
    return tempdir() + "uninstall.exe";  // the temporary folder ends in a backslash
}

// ---------------------------------------------------------------- a project

// Product root with FILES, PROPERTIES and LIBS; in FILES the destination App
// (id 10) with tool.exe (id 11, installed), readme.txt (id 12, no path
// recorded) and the task node (id 20).
struct project {
    // root.root points back at this very object and the four pointers below lead into its tree, so
    // a project must stay where it was built: copied or moved, its pointers would still lead to
    // the original.
    folderitem root;
    folderitem* app;
    folderitem* tool;
    folderitem* readme;
    folderitem* task;

    // Builds the tree in memory only; nothing is written to disk. The product becomes the root's
    // name, from which Install takes DisplayName and the registry key, and taskname becomes the
    // stem of the uninstaller and its manifest.
    project(const std::string& product, const std::string& folder, const char* taskname = "UnInstall")
    {
        root.root = &root;
        root.container = 1;
        root.setname(product.c_str());
        folderitem* files = root.addchild("FILES", "FILES");
        files->container = 1;
        root.addchild("PROPERTIES", "PROPERTIES")->container = 1;
        folderitem* libs = root.addchild("LIBS", "LIBS");
        libs->container = 1;
        folderitem* lib = libs->addchild("Harrowby.dll", "LIB");
        // The same four letters as the type of the task node below, here as a property.
        // findtype("UINS") is expected to give the task node, not this one.
        lib->properties.setstring("Type", "UINS");
        app = files->addchild("App", "DEST");
        app->container = 1;
        // The ids are what "DisplayIcon ID" and "InstallLocation ID" refer to, as decimal text:
        // "10" stands for this folder and "11" for tool.exe.
        app->id = 10;
        app->properties.setstring("InstalledPath", folder.c_str());
        tool = app->addchild("tool.exe", "FILE");
        tool->id = 11;
        // The path is only recorded. No test writes a tool.exe, so a DisplayIcon naming it shows
        // that Install goes by the record.
        tool->properties.setstring("InstalledPath", (folder + "\\tool.exe").c_str());
        readme = app->addchild("readme.txt", "FILE");
        // Without a recorded path this item counts as not installed: naming its id registers no
        // value, and its size is left out of EstimatedSize.
        readme->id = 12;
        task = app->addchild(taskname, "UINS");
        task->id = 20;
        // The manifest test expects this text back unchanged.
        task->properties.setstring("Process", "5");
    }
};

// Each test owns a folder and a product key, cleaned before and after.
class Harrowby : public ::testing::Test {
protected:
    // The four texts are built in the order they are declared, each from those before it, so the
    // order must stay. For the test AReinstallReplacesItsOwnUninstaller the folder is "C:\harrowby
    // tests\AReinstallReplacesItsOwnUninstaller" and the product "Harrowby Test
    // AReinstallReplacesItsOwnUninstaller".
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string folder = std::string(testsroot) + "\\" + name;
    std::string product = "Harrowby Test " + name;
    std::string key = std::string(uninstallroot) + "\\" + product;
    // GoogleTest builds a new fixture for each test, so a status window or message table set here
    // does not reach the next one.
    installcontext context;

    void SetUp() override
    {
        // A failed assertion in SetUp skips the test's body, so no test calls an export that was
        // not found. TearDown still runs.
        ASSERT_TRUE(harrowby()) << harrowby().path;
        ASSERT_NE(harrowby().install, nullptr);
        ASSERT_NE(harrowby().uninstall, nullptr);
        // A run that was broken off may have left its folder, key or parked file. The folder in
        // particular would make the second CreateDirectoryA below fail.
        clean();
        // The result is ignored because the folder usually exists already from an earlier test.
        CreateDirectoryA(testsroot, nullptr);
        // Must succeed, which proves the folder is new and empty; the tests that compare complete
        // folder listings rely on that.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    }
    void TearDown() override { clean(); }

    void clean()
    {
        removetree(folder);
        // A key that is not there is no error here. RegDeleteKeyA refuses a key that has subkeys,
        // so this removes only the product's own plain key.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        removetree(parkingpath());
    }

    // Hands over only the task node, so the library has to reach the product's name and the items
    // named by id through the tree. The answer is 1 when both files are written, even if the
    // product's name allows no registration, and 0 otherwise.
    unsigned char install(project& p, const std::string& target)
    {
        return harrowby().install(p.task, target.c_str(), &context);
    }

    // A missing file reads as an empty text here, while filebytes() of a missing target gives no
    // value at all, so comparing the two still fails when both are missing.
    std::string program() const { return filebytes(bindir() + "uninstall.exe").value_or(""); }

    // The task node as the uninstaller gets it: read back from the manifest.
    std::unique_ptr<folderitem> readmanifest(const std::string& path)
    {
        // The tree lives on the heap so that its pointer to itself stays right when the unique_ptr
        // is handed to the caller.
        auto back = std::make_unique<folderitem>();
        back->root = back.get();
        int result = readproject(path.c_str(), back.get());
        // ASSERT macros work only in functions returning void, so a failed read is noted and the
        // tree returned as it is. Callers check the node they look for, or pass it straight to
        // Uninstall, which answers 0 for a null node.
        EXPECT_EQ(result, 0) << projectresulttext(result);
        return back;
    }
};

// ---------------------------------------------------------------- exports

// The icons as stored: one image each, 32 bits per pixel, at their size.
TEST_F(Harrowby, IconsAreStoredAt32BitsPerPixel)
{
#pragma pack(push, 2)
    // Packed to two bytes this is 14 bytes long, as in the resource: 4 single bytes, 2 words, a
    // double word at offset 8 and the id at 12. With default packing it would be padded to 16 and
    // ask for an alignment that an entry at offset 6 does not have.
    struct groupentry {
        BYTE width, height, colours, reserved;
        WORD planes, bitcount;
        DWORD bytes;
        WORD id;
    };
    struct groupheader {
        WORD reserved, type, count;
    };
#pragma pack(pop)
    const struct {
        WORD id;
        BYTE size;
    } cases[] = {{101, 16}, {106, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        HRSRC found = FindResourceA(harrowby().module(), MAKEINTRESOURCEA(c.id), MAKEINTRESOURCEA(14) /* group icon */);
        ASSERT_NE(found, nullptr);
        // The pointer leads into the loaded library itself, so nothing is freed, and it is valid
        // only while the library stays loaded.
        const auto* header = static_cast<const groupheader*>(LockResource(LoadResource(harrowby().module(), found)));
        ASSERT_NE(header, nullptr);
        // Checked before the entry is read: with no image there would be nothing behind the
        // header, and with several only the first would be looked at.
        ASSERT_EQ(header->count, 1);
        // One header further is 6 bytes on, where the first entry starts.
        const auto* entry = reinterpret_cast<const groupentry*>(header + 1);
        EXPECT_EQ(entry->width, c.size);
        EXPECT_EQ(entry->height, c.size);
        EXPECT_EQ(entry->bitcount, 32);
    }
}

// ---------------------------------------------------------------- Install

TEST_F(Harrowby, NullArgumentsWriteNothing)
{
    // One project serves all cases: none may change it, so a trace left by one case would also
    // show in those after it.
    project p(product, folder);
    const struct {
        const char* description;
        // Each flag says whether the real argument is passed; false passes a null pointer in its
        // place.
        bool node, target, context;
    } cases[] = {
        {"no node", false, true, true},
        {"no target folder", true, false, true},
        {"no context", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(harrowby().install(c.node ? p.task : nullptr, c.target ? folder.c_str() : nullptr,
                                     c.context ? &context : nullptr),
                  0);
        EXPECT_EQ(p.task->done, 0);
        // find() gives the property's index, and -1 when there is none.
        EXPECT_EQ(p.task->properties.find("InstalledPath"), -1);
        EXPECT_TRUE(listfolder(folder).empty());
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
    }
    EXPECT_EQ(harrowby().uninstall(nullptr, &context), 0);
    EXPECT_EQ(harrowby().uninstall(p.task, nullptr), 0);
}

// Both paths are the target folder, one separator, the node's name and the extension. The name's
// own dot is no extension to replace: "Remove My Product 2.0" gives "Remove My Product 2.0.exe",
// not "Remove My Product 2.exe".
TEST_F(Harrowby, PathsComeFromTheNodeNameAndTheTargetFolder)
{
    const struct {
        const char* taskname;
        const char* target;  // below the test's folder
        const char* stem;    // expected path without the extension, below the test's folder
    } cases[] = {
        {"UnInstall", "\\Apps\\Tool", "\\Apps\\Tool\\UnInstall"},
        {"UnInstall", "\\Apps\\Tool\\", "\\Apps\\Tool\\UnInstall"},  // no doubled separator
        {"Remove My Product 2.0", "\\Apps", "\\Apps\\Remove My Product 2.0"},
    };
    // Parent first, since CreateDirectoryA makes one level at a time. Install does not create a
    // missing target folder; it fails, as UnwritableFilesFailWithoutTraces expects.
    CreateDirectoryA((folder + "\\Apps").c_str(), nullptr);
    CreateDirectoryA((folder + "\\Apps\\Tool").c_str(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.taskname) + " in " + c.target);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        project p(product, folder, c.taskname);
        const std::string target = folder + c.target;
        const std::string programpath = folder + c.stem + ".exe";
        const std::string manifestpath = folder + c.stem + ".manifesto";
        // The first two cases share their paths. Files left by the first would already stand in
        // the listing taken below, and the second would seem to add nothing.
        removetree(programpath);
        removetree(manifestpath);
        const std::set<std::string> before = listfolder(target);

        ASSERT_EQ(install(p, target), 1);
        EXPECT_EQ(p.task->done, 1);
        EXPECT_STREQ(p.task->properties.get("InstalledPath", "<none>"), programpath.c_str());
        EXPECT_STREQ(p.task->properties.get("InstalledPath2", "<none>"), manifestpath.c_str());
        EXPECT_TRUE(exists(programpath));
        EXPECT_TRUE(exists(manifestpath));
        // The command is quoted because the path has a space in it; unquoted, Windows could take
        // "C:\harrowby" for the program.
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString"), "\"" + programpath + "\"");

        // Exactly the two files were added: no staging file stays behind.
        std::set<std::string> added;
        for (const std::string& n : listfolder(target))
            if (!before.count(n)) added.insert(n);
        EXPECT_EQ(added, (std::set<std::string>{std::string(c.taskname) + ".exe", std::string(c.taskname) + ".manifesto"}));
    }
}

TEST_F(Harrowby, WrittenProgramIsTheBuiltUninstallerByteForByte)
{
    const std::string built = program();
    // Guards the comparisons below: program() gives an empty text when the built file is missing.
    ASSERT_GT(built.size(), 1024u);
    EXPECT_EQ(built.substr(0, 2), "MZ");
    // Compared inside EXPECT_TRUE so that a failure does not print two whole programs, as
    // EXPECT_EQ would.
    EXPECT_TRUE(programresource() == built) << "resource 105 differs from the built uninstall.exe";

    // An older, longer file of that name (beside this product's manifest) is
    // replaced, not overwritten in part.
    project earlier(product, folder);
    // This first Install leaves the manifest that marks the folder's UnInstall.exe as this
    // product's. Without it the planted file would count as another product's and Install would
    // refuse.
    ASSERT_EQ(install(earlier, folder), 1);
    // Longer by 4096 bytes, so writing over it without cutting it off would leave a tail of x's,
    // and the size would differ.
    writefile(folder + "\\UnInstall.exe", std::string(built.size() + 4096, 'x'));
    project p(product, folder);
    ASSERT_EQ(install(p, folder), 1);
    auto written = filebytes(folder + "\\UnInstall.exe");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), built.size());
    EXPECT_TRUE(*written == built) << "the written uninstaller differs from the built one";
}

TEST_F(Harrowby, ManifestHoldsTheWholeTreeWithTheTaskDone)
{
    project p(product, folder);
    // Set before Install, so that it must pass from the node in memory into the written manifest.
    p.task->properties.setstring("Publisher", "Harrowby Ltd");
    ASSERT_EQ(install(p, folder), 1);

    auto back = readmanifest(folder + "\\UnInstall.manifesto");
    EXPECT_STREQ(back->name, product.c_str());
    // These two stop the test because the containers are used through their pointers right after.
    ASSERT_NE(back->child("FILES"), nullptr);
    ASSERT_NE(back->child("LIBS"), nullptr);
    EXPECT_NE(back->child("LIBS")->child("Harrowby.dll"), nullptr);

    folderitem* task = back->findtype("UINS");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->id, 20u);
    // Uninstall does nothing for a node that is not done, so Install has to set this mark and both
    // paths before it writes the manifest, not after.
    EXPECT_EQ(task->done, 1);
    EXPECT_STREQ(task->properties.get("InstalledPath", "<none>"), (folder + "\\UnInstall.exe").c_str());
    EXPECT_STREQ(task->properties.get("InstalledPath2", "<none>"), (folder + "\\UnInstall.manifesto").c_str());
    EXPECT_STREQ(task->properties.get("Publisher", "<none>"), "Harrowby Ltd");
    EXPECT_STREQ(task->properties.get("Process", "<none>"), "5");

    // What earlier tasks recorded travels with it.
    folderitem* tool = back->findbyid(11);
    ASSERT_NE(tool, nullptr);
    EXPECT_STREQ(tool->properties.get("InstalledPath", "<none>"), (folder + "\\tool.exe").c_str());
}

TEST_F(Harrowby, OptionalValuesAreRegisteredOnlyWhenSet)
{
    // nullptr in the settings: property missing; in the expectations: value absent.
    // "<folder>" stands for the test's folder.
    const struct {
        // The first six texts after the description are settings, in the order of settings[]
        // below; the other six are the values expected from them.
        const char* description;
        const char* version;
        const char* publisher;
        const char* publisherurl;
        const char* helpurl;
        // Ids are read as leading decimal digits: " 11th" is 11, tool.exe, and "+10" is 10, the
        // App folder. 0 names no item, and neither does 4000000000, which is too large for a
        // signed 32-bit number but fits an unsigned one.
        const char* iconid;
        const char* locationid;
        const char* displayversion;
        const char* publishervalue;
        const char* urlinfoabout;
        const char* helplink;
        const char* displayicon;
        const char* installlocation;
    } cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"all empty", "", "", "", "", "", "",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"all set", "1.2.3", "Harrowby Ltd", "http://example.com/about", "http://example.com/help", "11", "10",
         "1.2.3", "Harrowby Ltd", "http://example.com/about", "http://example.com/help", "<folder>\\tool.exe", "<folder>"},
        {"only the version", "2.0", nullptr, "", nullptr, nullptr, nullptr,
         "2.0", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"item id 0", nullptr, nullptr, nullptr, nullptr, "0", "0",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"ids no item has", nullptr, nullptr, nullptr, nullptr, "999", "4000000000",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"items without a recorded path", nullptr, nullptr, nullptr, nullptr, "12", "12",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"ids read as decimal numbers", nullptr, nullptr, nullptr, nullptr, " 11th", "+10",
         nullptr, nullptr, nullptr, nullptr, "<folder>\\tool.exe", "<folder>"},
    };
    // Turns a table text into what registrytext() should give: a null pointer into no value, and
    // "<folder>", eight characters long, into the test's folder, so "<folder>\tool.exe" ends as
    // the full path of tool.exe.
    auto expected = [&](const char* text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        std::string s = text;
        if (s.compare(0, 8, "<folder>") == 0) s = folder + s.substr(8);
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Values of the case before, such as those of "all set", must not be taken for this one's.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        project p(product, folder);
        // A null text leaves the property out, an empty one stores it empty. Install has to treat
        // both alike and write no value.
        const std::pair<const char*, const char*> settings[] = {
            {"Install Version", c.version}, {"Publisher", c.publisher}, {"Publisher URL", c.publisherurl},
            {"Help URL", c.helpurl},        {"DisplayIcon ID", c.iconid}, {"InstallLocation ID", c.locationid},
        };
        for (const auto& s : settings)
            if (s.second) p.task->properties.setstring(s.first, s.second);

        ASSERT_EQ(install(p, folder), 1);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "DisplayName"), product);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString"), "\"" + folder + "\\UnInstall.exe\"");
        EXPECT_TRUE(registrytext(HKEY_LOCAL_MACHINE, key, "InstallDate").has_value());
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "DisplayVersion"), expected(c.displayversion));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "Publisher"), expected(c.publishervalue));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "URLInfoAbout"), expected(c.urlinfoabout));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "HelpLink"), expected(c.helplink));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "DisplayIcon"), expected(c.displayicon));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "InstallLocation"), expected(c.installlocation));
        // Nothing beyond the table's values.
        const std::set<std::string> known = {"DisplayName",  "DisplayVersion", "UninstallString", "DisplayIcon",
                                             "InstallLocation", "InstallDate", "Publisher",     "URLInfoAbout",
                                             "HelpLink",     "NoModify",       "NoRepair",        "EstimatedSize"};
        // Only looks for names that should not be there; whether a value must be present is
        // checked above or in other tests.
        for (const std::string& value : snapshot(HKEY_LOCAL_MACHINE, key).values) EXPECT_TRUE(known.count(value)) << value;
    }
}

// A value as Wine's "reg query" prints it: "<type> <data>"; "" when it finds none.
std::string regquery(const std::string& key, const char* value, const std::string& dir)
{
    // The key is quoted because the product's name has spaces in it.
    const outcome queried = runcommand("reg.exe query \"HKLM\\" + key + "\" /v " + value, dir, 60000);
    std::istringstream lines(queried.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, type, data;
        // A line such as "NoModify REG_DWORD 0x1" gives "REG_DWORD 0x1". The line naming the key
        // does not match, as its first word is no value name. Only the first word of the data is
        // kept, which is enough for numbers but not for texts with spaces.
        if (words >> name >> type >> data && name == value) return type + " " + data;
    }
    // Also the answer when the key itself is gone, which the checks after Uninstall rely on.
    return "";
}

// What Windows' list of installed programs reads beside the registered
// values: no Modify or Repair (both would only start the uninstaller), and
// the size in kilobytes of the installed files and the uninstaller. Read
// with Wine's own reg, and gone with the key.
TEST_F(Harrowby, TheEntrySaysItsSizeAndOffersNeitherModifyNorRepair)
{
    project p(product, folder);
    // The sizes are set on the nodes while no such files exist on disk, so the registered size has
    // to come from the tree.
    p.tool->size = 5000;
    p.readme->size = 700000;  // never installed: no recorded path
    // One level further down, so the sum must go through subfolders and not just the folder the
    // task is in.
    folderitem* data = p.app->addchild("data", "FOLDER");
    data->container = 1;
    folderitem* big = data->addchild("big.bin", "FILE");
    big->size = 3000000;
    big->properties.setstring("InstalledPath", (folder + "\\data\\big.bin").c_str());
    ASSERT_EQ(install(p, folder), 1);

    const uint64_t bytes = 5000 + 3000000 + program().size();
    char kilobytes[16];
    // Rounded up to whole kilobytes: the two items alone are 3005000 bytes, a little over 2934 KB,
    // and would give 2935, or 0xb77, before the uninstaller's size is added. Written in
    // hexadecimal because reg prints a REG_DWORD that way.
    std::snprintf(kilobytes, sizeof kilobytes, "0x%llx", static_cast<unsigned long long>((bytes + 1023) / 1024));
    EXPECT_EQ(regquery(key, "NoModify", folder), "REG_DWORD 0x1");
    EXPECT_EQ(regquery(key, "NoRepair", folder), "REG_DWORD 0x1");
    EXPECT_EQ(regquery(key, "EstimatedSize", folder), std::string("REG_DWORD ") + kilobytes);

    auto back = readmanifest(folder + "\\UnInstall.manifesto");
    folderitem* task = back->findtype("UINS");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(harrowby().uninstall(task, &context), 1);
    for (const char* value : {"NoModify", "NoRepair", "EstimatedSize"}) EXPECT_EQ(regquery(key, value, folder), "") << value;
    EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
}

TEST_F(Harrowby, InstallDateIsTodayAsEightDigits)
{
    project p(product, folder);
    // The day is taken before and after Install and either is accepted, so a run across midnight
    // does not fail.
    const std::string before = today();
    ASSERT_EQ(install(p, folder), 1);
    const std::string after = today();
    auto date = registrytext(HKEY_LOCAL_MACHINE, key, "InstallDate");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->size(), 8u);
    // The cast keeps the argument in isdigit's range; a negative char would be undefined
    // behaviour.
    for (char c : *date) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << *date;
    EXPECT_TRUE(*date == before || *date == after) << *date << " is not " << before;
}

TEST_F(Harrowby, StatusLineShowsTheLocalizedText)
{
    // Never shown, as it has no visible style; it only holds the text that Install sets.
    HWND status = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(status, nullptr);
    folderitem translations;
    // The English text is the property's name and the translation its value. With no table the
    // English text is shown as it is.
    translations.properties.setstring("Writing UnInstall...", "Deinstallation wird geschrieben...");
    const struct {
        folderitem* table;
        const char* shown;
    } cases[] = {
        {nullptr, "Writing UnInstall..."},
        {&translations, "Deinstallation wird geschrieben..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        project p(product, folder);
        // Emptied first, so that the text of the case before cannot pass for this one's.
        SetWindowTextA(status, "");
        context.statuswindow = status;
        context.messagetable = c.table;
        ASSERT_EQ(install(p, folder), 1);
        char text[256] = {};
        GetWindowTextA(status, text, sizeof text);
        EXPECT_STREQ(text, c.shown);
    }
    DestroyWindow(status);
}

// The registration is all or nothing per key: when the product's name cannot
// be a key of its own, nothing under the list of installed programs changes,
// while the files are still written and Install succeeds.
TEST_F(Harrowby, ProductNamesThatNameNoKeyOfTheirOwnTouchNoKey)
{
    const struct {
        const char* description;
        // An empty name would lead to the list's own key, and Uninstall would then aim at every
        // product's entry. A backslash would make a key below "Harrowby Test". 259 characters are
        // more than the 255 a registry key's name may have.
        std::string product;
    } cases[] = {
        {"empty name (the key of all installed programs)", ""},
        {"name with a backslash (a key below another product's)", "Harrowby Test\\Nested"},
        {"name too long for a registry key", std::string(259, 'h')},
    };
    // A neighbour that must survive every case.
    const std::string neighbour = std::string(uninstallroot) + "\\Harrowby Test neighbour";
    // Also makes sure that the list exists, which the snapshot in each case requires.
    writeregistrytext(HKEY_LOCAL_MACHINE, neighbour, "DisplayName", "neighbour");
    ASSERT_TRUE(keyexists(HKEY_LOCAL_MACHINE, neighbour));
    const std::string nested = std::string(uninstallroot) + "\\Harrowby Test";
    // The inner key goes first, since RegDeleteKeyA refuses a key that still has subkeys.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (nested + "\\Nested").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, nested.c_str());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const keysnapshot before = snapshot(HKEY_LOCAL_MACHINE, uninstallroot);
        ASSERT_TRUE(before.present);
        project p(c.product, folder);
        ASSERT_EQ(install(p, folder), 1);
        EXPECT_TRUE(exists(folder + "\\UnInstall.exe"));
        EXPECT_TRUE(exists(folder + "\\UnInstall.manifesto"));
        EXPECT_TRUE(snapshot(HKEY_LOCAL_MACHINE, uninstallroot) == before) << "the list of installed programs changed";
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, nested));

        // Install has set the done mark and the paths on this very node, so it can go to Uninstall
        // without reading the manifest. With no key to remove, the answer is still 1.
        EXPECT_EQ(harrowby().uninstall(p.task, &context), 1);
        EXPECT_TRUE(snapshot(HKEY_LOCAL_MACHINE, uninstallroot) == before) << "the list of installed programs changed";
        EXPECT_FALSE(exists(folder + "\\UnInstall.manifesto"));
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, neighbour, "DisplayName"), "neighbour");
    }
    // clean() knows only the fixture's own key, so the keys made here are removed here.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, neighbour.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (nested + "\\Nested").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, nested.c_str());
}

// The uninstaller and the manifest are written completely or not at all;
// without both nothing is registered and the folder is left as it was.
TEST_F(Harrowby, UnwritableFilesFailWithoutTraces)
{
    const struct {
        const char* description;
        // The 240-character name is too long for a path: "C:\harrowby
        // tests\UnwritableFilesFailWithoutTraces\app" has 54 characters, and with a separator, the
        // name and ".exe" the path reaches 299, over the 260 of MAX_PATH.
        std::string taskname;
        std::string target;                  // below the test's folder; "" for an empty target
        std::vector<std::string> folders;    // planted below the test's folder
    } cases[] = {
        {"target folder missing", "UnInstall", "\\missing", {}},
        {"a folder has the uninstaller's name", "UnInstall", "\\app", {"\\app", "\\app\\UnInstall.exe"}},
        {"a folder has the manifest's name", "UnInstall", "\\app", {"\\app", "\\app\\UnInstall.manifesto"}},
        {"node name leading out of the folder", "..\\UnInstall", "\\app", {"\\app"}},
        {"node name with a drive", "C:UnInstall", "\\app", {"\\app"}},
        {"empty node name", "", "\\app", {"\\app"}},
        {"paths longer than their buffers", std::string(240, 'n'), "\\app", {"\\app"}},
        {"empty target folder", "UnInstall", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        removetree(folder);
        CreateDirectoryA(folder.c_str(), nullptr);
        // The lists name a parent before what lies in it, as CreateDirectoryA makes one level
        // only.
        for (const std::string& f : c.folders) CreateDirectoryA((folder + f).c_str(), nullptr);
        const std::set<std::string> planted = listfolder(folder);
        const std::set<std::string> plantedapp = listfolder(folder + "\\app");
        // The level above is listed too, so a file that lands beside the test's folder instead of
        // in it is noticed.
        const std::set<std::string> testsbefore = listfolder(testsroot);

        project p(product, folder, c.taskname.c_str());
        // An empty text, not a null pointer; NullArgumentsWriteNothing covers the null one.
        const std::string target = c.target.empty() ? "" : folder + c.target;
        EXPECT_EQ(install(p, target), 0);
        EXPECT_EQ(p.task->done, 0);
        // Nothing on the node points at files that were never written.
        EXPECT_EQ(p.task->properties.item("InstalledPath"), nullptr);
        EXPECT_EQ(p.task->properties.item("InstalledPath2"), nullptr);
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        EXPECT_EQ(listfolder(folder), planted);
        EXPECT_EQ(listfolder(folder + "\\app"), plantedapp);
        EXPECT_EQ(listfolder(testsroot), testsbefore);
    }
}

// ---------------------------------------------------------------- Uninstall

TEST_F(Harrowby, UninstallRemovesTheRegistrationAndParksTheUninstaller)
{
    const struct {
        const char* description;
        // Windows does not delete a file while it is marked read-only, so Uninstall must clear the
        // mark before it deletes the manifest or replaces a parked file.
        bool readonlymanifest;
        const char* parked;  // an earlier parked uninstall.exe, or nullptr
        bool readonlyparked;
    } cases[] = {
        {"nothing parked before", false, nullptr, false},
        {"read-only manifest", true, nullptr, false},
        {"an earlier parked uninstaller is replaced", false, "earlier", false},
        {"a read-only earlier parked uninstaller is replaced", false, "earlier", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The case before has parked its uninstaller here; without this, "nothing parked before"
        // would hold for the first case alone.
        removetree(parkingpath());
        project p(product, folder);
        p.task->properties.setstring("Install Version", "1.0");
        ASSERT_EQ(install(p, folder), 1);
        ASSERT_TRUE(registrytext(HKEY_LOCAL_MACHINE, key, "DisplayName").has_value());
        // Has to survive: the listing after Uninstall must hold this file and nothing else.
        writefile(folder + "\\notes.txt", "the user's own file");
        const std::string manifest = folder + "\\UnInstall.manifesto";
        // Marked only after Install, which has to write the file first.
        if (c.readonlymanifest) SetFileAttributesA(manifest.c_str(), FILE_ATTRIBUTE_READONLY);
        if (c.parked) writefile(parkingpath(), c.parked, c.readonlyparked);

        auto back = readmanifest(manifest);
        folderitem* task = back->findtype("UINS");
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(harrowby().uninstall(task, &context), 1);

        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        EXPECT_FALSE(exists(manifest));
        EXPECT_FALSE(exists(folder + "\\UnInstall.exe"));
        EXPECT_EQ(listfolder(folder), (std::set<std::string>{"notes.txt"}));
        // Comparing the contents shows that the uninstaller itself was moved here and that no
        // "earlier" file was left in its place.
        EXPECT_TRUE(filebytes(parkingpath()) == program()) << "the parked file is not the uninstaller";
    }
}

TEST_F(Harrowby, UninstallWithoutDoneChangesNothing)
{
    project p(product, folder);
    ASSERT_EQ(install(p, folder), 1);
    // Planted so that a move made in spite of the missing mark would show as changed contents.
    writefile(parkingpath(), "earlier");
    const keysnapshot registered = snapshot(HKEY_LOCAL_MACHINE, key);
    const std::set<std::string> files = listfolder(folder);

    auto back = readmanifest(folder + "\\UnInstall.manifesto");
    folderitem* task = back->findtype("UINS");
    ASSERT_NE(task, nullptr);
    // The paths stay recorded and both files exist, so the cleared mark alone must stop Uninstall.
    task->done = 0;
    EXPECT_EQ(harrowby().uninstall(task, &context), 0);

    EXPECT_TRUE(snapshot(HKEY_LOCAL_MACHINE, key) == registered);
    EXPECT_EQ(listfolder(folder), files);
    EXPECT_EQ(filebytes(parkingpath()), "earlier");
}

// Whatever the manifest records, Uninstall deletes only this product's
// manifest and moves only its uninstaller: full paths named after the node,
// side by side, the program being the uninstaller. Missing files are no failure.
TEST_F(Harrowby, UninstallTouchesOnlyItsOwnKindOfFiles)
{
    // Tested by address further down, not by its text, so the table must use this very pointer to
    // get the uninstaller's bytes.
    const char* const uninstaller = "(the uninstaller)";  // planted with the uninstaller's bytes
    const char* const users = "the user's own file";
    const struct {
        const char* description;
        const char* program;   // "InstalledPath", below the test's folder unless relative, or nullptr
        const char* manifest;  // "InstalledPath2", the same
        // Name and contents of what lies in the folder beforehand; null contents make it a folder.
        std::vector<std::pair<std::string, const char*>> planted;
        bool relative;  // the paths as recorded, run from the test's folder
    } cases[] = {
        {"recorded files already gone", "\\gone.exe", "\\gone.manifesto", {}, false},
        {"nothing recorded", nullptr, nullptr, {{"notes.txt", users}}, false},
        {"recorded paths naming the user's files", "\\data.dat", "\\notes.txt",
         {{"data.dat", users}, {"notes.txt", users}}, false},
        {"relative paths from the current folder", "UnInstall.exe", "UnInstall.manifesto",
         {{"UnInstall.exe", uninstaller}, {"UnInstall.manifesto", users}}, true},
        {"files of other names", "\\acmetool.exe", "\\acme.manifesto",
         {{"acmetool.exe", uninstaller}, {"acme.manifesto", users}}, false},
        {"another program under the uninstaller's name", "\\UnInstall.exe", "\\UnInstall.manifesto",
         {{"UnInstall.exe", users}, {"UnInstall.manifesto", users}}, false},
        {"a manifest in another folder", "\\UnInstall.exe", "\\sub\\UnInstall.manifesto",
         {{"UnInstall.exe", uninstaller}, {"sub", nullptr}}, false},
    };
    // The current folder belongs to the whole process, so the relative case puts it back right
    // after the call, before anything is checked.
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        std::set<std::string> names;
        for (const auto& f : c.planted) {
            names.insert(f.first);
            if (!f.second) CreateDirectoryA((folder + "\\" + f.first).c_str(), nullptr);
            else writefile(folder + "\\" + f.first, f.second == uninstaller ? program() : f.second);
        }
        // The + 1 skips the leading backslash, so only a manifest in a subfolder matches:
        // "\sub\UnInstall.manifesto" does, "\gone.manifesto" does not. It is written after the
        // loop above has made "sub".
        if (c.manifest && std::strchr(c.manifest + 1, '\\'))
            writefile(folder + c.manifest, users);
        writefile(parkingpath(), "earlier");
        project p(product, folder);
        // No Install runs in this test. The mark is set by hand, as Uninstall would otherwise
        // answer 0 without looking at the paths.
        p.task->done = 1;
        const std::string at = c.relative ? "" : folder;
        if (c.program) p.task->properties.setstring("InstalledPath", (at + c.program).c_str());
        if (c.manifest) p.task->properties.setstring("InstalledPath2", (at + c.manifest).c_str());

        if (c.relative) SetCurrentDirectoryA(folder.c_str());
        EXPECT_EQ(harrowby().uninstall(p.task, &context), 1);
        SetCurrentDirectoryA(saved);
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        // Only the top level is compared; the manifest inside "sub" is checked separately below.
        EXPECT_EQ(listfolder(folder), names);
        for (const auto& f : c.planted) {
            if (!f.second) continue;
            EXPECT_TRUE(filebytes(folder + "\\" + f.first) == (f.second == uninstaller ? program() : f.second))
                << f.first;
        }
        // In no case may the uninstaller be moved, not even where its own bytes were planted: the
        // name, the full path or the manifest beside it is wrong.
        EXPECT_EQ(filebytes(parkingpath()), "earlier");
        if (c.manifest && std::strchr(c.manifest + 1, '\\')) {
            EXPECT_TRUE(exists(folder + c.manifest));
        }
        for (const auto& f : c.planted) removetree(folder + "\\" + f.first);
    }
}

// Two products installed into one folder: the second never replaces or
// shadows the first's uninstaller and manifest (the uninstaller reads
// "UnInstall.manifesto" before its own name), and the first's uninstall
// leaves the second's whole.
TEST_F(Harrowby, TwoProductsInOneFolderKeepTheirOwnUninstallers)
{
    const std::string otherproduct = product + " (other)";
    const std::string otherkey = std::string(uninstallroot) + "\\" + otherproduct;
    const struct {
        const char* description;
        const char* first;   // the first product's node name
        const char* second;  // the second's
        // The file named is the one already in the folder, not the one that would be written. With
        // "Remove First" installed and "UnInstall" coming second, the box names "Remove
        // First.manifesto".
        const char* refused;  // the file the refusal names, or nullptr when both install
    } cases[] = {
        {"the same name", "UnInstall", "UnInstall", "UnInstall.manifesto"},
        {"the same other name", "Remove", "Remove", "Remove.manifesto"},
        {"the first's manifest would be read by the second", "UnInstall", "Remove Other", "UnInstall.manifesto"},
        {"the second's manifest would be read by the first", "Remove First", "UnInstall", "Remove First.manifesto"},
        {"two names of their own", "Remove First", "Remove Other", nullptr},
        {"another maker's program of that name", nullptr, "UnInstall", "UnInstall.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Refused cases leave the first product installed, so each case starts from an emptied
        // folder and without either key.
        removetree(folder);
        CreateDirectoryA(folder.c_str(), nullptr);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, otherkey.c_str());
        removetree(parkingpath());

        if (!c.first) {
            // Another maker's program of that name, with no manifest beside it.
            writefile(folder + "\\UnInstall.exe", "another maker's uninstaller");
            project second(otherproduct, folder, c.second);
            boxseen box;
            // Install shows its refusal in a box and waits for it to be closed, so the second
            // function reads the text and then clicks OK. The value compared with 0 is Install's
            // own answer.
            EXPECT_EQ(withdialog([&] { return install(second, folder); },
                                 [&](HWND window) {
                                     box = readbox(window);
                                     click(window, IDOK);
                                 }),
                      0);
            EXPECT_EQ(box.text, "The uninstaller is not written: " + folder + "\\" + c.refused +
                                    " belongs to another product.");
            EXPECT_EQ(filebytes(folder + "\\UnInstall.exe"), "another maker's uninstaller");
            // Nothing was added, neither a manifest nor a staging file.
            EXPECT_EQ(listfolder(folder), std::set<std::string>{"UnInstall.exe"});
            continue;
        }
        project first(product, folder, c.first);
        ASSERT_EQ(install(first, folder), 1);
        const std::string firstprogram = folder + "\\" + c.first + ".exe";
        const std::string firstmanifest = folder + "\\" + c.first + ".manifesto";
        // Kept from before the second Install, to show afterwards that it did not rewrite the
        // first product's manifest.
        const std::optional<std::string> manifestbytes = filebytes(firstmanifest);
        ASSERT_TRUE(manifestbytes.has_value());
        project second(otherproduct, folder, c.second);
        boxseen box;
        const unsigned char result = withdialog([&] { return install(second, folder); },
                                                [&](HWND window) {
                                                    box = readbox(window);
                                                    click(window, IDOK);
                                                });
        // The first product is whole whatever the second did.
        EXPECT_TRUE(filebytes(firstprogram) == program());
        EXPECT_TRUE(filebytes(firstmanifest) == manifestbytes);
        EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "UninstallString"), "\"" + firstprogram + "\"");
        if (c.refused) {
            EXPECT_EQ(result, 0);
            // The box carries the name of the product being installed, not of the one that owns
            // the file.
            EXPECT_EQ(box.caption, otherproduct);
            EXPECT_EQ(box.text, "The uninstaller is not written: " + folder + "\\" + c.refused +
                                    " belongs to another product.");
            EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, otherkey));
            EXPECT_EQ(second.task->done, 0);
            continue;
        }
        ASSERT_EQ(result, 1);
        // No box is expected here, so nothing was read into this and it is still empty.
        EXPECT_TRUE(box.text.empty()) << box.text;
        // The first product's uninstall, from its manifest: the second stays.
        const std::string secondprogram = folder + "\\" + c.second + ".exe";
        const std::string secondmanifest = folder + "\\" + c.second + ".manifesto";
        // Taken before the first product is uninstalled, so that any change to the second's
        // manifest shows.
        const std::optional<std::string> secondbytes = filebytes(secondmanifest);
        auto back = readmanifest(firstmanifest);
        ASSERT_EQ(harrowby().uninstall(back->findtype("UINS"), &context), 1);
        EXPECT_FALSE(exists(firstprogram));
        EXPECT_FALSE(exists(firstmanifest));
        EXPECT_TRUE(filebytes(secondprogram) == program());
        EXPECT_TRUE(filebytes(secondmanifest) == secondbytes);
        EXPECT_TRUE(keyexists(HKEY_LOCAL_MACHINE, otherkey));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, otherkey.c_str());
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, otherkey.c_str());
}

// The same product installed again over itself replaces its own files.
TEST_F(Harrowby, AReinstallReplacesItsOwnUninstaller)
{
    project once(product, folder);
    ASSERT_EQ(install(once, folder), 1);
    // Other bytes than the built program. The manifest beside it still names this product, so it
    // is replaced, where the same file without a manifest would be refused.
    writefile(folder + "\\UnInstall.exe", "an older uninstaller of this product");
    project again(product, folder);
    // Set only for the second Install, so finding it in the registry shows that the entry was
    // renewed as well.
    again.task->properties.setstring("Install Version", "2.0");
    ASSERT_EQ(install(again, folder), 1);
    EXPECT_TRUE(filebytes(folder + "\\UnInstall.exe") == program());
    EXPECT_EQ(registrytext(HKEY_LOCAL_MACHINE, key, "DisplayVersion"), "2.0");
}

TEST_F(Harrowby, SecondCycleReplacesTheParkedUninstaller)
{
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        project p(product, folder);
        ASSERT_EQ(install(p, folder), 1);
        // The first cycle's uninstaller must still be parked, or the second would not test that
        // the move replaces a file already there.
        if (cycle == 2) {
            ASSERT_TRUE(exists(parkingpath()));
        }
        auto back = readmanifest(folder + "\\UnInstall.manifesto");
        ASSERT_EQ(harrowby().uninstall(back->findtype("UINS"), &context), 1);
        EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, key));
        // Both files are gone, so the next cycle installs into an empty folder, as a first
        // installation does.
        EXPECT_TRUE(listfolder(folder).empty());
        EXPECT_TRUE(filebytes(parkingpath()) == program());
    }
}

}  // namespace
