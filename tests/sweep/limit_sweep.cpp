// Paths that the uninstaller and the tasks build into 260-byte fields, just
// below, at and just above the limit, each through the real code: a path that
// fits is used whole; one that does not is refused, and nothing is done under
// the name it would have been cut to (a file of that name is planted where it
// would be found or made).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmaps.h"
#include "files.h"
#include "folderitem.h"
#include "registry.h"
#include "taskloader.h"
#include "testsupport.h"
#include "uninstaller.h"

namespace {

void writemanifest(const std::string& path, const char* rootname)
{
    manifest m(rootname);
    ASSERT_EQ(m.write(path), 0) << path;
}

// The folder of a path of `length` characters whose last `rest` are a
// backslash and a file name, in a folder of its own below base.
std::string folderfor(const std::string& base, size_t length, size_t rest)
{
    const std::string parent = base + "\\" + std::to_string(length);
    CreateDirectoryA(parent.c_str(), nullptr);
    return folderoflength(parent, length - rest);
}

// A project's root and its "FILES" node.
struct limitproject {
    folderitem root;
    folderitem* files;
    limitproject()
    {
        root.root = &root;
        root.setname("Limit Product");
        root.container = 1;
        files = root.addchild("FILES", "");
        files->container = 1;
    }
};

int messages = 0;
void countmessage(HWND, const char*, const char*)
{
    ++messages;
}

// The manifest next to the program: folder, a backslash and
// "UnInstall.manifesto" (or the program's base name and ".manifesto", the
// same length here), 258 to 261 characters.
TEST(LimitSweep, ManifestBesideTheProgram)
{
    const std::string base = freshfolder("limit-manifest");
    const std::string name = "\\UnInstall.manifesto";
    for (size_t length : {258u, 259u, 260u, 261u}) {
        SCOPED_TRACE("manifest path of " + std::to_string(length) + " characters");
        const std::string folder = folderfor(base, length, name.size());
        const std::string whole = folder + name;
        ASSERT_EQ(whole.size(), length);
        const bool fits = length < MAX_PATH;
        if (fits) writemanifest(whole, "Whole");
        // The name a cut would reach: the manifest's name without its last
        // letters, in the same folder.
        if (!fits) writemanifest(whole.substr(0, MAX_PATH - 1), "Cut");

        uninstaller owner;
        owner.message = countmessage;
        const std::string program = folder + "\\uninstall.exe";
        const int result = loadmanifestfrom(owner, "", program.c_str(), "");
        ASSERT_NE(owner.root, nullptr);
        if (fits) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(owner.root->name, "Whole");
            EXPECT_EQ(std::string(owner.manifestpath), whole);
        } else {
            EXPECT_EQ(result, project_cannotopen);
            EXPECT_STRNE(owner.root->name, "Cut") << "a cut name was read";
            EXPECT_STREQ(owner.manifestpath, "");
        }
    }
}

// The program's own path: at 260 characters and more it is not known, and no
// candidate is built from a cut one.
TEST(LimitSweep, ProgramPath)
{
    const std::string base = freshfolder("limit-program");
    for (size_t length : {259u, 260u, 261u, 300u}) {
        SCOPED_TRACE("program path of " + std::to_string(length) + " characters");
        const std::string program = std::string(base) + "\\" + std::string(length - base.size() - 1, 'u');
        uninstaller owner;
        owner.message = countmessage;
        const int result = loadmanifestfrom(owner, "", program.c_str(), "");
        if (length < MAX_PATH) {
            EXPECT_EQ(std::string(owner.modulepath), program);
        } else {
            EXPECT_EQ(result, project_cannotopen);
            EXPECT_STREQ(owner.modulepath, "");
        }
    }
}

// A library's file in the run's folder: folder and name of 258 to 261
// characters. One that does not fit is never written (nor under a cut
// name): it is named, and the run changes nothing (the failure page).
TEST(LimitSweep, LibraryFileInTheTemporaryFolder)
{
    const std::string base = freshfolder("limit-library");
    const std::string app = base + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    const std::string temp = folderoflength(base, 230) + "\\";
    for (size_t length : {258u, 259u, 260u, 261u}) {
        SCOPED_TRACE("library path of " + std::to_string(length) + " characters");
        const std::string name = std::string(length - temp.size() - 4, 'l') + ".dll";
        {
            manifest m("Limit Product");
            m.library(name.c_str(), "RECA", bindir() + "recordtask.dll");
            ASSERT_EQ(m.write(app + "\\UnInstall.manifesto"), 0);
        }
        messages = 0;
        uninstaller owner;
        owner.message = countmessage;
        ASSERT_EQ(loadmanifestfrom(owner, "", (app + "\\uninstall.exe").c_str(), temp.c_str()), 0);
        const bool fits = length < MAX_PATH;
        EXPECT_EQ(owner.unboundlibrary == nullptr, fits);
        EXPECT_EQ(messages, fits ? 0 : 1);
        EXPECT_EQ(owner.moduletable.count, fits ? 1u : 0u);
        releaselibraries(owner);
        EXPECT_TRUE(listfolder(temp).empty()) << "a library file was left or written under a cut name";
    }
}

// The shortcut: target folder, a backslash, the node's name and ".lnk".
TEST(LimitSweep, ShortcutPath)
{
    const std::string base = freshfolder("limit-shortcut");
    const std::string tool = base + "\\tool.exe";
    writefile(tool, "program");
    const std::string linkname = "Limit Link";
    for (size_t length : {258u, 259u, 260u, 261u}) {
        SCOPED_TRACE("link path of " + std::to_string(length) + " characters");
        const std::string target = folderfor(base, length, linkname.size() + 5);
        ASSERT_EQ(target.size() + 1 + linkname.size() + 4, length);
        limitproject project;
        folderitem* files = project.files;
        folderitem* file = files->addchild("tool.exe", "FILE");
        file->id = 11;
        file->properties.setstring("InstalledPath", tool.c_str());
        folderitem* node = files->addchild(linkname.c_str(), "SHRT");
        node->properties.setstring("Source ID", "11");
        node->properties.setstring("Icon ID", "11");
        installcontext context;
        const unsigned char answer = builttask("Quillet.dll").install(node, target.c_str(), &context);
        const bool fits = length < MAX_PATH;
        EXPECT_EQ(answer, fits ? 1 : 0);
        const std::set<std::string> made = listfolder(target);
        if (fits) {
            EXPECT_EQ(made, std::set<std::string>{linkname + ".lnk"});
            EXPECT_EQ(std::string(node->properties.get("InstalledPath", "")), target + "\\" + linkname + ".lnk");
        } else {
            EXPECT_TRUE(made.empty()) << "a link under a cut name: " << *made.begin();
            EXPECT_LT(node->properties.find("InstalledPath"), 0);
        }
    }
}

// The picture tasks write the stored picture to a file of the temporary
// folder to load it: a folder too long for that file's name gives no picture
// and leaves no file anywhere.
TEST(LimitSweep, PictureInTheTemporaryFolder)
{
    const std::string base = freshfolder("limit-picture");
    char saved[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", saved, MAX_PATH);
    const std::string bmp = solidbmp(8, 4, RGB(1, 2, 3));
    for (size_t length : {243u, 244u, 245u, 246u, 247u}) {
        SCOPED_TRACE("temporary folder of " + std::to_string(length) + " characters");
        const std::string temp = folderfor(base, length, 0);
        ASSERT_EQ(temp.size(), length);
        SetEnvironmentVariableA("TMP", (temp + "\\").c_str());
        folderitem root;
        root.root = &root;
        folderitem* node = root.addchild("Picture", "BANR");
        node->properties.set("Picture", "PICTURE", bmp.data(), static_cast<uint32_t>(bmp.size()));
        installcontext context;
        const unsigned char answer = builttask("Tovari.dll").install(node, nullptr, &context);
        SetEnvironmentVariableA("TMP", saved[0] ? saved : nullptr);
        EXPECT_EQ(answer == 1, context.picture != nullptr);
        if (context.picture) DeleteObject(context.picture);
        EXPECT_TRUE(listfolder(temp).empty()) << "the picture's file stayed";
        std::printf("temporary folder of %zu characters: %s\n", length, answer ? "picture" : "refused");
    }
}

// The uninstall registration task's two files beside the product: the node's
// name with ".exe" and with ".manifesto". When the manifest's path does not
// fit, neither file is written and the product is not registered, though the
// program's shorter path would fit.
TEST(LimitSweep, UninstallerAndManifestBesideTheProduct)
{
    const std::string base = freshfolder("limit-registration");
    char saved[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", saved, MAX_PATH);
    const std::string temp = base + "\\temp";
    CreateDirectoryA(temp.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", (temp + "\\").c_str());
    const std::string nodename = "Remove Limit";
    const std::string key = std::string(uninstallkeyprefix) + "Limit Product";
    for (size_t length : {258u, 259u, 260u, 261u}) {
        SCOPED_TRACE("manifest path of " + std::to_string(length) + " characters");
        const std::string target = folderfor(base, length, nodename.size() + 11);
        ASSERT_EQ(target.size() + 1 + nodename.size() + 10, length);
        limitproject project;
        folderitem* files = project.files;
        folderitem* node = files->addchild(nodename.c_str(), "UINS");
        installcontext context;
        const unsigned char answer = builttask("Harrowby.dll").install(node, target.c_str(), &context);
        const bool fits = length < MAX_PATH;
        EXPECT_EQ(answer, fits ? 1 : 0);
        EXPECT_EQ(keyexists(HKEY_LOCAL_MACHINE, key), fits);
        const std::set<std::string> made = listfolder(target);
        if (fits) {
            EXPECT_EQ(made, (std::set<std::string>{nodename + ".exe", nodename + ".manifesto"}));
            node->done = 1;
            EXPECT_EQ(builttask("Harrowby.dll").uninstall(node, &context), 1);
        } else {
            EXPECT_TRUE(made.empty()) << "a file under a cut name or an uninstaller without its manifest: "
                                      << *made.begin();
        }
        deletekeytree(HKEY_LOCAL_MACHINE, key);
    }
    SetEnvironmentVariableA("TMP", saved[0] ? saved : nullptr);
}

}  // namespace
