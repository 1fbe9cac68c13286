// The program the extraction benchmark carries, padded to its full size:
// the shell's start of the extracted file is then a real, quick program.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
