// Registry keys written as text: a root name, a backslash and the path below
// the root ("HKEY_LOCAL_MACHINE\Software\Vendor").
#pragma once

#include <windows.h>

#include <string>

// One of the five root names, exactly; null for any other text.
HKEY namedroot(const char* name);

struct keytext {
    HKEY root = nullptr;
    std::string path;  // below the root; empty for the root itself
};

// Splits at the first backslash. False without a backslash or with a root
// part of 256 characters or more. otherroot answers for a root name outside
// the five (null refuses the text).
bool splitkeytext(const char* text, keytext& key, HKEY otherroot = nullptr);

// True when the key of the text opens with the access asked for (closed
// again at once).
bool keypresent(const char* text, HKEY otherroot = nullptr, REGSAM access = KEY_READ);

// Creates the key when it is missing and sets one text value (REG_SZ, with
// its zero; a null name sets the key's default value). False on any failure.
bool settextvalue(HKEY root, const std::string& path, const char* name, const std::string& text);
