// The shell command task: exit codes, one variable replacement, and the
// interpreter never taken from the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "dialogdriver.h"
#include "files.h"
#include "importpatch.h"
#include "project.h"
#include "registry.h"
#include "taskloader.h"

namespace {

bool runcommand(const std::string& command, installcontext& context)
{
    project p("SHEL", "ShellExecute", "");
    p.task->properties.setstring("Execute", command.c_str());
    return builttask("Dunmore.dll").install(p.task, nullptr, &context) == 1;
}

TEST(ShellCommand, ExitCodeDecides)
{
    installcontext context;
    statuswindow status;
    context.statuswindow = status.window;
    EXPECT_TRUE(runcommand("exit 0", context));
    EXPECT_EQ(status.text(), "ShellExecute...");
    EXPECT_FALSE(runcommand("exit 3", context));
}

TEST(ShellCommand, ExpandsOneVariableOnce)
{
    const std::string folder = freshfolder("dunmore");
    installcontext context;
    context.variables.setstring("@V@", "value");
    ASSERT_TRUE(runcommand("echo @V@ @V@> \"" + folder + "\\out.txt\"", context));
    EXPECT_EQ(readfile(folder + "\\out.txt"), "value @V@\r\n");
}

// The command's own quotes stay as written: a quoted program path with a
// blank, then a quoted argument.
TEST(ShellCommand, KeepsTheCommandsQuotes)
{
    const std::string folder = freshfolder("dunmore quotes");
    const std::string script = folder + "\\write it.cmd";
    writefile(script, "@echo %~1> \"" + folder + "\\out.txt\"\r\n");
    installcontext context;
    ASSERT_TRUE(runcommand("\"" + script + "\" \"a b\"", context));
    EXPECT_EQ(readfile(folder + "\\out.txt"), "a b\r\n");
}

// A cmd.exe in the current folder must not run in place of the system's.
TEST(ShellCommand, InterpreterFromTheSystemFolder)
{
    const std::string folder = freshfolder("dunmore cwd");
    ASSERT_TRUE(CopyFileA((bindir() + "proctest_app.exe").c_str(), (folder + "\\cmd.exe").c_str(), FALSE));
    char saved[MAX_PATH] = {}, comspec[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    const bool hadcomspec = GetEnvironmentVariableA("COMSPEC", comspec, MAX_PATH) > 0;
    SetCurrentDirectoryA(folder.c_str());
    installcontext context;
    for (const char* named : {static_cast<const char*>(nullptr), "cmd.exe"}) {
        SetEnvironmentVariableA("COMSPEC", named);
        EXPECT_TRUE(runcommand("exit 0", context)) << (named ? named : "(no COMSPEC)");
    }
    SetEnvironmentVariableA("COMSPEC", hadcomspec ? comspec : nullptr);
    SetCurrentDirectoryA(saved);
}

// The setup may run elevated with the user's environment: COMSPEC, set in
// HKCU\Environment (writable without elevation) and so in the process's
// environment, names another program. The system's interpreter runs the
// command; the program named never runs.
TEST(ShellCommand, COMSPECNamesNoOtherProgram)
{
    const std::string folder = freshfolder("dunmore comspec");
    // Named cmd.exe, the test program exits at once with 42 after its report.
    const std::string marker = folder + "\\cmd.exe";
    ASSERT_TRUE(CopyFileA((bindir() + "proctest_app.exe").c_str(), marker.c_str(), FALSE));
    const std::string report = folder + "\\ran.txt";
    char comspec[MAX_PATH] = {};
    const bool hadcomspec = GetEnvironmentVariableA("COMSPEC", comspec, MAX_PATH) > 0;
    const std::optional<std::string> saved = registrytext(HKEY_CURRENT_USER, "Environment", "COMSPEC");
    writeregistrytext(HKEY_CURRENT_USER, "Environment", "COMSPEC", marker);
    SetEnvironmentVariableA("COMSPEC", marker.c_str());
    SetEnvironmentVariableA("PROCTEST_REPORT", report.c_str());
    installcontext context;
    const bool ran = runcommand("echo real> \"" + folder + "\\out.txt\"", context);
    SetEnvironmentVariableA("PROCTEST_REPORT", nullptr);
    SetEnvironmentVariableA("COMSPEC", hadcomspec ? comspec : nullptr);
    if (saved)
        writeregistrytext(HKEY_CURRENT_USER, "Environment", "COMSPEC", *saved);
    else
        deleteregistryvalue(HKEY_CURRENT_USER, "Environment", "COMSPEC");
    EXPECT_TRUE(ran);
    EXPECT_EQ(readfile(folder + "\\out.txt"), "real\r\n") << "the system's interpreter ran the command";
    EXPECT_FALSE(exists(report)) << "the program COMSPEC named ran";
}

// The library's wait or exit-code read fails after the command started (the
// command itself ran to its end): the task fails, and the command is not run
// a second time.
BOOL WINAPI unreadableexitcode(HANDLE, LPDWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

DWORD WINAPI failedwait(HANDLE handle, DWORD milliseconds)
{
    WaitForSingleObject(handle, milliseconds);  // the test's own import: the real wait
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

TEST(ShellCommand, ACommandThatStartedRunsOnce)
{
    const char* const faults[] = {"GetExitCodeProcess", "WaitForSingleObject"};
    char system[MAX_PATH] = {}, comspec[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    const bool hadcomspec = GetEnvironmentVariableA("COMSPEC", comspec, MAX_PATH) > 0;
    SetEnvironmentVariableA("COMSPEC", (std::string(system) + "\\cmd.exe").c_str());
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        const std::string folder = freshfolder("dunmore once");
        installcontext context;
        bool answer = true;
        {
            const HMODULE dunmore = builttask("Dunmore.dll").module();
            const auto patch = std::strcmp(fault, "WaitForSingleObject") == 0
                                   ? std::make_unique<importpatch>(dunmore, fault, &failedwait)
                                   : std::make_unique<importpatch>(dunmore, fault, &unreadableexitcode);
            ASSERT_TRUE(*patch) << "Dunmore.dll does not import it";
            answer = runcommand("echo ran>> \"" + folder + "\\runs.txt\"", context);
        }
        EXPECT_FALSE(answer) << "an end that could not be learnt is no success";
        EXPECT_EQ(readfile(folder + "\\runs.txt"), "ran\r\n");
    }
    SetEnvironmentVariableA("COMSPEC", hadcomspec ? comspec : nullptr);
}

}  // namespace
