// Registry keys for the Windows tests, read back through the same API that a
// user's tools use; keys opened through the owners of winhandle.h.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <string>

// A text value as stored: its data must end in exactly one terminating zero
// (anything else comes back as a description of what is wrong).
std::optional<std::string> registrytext(HKEY root, const std::string& key, const char* name);
bool keyexists(HKEY root, const std::string& key);
bool valueexists(HKEY root, const std::string& key, const char* name);
void writeregistrytext(HKEY root, const std::string& key, const char* name, const std::string& text);
void deleteregistryvalue(HKEY root, const std::string& key, const char* name);
// Deletes a key with everything below it (a test's own key, before and after).
void deletekeytree(HKEY root, const std::string& key);

// Subkeys and value names of one key.
struct keysnapshot {
    bool present = false;
    std::set<std::string> subkeys;
    std::set<std::string> values;
    bool operator==(const keysnapshot& o) const
    {
        return present == o.present && subkeys == o.subkeys && values == o.values;
    }
};
keysnapshot snapshot(HKEY root, const std::string& key);

// Every key at and below a key, each with its values' types and bytes, by the
// path below the key ("" for the key itself); empty when the key is missing.
// Compares another program's keys whole, before and after.
using keytree = std::map<std::string, std::map<std::string, std::string>>;
keytree registrytree(HKEY root, const std::string& key);
