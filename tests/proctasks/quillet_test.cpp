// The shortcut task: a real .lnk written through the shell link object and
// read back through the same interfaces, then deleted by Uninstall.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "dialogdriver.h"
#include "files.h"
#include "project.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

// The -1 defaults mark a number that was not read: 0 is a valid icon index, and the show commands
// tested here are all positive.
struct linkfields {
    std::string target, description, iconpath;
    int show = -1, iconindex = -1;
};

// Loads the .lnk into a shell link object through IPersistFile, then asks that object for its
// fields. A link that does not load gives back the defaults, so it shows up as a failed comparison
// in the caller.
linkfields readlink(const std::string& path)
{
    linkfields f;
    // Declared before the two interface pointers, so it is destroyed after them; COM must stay
    // initialised until they are released.
    com_scope com;
    com_ptr<IShellLinkA> link;
    com_ptr<IPersistFile> file;
    WCHAR wide[MAX_PATH];
    // IPersistFile::Load takes a wide path; the length -1 makes the conversion include the
    // terminating zero.
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.put_void())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(wide, STGM_READ)))
        return f;
    char text[MAX_PATH] = {};
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) f.target = text;
    // Cleared so that a call which succeeds without writing text cannot pass off the previous
    // field's text as its own.
    text[0] = 0;
    if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) f.description = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &f.iconindex))) f.iconpath = text;
    // The show command as the file stores it (header offset 0x3C).
    const std::string bytes = readfile(path);
    // The field takes four bytes, 0x3C to 0x3F, so 0x40 bytes is the shortest file that holds it;
    // a shorter one leaves show at -1.
    if (bytes.size() >= 0x40) std::memcpy(&f.show, bytes.data() + 0x3C, sizeof f.show);
    return f;
}

// Members are initialised in the order they are declared. The paths and the project build on
// folder, directly or through toolpath, so folder must stay ahead of them.
struct shortcutcase {
    std::string folder = freshfolder("quillet");
    std::string toolpath = folder + "\\tool.exe";
    std::string iconpath = iconpathof(toolpath);
    project p{"SHRT", "Sample Link", toolpath};
    installcontext context;
    std::string link = folder + "\\Sample Link.lnk";

    shortcutcase()
    {
        writefile(toolpath, "MZ");
        propertylist& s = p.task->properties;
        // The ids that project gives the tool and the icon. The task finds both by node id and
        // takes their paths from the nodes' "InstalledPath".
        s.setstring("Source ID", "11");
        s.setstring("Icon ID", "12");
        s.setstring("Index", "2");
        s.setstring("Run", "Maximized");
        s.setstring("Comment", "Starts the tool");
        s.setstring("Variable", "");
    }
    bool install(const char* target) { return builttask("Quillet.dll").install(p.task, target, &context) == 1; }
    bool install() { return install(folder.c_str()); }
};

// The result is checked in the link file, in the task node and in the context's variables; the
// "(none)" fallback tells a missing entry from an empty one.
TEST(Shortcut, WritesTheLinkRecordsItAndPublishesTheVariable)
{
    shortcutcase c;
    statuswindow status;
    c.context.statuswindow = status.window;
    c.p.task->properties.setstring("Variable", "LINKPATH");
    ASSERT_TRUE(c.install());
    EXPECT_EQ(status.text(), "Creating Shortcut: Sample Link");
    const linkfields f = readlink(c.link);
    EXPECT_EQ(f.target, c.toolpath);
    EXPECT_EQ(f.description, "Starts the tool");
    EXPECT_EQ(f.show, SW_SHOWMAXIMIZED);
    EXPECT_EQ(f.iconpath, c.iconpath);
    EXPECT_EQ(f.iconindex, 2);
    EXPECT_STREQ(c.p.task->properties.get("InstalledPath", "(none)"), c.link.c_str());
    EXPECT_STREQ(c.context.variables.get("LINKPATH", "(none)"), c.link.c_str());
}

TEST(Shortcut, ShowCommands)
{
    // "sideways" is a word the task does not know, and it falls back to a normal window instead of
    // failing the install.
    const struct {
        const char* run;
        int show;
    } rows[] = {{"Minimized", SW_SHOWMINNOACTIVE}, {"Normal window", SW_SHOWNORMAL}, {"sideways", SW_SHOWNORMAL}};
    for (const auto& row : rows) {
        shortcutcase c;
        c.p.task->properties.setstring("Run", row.run);
        // An index that is no number becomes 0, whereas an icon id that is no number refuses the
        // install.
        c.p.task->properties.setstring("Index", "not a number");
        ASSERT_TRUE(c.install()) << row.run;
        const linkfields f = readlink(c.link);
        EXPECT_EQ(f.show, row.show) << row.run;
        EXPECT_EQ(f.iconindex, 0) << row.run;
        EXPECT_EQ(c.context.variables.count, 0u) << "an empty Variable publishes nothing";
    }
}

// Each refusal writes no link and records nothing.
TEST(Shortcut, RefusalsRecordNothing)
{
    // A row spoils either one property or the target folder; a null property leaves the task's
    // settings valid, so the folder alone must cause the refusal.
    const struct {
        const char* what;
        const char* property;
        const char* value;
        const char* target;  // appended to the case's folder
    } rows[] = {
        {"icon id 0", "Icon ID", "0", ""},
        {"icon id not a number", "Icon ID", "icon", ""},
        {"source id on no node", "Source ID", "99", ""},
        {"missing target folder", nullptr, nullptr, "\\not there"},
        {"link path too long", nullptr, nullptr, "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto& row : rows) {
        shortcutcase c;
        c.p.task->properties.setstring("Variable", "LINKPATH");
        if (row.property) c.p.task->properties.setstring(row.property, row.value);
        const std::string target = c.folder + row.target;
        EXPECT_FALSE(c.install(target.c_str())) << row.what;
        EXPECT_FALSE(exists(target + "\\Sample Link.lnk")) << row.what;
        EXPECT_LT(c.p.task->properties.find("InstalledPath"), 0) << row.what;
        EXPECT_LT(c.context.variables.find("LINKPATH"), 0) << row.what;
    }
    shortcutcase c;
    // tool.exe is still on disk and its id still resolves; just the recorded path is missing.
    c.p.tool->properties.remove("InstalledPath");
    EXPECT_FALSE(c.install()) << "a source without a path";
    EXPECT_FALSE(exists(c.link));
}

// The folder exists, so only the length refuses: a link path of 260
// characters (with its zero it would not fit) is refused, one of 259 written.
TEST(Shortcut, ALinkPathIsRefusedForItsLengthAlone)
{
    shortcutcase c;
    const std::string name = "Sample Link";
    // For the 11-character name this is 260 - (1 + 11 + 4) = 244, counting the backslash and
    // ".lnk".
    const size_t folderlength = 260 - (1 + name.size() + 4);
    // With a case folder of 60 characters the filler is 244 - 60 - 1 = 183. The subtraction is
    // unsigned, so the case folder must be shorter than 243.
    const std::string deep = c.folder + "\\" + std::string(folderlength - c.folder.size() - 1, 'a');
    ASSERT_EQ(deep.size(), folderlength);
    ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
    EXPECT_FALSE(c.install(deep.c_str()));
    EXPECT_EQ(listfolder(deep), std::set<std::string>());
    EXPECT_LT(c.p.task->properties.find("InstalledPath"), 0);

    // One character less in the same folder: 244 + 1 + 10 + 4 = 259.
    c.p.task->setname("Sample Lin");
    ASSERT_TRUE(c.install(deep.c_str())) << "259 characters fit";
    const std::string link = deep + "\\Sample Lin.lnk";
    EXPECT_EQ(link.size(), 259u);
    EXPECT_EQ(readlink(link).target, c.toolpath);
}

// A link name is one plain file name: one that climbs out of the folder,
// names a subfolder, a stream or a device writes nothing anywhere, and the
// uninstall then deletes nothing either.
TEST(Shortcut, ALinkNameThatIsNoPlainFileNameWritesNothing)
{
    const std::string other = freshfolder("quillet other");
    const std::string otherlink = other + "\\Other App.lnk";
    writefile(otherlink, "another program's link");
    // The last part of the other folder's path, used by the first two rows to climb one level and
    // come down into that folder.
    const std::string othername = other.substr(other.find_last_of('\\') + 1);
    const std::string rows[] = {
        "..\\" + othername + "\\Other App",
        "../" + othername + "/Other App",
        "sub\\Other App",
        "a:b",
        "CON",
        "",
    };
    for (const std::string& name : rows) {
        SCOPED_TRACE("name \"" + name + "\"");
        shortcutcase c;
        // The subfolder exists, so the "sub\Other App" row cannot be refused merely because its
        // folder is missing.
        CreateDirectoryA((c.folder + "\\sub").c_str(), nullptr);
        c.p.task->setname(name.c_str());
        c.p.task->properties.setstring("Variable", "LINKPATH");
        EXPECT_FALSE(c.install());
        EXPECT_EQ(listfolder(c.folder), (std::set<std::string>{"sub", "tool.exe"}));
        EXPECT_EQ(listfolder(c.folder + "\\sub"), std::set<std::string>());
        EXPECT_LT(c.p.task->properties.find("InstalledPath"), 0);
        EXPECT_LT(c.context.variables.find("LINKPATH"), 0);
        // Set by hand because uninstall leaves a node alone that is not marked done, and the check
        // would then prove nothing.
        c.p.task->done = 1;
        builttask("Quillet.dll").uninstall(c.p.task, &c.context);
        EXPECT_EQ(listfolder(other), std::set<std::string>{"Other App.lnk"});
        EXPECT_EQ(readfile(otherlink), "another program's link");
    }
    removetree(other);
}

// A caller whose thread is in the multithreaded apartment keeps it.
TEST(Shortcut, LeavesTheCallersApartmentAlone)
{
    // Runs on a thread of its own, where the first CoInitializeEx returns S_OK. The second returns
    // S_FALSE as long as the apartment still exists; had the install closed it, the answer would
    // be S_OK again.
    shortcutcase c;
    HRESULT before = E_FAIL, after = E_FAIL;
    bool installed = false;
    std::thread caller([&] {
        before = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        installed = c.install();
        after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE counts as success too, and each successful CoInitializeEx needs its own
        // CoUninitialize.
        if (SUCCEEDED(after)) CoUninitialize();
        if (SUCCEEDED(before)) CoUninitialize();
    });
    caller.join();
    EXPECT_EQ(before, S_OK);
    EXPECT_TRUE(installed);
    EXPECT_EQ(after, S_FALSE) << "the apartment must still be there";
    EXPECT_EQ(readlink(c.link).target, c.toolpath);
}

// One link goes through three uninstalls: refused while done is unset, deleted once it is set, and
// then reported as success although the file is gone.
TEST(Shortcut, UninstallDeletesOnlyWhatWasDone)
{
    shortcutcase c;
    ASSERT_TRUE(c.install());
    const tasklibrary& q = builttask("Quillet.dll");
    EXPECT_EQ(q.uninstall(c.p.task, &c.context), 0) << "not marked done";
    EXPECT_TRUE(exists(c.link));

    c.p.task->done = 1;
    // DeleteFile refuses a read-only file, so the task has to deal with the attribute before it
    // can delete the link.
    SetFileAttributesA(c.link.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(q.uninstall(c.p.task, &c.context), 1) << "a read-only link";
    EXPECT_FALSE(exists(c.link));
    EXPECT_EQ(q.uninstall(c.p.task, &c.context), 1) << "a link already gone";
}

// A manifest's "InstalledPath" that names anything but the node's own link
// (relative, another kind of file, a link of another name) deletes nothing.
TEST(Shortcut, UninstallDeletesOnlyTheLinkItMade)
{
    // This case is never installed; each row writes its own "InstalledPath" over the last one, and
    // the node keeps the name "Sample Link".
    shortcutcase c;
    const std::string outside = freshfolder("quillet outside");
    const struct {
        const char* what;
        std::string recorded;  // "InstalledPath"
        std::string file;      // the file it names, planted
        bool relative;         // run from the outside folder
    } rows[] = {
        {"a relative path", "acme-notes.txt", outside + "\\acme-notes.txt", true},
        {"a relative link of the node's name", "Sample Link.lnk", outside + "\\Sample Link.lnk", true},
        {"a full path to another kind of file", outside + "\\Sample Link.txt", outside + "\\Sample Link.txt", false},
        {"a link of another name", outside + "\\Other App.lnk", outside + "\\Other App.lnk", false},
        {"the node's name without the extension", outside + "\\Sample Link", outside + "\\Sample Link", false},
    };
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The file must really exist, or its survival would say nothing about the refusal.
        writefile(row.file, "another program's file");
        c.p.task->done = 1;
        c.p.task->properties.setstring("InstalledPath", row.recorded.c_str());
        if (row.relative) SetCurrentDirectoryA(outside.c_str());
        EXPECT_EQ(builttask("Quillet.dll").uninstall(c.p.task, &c.context), 0);
        // Restored before the next row, and because Windows does not remove a folder that is a
        // process's current one, which removetree needs at the end.
        SetCurrentDirectoryA(saved);
        EXPECT_EQ(readfile(row.file), "another program's file");
        DeleteFileA(row.file.c_str());
    }
    removetree(outside);
}

}  // namespace
