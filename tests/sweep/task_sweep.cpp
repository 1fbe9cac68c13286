// Every task library's Install, Uninstall and Edit, through the real built
// file, run once for each allocation it makes, with that allocation refused
// (the library's own heap calls and the node's storage). Every run answers and
// none crashes; after an Install that answers 0 the node and the system are as
// before; an Uninstall that was refused leaves what a second call finishes; an
// Edit that answers 1 keeps the settings it has no part in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocationfault.h"
#include "bitmaps.h"
#include "dialogdriver.h"
#include "files.h"
#include "folderitem.h"
#include "processclose.h"
#include "registry.h"
#include "taskkinds.h"
#include "taskloader.h"

namespace {

// What a row watches, as name and text. Two snapshots are equal when no watched entry was added,
// lost or changed.
typedef std::map<std::string, std::string> systemstate;

// The node as Install and Uninstall may leave it: name, flags, every property.
std::string nodetext(const folderitem& node)
{
    // A node with no properties gives its name, type and two flags on one line, ending for example
    // in "|c0|d1" for a finished node that is no container.
    std::string out = std::string(node.name) + "|" + node.type + "|c" + std::to_string(node.container) + "|d" +
                      std::to_string(node.done);
    for (uint32_t i = 0; i < node.properties.count; ++i) {
        // The data is taken by its length, so zero bytes inside a picture count in the comparison.
        // Properties follow in stored order, so a changed order also shows as a change.
        const propertyitem& it = node.properties.items[i];
        out += "\n" + std::string(it.name) + ":" + it.type + "=" + std::string(it.data, it.length);
    }
    return out;
}

// One task node in a project of its own whose nodes (and so the properties
// the task records) come from the refusing storage.
struct sweepproject {
    folderitem root{allocationfault::storage()};
    folderitem* files = nullptr;
    folderitem* node = nullptr;
    installcontext context;

    explicit sweepproject(const taskkindrow& kind)
    {
        // The root points to itself, so a project must stay at the address where it was built;
        // sweepcase::project hands it out by pointer for that reason.
        root.root = &root;
        root.setname("Sweep Product");
        root.container = 1;
        files = root.addchild("FILES", "");
        files->container = 1;
        node = files->addchild(kind.name, kind.tag);
        node->container = kind.container ? 1 : 0;
        node->properties.setstring("Process", std::to_string(kind.phase).c_str());
        // The install-time variables a task defines come from it too.
        context.variables.~propertylist();
        // The member is built again in place with the refusing storage. The context's own
        // destructor later destroys this second list, so the first had to be destroyed by hand
        // just before.
        new (&context.variables) propertylist(allocationfault::storage());
    }
    ~sweepproject()
    {
        // The project owns the picture and the destination that an Install leaves in the context.
        // Both may be unset: the picture is tested, and free accepts null.
        if (context.picture) DeleteObject(context.picture);
        std::free(context.destination);
    }
    // An installed file of the project that the task names by id.
    void item(uint32_t id, const std::string& path)
    {
        // The id is a number here and text in the node's settings: item(21, ...) is what
        // "Executable ID" = "21" refers to.
        folderitem* file = files->addchild(("item" + std::to_string(id)).c_str(), "FILE");
        file->id = id;
        file->properties.setstring("InstalledPath", path.c_str());
    }
};

// What a row sets up: the node's settings, the target folder, and what of
// the system to compare.
struct sweeprow {
    const char* library;
    const char* what;
    // Runs again for each project made, so it must stand repetition: keys and files are written
    // over, and the node is new.
    std::function<void(sweepproject&, const std::string& folder)> prepare;
    // May be null. The state is then an empty map, so the comparisons of the system hold by
    // themselves and just the node and the answers are tested.
    std::function<void(systemstate&, const std::string& folder)> watch;
    std::function<void(const std::string& folder)> cleanup;
    bool installs;  // Install answers 1 with every allocation granted
    // A fault of this task that the sweep finds and that is being mended
    // elsewhere: printed, not failed, until the mend is in.
    const char* knownfault = nullptr;
    // After an Install that answered 1, before anything looks or undoes:
    // waits for what the install started.
    void (*settle)(const std::string& folder) = nullptr;
};

// What an Install that answers 1 must have recorded in its node (and, for
// the variable, in the context): an answer of 1 over an unrecorded change is
// success over work that cannot be undone.
struct recordrow {
    // Unused places in properties and an unused variable are null and are skipped by unrecorded.
    const char* library;
    const char* properties[2];
    const char* variable;
};
// A library without a row here has nothing to prove after an answer of 1. The variable names must
// match those the rows below set as "Variable".
const recordrow records[] = {
    {"Quillet", {"InstalledPath"}, "LINKPATH"},
    {"Harrowby", {"InstalledPath", "InstalledPath2"}, nullptr},
    {"Falvey", {"InstalledPath"}, "SWEEPDEST"},
    {"Tamsk", {"Launched Path"}, nullptr},
    {"Glimmet", {"InstalledPath", "InstalledFont"}, nullptr},
};

// Returns the missing names, each with a space before it, such as " InstalledPath2 variable
// LINKPATH", ready to follow the message; empty means that the record is complete.
std::string unrecorded(const char* library, const sweepproject& p)
{
    std::string missing;
    for (const recordrow& r : records) {
        if (std::strcmp(r.library, library) != 0) continue;
        for (const char* name : r.properties)
            if (name && p.node->properties.find(name) < 0) missing += std::string(" ") + name;
        if (r.variable && p.context.variables.find(r.variable) < 0) missing += std::string(" variable ") + r.variable;
    }
    return missing;
}

void watchkey(systemstate& s, HKEY hive, const std::string& key)
{
    // Takes in the values of the subkeys too, so something left deeper in the tree is seen as well
    // as something left at the top.
    for (const auto& sub : registrytree(hive, key))
        for (const auto& value : sub.second) s[key + "\\" + sub.first + " " + value.first] = value.second;
    // Tells a key without values from one that is absent: a task that deletes its values but
    // leaves the empty key gives "(key)" where "(none)" was.
    s[key] = keyexists(hive, key) ? "(key)" : "(none)";
}

void watchfolder(systemstate& s, const std::string& where)
{
    for (const std::string& name : listfolder(where)) {
        const std::string bytes = readfile(where + "\\" + name);
        uint32_t hash = 2166136261u;
        // The cast keeps bytes of 128 and more from being sign-extended, and the unsigned product
        // wraps at 32 bits. An empty file keeps the start value and reads "0 bytes, hash
        // 2166136261".
        for (char ch : bytes) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
        s[where + "\\" + name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
    }
}

const char fontlist[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const std::string kestromkey = "Software\\AllocationSweep\\Kestrom";
const std::string conditionkey = "Software\\AllocationSweep\\Condition";

// A condition's or prerequisite's key, there.
void keypresent(sweepproject& p, const std::string&)
{
    writeregistrytext(HKEY_CURRENT_USER, conditionkey, "Here", "yes");
    // The node gets the hive as part of the text, while the test's own calls take it as a separate
    // handle; both must name the same place.
    p.node->properties.setstring("Key", ("HKEY_CURRENT_USER\\" + conditionkey).c_str());
}

void removekey(const std::string&)
{
    deletekeytree(HKEY_CURRENT_USER, conditionkey);
}

std::string uninstallkey()
{
    // The last part must equal the root's name set in sweepproject, since the product's entry is
    // looked for and deleted under it.
    return std::string(uninstallkeyprefix) + "Sweep Product";
}

const sweeprow rows[] = {
    {"Kestrom", "a value written over another program's, restored at uninstall",
     [](sweepproject& p, const std::string&) {
         // A second value in the same key. It is watched too, so an Uninstall that removed the
         // whole key instead of its own value would be noticed.
         writeregistrytext(HKEY_CURRENT_USER, kestromkey, "Other", "theirs");
         propertylist& s = p.node->properties;
         s.setstring("HKey", "HKEY_CURRENT_USER");
         s.setstring("Key", kestromkey.c_str());
         s.setstring("Value", "Setting");
         s.setstring("Data", "ours");
         s.setstring("Install", "True");
         s.setstring("Restore", "True");
     },
     [](systemstate& s, const std::string&) {
         for (const char* name : {"Setting", "Other"})
             s[name] = registrytext(HKEY_CURRENT_USER, kestromkey, name).value_or("(none)");
     },
     [](const std::string&) { deletekeytree(HKEY_CURRENT_USER, kestromkey); }, true},
    {"Drisko", "an extension and its file type",
     [](sweepproject& p, const std::string& folder) {
         writefile(folder + "\\notes.exe", "program");
         // One file serves as program and as icon, so both settings below carry its id.
         p.item(21, folder + "\\notes.exe");
         propertylist& s = p.node->properties;
         s.setstring("FileType", "AllocationSweep.Document");
         s.setstring("Extension", ".allocationsweep");
         s.setstring("Executable ID", "21");
         s.setstring("Icon ID", "21");
         s.setstring("Comment", "Sweep");
     },
     [](systemstate& s, const std::string&) {
         watchkey(s, HKEY_CLASSES_ROOT, ".allocationsweep");
         watchkey(s, HKEY_CLASSES_ROOT, "AllocationSweep.Document");
     },
     [](const std::string&) {
         deletekeytree(HKEY_CLASSES_ROOT, ".allocationsweep");
         deletekeytree(HKEY_CLASSES_ROOT, "AllocationSweep.Document");
     },
     true},
    {"Quillet", "a shortcut in the target folder",
     [](sweepproject& p, const std::string& folder) {
         // The tool lies in the watched folder itself. It is in the snapshot taken before the
         // first Install, so the link is the one addition.
         writefile(folder + "\\tool.exe", "program");
         p.item(11, folder + "\\tool.exe");
         p.node->setname("Sweep Link");
         propertylist& s = p.node->properties;
         s.setstring("Source ID", "11");
         s.setstring("Icon ID", "11");
         s.setstring("Comment", "Starts the tool");
         s.setstring("Variable", "LINKPATH");
     },
     [](systemstate& s, const std::string& folder) { watchfolder(s, folder); }, nullptr, true},
    {"Harrowby", "the uninstaller, its manifest and the product's entry",
     [](sweepproject& p, const std::string&) {
         p.node->setname("Remove Sweep");
         p.node->properties.setstring("Publisher", "Sweep Makers");
     },
     [](systemstate& s, const std::string& folder) {
         // The task changes the registry and the folder, and a failed Install must leave both
         // alone, so one snapshot holds the two.
         watchkey(s, HKEY_LOCAL_MACHINE, uninstallkey());
         watchfolder(s, folder);
     },
     [](const std::string&) { deletekeytree(HKEY_LOCAL_MACHINE, uninstallkey()); }, true},
    {"Brevick", "a registry key condition",
     keypresent, nullptr, removekey, true},
    {"Falvey", "a destination read from the registry",
     [](sweepproject& p, const std::string& folder) {
         // The folder is stored in a subkey of the condition's key, and the cleanup deletes the
         // tree from that key down.
         writeregistrytext(HKEY_CURRENT_USER, conditionkey + "\\Folder", nullptr, folder);
         p.node->properties.setstring("Key", ("HKEY_CURRENT_USER\\" + conditionkey + "\\Folder").c_str());
         p.node->properties.setstring("Variable", "SWEEPDEST");
     },
     nullptr, [](const std::string&) { deletekeytree(HKEY_CURRENT_USER, conditionkey); }, true},
    {"Orrick", "a Windows version condition", [](sweepproject&, const std::string&) {}, nullptr, nullptr, true},
    {"Wenlow", "a package choice",
     [](sweepproject& p, const std::string&) { p.node->properties.setstring("Description", "Extras"); }, nullptr,
     nullptr, true},
    {"Vardell", "a program that does not run",
     [](sweepproject& p, const std::string&) { p.node->properties.setstring("Process Name", "NotRunning_sweep.exe"); },
     nullptr, nullptr, false},
    {"Ambrel", "the welcome picture",
     [](sweepproject& p, const std::string&) {
         const std::string bmp = solidbmp(16, 16, RGB(40, 50, 60));
         p.node->properties.set("Picture", "PICTURE", bmp.data(), static_cast<uint32_t>(bmp.size()));
     },
     nullptr, nullptr, true},
    {"Pennick", "a message, answered with OK",
     [](sweepproject& p, const std::string&) { p.node->properties.setstring("Message", "Sweep message"); }, nullptr,
     nullptr, true},
    {"Dunmore", "a command that makes a file",
     [](sweepproject& p, const std::string& folder) {
         // The file is not watched, so an Uninstall that leaves it is no failure; the row's
         // cleanup deletes it.
         p.node->properties.setstring("Execute", ("echo made> \"" + folder + "\\made.txt\"").c_str());
     },
     nullptr, [](const std::string& folder) { DeleteFileA((folder + "\\made.txt").c_str()); }, true},
    {"Parvane", "a prerequisite that is there",
     keypresent, nullptr, removekey, true},
    {"Talwyn", "a downloaded prerequisite that is there",
     keypresent, nullptr, removekey, true},
    {"Glimmet", "a font entered in the font list",
     [](sweepproject& p, const std::string& folder) {
         const std::string font = folder + "\\sweep.ttf";
         // FALSE lets the copy replace the file of an earlier run, since prepare is called again
         // for each run.
         CopyFileA((bindir() + "regtasks_fonts\\sans.ttf").c_str(), font.c_str(), FALSE);
         p.item(5, font);
         p.node->properties.setstring("Source ID", "5");
     },
     [](systemstate& s, const std::string&) {
         // Just the entry in the font list is compared. Its name comes from the font and not from
         // the file name sweep.ttf.
         s["font"] = registrytext(HKEY_LOCAL_MACHINE, fontlist, "GlimmetTestSans (TrueType)").value_or("(none)");
     },
     nullptr, true},
    {"Tamsk", "a program launched, closed at uninstall",
     [](sweepproject& p, const std::string& folder) {
         const std::string program = folder + "\\sweepapp.exe";
         CopyFileA((bindir() + "proctest_app.exe").c_str(), program.c_str(), FALSE);
         p.item(11, program);
         p.node->properties.setstring("Source ID", "11");
     },
     [](systemstate& s, const std::string& folder) {
         // Compares whether the program runs from this exact path; its file is part of the setup
         // and not of the state.
         s["program"] = isrunningpath((folder + "\\sweepapp.exe").c_str()) ? "runs" : "(none)";
     },
     [](const std::string& folder) { closebypath((folder + "\\sweepapp.exe").c_str()); }, true, nullptr,
     [](const std::string&) {
         // Its window, so that the close is asked for, not waited out.
         for (int i = 0; i < 250 && !FindWindowA("ProcTestApp", "sweepapp.exe"); ++i) Sleep(20);
     }},
    {"Tovari", "the banner picture",
     [](sweepproject& p, const std::string&) {
         const std::string bmp = solidbmp(40, 8, RGB(10, 20, 30));
         p.node->properties.set("Picture", "PICTURE", bmp.data(), static_cast<uint32_t>(bmp.size()));
     },
     nullptr, nullptr, true},
    {"Selkin", "the watermark picture",
     [](sweepproject& p, const std::string&) {
         const std::string bmp = solidbmp(8, 40, RGB(30, 20, 10));
         p.node->properties.set("Picture", "PICTURE", bmp.data(), static_cast<uint32_t>(bmp.size()));
     },
     nullptr, nullptr, true},
};

// The limit of runs per sweep: a library that never stops allocating is a fault too.
constexpr unsigned maxruns = 3000;

// Holds what one row needs for its whole sweep: its own folder, the loaded library and a TMP of
// its own. The destructor puts TMP back, so rows must not overlap in time.
struct sweepcase {
    const sweeprow& row;
    // A row's library must be listed among the task kinds, because the result of findkind is
    // dereferenced at once.
    const taskkindrow& kind;
    std::string folder;
    const builtlibrary& library;
    std::string savedtmp;

    explicit sweepcase(const sweeprow& r)
        : row(r), kind(*findkind(r.library)), folder(freshfolder(std::string("sweep-") + r.library)),
          library(builttask(std::string(r.library) + ".dll"))
    {
        // The buffer starts zeroed, so an unset TMP is kept as an empty string, and the destructor
        // then removes the variable instead of setting it empty.
        char saved[MAX_PATH] = {};
        GetEnvironmentVariableA("TMP", saved, MAX_PATH);
        savedtmp = saved;
        const std::string temp = folder + "\\temp";
        CreateDirectoryA(temp.c_str(), nullptr);
        // This folder lies beside the target and not in it, so a temporary file of a task does not
        // show up in a watched target folder.
        SetEnvironmentVariableA("TMP", (temp + "\\").c_str());
    }
    ~sweepcase()
    {
        if (row.cleanup) row.cleanup(folder);
        SetEnvironmentVariableA("TMP", savedtmp.empty() ? nullptr : savedtmp.c_str());
        removetree(folder);
    }
    std::string target() const { return folder + "\\app"; }
    systemstate state() const
    {
        systemstate s;
        if (row.watch) row.watch(s, target());
        return s;
    }
    std::unique_ptr<sweepproject> project() const
    {
        // Fails harmlessly when the folder is there from an earlier run. It must come before
        // prepare, which writes files into it.
        CreateDirectoryA(target().c_str(), nullptr);
        auto p = std::make_unique<sweepproject>(kind);
        row.prepare(*p, target());
        return p;
    }
};

// Runs the call while a helper thread presses OK on every dialog of this
// thread (a message box included); a dialog that stays after a few presses is
// cancelled, so that no run hangs.
template <typename Call>
unsigned char pressingok(Call&& call)
{
    // The dialogs belong to the thread that makes the call, so its id is taken here; inside the
    // helper thread the same function would give the helper's own.
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::thread driver([&] {
        // Counts presses over the whole call and not per dialog: the first four are OK, and from
        // the fifth on it is Cancel.
        int presses = 0;
        while (!done.load()) {
            HWND dialog = waitfordialog(self, nullptr, 20);
            if (!dialog) continue;
            if (++presses > 4) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            else PostMessageA(dialog, WM_COMMAND, IDOK, 0);
            // Waits for the dialog to go, so that the next turn does not press, and count, the
            // same one again while it is closing.
            waitclosed(dialog, 3000);
        }
    });
    const unsigned char answer = call();
    done.store(true);
    // The helper uses done and self by reference, so it must have ended before this function
    // returns.
    driver.join();
    return answer;
}

// Kept outside check so that the checks need not pass it on. The install test sets it for a row
// and clears it afterwards, and the other tests find it null.
const char* knownfault = nullptr;  // of the row being swept

// Reports a failed check; false then, so that a sweep stops at its first fault.
bool check(bool holds, const std::string& what)
{
    // The answer lets checks be joined with &&, so a later one does not run after a failure. The
    // text is an argument and is built even when the check holds.
    if (holds) return true;
    if (knownfault) std::printf("known fault, left to its task's mend (%s):\n%s\n", knownfault, what.c_str());
    else ADD_FAILURE() << what;
    return false;
}

template <typename T>
std::string shown(const T& state)
{
    std::string out;
    for (const auto& entry : state) out += "  " + entry.first + " = " + entry.second + "\n";
    return out;
}

// The tasks whose Uninstall answers 1 only once all its work is done (a
// program's close or the uninstaller's own removal may still be on its way).
bool answersdone(const char* library)
{
    // For a library not named here, the state after a first answer of 1 is not compared; its
    // second Uninstall must still reach the old state.
    for (const char* name : {"Kestrom", "Glimmet", "Drisko"})
        if (std::strcmp(name, library) == 0) return true;
    return false;
}

// Sweeps each row twice: first Install with allocation n refused and a granted Uninstall after it,
// then a granted Install with allocation n refused in Uninstall. Both sweeps measure against the
// same snapshot.
TEST(AllocationSweep, InstallAndUninstall)
{
    for (const sweeprow& row : rows) {
        SCOPED_TRACE(std::string(row.library) + ": " + row.what);
        sweepcase c(row);
        knownfault = row.knownfault;
        ASSERT_TRUE(c.library) << c.library.path;
        // Patches the task library's heap calls. The test's own strings are not touched, but the
        // project's nodes and variables draw on the refusing storage.
        allocationfault fault({c.library.module()});
        ASSERT_TRUE(fault.patched());
        // The project is dropped at once, but what its prepare wrote to disk and registry stays.
        // Without this the snapshot would lack those files and the first comparison would fail.
        c.project();  // what the project's own files put there
        const systemstate before = c.state();

        unsigned installruns = 0, installallocations = 0;
        for (unsigned n = 1; n < maxruns; ++n) {
            SCOPED_TRACE("Install, allocation " + std::to_string(n) + " refused");
            auto p = c.project();
            // Taken before arming, when the node holds its settings and nothing an Install
            // recorded.
            const std::string node = nodetext(*p->node);
            fault.arm(n);
            const unsigned char answer =
                pressingok([&] { return c.library.install(p->node, c.target().c_str(), &p->context); });
            // The Uninstall below has to run with memory granted, or a failure to undo could come
            // from its own refusal.
            fault.disarm();
            ++installruns;
            // The last run has no refusal, so its count is the full number. With 12 allocations
            // the sweep makes 13 runs and prints 12.
            installallocations = fault.count();
            const bool refused = fault.failed();
            bool ok = true;
            if (answer == 0) {
                ok = check(nodetext(*p->node) == node, "a failed Install changed its node:\n" + nodetext(*p->node)) &&
                     check(c.state() == before, "a failed Install changed the system:\n" + shown(c.state()));
            } else {
                // Without the wait, a program just launched might have no window yet when
                // Uninstall asks it to close.
                if (row.settle) row.settle(c.target());
                const std::string missing = unrecorded(row.library, *p);
                ok = check(missing.empty(), "Install answered 1 without recording" + missing);
                // The test marks the node as done itself before calling Uninstall; Install's
                // answer is what tells it to.
                p->node->done = 1;
                // Copied before Uninstall, which may change the record, so that the message shows
                // what Uninstall had to work with.
                const std::string recorded = nodetext(*p->node);
                c.library.uninstall(p->node, &p->context);
                // The earlier result comes last in the condition, so this check runs and reports
                // even when the record was incomplete.
                ok = check(c.state() == before, "Uninstall did not undo what Install did, which recorded\n" + recorded +
                                                    "\nleft:\n" + shown(c.state())) &&
                     ok;
            }
            if (!ok) break;
            if (!refused) {
                // Just the granted run has a fixed answer. A refused one may answer 0, or 1 when
                // the task managed without that memory.
                EXPECT_EQ(answer, row.installs ? 1 : 0) << "with every allocation granted";
                break;
            }
        }
        // Removes what the first sweep left in the system, so that the second starts from what its
        // own projects prepare.
        if (row.cleanup) row.cleanup(c.target());

        unsigned uninstallruns = 0;
        for (unsigned n = 1; n < maxruns; ++n) {
            SCOPED_TRACE("Uninstall, allocation " + std::to_string(n) + " refused");
            auto p = c.project();
            // A row whose Install answers 0 is not installed here; its Uninstall meets a node that
            // was never marked as done.
            if (row.installs) {
                // Runs before the fault is armed, so the refusals counted below are those of
                // Uninstall.
                ASSERT_EQ(pressingok([&] { return c.library.install(p->node, c.target().c_str(), &p->context); }), 1)
                    << shown(c.state());
                if (row.settle) row.settle(c.target());
                p->node->done = 1;
            }
            fault.arm(n);
            // Called without the helper that presses OK, so an Uninstall that opened a dialog
            // would wait here.
            const unsigned char first = c.library.uninstall(p->node, &p->context);
            fault.disarm();
            ++uninstallruns;
            // Read before the checks, which call Uninstall again. That second call must answer 1
            // even when the first one had finished, so undoing twice has to be harmless.
            const bool refused = fault.failed();
            // The run started again finishes the work.
            const bool ok = check(first == 0 || !answersdone(row.library) || c.state() == before,
                                  "an Uninstall answered 1 and left:\n" + shown(c.state())) &&
                            check(c.library.uninstall(p->node, &p->context) == 1, "the second Uninstall answered 0") &&
                            check(c.state() == before, "a second Uninstall did not finish the work:\n" + shown(c.state()));
            if (!ok || !refused) break;
        }
        std::printf("%s: Install %u runs (%u allocations in the last), Uninstall %u runs\n", row.library, installruns,
                    installallocations, uninstallruns);
        knownfault = nullptr;
    }
}

// Uninstall of a node with nothing recorded, for every kind.
TEST(AllocationSweep, UninstallWithNothingRecorded)
{
    // Goes through the whole table of kinds and not the rows above, since no setup is needed for a
    // node without a record.
    for (const taskkindrow& kind : taskkinds) {
        SCOPED_TRACE(kind.library);
        const builtlibrary& library = builttask(std::string(kind.library) + ".dll");
        ASSERT_TRUE(library) << library.path;
        allocationfault fault({library.module()});
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
            sweepproject p(kind);
            // Marked as done although nothing was recorded, so the missing record, not the flag,
            // is what Uninstall has to cope with.
            p.node->done = 1;
            const std::string node = nodetext(*p.node);
            fault.arm(n);
            // The answer is not tested; what counts is that the call returns and the node reads as
            // before.
            library.uninstall(p.node, &p.context);
            fault.disarm();
            if (!check(nodetext(*p.node) == node, "Uninstall changed a node with nothing recorded") || !fault.failed())
                break;
            ASSERT_LT(n, maxruns);
        }
    }
}

// A taskentry whose settings live in the refusing storage.
struct sweepentry {
    // Plain storage for the entry, aligned for it. It is declared before the reference because
    // members are initialised in that order and the entry is built in these bytes.
    alignas(taskentry) unsigned char bytes[sizeof(taskentry)];
    taskentry& entry;
    char name[32] = "Sweep task";
    char type[8] = "XXXX";

    sweepentry() : entry(*new (bytes) taskentry())
    {
        // The same exchange as in sweepproject: the default list is destroyed and one on the
        // refusing storage takes its place, before a setting is stored.
        entry.properties.~propertylist();
        new (&entry.properties) propertylist(allocationfault::storage());
        // Points into this object, which is why copying is deleted: a copy's entry would still
        // refer to the first one's buffers.
        entry.Name = name;
        entry.Type = type;
        entry.Process = 77;
    }
    // An entry built in place is not destroyed by itself. This call also gives its settings back
    // to the refusing storage.
    ~sweepentry() { entry.~taskentry(); }
    sweepentry(const sweepentry&) = delete;
    sweepentry& operator=(const sweepentry&) = delete;
};

TEST(AllocationSweep, EditWithOk)
{
    for (const taskkindrow& kind : taskkinds) {
        // A kind without a dialog has nothing on which OK could be pressed.
        if (!kind.dialog) continue;
        SCOPED_TRACE(kind.library);
        const builtlibrary& library = builttask(std::string(kind.library) + ".dll");
        ASSERT_TRUE(library) << library.path;
        allocationfault fault({library.module()});
        const std::string bmp = solidbmp(16, 8, RGB(0x20, 0x40, 0x80));
        unsigned runs = 0;
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
            sweepentry e;
            // Stored before arming, so it is surely there when Edit starts; its absence after an
            // answer of 1 means that Edit dropped it.
            e.entry.properties.setstring("Sentinel", "kept");
            // Kinds not marked okatonce start with a picture in place, as the granted run expects
            // an answer of 1 from them too.
            if (!kind.okatonce) e.entry.properties.set("Picture", "PICTURE", bmp.data(), static_cast<uint32_t>(bmp.size()));
            fault.arm(n);
            const unsigned char answer = pressingok([&] { return library.edit(&e.entry); });
            fault.disarm();
            ++runs;
            // The caller copies the entry back only when Edit answers 1 (a 0
            // leaves it the caller's to drop): then every setting is in.
            const bool ok =
                answer == 0 ||
                check(std::string(e.entry.properties.get("Sentinel", "")) == "kept", "Edit lost a setting it has no part in");
            // Comes after the check above has run, so the granted run is tested for the kept
            // setting as well as for its answer.
            if (!fault.failed()) {
                EXPECT_EQ(answer, 1) << "OK with every allocation granted";
                break;
            }
            if (!ok) break;
            ASSERT_LT(n, maxruns);
        }
        std::printf("%s: Edit %u runs\n", kind.library, runs);
    }
}

}  // namespace
