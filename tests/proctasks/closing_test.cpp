// The launch and process termination tasks against real running copies of a
// small windowed program: closed through their windows, or terminated after
// the wait. Cases that wait run side by side, each with its own program name.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialogdriver.h"
#include "files.h"
#include "processes.h"
#include "project.h"
#include "taskloader.h"
#include "winhandle.h"

namespace {

constexpr DWORD closedcode = 7;  // the program's exit code when its window closed

// A copy of the test program under the given name in a folder of its own.
std::string programcopy(const std::string& folder, const std::string& name)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "\\" + name;
    CopyFileA((bindir() + "proctest_app.exe").c_str(), path.c_str(), FALSE);
    return path;
}

// The program's window by its title, the program's file name.
unique_handle waitforwindow(const char* title)
{
    for (int i = 0; i < 500; ++i) {
        if (HWND window = FindWindowA("ProcTestApp", title)) {
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            return unique_handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
        }
        Sleep(20);
    }
    return unique_handle();
}

void stop(const unique_handle& process)
{
    if (process && exitcode(process) == STILL_ACTIVE) TerminateProcess(process.get(), 99);
}

// Replaces the process's permissions by these rights for everyone, as
// another user's process or a protected one grants no more; true once a
// fuller open is refused.
bool grantonly(const unique_handle& process, DWORD rights)
{
    EXPLICIT_ACCESSA grant = {};
    grant.grfAccessPermissions = rights;
    grant.grfAccessMode = SET_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    grant.Trustee.ptstrName = const_cast<char*>("EVERYONE");
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &grant, nullptr, &acl) != ERROR_SUCCESS) return false;
    const DWORD set = SetSecurityInfo(process.get(), SE_KERNEL_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, acl, nullptr);
    LocalFree(acl);
    const unique_handle fuller(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetProcessId(process.get())));
    return set == ERROR_SUCCESS && !fuller;
}

constexpr DWORD limitedrights = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;

unsigned char terminate(const char* name, bool warning, installcontext& context)
{
    project p("TERP", "TerminateProcess", "");
    p.task->properties.setstring("Process Name", name);
    p.task->properties.setboolean("Display Warning", warning ? 1 : 0);
    return builttask("Vardell.dll").install(p.task, nullptr, &context);
}

// The product installs a file of that name beside the task, into the target.
unsigned char terminateinstalled(const char* name, const std::string& target, installcontext& context)
{
    project p("TERP", "TerminateProcess", "");
    p.tool->setname(name);
    p.task->properties.setstring("Process Name", name);
    return builttask("Vardell.dll").install(p.task, target.c_str(), &context);
}

unsigned char closelaunched(const std::string& path)
{
    project p("LAUN", "Launch", "");
    p.task->properties.setstring("Launched Path", path.c_str());
    return builttask("Tamsk.dll").uninstall(p.task, nullptr);
}

// Runs the cases side by side and waits for all of them.
void sidebyside(const std::vector<std::function<void()>>& cases)
{
    std::vector<std::thread> threads;
    for (const auto& c : cases) threads.emplace_back(c);
    for (auto& t : threads) t.join();
}

TEST(Closing, ByNameAndByPath)
{
    const std::string folder = freshfolder("closing");
    sidebyside({
        [&] {  // by base name in another letter case, two copies running, closed within the wait
            const std::string path = programcopy(folder, "Closer_a.exe");
            unique_handle one = startwindowed(path), two = startwindowed(path);
            installcontext context;
            statuswindow status;
            context.statuswindow = status.window;
            EXPECT_EQ(terminate("CLOSER_A.EXE", false, context), 1);
            // Their own exit code: both closed through their windows, not terminated.
            EXPECT_EQ(exitcode(one), closedcode);
            EXPECT_EQ(exitcode(two), closedcode);
            EXPECT_EQ(status.text(), "Terminating Process...");
            stop(one), stop(two);
        },
        [&] {  // one that ignores WM_CLOSE is terminated after the wait
            unique_handle p = startwindowed(programcopy(folder, "Stubborn_b.exe"));
            installcontext context;
            const DWORD begun = GetTickCount();
            EXPECT_EQ(terminate("Stubborn_b.exe", false, context), 1);
            EXPECT_GE(GetTickCount() - begun, 4900u);
            EXPECT_EQ(exitcode(p), 0u) << "terminated with exit code 0";
            stop(p);
        },
        [&] {  // the warning names the program in quotes, over the page's parent
            unique_handle p = startwindowed(programcopy(folder, "Closer_e.exe"));
            installcontext context;
            boxseen box;
            const unsigned char result = withdialog([&] { return terminate("Closer_e.exe", true, context); },
                                                    [&](HWND window) {
                                                        box = readbox(window);
                                                        click(window, IDOK);
                                                    });
            EXPECT_EQ(result, 1);
            EXPECT_EQ(box.text, "All running processes called \"Closer_e.exe\" will now be terminated...");
            EXPECT_EQ(box.caption, "Sample Product");
            EXPECT_EQ(exitcode(p), closedcode);
            stop(p);
        },
        [&] {  // the launched program, from a path with spaces, by the path that Install recorded
            const std::string path = programcopy(folder + "\\My App", "Closer_g.exe");
            project p("LAUN", "Launch", path);
            p.task->properties.setstring("Source ID", "11");
            installcontext context;
            ASSERT_EQ(builttask("Tamsk.dll").install(p.task, nullptr, &context), 1);
            EXPECT_STREQ(p.task->properties.get("Launched Path", "(none)"), path.c_str());
            unique_handle running = waitforwindow("Closer_g.exe");
            ASSERT_TRUE(running);
            EXPECT_EQ(builttask("Tamsk.dll").uninstall(p.task, &context), 1);
            EXPECT_EQ(exitcode(running), closedcode);
            stop(running);
        },
        [&] {  // by name, a process that grants only the rights to name and end it
            unique_handle p = startwindowed(programcopy(folder, "Guarded_i.exe"));
            ASSERT_TRUE(grantonly(p, limitedrights));
            installcontext context;
            EXPECT_EQ(terminate("Guarded_i.exe", false, context), 1);
            EXPECT_EQ(exitcode(p), closedcode);
            stop(p);
        },
        [&] {  // by path, the same
            const std::string path = programcopy(folder, "Guarded_j.exe");
            unique_handle p = startwindowed(path);
            ASSERT_TRUE(grantonly(p, limitedrights));
            EXPECT_EQ(closelaunched(path), 1);
            EXPECT_EQ(exitcode(p), closedcode);
            stop(p);
        },
        [&] {  // the product's own program, not one of the same name in another folder
            const std::string ours = programcopy(folder + "\\Product", "Twin_k.exe");
            const std::string theirs = programcopy(folder + "\\Other", "Twin_k.exe");
            unique_handle mine = startwindowed(ours), other = startwindowed(theirs);
            installcontext context;
            EXPECT_EQ(terminateinstalled("twin_k.exe", folder + "\\Product", context), 1);
            EXPECT_EQ(exitcode(mine), closedcode);
            EXPECT_EQ(exitcode(other), static_cast<DWORD>(STILL_ACTIVE)) << "another folder's program was ended";
            stop(mine), stop(other);
        },
        [&] {  // the launched program by its path; a copy of that name elsewhere keeps running
            const std::string ours = programcopy(folder + "\\Launched", "Twin_m.exe");
            const std::string theirs = programcopy(folder + "\\Apart", "Twin_m.exe");
            unique_handle mine = startwindowed(ours), other = startwindowed(theirs);
            EXPECT_EQ(closelaunched(ours), 1);
            EXPECT_EQ(exitcode(mine), closedcode);
            EXPECT_EQ(exitcode(other), static_cast<DWORD>(STILL_ACTIVE)) << "another folder's program was ended";
            stop(mine), stop(other);
        },
        [&] {  // and when only the other folder's copy runs, nothing is ended
            const std::string theirs = programcopy(folder + "\\Elsewhere", "Twin_l.exe");
            unique_handle other = startwindowed(theirs);
            installcontext context;
            EXPECT_EQ(terminateinstalled("Twin_l.exe", folder + "\\Mine", context), 0);
            EXPECT_EQ(exitcode(other), static_cast<DWORD>(STILL_ACTIVE)) << "another folder's program was ended";
            stop(other);
        },
        [&] {  // started by a path in other letters, still the same program
            const std::string path = programcopy(folder, "stubborn_h.exe");
            std::string upper = path;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            unique_handle p = startwindowed(upper);
            EXPECT_EQ(closelaunched(path), 1);
            EXPECT_EQ(exitcode(p), 0u) << "terminated after the wait";
            stop(p);
        },
    });
}

// The launched program starts in its own folder, not in the setup's current
// one (where the user started the setup: a folder others may write into).
TEST(Closing, TheLaunchedProgramWorksInItsOwnFolder)
{
    const std::string folder = freshfolder("launch folder");
    const std::string path = programcopy(folder + "\\My App", "Closer_n.exe");
    const std::string elsewhere = folder + "\\Downloads";
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    const std::string report = folder + "\\report.txt";
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(elsewhere.c_str());
    SetEnvironmentVariableA("PROCTEST_REPORT", report.c_str());
    project p("LAUN", "Launch", path);
    p.task->properties.setstring("Source ID", "11");
    installcontext context;
    const unsigned char started = builttask("Tamsk.dll").install(p.task, nullptr, &context);
    SetEnvironmentVariableA("PROCTEST_REPORT", nullptr);
    SetCurrentDirectoryA(saved);
    ASSERT_EQ(started, 1);
    unique_handle running = waitforwindow("Closer_n.exe");
    ASSERT_TRUE(running);
    EXPECT_EQ(readfile(report), folder + "\\My App\r\n");
    EXPECT_EQ(builttask("Tamsk.dll").uninstall(p.task, &context), 1);
    stop(running);
}

// Where the product's program file is named but its path does not fit a
// path (or has no full folder), no program of that name is closed: the user's
// copy in another folder keeps running.
TEST(Closing, ProductPathAtItsLimit)
{
    const std::string folder = freshfolder("closing-limit");
    const std::string name = "Twin_n.exe";
    unique_handle other = startwindowed(programcopy(folder + "\\Users", name));
    ASSERT_TRUE(other);
    const std::string base = folder + "\\Product";
    CreateDirectoryA(base.c_str(), nullptr);
    struct row {
        const char* what;
        size_t length;       // of the product's program path; 0: the target is not a full path
        std::string target;  // the path is this, a backslash and the name
        unsigned char answer;
        bool oursruns;
    };
    auto at = [&](size_t length) { return folderoflength(base, length - 1 - name.size()); };
    const std::vector<row> rows = {
        {"the product's copy running, its path within a path", 258, at(258), 1, true},
        {"a path of 259 characters, not running", 259, at(259), 0, false},
        {"a path of 260 characters", 260, at(260), 0, false},
        {"a path of 261 characters", 261, at(261), 0, false},
        {"a path of 400 characters", 400, at(400), 0, false},
        {"a folder that is not a full path", 0, "Product", 0, false},
        {"no folder", 0, "", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.length) {
            ASSERT_EQ(r.target.size() + 1 + name.size(), r.length);
        }
        unique_handle mine;
        if (r.oursruns) {
            mine = startwindowed(programcopy(r.target, name));
            ASSERT_TRUE(mine);
        }
        project p("TERP", "TerminateProcess", "");
        p.tool->setname(name.c_str());
        p.task->properties.setstring("Process Name", name.c_str());
        installcontext context;
        const char* target = r.target.empty() ? nullptr : r.target.c_str();
        EXPECT_EQ(builttask("Vardell.dll").install(p.task, target, &context), r.answer);
        if (mine) {
            EXPECT_EQ(exitcode(mine, 5000), closedcode);
        }
        EXPECT_EQ(exitcode(other), static_cast<DWORD>(STILL_ACTIVE)) << "another folder's program was ended";
        stop(mine);
        if (exitcode(other) != STILL_ACTIVE) other = startwindowed(programcopy(folder + "\\Users", name));
    }
    stop(other);
}

TEST(Closing, NothingToEnd)
{
    installcontext context;
    EXPECT_EQ(terminate("Nothing_f.exe", false, context), 0) << "no process of that name";
    EXPECT_EQ(terminate("", false, context), 0);

    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const char* base = std::strrchr(self, '\\') + 1;
    EXPECT_EQ(terminate(base, false, context), 0) << "the caller is never matched";
    EXPECT_EQ(closelaunched(self), 1) << "the caller is left running";

    project p("LAUN", "Launch", "");
    EXPECT_EQ(builttask("Tamsk.dll").uninstall(p.task, nullptr), 1) << "never launched";
    p.task->properties.setstring("Source ID", "11");
    EXPECT_EQ(builttask("Tamsk.dll").install(p.task, nullptr, &context), 0) << "no installed path";
    p.task->properties.setstring("Source ID", "0");
    EXPECT_EQ(builttask("Tamsk.dll").install(p.task, nullptr, &context), 0);
    EXPECT_LT(p.task->properties.find("Launched Path"), 0);
}

}  // namespace
