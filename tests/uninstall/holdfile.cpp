// Test helper that keeps a file from being deleted until it is ended:
//   holdfile READY PATH   holds PATH open without delete sharing (deleting it
//                         then fails with a sharing violation)
//   holdfile READY        only waits: a copy of this program that is running
//                         cannot be deleted (access denied)
// It creates the file READY once it holds, then waits until it is ended.
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (argc >= 3) {
        held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 1;
    }
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
