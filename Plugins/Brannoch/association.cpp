#include "association.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "winhandle.h"

namespace {

constexpr size_t buffersize = 1024;

struct entry {
    std::string key;
    std::string text;
    bool known;  // false when the object lacks what the text is made of
};
enum { e_extension, e_icon, e_command, e_type, entrycount };

// The four entries, or false when one does not fit its buffer with its
// terminating zero (a cut key path would address another key), or when a
// name holds a backslash or is empty (it would address another key, or
// HKEY_CLASSES_ROOT itself).
bool compose(const association& a, entry (&entries)[entrycount])
{
    if (a.extension.empty() || a.filetype.empty()) return false;
    if (a.extension.find('\\') != std::string::npos || a.filetype.find('\\') != std::string::npos) return false;
    char index[16];
    std::snprintf(index, sizeof index, "%d", a.iconindex);
    entries[e_extension] = {a.extension, a.filetype, true};
    entries[e_icon] = {a.filetype + "\\DefaultIcon", "\"" + a.icon + "\"," + index, !a.icon.empty()};
    entries[e_command] = {a.filetype + "\\shell\\open\\command", "\"" + a.executable + "\" \"%1\"", !a.executable.empty()};
    entries[e_type] = {a.filetype, a.description, !a.description.empty()};
    for (const entry& e : entries)
        if (e.key.size() >= buffersize || e.text.size() >= buffersize) return false;
    return true;
}

bool writeentry(const entry& e)
{
    unique_hkey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The terminating zero is part of a REG_SZ value.
    return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.text.c_str()),
               static_cast<DWORD>(e.text.size() + 1)) == ERROR_SUCCESS;
}

bool exists(const std::string& path)
{
    unique_hkey key;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The key's default value as stored: false when the key or the value is
// missing. type tells REG_SZ from anything else.
bool readdefault(const std::string& path, DWORD& type, std::string& value)
{
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    char text[buffersize + 1] = "";
    DWORD size = buffersize;
    const LONG read = RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // Longer than anything written here: present, and never ours.
    if (read == ERROR_MORE_DATA) value.assign(buffersize + 1, '?');
    else if (read == ERROR_SUCCESS) value.assign(text, size);
    return read == ERROR_SUCCESS || read == ERROR_MORE_DATA;
}

// Whether the entry holds exactly what createassociation writes: a REG_SZ
// with the text and its terminating zero.
bool holds(const entry& e)
{
    DWORD type = REG_NONE;
    std::string value;
    return e.known && readdefault(e.key, type, value) && type == REG_SZ && value == e.text + '\0';
}

// The extension names another class: a default value that is not empty and
// not exactly our file type.
bool extensiontaken(const entry& e)
{
    DWORD type = REG_NONE;
    std::string value;
    if (!readdefault(e.key, type, value)) return false;
    if (type == REG_SZ && (value == e.text + '\0' || value.empty() || value == std::string(1, '\0'))) return false;
    return true;
}

// Whether the key has a default value of any kind.
bool hasdefault(const std::string& path)
{
    DWORD type = REG_NONE;
    std::string value;
    return readdefault(path, type, value);
}

// Deletes a key that holds nothing: no values, no subkeys.
void deleteifempty(const std::string& path)
{
    DWORD subkeys = 0, values = 0;
    {
        unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
        if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    if (subkeys == 0 && values == 0) RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

// Deletes the entry's default value while it is ours, then its key if empty.
void undo(const entry& e)
{
    if (holds(e)) {
        unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, e.key.c_str(), 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            RegDeleteValueA(key.get(), nullptr);
    }
    deleteifempty(e.key);
}

void notifyshell()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

bool classexists(const std::string& filetype)
{
    return !filetype.empty() && exists(filetype);
}

bool createassociation(const association& a, bool madehere, bool& made)
{
    made = false;
    entry entries[entrycount];
    if (!compose(a, entries)) return false;
    // Another program's class is not taken over; rewriting entries that
    // already hold exactly ours changes nothing.
    const bool existed = exists(a.filetype);
    if (existed && !madehere && !(holds(entries[e_type]) && holds(entries[e_icon]) && holds(entries[e_command])))
        return false;
    // Nowhere to keep the class an extension named before: it stays its own.
    if (extensiontaken(entries[e_extension])) return false;
    bool written = true;
    for (const entry& e : entries)
        if (!(written = writeentry(e))) break;
    made = !existed && exists(a.filetype);
    if (written) notifyshell();
    return written;
}

bool removeassociation(const association& a)
{
    entry entries[entrycount];
    if (!compose(a, entries)) return false;
    // The extension naming the class is ours only while the class holds
    // nothing of another program's: each of its entries ours, or gone.
    bool classours = true;
    for (int i : {e_icon, e_command, e_type})
        classours = classours && (holds(entries[i]) || !hasdefault(entries[i].key));
    if (classours) undo(entries[e_extension]);
    undo(entries[e_command]);
    deleteifempty(a.filetype + "\\shell\\open");
    deleteifempty(a.filetype + "\\shell");
    undo(entries[e_icon]);
    undo(entries[e_type]);
    notifyshell();
    for (const entry& e : entries)
        if (holds(e)) return false;
    return true;
}
