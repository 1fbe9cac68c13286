// The shell command task ("SHEL"): runs the author's command line through
// the command interpreter and succeeds when it exits with code 0.

#include "resource.h"
#include "tasklibrary.h"
#include "taskkind.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

const tasksetting settings[] = {
    {"Execute", IDC_EXECUTE, setting::text, ""},
};

// cmd.exe of the system folder, by its full path, whatever COMSPEC says: an
// elevated setup inherits the user's environment (HKCU\Environment, which
// the user can write without elevation), so a COMSPEC set there would run
// another program with the setup's rights. Never one that happens to lie in
// the current folder either. A 32-bit library is given SysWOW64's.
ownedtext systeminterpreter()
{
    char folder[MAX_PATH];
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    ownedtext path(folder, n);
    path += "\\cmd.exe";
    return path;
}

enum class run { notstarted, ended, lost };

// Runs the command through the interpreter and waits for it. /s with the
// command in one more pair of quotes: the interpreter drops exactly that pair
// and keeps the command's own quotes (a quoted program path with spaces
// followed by quoted arguments). lost: it started, but its end or its exit
// code could not be learnt.
run runinterpreter(const ownedtext& interpreter, const ownedtext& command, DWORD& exitcode)
{
    if (interpreter.empty() || interpreter.failed()) return run::notstarted;
    ownedtext line("\"");
    line += interpreter;
    line += "\" /s /c \"";
    line += command;
    line += "\"";
    if (line.failed()) return run::notstarted;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(interpreter.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return run::notstarted;
    unique_handle process(started.hProcess);
    unique_handle thread(started.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return run::lost;
    return GetExitCodeProcess(process.get(), &exitcode) ? run::ended : run::lost;
}

}  // namespace

const taskkind thistask = {"ShellExecute", tasktag::shellexecute, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "ShellExecute...");
    const ownedtext command = expandedtext(context, node.properties.get("Execute", ""));
    if (command.failed()) return false;
    DWORD exitcode = 1;
    return runinterpreter(systeminterpreter(), command, exitcode) == run::ended && exitcode == 0;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
