// A service for the service task's tests: reports running and stops when told.
#include <windows.h>

namespace {

// servicemain sets statushandle before its first report, and main creates the event before the
// dispatcher starts, so both are ready when a control arrives.
SERVICE_STATUS_HANDLE statushandle = nullptr;
HANDLE stopped = nullptr;

void report(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop is accepted only while running, so no second stop request comes in once the first is
    // pending.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(statushandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP) {
        // Reported before the event is set; the other way round, servicemain could report stopped
        // first and this would overwrite it.
        report(SERVICE_STOP_PENDING);
        SetEvent(stopped);
    }
    return NO_ERROR;
}

void WINAPI servicemain(DWORD, char**)
{
    statushandle = RegisterServiceCtrlHandlerExA("", handler, nullptr);
    if (!statushandle) return;
    report(SERVICE_RUNNING);
    WaitForSingleObject(stopped, INFINITE);
    report(SERVICE_STOPPED);
}

}  // namespace

int main()
{
    stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, servicemain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
