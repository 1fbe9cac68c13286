// The shell command task ("SHEL"): runs the author's command line through
// the command interpreter and succeeds when it exits with code 0.
#include <string>
#include <vector>

#include "resource.h"
#include "tasklibrary.h"
#include "taskkind.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

const tasksetting settings[] = {
    {"Execute", IDC_EXECUTE, setting::text, ""},
};

// cmd.exe of the system folder, by its full path: never one that happens to
// lie in the current folder.
std::string systeminterpreter()
{
    char folder[MAX_PATH];
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::string(folder, n) + "\\cmd.exe";
}

// The one named by the environment, when it names it by a full path.
std::string namedinterpreter()
{
    char buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("COMSPEC", buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !isfullpath(buffer)) return {};
    return std::string(buffer, n);
}

enum class run { notstarted, ended, lost };

// Runs the command through the interpreter and waits for it. /s with the
// command in one more pair of quotes: the interpreter drops exactly that pair
// and keeps the command's own quotes (a quoted program path with spaces
// followed by quoted arguments). lost: it started, but its end or its exit
// code could not be learnt.
run runinterpreter(const std::string& interpreter, const std::string& command, DWORD& exitcode)
{
    if (interpreter.empty()) return run::notstarted;
    const std::string line = "\"" + interpreter + "\" /s /c \"" + command + "\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(interpreter.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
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
    const std::string command = expandedtext(context, node.properties.get("Execute", ""));
    DWORD exitcode = 1;
    // The system's interpreter only when the named one did not start: a
    // command that started, whatever became of it, never runs a second time.
    run ran = runinterpreter(namedinterpreter(), command, exitcode);
    if (ran == run::notstarted) ran = runinterpreter(systeminterpreter(), command, exitcode);
    return ran == run::ended && exitcode == 0;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
