// Library start-up shared by every task library: keep the module handle from
// which the task loads its icons, dialogs and strings, and remove the folders
// of libraries kept loaded when the library goes. In the delivery build this
// is the entry point itself (no C runtime start-up), so no task library has
// static objects that need constructing or destroying.
#include "privatelibrary.h"
#include "taskdialog.h"

HINSTANCE taskmodule = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        taskmodule = module;
        DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH && keptfoldercleanup) {
        keptfoldercleanup();
    }
    return TRUE;
}
