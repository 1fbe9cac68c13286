// Ending running programs before their files are replaced or deleted: their
// top-level windows are asked to close, they get a while to end, and what is
// still running then is terminated. Program files are matched without regard
// to letter case, as Windows names files; the calling process is never matched.
#pragma once

#include <windows.h>

constexpr DWORD closewaitms = 5000;  // per matching process

struct closeresult {
    bool matched = false;   // at least one process ran the program
    bool survived = false;  // one of them was still running at the end
};

// Every process whose program file has this full path.
closeresult closebypath(const char* path);
// Every process whose program file has this base name (extension included).
closeresult closebyname(const char* name);
// True when a process of that base name runs; nothing is closed.
bool isrunning(const char* name);
// True when a process of this program file (full path) runs; nothing is closed.
bool isrunningpath(const char* path);
