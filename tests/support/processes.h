// Programs of the build run from the Windows tests, with their output kept.
#pragma once

#include <windows.h>

#include <string>

#include "winhandle.h"

struct outcome {
    DWORD code = 0xDEAD;  // not started, or still running at the timeout
    std::string out;
    std::string err;
    bool has(const std::string& text) const
    {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
    }
};

// Runs a whole command line (the program quoted by the caller), its standard
// output and error written to two files in dir; waits up to timeoutms.
outcome runcommand(const std::string& commandline, const std::string& dir, DWORD timeoutms = 120000);
// The same for a program that lies beside the test program.
outcome runprogram(const std::string& program, const std::string& args, const std::string& dir);
// Starts a whole command line (with application, that program and no
// search) and hands back the running process; empty when it did not start.
unique_handle startprocess(const std::string& commandline, const char* application = nullptr);

// A visible top-level window of the process; null while it shows none.
HWND windowof(DWORD processid);

// Starts a program by its path (its quoted path as the command line) and hands
// it back once a window of it shows, or after waitms; empty when it did not start.
unique_handle startwindowed(const std::string& path, DWORD waitms = 10000);
// The process's exit code once it has ended within waitms; STILL_ACTIVE while it runs.
DWORD exitcode(const unique_handle& process, DWORD waitms = 0);
