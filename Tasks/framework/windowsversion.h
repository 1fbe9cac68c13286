// The running Windows version as one code, the scale the version condition
// and the font task compare: 1 unknown, 2 major version 3, 3 Windows 95,
// 4 Windows 98, 5 Windows ME, 6 Windows 2000, 7 Windows XP,
// 8 Windows Server 2003, 9 Windows Vista, 10 Windows 7.
#pragma once

int windowsversioncode(unsigned long major, unsigned long minor);
#ifdef _WIN32
// The code of the version this process runs on.
int windowsversioncode();
#endif
