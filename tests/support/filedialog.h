// The open-file dialog that a settings dialog's button opens, answered as a
// user would: the path typed into its name box and confirmed.
#pragma once

#include <windows.h>

#include <string>

#include "dialogdriver.h"

// Presses the button of the dialog, then answers the file dialog it opens
// with path; true once the file dialog has closed.
inline bool pickfile(HWND dialog, int button, const std::string& path)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    HWND files = waitfordialog(GetWindowThreadProcessId(dialog, nullptr), dialog, 10000);
    if (!files) return false;
    HWND name = GetDlgItem(files, 0x47C);  // cmb13, the explorer style's name box
    if (!name) name = GetDlgItem(files, 0x480);  // edt1
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageA(files, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(files, IDOK)));
    return waitclosed(files, 10000);
}
