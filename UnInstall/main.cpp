// The uninstaller's entry: read the manifest, run the start-up pass, show the
// wizard, run the message loop, then free the task libraries.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <new>

#include "engine.h"
#include "fallible.h"
#include "resource.h"
#include "uninstaller.h"
#include "wizard.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// The program runs elevated and loads libraries: never from the current
// folder, and where the system allows it only from System32 (task libraries
// are loaded by their full path).
void limitlibrarysearch()
{
    SetDllDirectoryA("");
    typedef BOOL(WINAPI * setdefaultproc)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (proc) reinterpret_cast<setdefaultproc>(reinterpret_cast<void*>(proc))(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

uninstaller* createuninstaller()
{
    return new (fallible) uninstaller();  // null without memory
}

// The picture tasks read their picture through a temporary file of their
// own: made in the user's temporary folder while they run, not in the run
// folder, whose every file is put down for the next restart before it is
// written (a file of a name nobody knows beforehand would keep it there).
class outsiderunfolder {
public:
    explicit outsiderunfolder(const uninstaller& owner) : owner_(owner)
    {
        if (!owner.runfolderhold) return;
        char parent[MAX_PATH];
        lstrcpynA(parent, owner.temppath, MAX_PATH);
        const int n = lstrlenA(parent);
        if (n < 2) return;
        parent[n - 1] = 0;
        char* slash = std::strrchr(parent, '\\');
        if (!slash) return;
        slash[1] = 0;
        SetEnvironmentVariableA("TMP", parent);
        SetEnvironmentVariableA("TEMP", parent);
        moved_ = true;
    }
    ~outsiderunfolder()
    {
        if (!moved_) return;
        SetEnvironmentVariableA("TMP", owner_.temppath);
        SetEnvironmentVariableA("TEMP", owner_.temppath);
    }
    outsiderunfolder(const outsiderunfolder&) = delete;
    outsiderunfolder& operator=(const outsiderunfolder&) = delete;

private:
    const uninstaller& owner_;
    bool moved_ = false;
};

int runmessageloop()
{
    MSG message;
    for (;;) {
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return exit_failed;
        if (wizardmessage(message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    limitlibrarysearch();
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    uninstaller* owner = createuninstaller();
    if (!owner || loadmanifest(*owner) != 0) {
        if (owner) {
            owner->runfolderhold.reset();
            removerunfolder(owner->temppath);
        }
        // Fixed buffers: the message shows even when memory ran out.
        char text[128], caption[64];
        if (LoadStringA(instance, IDS_CANNOTOPEN, text, sizeof text) <= 0) lstrcpyA(text, "Cannot open uninstall file");
        if (LoadStringA(instance, IDS_UNINSTALL, caption, sizeof caption) <= 0) lstrcpyA(caption, "UnInstall");
        MessageBoxA(nullptr, text, caption, MB_OK);
        return exit_notstarted;
    }

    wizardsetup setup;
    setup.instance = instance;
    setup.owner = owner;
    // A task library that is not there could not undo its task: nothing is
    // changed, and the wizard opens on the failure page (the message named
    // the library). The product stays registered for a later run.
    setup.refused = owner->unboundlibrary != nullptr;
    if (!setup.refused) {
        uninstallwalk(*owner, owner->filesnode, phasetext::aftersuccess, owner->context);
        outsiderunfolder pictures(*owner);
        setup.watermark = requestpicture(*owner, "WTRM");
        setup.banner = requestpicture(*owner, "BANR");
    }
    wizardsettings settings = readsettings(*owner, loadtext(instance, IDS_UNINSTALL).c_str());
    setup.titlecolor = settings.titlecolor;
    lstrcpynA(setup.producttext, settings.producttext.c_str(), sizeof setup.producttext);

    // Without a wizard nothing was removed.
    int code = exit_notstarted;
    if (createwizard(setup)) code = runmessageloop();
    closewizard();
    releaselibraries(*owner);
    owner->runfolderhold.reset();
    removerunfolder(owner->temppath);
    return code;
}
