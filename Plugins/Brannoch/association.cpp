#include "association.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <initializer_list>

#include "winhandle.h"

namespace {

constexpr size_t buffersize = 1024;

struct entry {
    char key[buffersize];
    char text[buffersize];
    bool known;  // false when the object lacks what the text is made of
};
enum { e_extension, e_icon, e_command, e_type, entrycount };

// Joins the pieces into out; false when they do not fit with the
// terminating zero.
bool join(char (&out)[buffersize], std::initializer_list<const char*> pieces)
{
    size_t length = 0;
    for (const char* piece : pieces) {
        const size_t n = std::strlen(piece);
        if (n >= buffersize - length) return false;
        std::memcpy(out + length, piece, n);
        length += n;
    }
    out[length] = 0;
    return true;
}

// The four entries, or false when one does not fit its buffer with its
// terminating zero (a cut key path would address another key), or when a
// name holds a backslash or is empty (it would address another key, or
// HKEY_CLASSES_ROOT itself).
bool compose(const association& a, entry (&entries)[entrycount])
{
    if (!*a.extension || !*a.filetype) return false;
    if (std::strchr(a.extension, '\\') || std::strchr(a.filetype, '\\')) return false;
    char index[16];
    wsprintfA(index, "%d", a.iconindex);
    entries[e_extension].known = true;
    entries[e_icon].known = *a.icon != 0;
    entries[e_command].known = *a.executable != 0;
    entries[e_type].known = *a.description != 0;
    return join(entries[e_extension].key, {a.extension}) && join(entries[e_extension].text, {a.filetype}) &&
           join(entries[e_icon].key, {a.filetype, "\\DefaultIcon"}) &&
           join(entries[e_icon].text, {"\"", a.icon, "\",", index}) &&
           join(entries[e_command].key, {a.filetype, "\\shell\\open\\command"}) &&
           join(entries[e_command].text, {"\"", a.executable, "\" \"%1\""}) && join(entries[e_type].key, {a.filetype}) &&
           join(entries[e_type].text, {a.description});
}

bool writeentry(const entry& e)
{
    unique_hkey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, e.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // The terminating zero is part of a REG_SZ value.
    return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.text),
               static_cast<DWORD>(std::strlen(e.text) + 1)) == ERROR_SUCCESS;
}

bool exists(const char* path)
{
    unique_hkey key;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A key's default value as stored: its bytes (size of them; size is
// buffersize + 1 for a value longer than anything written here) and type.
struct storedvalue {
    char bytes[buffersize + 1];
    DWORD size;
    DWORD type;
    // Exactly text and its terminating zero, as a REG_SZ.
    bool is(const char* text) const
    {
        return type == REG_SZ && size == std::strlen(text) + 1 && std::memcmp(bytes, text, size) == 0;
    }
};

// The key's default value: false when the key or the value is missing.
bool readdefault(const char* path, storedvalue& value)
{
    value.size = 0;
    value.type = REG_NONE;
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
    DWORD size = buffersize;
    const LONG read = RegQueryValueExA(key.get(), nullptr, nullptr, &value.type, reinterpret_cast<BYTE*>(value.bytes), &size);
    // Longer than anything written here: present, and never ours.
    if (read == ERROR_MORE_DATA) value.size = buffersize + 1;
    else if (read == ERROR_SUCCESS) value.size = size;
    return read == ERROR_SUCCESS || read == ERROR_MORE_DATA;
}

// Whether the entry holds exactly what createassociation writes: a REG_SZ
// with the text and its terminating zero.
bool holds(const entry& e)
{
    storedvalue value;
    return e.known && readdefault(e.key, value) && value.is(e.text);
}

// The extension names another class: a default value that is not empty and
// not exactly our file type.
bool extensiontaken(const entry& e)
{
    storedvalue value;
    if (!readdefault(e.key, value)) return false;
    if (value.type == REG_SZ && (value.is(e.text) || value.size == 0 || value.is(""))) return false;
    return true;
}

// Whether the key has a default value of any kind.
bool hasdefault(const char* path)
{
    storedvalue value;
    return readdefault(path, value);
}

// Deletes a key that holds nothing: no values, no subkeys.
void deleteifempty(const char* path)
{
    DWORD subkeys = 0, values = 0;
    {
        unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
        if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    if (subkeys == 0 && values == 0) RegDeleteKeyA(HKEY_CLASSES_ROOT, path);
}

// Deletes the entry's default value while it is ours, then its key if empty.
void undo(const entry& e)
{
    if (holds(e)) {
        unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, e.key, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            RegDeleteValueA(key.get(), nullptr);
    }
    deleteifempty(e.key);
}

void notifyshell()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

bool classexists(const char* filetype)
{
    return filetype && *filetype && exists(filetype);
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
    // The command key's parents, from its path: compose made it fit.
    char parent[buffersize];
    std::memcpy(parent, entries[e_command].key, sizeof parent);
    for (int level = 0; level < 2; ++level) {
        *std::strrchr(parent, '\\') = 0;
        deleteifempty(parent);
    }
    undo(entries[e_icon]);
    undo(entries[e_type]);
    notifyshell();
    for (const entry& e : entries)
        if (holds(e)) return false;
    return true;
}
