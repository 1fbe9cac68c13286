// The font task ("FONT"): makes an installed font file available to Windows
// under its PostScript name, and withdraws it at uninstall.
#include <windows.h>

#include <cstring>

#include "datastream.h"
#include "fontname.h"
#include "keptvalue.h"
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

// The font list's entry of that name before the install, as another
// product (or Windows) left it: kept whole with its type.
const char previousdata[] = "Previous";
const char previoustype[] = "Previous Type";

void forgetrecords(propertylist& properties)
{
    properties.remove("InstalledPath");
    properties.remove("InstalledFont");
    forgetkept(properties, previousdata, previoustype);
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
    // Another product's (or Windows') entry of that name, whole and with its
    // type, comes back at uninstall. It and what the uninstall needs are
    // recorded before the entry is written; what cannot be read or recorded
    // means no change.
    const char* key = fontlistkey();
    DWORD type = REG_NONE;
    ownedtext before;
    const valueread read = readvaluebytes(HKEY_LOCAL_MACHINE, key, name.c_str(), type, before);
    if (read == valueread::failed) return false;
    const std::size_t length = std::strlen(path);
    const bool earlier = read == valueread::read && !(type == REG_SZ && before.size() == length + 1 &&
                                                      std::memcmp(before.c_str(), path, length + 1) == 0);
    forgetrecords(node.properties);
    if (!node.properties.setstring("InstalledPath", path) || !node.properties.setstring("InstalledFont", name.c_str()) ||
        (earlier && !keepvalue(node.properties, previousdata, previoustype, type, before.c_str(),
                               static_cast<uint32_t>(before.size())))) {
        forgetrecords(node.properties);
        return false;
    }
    if (AddFontResourceA(path) == 0) {
        forgetrecords(node.properties);
        return false;
    }
    if (!enterfont(name.c_str(), path)) {
        forgetrecords(node.properties);
        return false;
    }
    announcefonts();
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    const char* name = node.properties.get("InstalledFont", "");
    const char* path = node.properties.get("InstalledPath", "");
    if (!*name) return false;
    const char* key = fontlistkey();
    const heldtext entry = textheld(HKEY_LOCAL_MACHINE, key, name, path);
    if (entry == heldtext::unknown) return false;  // not known whether it is ours: nothing is decided
    // After a restart the resource is gone already; the list entry must still go.
    RemoveFontResourceA(path);
    // Gone (by an earlier run of this uninstall, or by the user), or entered
    // since by someone else and theirs now: nothing of ours is left to undo.
    if (entry != heldtext::same) return true;
    // The earlier entry goes back in one write over ours; an older install
    // kept it as a text without its type.
    keptvalue previous;
    bool undone = false;
    if (readkept(node.properties, previousdata, previoustype, previous)) {
        previous = restoredform(previous);
        undone = setvaluebytes(HKEY_LOCAL_MACHINE, key, name, previous.type, previous.bytes, previous.size);
    } else {
        undone = deletetextvalueifheld(HKEY_LOCAL_MACHINE, key, name, path);
    }
    if (!undone) return false;
    announcefonts();
    return true;
}
