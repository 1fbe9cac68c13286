// The file type registration task ("REGS"): ties an extension to an installed
// program under HKEY_CLASSES_ROOT, and removes that tie again.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "registrykey.h"
#include "resource.h"
#include "taskkind.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

const char anyfile[] = "All (*.*);*";
constexpr size_t textsize = 1024;  // composed keys and values hold at most 1023 characters

const tasksetting settings[] = {
    {"FileType", IDC_FILETYPE, setting::text, ""},
    {"Extension", IDC_EXTENSION, setting::text, ""},
    {"Executable ID", IDC_EXECUTABLE, setting::item, "", {}, IDC_BROWSEEXECUTABLE, anyfile},
    {"Icon ID", IDC_ICONFILE, setting::item, "", {}, IDC_BROWSEICON, anyfile},
    {"IconIndex", IDC_ICONINDEX, setting::text, "", {}, 0, "", "0"},
    {"Comment", IDC_COMMENT, setting::text, ""},
};

std::string limited(std::string text)
{
    if (text.size() > textsize - 1) text.resize(textsize - 1);
    return text;
}

bool setdefault(const std::string& key, const std::string& value)
{
    return settextvalue(HKEY_CLASSES_ROOT, limited(key), nullptr, limited(value));
}

// The default value of a key below HKEY_CLASSES_ROOT, or nothing.
bool readdefault(const std::string& key, std::string& value)
{
    unique_hkey opened;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) return false;
    char buffer[textsize] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(opened.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    value = buffer;
    return true;
}

void notifyshell()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

// An empty name would address HKEY_CLASSES_ROOT itself.
bool usable(const std::string& filetype, const std::string& extension)
{
    return !filetype.empty() && !extension.empty();
}

}  // namespace

const taskkind thistask = {"RegisterFileType", tasktag::filetype, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           needs_target | needs_context, IDC_FILETYPE, "", true};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Registering File Type: ", node.name);
    const propertylist& p = node.properties;
    const std::string filetype = p.get("FileType", "");
    const std::string extension = p.get("Extension", "");
    const std::string comment = p.get("Comment", "");
    const int32_t iconindex = p.getinteger("IconIndex");
    if (!usable(filetype, extension)) return false;
    folderitem* program = referenceditem(node, "Executable ID");
    folderitem* iconfile = referenceditem(node, "Icon ID");
    if (!program || !iconfile) return false;
    const std::string programpath = program->properties.get("InstalledPath", "");
    const std::string iconpath = iconfile->properties.get("InstalledPath", "");
    // An empty path would register a command that runs the document itself.
    if (programpath.empty() || iconpath.empty()) return false;

    const bool written = setdefault(extension, filetype) &&
                         setdefault(filetype + "\\DefaultIcon", "\"" + iconpath + "\"," + std::to_string(iconindex)) &&
                         setdefault(filetype + "\\shell\\open\\command", "\"" + programpath + "\" \"%1\"") &&
                         setdefault(filetype, comment);
    if (!written) return false;
    notifyshell();
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    if (node.done != 1) return false;
    const std::string filetype = node.properties.get("FileType", "");
    const std::string extension = node.properties.get("Extension", "");
    if (!usable(filetype, extension)) return false;

    // Another program may have taken the extension since: its key is then its own.
    std::string owner;
    if (readdefault(extension, owner) && owner == filetype &&
        RegDeleteKeyA(HKEY_CLASSES_ROOT, extension.c_str()) != ERROR_SUCCESS)
        return false;
    const char* const below[] = {"\\DefaultIcon", "\\shell\\open\\command", "\\shell\\open", "\\shell", ""};
    for (const char* tail : below)
        if (RegDeleteKeyA(HKEY_CLASSES_ROOT, limited(filetype + tail).c_str()) != ERROR_SUCCESS) return false;
    notifyshell();
    return true;
}
