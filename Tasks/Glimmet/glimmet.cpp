// The font task ("FONT"): makes an installed font file available to Windows
// under its PostScript name, and withdraws it at uninstall.
#include <windows.h>

#include <cstring>

#include "datastream.h"
#include "fontname.h"
#include "registrykey.h"
#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "windowsversion.h"
#include "winhandle.h"

namespace {

constexpr DWORD largestfont = 256u << 20;  // a bigger file is not a font this task takes

const tasksetting settings[] = {
    {"Source ID", IDC_FONTFILE, setting::item, "", {}, IDC_BROWSE, "Fonts (*.ttf);ttf;All (*.*);*"},
};

// Windows NT reads only its own font list, whatever version it reports.
const char* fontlistkey()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool nt = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
#pragma GCC diagnostic pop
    if (nt || windowsversioncode() >= 6) return "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
}

ownedtext readwhole(const char* path)
{
    ownedtext bytes;
    readwholefile(path, largestfont, bytes);
    return bytes;
}

// Setting the value replaces whatever was there, of any type, in one step.
bool enterfont(const char* name, const char* path)
{
    return settextvalue(HKEY_LOCAL_MACHINE, fontlistkey(), name, path);
}

void announcefonts()
{
    SendMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
}

}  // namespace

const taskkind thistask = {"Font", tasktag::font, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr, needs_context};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Fonts...");
    folderitem* fontfile = referenceditem(node, "Source ID");
    if (!fontfile) return false;
    const char* path = fontfile->properties.get("InstalledPath", "");
    const ownedtext name = fontvaluename(readwhole(path));
    if (name.empty()) return false;
    if (AddFontResourceA(path) == 0) return false;
    // Another product's (or Windows') entry of that name comes back at uninstall.
    ownedtext before;
    const bool earlier = readtextvalue(HKEY_LOCAL_MACHINE, fontlistkey(), name.c_str(), before) && before != path;
    if (!enterfont(name.c_str(), path)) return false;
    announcefonts();
    node.properties.setstring("InstalledPath", path);
    node.properties.setstring("InstalledFont", name.c_str());
    node.properties.remove("Previous");
    if (earlier) node.properties.setstring("Previous", before.c_str());
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    const char* name = node.properties.get("InstalledFont", "");
    const char* path = node.properties.get("InstalledPath", "");
    if (!*name) return false;
    // After a restart the resource is gone already; the list entry must still go.
    RemoveFontResourceA(path);
    const char* key = fontlistkey();
    switch (textheld(HKEY_LOCAL_MACHINE, key, name, path)) {
    case heldtext::missing:
        return false;
    case heldtext::other:
        return true;  // entered since by someone else: theirs now
    case heldtext::same:
        break;
    }
    const bool undone = node.properties.find("Previous") >= 0
                            ? settextvalue(HKEY_LOCAL_MACHINE, key, name, node.properties.get("Previous", ""))
                            : deletetextvalueifheld(HKEY_LOCAL_MACHINE, key, name, path);
    if (!undone) return false;
    announcefonts();
    return true;
}
