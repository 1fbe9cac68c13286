// The file type registration task ("REGS"): ties an extension to an installed
// program under HKEY_CLASSES_ROOT, and removes that tie again.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <initializer_list>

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

// A composed key or value, cut to the buffer's size.
struct limited {
    char text[textsize];
    limited() { text[0] = 0; }
    explicit limited(const char* first, const char* second = "", const char* third = "", const char* fourth = "")
    {
        text[0] = 0;
        for (const char* part : {first, second, third, fourth})
            lstrcpynA(text + std::strlen(text), part, static_cast<int>(textsize - std::strlen(text)));
    }
    operator const char*() const { return text; }
    bool empty() const { return !*text; }
};

// What this task writes: the extension's default value, and a class of its
// own with its icon, open command and description.
struct association {
    const char* extension = "";
    const char* filetype = "";
    limited icon, command, comment;  // the values as written
    limited previous;                // the class the extension named before
};

// Composed as written, cut to the buffers' size; empty for an item that is
// missing or has no path.
association describe(folderitem& node)
{
    const propertylist& p = node.properties;
    association a;
    a.filetype = p.get("FileType", "");
    a.extension = p.get("Extension", "");
    a.comment = limited(p.get("Comment", ""));
    a.previous = limited(p.get("Previous", ""));
    const folderitem* program = referenceditem(node, "Executable ID");
    const folderitem* iconfile = referenceditem(node, "Icon ID");
    const char* programpath = program ? program->properties.get("InstalledPath", "") : "";
    const char* iconpath = iconfile ? iconfile->properties.get("InstalledPath", "") : "";
    if (*iconpath) {
        char index[16];
        wsprintfA(index, "\",%d", static_cast<int>(p.getinteger("IconIndex")));
        a.icon = limited("\"", iconpath, index);
    }
    if (*programpath) a.command = limited("\"", programpath, "\" \"%1\"");
    return a;
}

limited classkey(const association& a, const char* below = "")
{
    return limited(a.filetype, below);
}

// Empty, or with a backslash, a name would address HKEY_CLASSES_ROOT itself or
// another program's keys below it.
bool usable(const association& a)
{
    const auto plain = [](const char* name) {
        return *name && std::strlen(name) < textsize && !std::strchr(name, '\\');
    };
    return plain(a.filetype) && plain(a.extension);
}

// A class that is there already (or cannot be looked at) is another program's.
bool classisnew(const association& a)
{
    unique_hkey opened;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, a.filetype, 0, KEY_QUERY_VALUE, opened.put()) ==
           ERROR_FILE_NOT_FOUND;
}

bool setdefault(const char* key, const char* value)
{
    return settextvalue(HKEY_CLASSES_ROOT, key, nullptr, value);
}

bool removevalue(const char* key, const char* value)
{
    return deletetextvalueifheld(HKEY_CLASSES_ROOT, key, nullptr, value);
}

bool removekey(const char* key)
{
    return deletekeyifempty(HKEY_CLASSES_ROOT, key);
}

// Takes back what is still this task's writing and nothing else: the
// extension goes back to the class it named before, and a key goes only when
// nothing is left in it. False when a deletion or the restore failed.
bool undo(const association& a)
{
    bool clean = true;
    if (textheld(HKEY_CLASSES_ROOT, a.extension, nullptr, a.filetype) == heldtext::same) {
        if (!a.previous.empty())
            clean = setdefault(a.extension, a.previous);
        else
            clean = removevalue(a.extension, a.filetype) && removekey(a.extension);
    }
    clean = removevalue(classkey(a, "\\DefaultIcon"), a.icon) && clean;
    clean = removekey(classkey(a, "\\DefaultIcon")) && clean;
    clean = removevalue(classkey(a, "\\shell\\open\\command"), a.command) && clean;
    for (const char* below : {"\\shell\\open\\command", "\\shell\\open", "\\shell"})
        clean = removekey(classkey(a, below)) && clean;
    clean = removevalue(classkey(a), a.comment) && clean;
    return removekey(classkey(a)) && clean;
}

void notifyshell()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

const taskkind thistask = {"RegisterFileType", tasktag::filetype, IDI_TASK, phase_system, false,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           needs_target | needs_context, IDC_FILETYPE, "", true};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    showstatus(context, "Registering File Type: ", node.name);
    association a = describe(node);
    if (!usable(a)) return false;
    if (!referenceditem(node, "Executable ID") || !referenceditem(node, "Icon ID")) return false;
    // An empty path would register a command that runs the document itself.
    if (a.command.empty() || a.icon.empty()) return false;
    if (!classisnew(a)) return false;

    ownedtext before;
    a.previous = limited();
    if (readtextvalue(HKEY_CLASSES_ROOT, a.extension, nullptr, before) && before != a.filetype)
        a.previous = limited(before.c_str());
    const bool written = setdefault(a.extension, a.filetype) && setdefault(classkey(a, "\\DefaultIcon"), a.icon) &&
                         setdefault(classkey(a, "\\shell\\open\\command"), a.command) &&
                         setdefault(classkey(a), a.comment);
    if (!written) {
        // The runtime will not undo a failed task: the earlier association comes back now.
        undo(a);
        return false;
    }
    node.properties.remove("Previous");
    if (!a.previous.empty()) node.properties.setstring("Previous", a.previous);
    notifyshell();
    return true;
}

bool uninstalltask(folderitem& node, installcontext* /*context*/)
{
    if (node.done != 1) return false;
    const association a = describe(node);
    if (!usable(a)) return false;
    const bool clean = undo(a);
    notifyshell();
    return clean;
}
