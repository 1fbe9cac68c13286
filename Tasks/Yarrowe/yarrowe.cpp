// The service task ("SERV"): registers an installed program as a service of
// the local system, starts it, and stops and deletes it at uninstall.
#include <windows.h>

#include <cstring>

#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

constexpr DWORD stopwaitms = 15000;  // how long a stopping service is given
constexpr DWORD pollms = 100;

const tasksetting settings[] = {
    {"Source ID", IDC_PROGRAM, setting::item, "", {}, IDC_BROWSE, "Executable (*.exe);exe;All (*.*);*"},
    {"Start", IDC_START, setting::flag, "True"},
};

// Unquoted, a path with a blank lets Windows try "C:\Program.exe" first, as LocalSystem.
ownedtext servicecommand(const char* path)
{
    if (!std::strchr(path, ' ')) return ownedtext(path);
    ownedtext quoted("\"");
    quoted += path;
    quoted += "\"";
    return quoted;
}

unique_schandle openmanager(DWORD access)
{
    return unique_schandle(OpenSCManagerA(nullptr, nullptr, access));
}

bool startservice(const char* name)
{
    unique_schandle manager = openmanager(SC_MANAGER_CONNECT);
    if (!manager) return false;
    unique_schandle service(OpenServiceA(manager.get(), name, SERVICE_START));
    return service && StartServiceA(service.get(), 0, nullptr);
}

// Waits until the service reports it stopped; false after the time is up.
bool waitstopped(SC_HANDLE service)
{
    for (DWORD waited = 0;; waited += pollms) {
        SERVICE_STATUS status = {};
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        if (waited >= stopwaitms) return false;
        Sleep(pollms);
    }
}

// True while the service still runs the program this task registered: a
// service of the same name set up since by someone else is theirs.
bool runsrecordedprogram(SC_HANDLE service, const char* recorded)
{
    alignas(QUERY_SERVICE_CONFIGA) BYTE buffer[8192];  // the most the manager answers
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    if (!QueryServiceConfigA(service, config, sizeof buffer, &needed) || !config->lpBinaryPathName) return false;
    const char* program = config->lpBinaryPathName;
    // Quoted as installed; an older install registered the bare path.
    if (lstrcmpiA(program, servicecommand(recorded).c_str()) == 0) return true;
    return lstrcmpiA(program, recorded) == 0;
}

}  // namespace

const taskkind thistask = {"Service", tasktag::service, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context, IDC_NAME, "Service"};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Installing Service...");
    folderitem* program = referenceditem(node, "Source ID");
    if (!program) return false;
    const char* path = program->properties.get("InstalledPath", "");
    const ownedtext command = servicecommand(path);
    if (command.failed()) return false;
    {
        unique_schandle manager = openmanager(SC_MANAGER_ALL_ACCESS);
        if (!manager) return false;
        unique_schandle service(CreateServiceA(manager.get(), node.name, node.name, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr));
        if (!service) return false;
        // Without its record the uninstall would never remove the service:
        // it goes again at once.
        if (!node.properties.setstring("InstalledPath", path)) {
            DeleteService(service.get());
            return false;
        }
    }
    if (node.properties.getboolean("Start", true)) return startservice(node.name);
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    // "InstalledPath" is recorded only once this task created the service: a
    // service of that name that was there before is not ours. A failed start
    // leaves `done` unset, yet the service is ours to remove.
    if (node.properties.find("InstalledPath") < 0) return false;
    unique_schandle manager = openmanager(SC_MANAGER_CONNECT);
    if (!manager) return false;
    unique_schandle service(
        OpenServiceA(manager.get(), node.name, SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE));
    if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    if (!runsrecordedprogram(service.get(), node.properties.get("InstalledPath", ""))) return false;

    SERVICE_STATUS status = {};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return false;
    }
    // Deleting a running service only marks it; its program is about to be deleted.
    if (!waitstopped(service.get())) return false;
    return DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}
