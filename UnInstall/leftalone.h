// What the file walk leaves in place although the manifest records it: a
// path that passes through a link inside the product, and a file other
// products still use by Windows' shared-DLL count. Each question is asked as
// seldom as its answer can change: the links once per folder as the walk
// enters it, the counts once per run.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "winhandle.h"

struct folderitem;

// What looking at the folders of a path found.
struct linkanswer {
    enum kind : unsigned char { clear, link, unknown };
    kind found = clear;
    DWORD error = 0;  // with unknown: why the path could not be looked at
};

// What the walk learned of one recorded folder as it entered it. Handed down
// to the nodes beneath, so that their own questions need no system call.
struct folderlinks {
    const char* path = nullptr;  // its recorded path, a full path
    size_t length = 0;           // without trailing backslashes
    // The outermost recorded folder that holds the nodes in it (itself when
    // none above does): where their questions begin.
    const char* top = nullptr;
    // The folders from the outermost recorded folder above it down to its
    // parent: what decides whether the folder itself may be removed.
    linkanswer above;
    // The same with the folder itself: what decides for the nodes in it.
    linkanswer within;
};

// Learns the links of a FOLDER or DEST node whose recorded path is full (no
// other node gets an entry); outer is the entry of the nearest such node
// above it (null: none). A path the system cannot take (260 characters or
// more) is unknown.
bool enterfolder(const folderitem* node, const folderlinks* outer, folderlinks& entry);

// Whether the recorded path of a file or folder node passes through a
// reparse point (a junction, a symbolic link, a mount point) at or below the
// outermost recorded folder above it. What lies behind such a link is not
// the product's. The node's own last component is not looked at: a file or
// folder that is itself a link is removed as the link it is. folder is the
// entry of the nearest recorded folder above the node; when the path lies
// directly in it, its answer serves, otherwise the folders are looked at.
linkanswer throughlink(const folderitem* node, const char* path, const folderlinks* folder);

// The counts HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs holds,
// in the process's own, the 32-bit and the 64-bit registry view. Each view's
// key is opened once and its value names are taken into a sorted table of
// their hashes, letter case folded as the registry folds it; only a path
// whose hash the table holds is read again, from the key (so a hash that two
// names share costs a read, never a wrong answer). A view whose names cannot
// be listed is asked for every path: a missing table never lets a counted
// file go.
class sharedcounts {
public:
    sharedcounts() = default;
    ~sharedcounts() { unload(); }
    sharedcounts(const sharedcounts&) = delete;
    sharedcounts& operator=(const sharedcounts&) = delete;

    void load();
    void unload();
    // The highest count of the views for path; 0 when none names it.
    uint32_t count(const char* path) const;

private:
    struct view {
        unique_hkey key;             // none: the view has no such key
        uint32_t* hashes = nullptr;  // sorted; null: the names are not known
        uint32_t count = 0;
    };
    bool list(view& v);
    uint32_t hash(const WCHAR* name, size_t length) const;
    view views_[3];
    WCHAR(WINAPI* upcase_)(WCHAR) = nullptr;
};
