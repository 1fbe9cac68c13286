// A file type tied to an extension under HKEY_CLASSES_ROOT: the four
// entries that make it, written and undone.
#pragma once

#include <string>

struct association {
    std::string extension;
    std::string filetype;
    std::string description;
    std::string executable;  // full path
    std::string icon;        // full path
    int iconindex = 0;
};

// Writes the four entries in order; false at the first that fails (those
// before it stay), or, writing nothing, when a key path or a value does not
// fit the 1024-byte buffers they are composed in.
bool createassociation(const association& a);
// Deletes what createassociation wrote, bottom-up and never recursively;
// true when the four entries are gone.
bool removeassociation(const association& a);
