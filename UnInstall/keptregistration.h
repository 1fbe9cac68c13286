// What the registration walk removes (the product's key among the installed
// programs, the manifest, this program), kept before that walk and put back
// when the run does not end in success, so that the user can start the
// uninstall again from the list of installed programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "uninstaller.h"

struct keptregistration {
    struct value {
        std::string name;
        DWORD type = REG_NONE;
        std::string data;
    };
    struct keptfile {
        std::string path;   // empty: nothing kept
        std::string bytes;
    };
    bool taken = false;
    std::string key;  // below HKEY_LOCAL_MACHINE; empty when the key was not there
    std::vector<value> values;
    keptfile manifest;
    keptfile program;
};

// Reads the key's values, the manifest that was read and this program's file.
keptregistration keepregistration(const uninstaller& owner);
// Puts back what is missing: the key with each value that is gone, the
// manifest and the program where no file of that name is. Nothing present
// is overwritten.
void putbackregistration(const keptregistration& kept);
