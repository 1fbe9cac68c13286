// Library start-up shared by every task library: keep the module handle from
// which the task loads its icons, dialogs and strings.
#include "taskdialog.h"

HINSTANCE taskmodule = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        taskmodule = module;
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
