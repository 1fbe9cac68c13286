// Starts a program with the counting hook (crashhook) in it from before its
// first instruction, then lets wizdriver drive its wizard:
//   crashrun HOOK LOG AFTER TIMEOUT -- PROGRAM
// HOOK and LOG are full Windows paths; AFTER the number of the call after
// which the program ends (0: none); TIMEOUT seconds for wizdriver, which lies
// beside crashrun. The program starts in the system folder, as Windows starts
// an uninstaller. wizdriver's lines go to stdout. Result: the program's exit
// code; 253 when the hook could not be put in.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crashpoint.h"
#include "winhandle.h"

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "crashrun: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    return 253;
}

// Loads the hook in the suspended process: a thread of its own runs
// LoadLibraryA (the process's start-up runs first, in that thread; the
// program's own code only once the main thread is resumed).
bool inject(HANDLE process, const char* hook)
{
    const SIZE_T size = std::strlen(hook) + 1;
    void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote || !WriteProcessMemory(process, remote, hook, size, nullptr)) return false;
    auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    unique_handle thread(CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr));
    if (!thread || WaitForSingleObject(thread.get(), 60000) != WAIT_OBJECT_0) return false;
    DWORD loaded = 0;
    return GetExitCodeThread(thread.get(), &loaded) && loaded != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7 || std::strcmp(argv[5], "--") != 0) {
        std::fputs("usage: crashrun HOOK LOG AFTER TIMEOUT -- PROGRAM\n", stderr);
        return 250;
    }
    const char* hook = argv[1];
    SetEnvironmentVariableA(crashlogvariable, argv[2]);
    SetEnvironmentVariableA(crashaftervariable, argv[3]);
    std::string line = std::string("\"") + argv[6] + "\"";
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(argv[6], &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, system, &startup, &info))
        return fail("cannot start the program");
    unique_handle process(info.hProcess), thread(info.hThread);
    if (!inject(process.get(), hook)) {
        TerminateProcess(process.get(), 253);
        return fail("cannot load the hook into the program");
    }
    SetEnvironmentVariableA(crashlogvariable, nullptr);
    SetEnvironmentVariableA(crashaftervariable, nullptr);
    ResumeThread(thread.get());

    // wizdriver beside this program, attached to the one just started.
    char driver[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, driver, MAX_PATH);
    char* slash = n && n < MAX_PATH ? std::strrchr(driver, '\\') : nullptr;
    if (!slash || slash - driver + 16 >= MAX_PATH) return fail("no folder of its own");
    std::strcpy(slash + 1, "wizdriver.exe");
    std::string command = std::string("\"") + driver + "\" --timeout " + argv[4] + " --attach " +
                          std::to_string(info.dwProcessId);
    STARTUPINFOA driverstartup = {};
    driverstartup.cb = sizeof driverstartup;
    PROCESS_INFORMATION driven = {};
    if (!CreateProcessA(driver, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &driverstartup, &driven)) {
        TerminateProcess(process.get(), 253);
        return fail("cannot start wizdriver");
    }
    unique_handle driverprocess(driven.hProcess), driverthread(driven.hThread);
    WaitForSingleObject(driverprocess.get(), INFINITE);
    // wizdriver gives up after its timeout: then the program is ended here.
    if (WaitForSingleObject(process.get(), 5000) == WAIT_TIMEOUT) TerminateProcess(process.get(), 252);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    std::fflush(stdout);
    return static_cast<int>(code);
}
