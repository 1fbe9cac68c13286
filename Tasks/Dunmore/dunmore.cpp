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

// Runs the command through the interpreter and waits for it; false when it
// did not start. /s with the command in one more pair of quotes: the
// interpreter drops exactly that pair and keeps the command's own quotes
// (a quoted program path with spaces followed by quoted arguments).
bool runinterpreter(const std::string& interpreter, const std::string& command, DWORD& exitcode)
{
    if (interpreter.empty()) return false;
    const std::string line = "\"" + interpreter + "\" /s /c \"" + command + "\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(interpreter.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return false;
    unique_handle process(started.hProcess);
    unique_handle thread(started.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process.get(), &exitcode) != 0;
}

}  // namespace

const taskkind thistask = {"ShellExecute", tasktag::shellexecute, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "ShellExecute...");
    const std::string command = expandedtext(context, node.properties.get("Execute", ""));
    DWORD exitcode = 1;
    if (!runinterpreter(namedinterpreter(), command, exitcode) &&
        !runinterpreter(systeminterpreter(), command, exitcode))
        return false;
    return exitcode == 0;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
