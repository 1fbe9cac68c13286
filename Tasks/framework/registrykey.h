// Registry keys written as text: a root name, a backslash and the path below
// the root ("HKEY_LOCAL_MACHINE\Software\Vendor").
#pragma once

#include <windows.h>


#include "ownedtext.h"

// One of the five root names, exactly; null for any other text.
HKEY namedroot(const char* name);

struct keytext {
    HKEY root = nullptr;
    ownedtext path;  // below the root; empty for the root itself
};

// Splits at the first backslash. False without a backslash or with a root
// part of 256 characters or more, or when there is no memory for the path. otherroot answers for a root name outside
// the five (null refuses the text).
bool splitkeytext(const char* text, keytext& key, HKEY otherroot = nullptr);

// True when the key of the text opens with the access asked for (closed
// again at once).
bool keypresent(const char* text, HKEY otherroot = nullptr, REGSAM access = KEY_READ);

// Creates the key when it is missing and sets one text value (REG_SZ, with
// its zero; a null name sets the key's default value). False on any failure.
bool settextvalue(HKEY root, const char* path, const char* name, const char* text);

// What a value holds now, compared with a text this system wrote there.
enum class heldtext {
    missing,  // no such key or value
    same,     // REG_SZ, the text and exactly one terminating zero
    other,    // anything else: someone else's writing now
    unknown,  // could not be read (no memory, no access): nothing may be decided from it
};
heldtext textheld(HKEY root, const char* path, const char* name, const char* text);

// Creates the key when it is missing and sets the value with its type and
// bytes as given, in one write over whatever was there. False on any failure.
bool setvaluebytes(HKEY root, const char* path, const char* name, DWORD type, const void* bytes, DWORD size,
                   REGSAM access = KEY_SET_VALUE);

enum class valueread {
    missing,  // no such key or value
    read,     // type and bytes as stored, whatever their size
    failed,   // there, but not read: no access, no memory, or changing under us
};
// Asks the size first, so a value of any size is read whole; the key is
// opened with the access given.
valueread readvaluebytes(HKEY root, const char* path, const char* name, DWORD& type, ownedtext& bytes,
                         REGSAM access = KEY_QUERY_VALUE);

// Deletes the value only while it still holds exactly the text. True when it
// is gone or holds something else (left alone); false when a deletion failed
// or the value could not be read (left, since it may still be ours).
bool deletetextvalueifheld(HKEY root, const char* path, const char* name, const char* text);

// Deletes the key only when nothing is left in it: no value and no subkey.
// True when it is gone or is left because it still holds something; false
// when a deletion failed.
bool deletekeyifempty(HKEY root, const char* path);
