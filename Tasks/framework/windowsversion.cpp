#include "windowsversion.h"

#ifdef _WIN32
#include <windows.h>
#endif

int windowsversioncode(uint32_t major, uint32_t minor)
{
    if (major == 3) return 2;
    if (major == 4 && minor == 0) return 3;
    if (major == 4 && minor == 10) return 4;
    if (major == 4 && minor == 90) return 5;
    if (major == 5 && minor == 0) return 6;
    if (major == 5 && minor == 1) return 7;
    if (major == 5 && minor == 2) return 8;
    if (major == 6 && minor == 0) return 9;
    if (major > 6 || (major == 6 && minor >= 1)) return 10;
    return 1;
}

#ifdef _WIN32
int windowsversioncode()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) return 1;
#pragma GCC diagnostic pop
    return windowsversioncode(info.dwMajorVersion, info.dwMinorVersion);
}
#endif
