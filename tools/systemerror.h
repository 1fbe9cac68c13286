// The tools' one way to show a Windows error: the number beside the system's
// own text ("error 126: The specified module could not be found"), which
// tells the user what to do where a bare number does not.
#pragma once

#include <windows.h>

#include <string>

inline std::string systemerror(DWORD code)
{
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) text[--n] = 0;
    std::string out = "error " + std::to_string(code);
    if (n) out += std::string(": ") + text;
    return out;
}

// The same for the calling thread's last error.
inline std::string lastsystemerror() { return systemerror(GetLastError()); }
