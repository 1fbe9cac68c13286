// The registry key presence test of the prerequisite and registry condition
// tasks: "ROOTNAME\sub\key", where the root name is one of the five
// predefined roots spelt exactly.
#pragma once

#include <windows.h>

// The predefined root for its exact name, or null for any other text.
HKEY rootkeynamed(const char* name, size_t length);
// True when the key opens for reading under its root; an empty path after the
// backslash tests the root itself. No backslash or an unknown root: false.
bool keypresent(const char* key);
