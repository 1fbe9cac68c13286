/*
 * Maps a Windows major and minor version to a single ordered code, with the system query kept
 * apart from the pure mapping.
 */
#include "windowsversion.h"

#ifdef _WIN32
#include <windows.h>
#endif

int windowsversioncode(unsigned long major, unsigned long minor)
{
    static const struct {
        unsigned long major, minor;
        int code;
    } named[] = {{4, 0, 3}, {4, 10, 4}, {4, 90, 5}, {5, 0, 6}, {5, 1, 7}, {5, 2, 8}, {6, 0, 9}, {6, 1, 10}};
    if (major == 3) return 2;
    // Exact pairs come first; 6.2 and 10.0 match none and fall through to 10, while an unlisted
    // older pair such as 5.3 ends as 1.
    for (const auto& v : named)
        if (v.major == major && v.minor == minor) return v.code;
    // Anything newer than Windows 7 is at least Windows 7.
    if (major > 6 || (major == 6 && minor > 1)) return 10;
    return 1;
}

#ifdef _WIN32
int windowsversioncode()
{
    // GetVersionExA needs the size filled in before the call.
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) return 1;
#pragma GCC diagnostic pop
    return windowsversioncode(info.dwMajorVersion, info.dwMinorVersion);
}
#endif
