// The file type registration task ("REGS"): ties an extension to an installed
// program under HKEY_CLASSES_ROOT, and removes that tie again.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <initializer_list>

#include "keptvalue.h"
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

// A composed key or value. One that does not fit is not cut: it stays
// marked, and nothing is written or deleted with it.
struct limited {
    char text[textsize];
    bool fits = true;
    limited() { text[0] = 0; }
    explicit limited(const char* first, const char* second = "", const char* third = "", const char* fourth = "")
    {
        size_t length = 0;
        text[0] = 0;
        for (const char* part : {first, second, third, fourth}) {
            const size_t more = std::strlen(part);
            if (more >= textsize - length) {
                fits = false;
                text[0] = 0;
                return;
            }
            std::memcpy(text + length, part, more + 1);
            length += more;
        }
    }
    operator const char*() const { return text; }
    bool empty() const { return !*text; }
};

// The extension's default value before the install, as another program left
// it: kept whole with its type in "Previous" and "Previous Type".
const char previousdata[] = "Previous";
const char previoustype[] = "Previous Type";

// What this task writes: the extension's default value, and a class of its
// own with its icon, open command and description.
struct association {
    const char* extension = "";
    const char* filetype = "";
    limited icon, command, comment;  // the values as written
    bool hasprevious = false;        // the extension held another value before
    keptvalue previous;              // that value, with its type
};

// Composed as written; empty for an item that is missing or has no path.
association describe(folderitem& node)
{
    const propertylist& p = node.properties;
    association a;
    a.filetype = p.get("FileType", "");
    a.extension = p.get("Extension", "");
    a.comment = limited(p.get("Comment", ""));
    // An older install kept only a class name: it goes back as a text.
    a.hasprevious = readkept(p, previousdata, previoustype, a.previous);
    if (a.hasprevious) a.previous = restoredform(a.previous);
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
// another program's keys below it; a key or value that does not fit would be
// another one, cut.
bool usable(const association& a)
{
    const auto plain = [](const char* name) {
        return *name && std::strlen(name) < textsize && !std::strchr(name, '\\');
    };
    return plain(a.filetype) && plain(a.extension) && classkey(a, "\\shell\\open\\command").fits && a.icon.fits &&
           a.command.fits && a.comment.fits;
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

// The earlier value goes back in one write over ours, with its type.
bool putback(const association& a)
{
    return setvaluebytes(HKEY_CLASSES_ROOT, a.extension, nullptr, a.previous.type, a.previous.bytes, a.previous.size);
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
    const heldtext extension = textheld(HKEY_CLASSES_ROOT, a.extension, nullptr, a.filetype);
    bool clean = extension != heldtext::unknown;  // unread, it may still be ours: not done
    if (extension == heldtext::same) {
        if (a.hasprevious)
            clean = putback(a);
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

    // The extension's value before, whole and with its type, is recorded
    // before anything is written; one that cannot be read or recorded means
    // no change.
    DWORD type = REG_NONE;
    ownedtext before;
    const valueread read = readvaluebytes(HKEY_CLASSES_ROOT, a.extension, nullptr, type, before);
    if (read == valueread::failed) return false;
    const std::size_t length = std::strlen(a.filetype);
    const bool ours = read == valueread::read && type == REG_SZ && before.size() == length + 1 &&
                      std::memcmp(before.c_str(), a.filetype, length + 1) == 0;
    forgetkept(node.properties, previousdata, previoustype);
    a.hasprevious = read == valueread::read && !ours;
    if (a.hasprevious) {
        if (!keepvalue(node.properties, previousdata, previoustype, type, before.c_str(),
                       static_cast<uint32_t>(before.size())))
            return false;
        readkept(node.properties, previousdata, previoustype, a.previous);
    }
    const bool written = setdefault(a.extension, a.filetype) && setdefault(classkey(a, "\\DefaultIcon"), a.icon) &&
                         setdefault(classkey(a, "\\shell\\open\\command"), a.command) &&
                         setdefault(classkey(a), a.comment);
    if (!written) {
        // The runtime will not undo a failed task: the earlier association comes back now.
        undo(a);
        forgetkept(node.properties, previousdata, previoustype);
        return false;
    }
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
