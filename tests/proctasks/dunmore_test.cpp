// The shell command task: exit codes, one variable replacement, and the
// interpreter never taken from the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "dialogdriver.h"
#include "files.h"
#include "project.h"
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

}  // namespace
