// The code of a Windows version, as the version requirement and font tasks
// compare it: 1 for a version the list does not know, 2 for major version 3,
// 3 to 10 for Windows 95 to Windows 7. Anything newer than 6.1 counts as
// Windows 7, the newest listed version, so "up to Windows 7" also admits later
// systems and the font task takes the key of the NT line for them.
#pragma once

#include <cstdint>

int windowsversioncode(uint32_t major, uint32_t minor);
#ifdef _WIN32
// The running system's code, from the version query.
int windowsversioncode();
#endif
