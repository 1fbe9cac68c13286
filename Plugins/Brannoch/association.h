// A file type tied to an extension under HKEY_CLASSES_ROOT: the four
// entries that make it, written and undone. The classes and extensions
// there are shared with every other program: what is not ours stays.
#pragma once

// The texts are borrowed; none is null.
struct association {
    const char* extension = "";
    const char* filetype = "";
    const char* description = "";
    const char* executable = "";  // full path; empty when not known
    const char* icon = "";        // full path; empty when not known
    int iconindex = 0;
};

// Writes the four entries in order; false at the first that fails (those
// before it stay). Writes nothing and answers false when a key path or a
// value does not fit the 1024-byte buffers they are composed in, when the
// extension or the file type holds a backslash (it would address another
// key), when the class exists and is neither madehere nor already exactly
// these entries, or when the extension names another class. made tells
// whether this call created the class key.
bool createassociation(const association& a, bool madehere, bool& made);
// Deletes each of the four values only while it holds exactly what
// createassociation writes for a, and a key only when nothing else is left
// in it (no values, no subkeys), never recursively. True when none of the
// four entries remains.
bool removeassociation(const association& a);
// Whether the class key exists.
bool classexists(const char* filetype);
