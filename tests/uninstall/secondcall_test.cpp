// A failed or cancelled uninstall is started again from the same manifest, so
// every task's Uninstall may be called a second time on the same node after
// its work was undone. For each task kind, through its real library against
// the real registry, files and processes: the second call changes nothing,
// neither of its own leftovers nor of another program's entries beside them,
// and shows no message box.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogdriver.h"
#include "files.h"
#include "folderitem.h"
#include "processes.h"
#include "registry.h"
#include "taskkinds.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

// A snapshot of the watched things, label to contents. Two snapshots are equal only if nothing was
// added, removed or altered, and a failure prints both in sorted order.
typedef std::map<std::string, std::string> systemstate;

// Two lower-case digits for each byte, high half first: 0x3F gives "3f". No bytes give an empty
// string.
std::string hex(const BYTE* data, DWORD size)
{
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out += "0123456789abcdef"[data[i] >> 4];
        out += "0123456789abcdef"[data[i] & 15];
    }
    return out;
}

// A file's contents in a few characters: its size and a hash of its bytes
// (whole programs would drown a failure's report).
std::string digest(const std::optional<std::string>& bytes)
{
    if (!bytes) return "(folder)";
    // The unsigned 32-bit product wraps around, as the hash intends. The cast keeps bytes above
    // 127 from being sign-extended before they are mixed in.
    uint32_t hash = 2166136261u;
    for (char c : *bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // Up to 40 bytes are shown as they are, so a small file such as "theirs" can be read in the
    // report; from 41 bytes on the size and hash stand in.
    if (bytes->size() <= 40) return *bytes;
    return std::to_string(bytes->size()) + " bytes, hash " + std::to_string(hash);
}

// Every value (type and bytes) and subkey of a key, recursively.
void dumpkey(HKEY root, const std::string& path, const std::string& label, systemstate& state)
{
    unique_hkey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        // Recorded rather than skipped, so that a key created by the second call differs from the
        // state before it. A key that exists but is empty reads "(key)".
        state[label] = "(no key)";
        return;
    }
    state[label] = "(key)";
    char name[16384];
    BYTE data[65536];
    for (DWORD i = 0;; ++i) {
        // The sizes are set anew each round because the call overwrites them with the lengths it
        // returned; a short entry would otherwise leave too little room for the next.
        DWORD namesize = sizeof name, datasize = sizeof data, type = 0;
        if (RegEnumValueA(key.get(), i, name, &namesize, nullptr, &type, data, &datasize) != ERROR_SUCCESS) break;
        // The type goes in front of the bytes, so a change of type alone is noticed: the REG_SZ
        // "a" becomes "1:6100". The default value has an empty name, so its label ends after
        // "value ".
        state[label + " value " + name] = std::to_string(type) + ":" + hex(data, datasize);
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD namesize = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &namesize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(name);
    }
    // The path opens the key and the label names it in the snapshot; both grow by the same subkey,
    // which keeps the labels of different keys apart.
    for (const std::string& sub : subkeys) dumpkey(root, path + "\\" + sub, label + "\\" + sub, state);
}

// One task node in a project of its own, the system around it, and what to look at.
struct secondcall {
    std::string folder;
    folderitem root;
    // Points into the tree below root, which is the task that both calls of Uninstall receive.
    folderitem* node = nullptr;
    installcontext context;
    // Each adds its part of the state; "theirs" parts belong to another
    // program and must also survive the first call.
    std::vector<std::pair<bool, std::function<void(systemstate&)>>> watches;
    // Run last to first by the destructor.
    std::vector<std::function<void()>> cleanups;
    // What the first call must have undone, so that no row passes for want of work.
    std::vector<std::function<void()>> undone;

    // Builds root, FILES and the task node as they stand after an install. The folder is
    // initialised first, so the rows and their lambdas can use it from the start.
    secondcall(const taskkindrow& kind) : folder(freshfolder(std::string("secondcall-") + kind.library))
    {
        // The root refers to itself, one reason why a secondcall must not be copied: the copy
        // would still point into the original.
        root.root = &root;
        root.setname("Second Call Setup");
        root.container = 1;
        folderitem* files = root.addchild("FILES", "");
        files->container = 1;
        node = files->addchild(kind.name, kind.tag);
        node->container = kind.container ? 1 : 0;
        node->properties.setstring("Process", std::to_string(kind.phase).c_str());
        // Marks the task as installed. A row that runs a real install from the beginning sets this
        // back to 0 itself.
        node->done = 1;
    }
    ~secondcall()
    {
        // In reverse, so that what was set up last goes first, and before the folder is removed: a
        // program still running from it would keep its file from being deleted.
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
        removetree(folder);
    }
    secondcall(const secondcall&) = delete;
    secondcall& operator=(const secondcall&) = delete;

    // An installed file of the project that a task refers to by id.
    folderitem* item(uint32_t id, const std::string& path)
    {
        // FILES is the root's first child, made in the constructor. For id 21 the node is named
        // "item21".
        folderitem* file = root.children[0]->addchild(("item" + std::to_string(id)).c_str(), "FILE");
        file->id = id;
        file->properties.setstring("InstalledPath", path.c_str());
        return file;
    }
    void key(HKEY hive, const std::string& path, bool theirs = false)
    {
        // Only the row's own keys are deleted here. Whoever seeds another program's key registers
        // the cleanup for it, as seedfiletype does.
        if (!theirs) cleanups.push_back([hive, path] { deletekeytree(hive, path); });
        watches.push_back({theirs, [hive, path](systemstate& s) { dumpkey(hive, path, path, s); }});
    }
    void value(HKEY hive, const std::string& path, const std::string& name, bool theirs = false)
    {
        // Watches a single value and registers no cleanup, so it also suits a key that belongs to
        // the system or is cleaned up elsewhere.
        watches.push_back({theirs, [hive, path, name](systemstate& s) {
                               s[path + " value " + name] =
                                   registrytext(hive, path, name.c_str()).value_or("(none)");
                           }});
    }
    // No cleanup is needed for the folders watched here, as the rows place them under the test's
    // own folder.
    void files(const std::string& where, bool theirs = false)
    {
        watches.push_back({theirs, [where](systemstate& s) {
                               s[where] = "(folder)";
                               for (const std::string& name : listfolder(where))
                                   s[where + "\\" + name] = digest(filebytes(where + "\\" + name));
                           }});
    }
    systemstate state(bool theirsonly = false) const
    {
        systemstate s;
        // Watches write into one map, and a later one replaces an equal label. In the Kestrom row
        // "Other" is first written as type and bytes by the key's watch, then as text by the
        // value's. Full snapshots all do this alike, so they stay comparable.
        for (const auto& watch : watches)
            if (watch.first || !theirsonly) watch.second(s);
        return s;
    }
};

// Runs the call while a helper thread watches this thread for windows: every
// message box is noted and closed, so that a failing row never hangs.
template <typename Call>
std::vector<boxseen> watchboxes(Call&& call)
{
    // Taken before the thread starts, since inside the watcher the call would give the watcher's
    // own id.
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> done{false};
    // Only the watcher touches this list until the join below, so it needs no lock.
    std::vector<boxseen> seen;
    std::thread watcher([&] {
        while (!done.load()) {
            // The short wait comes back empty-handed when there is no window, which lets the loop
            // look at done again and end soon after the call.
            HWND box = waitfordialog(self, nullptr, 50);
            if (!box) continue;
            seen.push_back(readbox(box));
            // Posted, not sent, so the watcher does not depend on the calling thread to go on. The
            // second message is for a window that does not react to the first.
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            PostMessageA(box, WM_CLOSE, 0, 0);
            // Without waiting for the box to go, the next round could find the same one and note
            // it twice.
            waitclosed(box, 3000);
        }
    });
    // Must run on this thread, as its windows are the ones being watched.
    call();
    done.store(true);
    watcher.join();
    return seen;
}

// The keys of another program's file type, seeded before the install.
void seedfiletype(secondcall& t)
{
    // A null name writes the default value, by which the extension points to its file type.
    writeregistrytext(HKEY_CLASSES_ROOT, ".secondother", nullptr, "SecondOther.Document");
    writeregistrytext(HKEY_CLASSES_ROOT, "SecondOther.Document\\shell\\open\\command", nullptr, "other.exe \"%1\"");
    t.cleanups.push_back([] {
        deletekeytree(HKEY_CLASSES_ROOT, ".secondother");
        deletekeytree(HKEY_CLASSES_ROOT, "SecondOther.Document");
    });
    // Marked as another program's, so these keys are compared with their state before the first
    // call too.
    t.key(HKEY_CLASSES_ROOT, ".secondother", true);
    t.key(HKEY_CLASSES_ROOT, "SecondOther.Document", true);
}

// A running program that is not the task's, and whether it still runs.
void otherprogram(secondcall& t)
{
    const std::string ready = t.folder + "\\other-ready";
    // The cleanup and the watch both hold the handle, and std::function takes only callables that
    // can be copied, hence the shared pointer.
    auto process = std::make_shared<unique_handle>(
        startprocess("\"" + bindir() + "uninst_holdfile.exe\" \"" + ready + "\""));
    // The first snapshot must find the program up and running, so the row goes on only after
    // waiting for the ready file.
    waitforfile(ready, 20000);
    t.cleanups.push_back([process] {
        TerminateProcess(process->get(), 0);
        // TerminateProcess returns before the process is gone; waiting lets the folder be removed
        // afterwards.
        WaitForSingleObject(process->get(), 10000);
    });
    t.watches.push_back({true, [process](systemstate& s) {
                             // A timeout of 0 only asks: a process that still runs is not
                             // signalled and gives WAIT_TIMEOUT.
                             s["other program"] = WaitForSingleObject(process->get(), 0) == WAIT_TIMEOUT ? "runs" : "ended";
                         }});
}

// The part of a case that depends on the task kind, matched to its entry in taskkinds by the
// library's name. The preparations are lambdas without captures, which is what lets them be stored
// as plain function pointers.
struct kindrow {
    const char* library;
    const char* setting;  // what the install left
    // Installs through the library where it can here, or leaves the node and
    // the system as its install would; seeds another program's entries.
    void (*prepare)(secondcall& t);
};

const kindrow rows[] = {
    {"Kestrom", "a value written over another program's, to be restored",
     [](secondcall& t) {
         const std::string key = "Software\\SecondCall\\Kestrom";
         // Clears what an interrupted run may have left, so the install below meets exactly the
         // two values written next.
         deletekeytree(HKEY_CURRENT_USER, key);
         writeregistrytext(HKEY_CURRENT_USER, key, "Setting", "theirs");
         writeregistrytext(HKEY_CURRENT_USER, key, "Other", "keep");
         propertylist& p = t.node->properties;
         p.setstring("HKey", "HKEY_CURRENT_USER");
         p.setstring("Key", key.c_str());
         p.setstring("Value", "Setting");
         p.setstring("Data", "ours");
         p.setstring("Install", "True");
         p.setstring("Restore", "True");
         ASSERT_EQ(builttask("Kestrom.dll").install(t.node, t.folder.c_str(), &t.context), 1);
         // The whole key counts as the row's own because the first call has to change "Setting" in
         // it; "Other" is watched once more as another program's.
         t.key(HKEY_CURRENT_USER, key);
         t.value(HKEY_CURRENT_USER, key, "Other", true);
         t.undone.push_back([key] { EXPECT_EQ(registrytext(HKEY_CURRENT_USER, key, "Setting"), "theirs"); });
     }},
    {"Drisko", "an extension and its file type beside another program's",
     [](secondcall& t) {
         seedfiletype(t);
         writefile(t.folder + "\\notes.exe", "program");
         // Executable ID and Icon ID below both refer to this file by its id 21.
         t.item(21, t.folder + "\\notes.exe");
         propertylist& p = t.node->properties;
         p.setstring("FileType", "SecondCall.Document");
         p.setstring("Extension", ".secondcall");
         p.setstring("Executable ID", "21");
         p.setstring("Icon ID", "21");
         p.setstring("Comment", "Second call");
         ASSERT_EQ(builttask("Drisko.dll").install(t.node, t.folder.c_str(), &t.context), 1);
         t.key(HKEY_CLASSES_ROOT, ".secondcall");
         t.key(HKEY_CLASSES_ROOT, "SecondCall.Document");
         t.undone.push_back([] {
             EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, ".secondcall"));
             EXPECT_FALSE(keyexists(HKEY_CLASSES_ROOT, "SecondCall.Document"));
         });
     }},
    {"Yarrowe", "a service registered under the node's name",
     [](secondcall& t) {
         // Only the node is filled in and no service is registered, so the calls are expected to
         // cope with a service that is not there and to leave its key as it was.
         t.node->setname("Second Call Service");
         t.node->properties.setstring("InstalledPath", (t.folder + "\\service.exe").c_str());
         t.key(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Second Call Service");
     }},
    {"Glimmet", "a font in the font list beside another program's",
     [](secondcall& t) {
         // This key is the system's own font list. It must never be passed to key(), whose cleanup
         // would delete the whole tree; the two values are watched and removed one by one instead.
         const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
         writeregistrytext(HKEY_LOCAL_MACHINE, key, "Second Call Sans (TrueType)", t.folder + "\\second.ttf");
         writeregistrytext(HKEY_LOCAL_MACHINE, key, "Second Other Sans (TrueType)", "C:\\other\\other.ttf");
         t.cleanups.push_back([key] {
             unique_hkey opened;
             if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, opened.put()) != ERROR_SUCCESS) return;
             // The row's own value is deleted as well, in case the first call left it; for a value
             // already gone the call just returns an error, which is ignored.
             RegDeleteValueA(opened.get(), "Second Call Sans (TrueType)");
             RegDeleteValueA(opened.get(), "Second Other Sans (TrueType)");
         });
         t.node->properties.setstring("InstalledFont", "Second Call Sans (TrueType)");
         t.node->properties.setstring("InstalledPath", (t.folder + "\\second.ttf").c_str());
         t.value(HKEY_LOCAL_MACHINE, key, "Second Call Sans (TrueType)");
         t.value(HKEY_LOCAL_MACHINE, key, "Second Other Sans (TrueType)", true);
         t.undone.push_back([key] { EXPECT_FALSE(valueexists(HKEY_LOCAL_MACHINE, key, "Second Call Sans (TrueType)")); });
     }},
    {"Quillet", "a shortcut file beside another program's",
     [](secondcall& t) {
         const std::string links = t.folder + "\\links";
         CreateDirectoryA(links.c_str(), nullptr);
         writefile(links + "\\Second Call.lnk", "ours");
         writefile(links + "\\Other.lnk", "theirs");
         t.node->setname("Second Call");  // the link is named after its node
         t.node->properties.setstring("InstalledPath", (links + "\\Second Call.lnk").c_str());
         t.files(links);
         t.undone.push_back([links] { EXPECT_FALSE(exists(links + "\\Second Call.lnk")); });
     }},
    {"Tamsk", "a launched program, with another program running",
     [](secondcall& t) {
         otherprogram(t);
         const std::string ours = t.folder + "\\launched.exe";
         // A copy under another name and folder, so its path tells this process from the other
         // program, which runs the same code from bindir().
         CopyFileA((bindir() + "uninst_holdfile.exe").c_str(), ours.c_str(), FALSE);
         const std::string ready = t.folder + "\\launched-ready";
         auto process = std::make_shared<unique_handle>(startprocess("\"" + ours + "\" \"" + ready + "\""));
         waitforfile(ready, 20000);
         t.cleanups.push_back([process] {
             TerminateProcess(process->get(), 0);
             WaitForSingleObject(process->get(), 10000);
         });
         t.node->properties.setstring("Launched Path", ours.c_str());
         // An ended process signals its handle. Up to 10 seconds are allowed for it to go.
         t.undone.push_back([process] {
             EXPECT_EQ(WaitForSingleObject(process->get(), 10000), WAIT_OBJECT_0) << "the launched program was ended";
         });
     }},
    {"Harrowby", "the product's entry, the uninstaller and its manifest",
     [](secondcall& t) {
         // The parking place is this test's own temporary folder.
         const std::string temp = t.folder + "\\temp";
         CreateDirectoryA(temp.c_str(), nullptr);
         char saved[MAX_PATH] = {};
         GetEnvironmentVariableA("TMP", saved, MAX_PATH);
         // Stays empty when TMP is not set; the cleanup then passes null, which removes the
         // variable again. The string is captured by value because the buffer ends with this
         // function.
         const std::string before = saved;
         // Windows looks at TMP first when asked for the temporary folder. The variable holds for
         // the whole test process, so it has to be put back before the next kind runs.
         SetEnvironmentVariableA("TMP", (temp + "\\").c_str());
         t.cleanups.push_back([before] { SetEnvironmentVariableA("TMP", before.empty() ? nullptr : before.c_str()); });
         const std::string app = t.folder + "\\app";
         CreateDirectoryA(app.c_str(), nullptr);
         writefile(app + "\\readme.txt", "the product's file, not the task's");
         t.node->setname("Remove Second");
         // The install is run for real here, so the node starts out as not yet done.
         t.node->done = 0;
         ASSERT_EQ(builttask("Harrowby.dll").install(t.node, app.c_str(), &t.context), 1);
         t.key(HKEY_LOCAL_MACHINE, productuninstallkey(t.root.name).c_str());
         t.files(app);
         t.files(temp);
         // Holds t by reference, which works because the checks run while t is still alive in the
         // test's body.
         t.undone.push_back([&t, app, temp] {
             EXPECT_FALSE(keyexists(HKEY_LOCAL_MACHINE, productuninstallkey(t.root.name).c_str()));
             EXPECT_EQ(listfolder(app), std::set<std::string>{"readme.txt"});
             EXPECT_TRUE(exists(temp + "\\uninstall.exe")) << "the program is parked";
         });
     }},
};

const kindrow* rowof(const char* library)
{
    // A kind without a row is no error: null tells the test that its install leaves nothing
    // outside the node, and only the common checks apply.
    for (const kindrow& row : rows)
        if (std::string(row.library) == library) return &row;
    return nullptr;
}

TEST(SecondUninstall, EveryTaskKindIsHarmlessTheSecondTime)
{
    for (const taskkindrow& kind : taskkinds) {
        const kindrow* row = rowof(kind.library);
        SCOPED_TRACE(std::string(kind.library) + ": " + (row ? row->setting : "nothing outside its node"));
        secondcall t(kind);
        if (row) row->prepare(t);
        // A failed ASSERT inside prepare leaves just that function, so it has to be asked for
        // here. Returning ends the whole test, and the destructor of t still cleans up.
        if (::testing::Test::HasFatalFailure()) return;
        const builtlibrary& library = builttask(std::string(kind.library) + ".dll");
        ASSERT_TRUE(library) << library.path;

        // Taken after the preparation and before the first call, so that damage done by either
        // call shows in the last comparison.
        const systemstate theirs = t.state(true);
        std::vector<boxseen> boxes = watchboxes([&] { library.uninstall(t.node, &t.context); });
        for (const boxseen& box : boxes) ADD_FAILURE() << "first call showed: " << box.caption << " | " << box.text;
        for (const auto& check : t.undone) check();
        // The reference for the second call. It covers the row's own leftovers too, such as the
        // parked uninstall.exe of Harrowby.
        const systemstate undone = t.state();

        // Same node and context as before, with nothing reset in between, as in a repeated
        // uninstall.
        boxes = watchboxes([&] { library.uninstall(t.node, &t.context); });
        for (const boxseen& box : boxes) ADD_FAILURE() << "second call showed: " << box.caption << " | " << box.text;
        EXPECT_EQ(t.state(), undone) << "the second call changed something";
        EXPECT_EQ(t.state(true), theirs) << "another program's entries changed";
    }
}

}  // namespace
