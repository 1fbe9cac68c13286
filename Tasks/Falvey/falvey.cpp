// The destination-from-registry task ("DREG"): the first of the listed keys
// that exists names, in its default value, the folder for the node's contents.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "registrykey.h"
#include "resource.h"
#include "taskkind.h"
#include "winhandle.h"

namespace {

constexpr DWORD destinationsize = 1024;

const tasksetting settings[] = {
    {"Key", IDC_KEYS, setting::text, ""},
    {"Variable", 0, setting::text, "", {}, 0, "", nullptr, true},
};

// The first candidate line whose key opens with full access: the key the
// setup may write as well as read, so that a user's own key wins over a
// machine key that an unelevated setup can only read.
bool findkey(const char* lines, keytext& found)
{
    while (*lines) {
        const size_t length = std::strcspn(lines, "\r\n");
        const ownedtext line(lines, length);
        lines += length;
        if (*lines) ++lines;
        if (line.failed()) return false;
        if (line.empty()) continue;
        if (keypresent(line.c_str(), HKEY_USERS, KEY_ALL_ACCESS)) return splitkeytext(line.c_str(), found, HKEY_USERS);
    }
    return false;
}

// The key's default value when it is a text that ends inside the buffer and
// names a full path. A REG_EXPAND_SZ value is expanded first; a REG_SZ value
// is taken byte for byte. A relative folder would put the children, and
// later the uninstaller's deletions, wherever the current folder happens to be.
bool readfolder(const keytext& key, char* buffer)
{
    unique_hkey opened;
    if (RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_ALL_ACCESS, opened.put()) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE;
    DWORD size = destinationsize;
    if (RegQueryValueExA(opened.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // A value stored without its zero still ends inside the zero-filled buffer
    // when it is shorter; one that fills the buffer has no end.
    if (!std::memchr(buffer, 0, destinationsize)) return false;
    if (type == REG_EXPAND_SZ) {
        char stored[destinationsize];
        std::memcpy(stored, buffer, destinationsize);
        const DWORD needed = ExpandEnvironmentStringsA(stored, buffer, destinationsize);
        if (needed == 0 || needed > destinationsize) return false;
    }
    return isfullpath(buffer);
}

}  // namespace

const taskkind thistask = {"Falvey", tasktag::registrydestination, IDI_TASK, phase_conditions, true,
                           IDD_SETTINGS, IDI_LARGE, IDI_TASK, TASK_SETTINGS(settings), nullptr,
                           install_needs_context | uninstall_without_node};

bool installtask(folderitem& node, const char* /*target*/, installcontext* context)
{
    // The caller's own text, whatever it holds, is the caller's to free.
    if (context->destination) return false;
    keytext key;
    if (!findkey(node.properties.get("Key", ""), key)) return false;
    char* destination = static_cast<char*>(std::calloc(destinationsize, 1));
    if (!destination) return false;
    context->destination = destination;
    if (!readfolder(key, destination)) {
        std::memset(destination, 0, destinationsize);
        return false;
    }
    // Unrecorded, the folder would be neither known to the tasks after this
    // one nor removed at uninstall: no memory for either is a failure.
    const char* variable = node.properties.get("Variable", "");
    const bool recorded = node.properties.setstring("InstalledPath", destination);
    if (!recorded || (*variable && !context->variables.setstring(variable, destination))) {
        if (recorded) node.properties.remove("InstalledPath");
        std::memset(destination, 0, destinationsize);
        return false;
    }
    node.done = 1;
    return true;
}

bool uninstalltask(folderitem& /*node*/, installcontext* /*context*/)
{
    return true;
}
