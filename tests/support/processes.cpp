/*
 * Child processes are started here in two ways: run to their end with output captured in files, or
 * handed back running to be watched by window and exit code. The captured run opens the files,
 * starts the program, waits, closes its own handles and only then reads the text back. Process and
 * thread handles sit in owners, and closing one never ends the process itself.
 */
#include "processes.h"

#include "files.h"
#include "winhandle.h"

outcome runcommand(const std::string& commandline, const std::string& dir, DWORD timeoutms)
{
    // TRUE makes the two file handles inheritable; together with the TRUE passed to CreateProcessA
    // it lets the child write to them.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const std::string outpath = dir + "\\stdout.txt";
    const std::string errpath = dir + "\\stderr.txt";
    outcome result;
    {
        // The inner block closes these handles before waitunshared runs; still open, they would
        // cause the very sharing violation it waits out, for the full 5000 ms.
        unique_file out(CreateFileA(outpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        unique_file err(CreateFileA(errpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process = {};
        // CreateProcessA takes a non-const buffer, hence the copy.
        std::string command = commandline;
        if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                           &process)) {
            unique_handle thread(process.hThread);
            unique_handle running(process.hProcess);
            // On a timeout the code keeps its initial 0xDEAD and the program is left running; the
            // output read below is then whatever it has written so far.
            if (WaitForSingleObject(running.get(), timeoutms) == WAIT_OBJECT_0) GetExitCodeProcess(running.get(), &result.code);
        }
    }
    // The ended program's handles may close a moment after it signalled its
    // end (seen under Wine on a busy machine): wait until no one holds them.
    for (const std::string& path : {outpath, errpath}) waitunshared(path, 5000);
    result.out = readfile(outpath);
    result.err = readfile(errpath);
    return result;
}

outcome runprogram(const std::string& program, const std::string& args, const std::string& dir)
{
    // The quotes keep a folder name with spaces from being split into program and arguments.
    return runcommand("\"" + bindir() + program + "\" " + args, dir);
}

unique_handle startprocess(const std::string& commandline, const char* application)
{
    std::string command = commandline;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(application, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return unique_handle();
    unique_handle thread(started.hThread);
    return unique_handle(started.hProcess);
}

namespace {

struct windowsearch {
    DWORD id;
    HWND found;
};

// A named CALLBACK: a lambda does not convert to the stdcall WNDENUMPROC of 32-bit Windows.
BOOL CALLBACK findvisiblewindow(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<windowsearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // TRUE goes on to the next window and FALSE ends the enumeration, so the first visible window
    // of the process wins.
    if (owner != s->id || !IsWindowVisible(window)) return TRUE;
    s->found = window;
    return FALSE;
}

}  // namespace

HWND windowof(DWORD processid)
{
    windowsearch s = {processid, nullptr};
    EnumWindows(findvisiblewindow, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

unique_handle startwindowed(const std::string& path, DWORD waitms)
{
    unique_handle process = startprocess("\"" + path + "\"", path.c_str());
    if (!process) return process;
    const DWORD id = GetProcessId(process.get());
    // Counts sleeps, not real time: 10000 ms allows at most 500 turns of 20 ms. If the window
    // never shows, the process is still handed back.
    for (DWORD waited = 0; waited < waitms && !windowof(id); waited += 20) Sleep(20);
    return process;
}

DWORD exitcode(const unique_handle& process, DWORD waitms)
{
    // With waitms 0 this is a single check that does not block. An empty handle also gives
    // STILL_ACTIVE.
    if (!process || WaitForSingleObject(process.get(), waitms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    return code;
}
