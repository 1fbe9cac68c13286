// The shortcut task ("SHRT"): a shell link to an installed file, deleted
// again at uninstall.
#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "vocabulary.h"
#include "winhandle.h"

namespace {

const char anyfile[] = "All (*.*);*";
const char* const runchoices[] = {"Normal window", "Maximized", "Minimized"};

const tasksetting settings[] = {
    {"Source ID", IDC_SOURCE, setting::item, "", {}, IDC_BROWSESOURCE, anyfile},
    {"Icon ID", IDC_ICONFILE, setting::item, "", {}, IDC_BROWSEICON, anyfile},
    {"Index", IDC_INDEX, setting::text, "", {}, 0, "", "0"},
    {"Run", IDC_RUN, setting::choice, "", runchoices, 0, "", "Normal window"},
    {"Comment", IDC_COMMENT, setting::text, ""},
    {"Variable", 0, setting::text, "", {}, 0, "", nullptr, true},
};

int showcommand(const char* run)
{
    if (std::strcmp(run, "Minimized") == 0) return SW_SHOWMINNOACTIVE;
    if (std::strcmp(run, "Maximized") == 0) return SW_SHOWMAXIMIZED;
    return SW_SHOWNORMAL;
}

struct linkrequest {
    const char* description;
    const char* target;
    const char* iconpath;
    int iconindex;
    int show;
};

// The folder of an installed file, where a program started from a link to it
// begins, as it does from Windows' own links: "C:\App" for "C:\App\app.exe",
// "C:\" for "C:\app.exe". False when the path names no folder.
bool folderof(const char* path, char (&folder)[MAX_PATH])
{
    const char* last = nullptr;
    // Walked by characters: in a double-byte code page a trail byte can look like a backslash.
    for (const char* at = path; *at; at = CharNextA(at))
        if (*at == '\\' || *at == '/') last = at;
    if (!last) return false;
    int length = static_cast<int>(last - path);
    if (length == 2 && path[1] == ':') ++length;  // a drive's root keeps its backslash
    if (length == 0 || length >= MAX_PATH) return false;
    lstrcpynA(folder, path, length + 1);
    return true;
}

// Writes the link file; false when any step, the save included, failed.
bool createlink(const linkrequest& request, const char* linkpath)
{
    if (!*request.target) return false;
    WCHAR widepath[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, linkpath, -1, widepath, MAX_PATH)) return false;

    com_scope com;
    com_ptr<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.put_void())))
        return false;
    if (FAILED(link->SetPath(request.target)) || FAILED(link->SetDescription(request.description)) ||
        FAILED(link->SetShowCmd(request.show)) ||
        FAILED(link->SetIconLocation(request.iconpath, request.iconindex)))
        return false;
    char folder[MAX_PATH];
    if (folderof(request.target, folder) && FAILED(link->SetWorkingDirectory(folder))) return false;
    com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return false;
    return SUCCEEDED(file->Save(widepath, FALSE));
}

}  // namespace

const taskkind thistask = {"Shortcut", tasktag::shortcut, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           needs_target | needs_context, IDC_NAME, "", true};

bool installtask(folderitem& node, const char* target, installcontext* context)
{
    showstatus(context, "Creating Shortcut: ", node.name);
    const propertylist& properties = node.properties;
    linkrequest request;
    request.iconindex = properties.getinteger("Index");
    request.show = showcommand(properties.get("Run", ""));
    request.description = properties.get("Comment", "");

    const folderitem* source = referenceditem(node, "Source ID");
    const folderitem* icon = referenceditem(node, "Icon ID");
    if (!source || !icon) return false;
    request.target = source->properties.get("InstalledPath", "");
    request.iconpath = icon->properties.get("InstalledPath", "");

    // A name that is no plain file name would put the link elsewhere (or in a
    // stream); a path that does not fit would name another file: both refused.
    const ownedtext linkpath = plainfilepath(target, node.name, ".lnk");
    if (linkpath.empty()) return false;
    if (!createlink(request, linkpath.c_str())) return false;

    // Unrecorded, the link could never be removed; without its variable the
    // tasks after this one would miss it: no memory for either undoes it.
    const char* variable = properties.get("Variable", "");
    const bool recorded = node.properties.setstring("InstalledPath", linkpath.c_str());
    if (!recorded || (*variable && !context->variables.setstring(variable, linkpath.c_str()))) {
        if (recorded) node.properties.remove("InstalledPath");
        DeleteFileA(linkpath.c_str());
        return false;
    }
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    if (node.done != 1) return false;  // never created: not ours to delete
    const char* path = node.properties.get("InstalledPath", "");
    // Only the link Install made: a full path ending in the node's name and
    // ".lnk". Whatever else a manifest names is someone else's file.
    if (!isnamedfile(path, node.name, ".lnk")) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
