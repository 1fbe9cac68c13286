// A task library that imports uninst_depend.dll: it loads only where the
// loader finds that library, which the uninstaller never lets be the current
// folder.
#include <windows.h>

extern "C" __declspec(dllimport) int dependvalue();

extern "C" __declspec(dllexport) int deptaskvalue()
{
    return dependvalue();
}
