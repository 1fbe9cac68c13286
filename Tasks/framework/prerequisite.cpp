#include "prerequisite.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "registrykey.h"
#include "textservices.h"

const prerequisite prerequisites[6] = {
    {".NET Framework v1.0", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.0"},
    {".NET Framework v1.1", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.1"},
    {".NET Framework v2.0", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0"},
    {".NET Framework v3.0", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v3.0"},
    {".NET Framework v3.5", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v3.5"},
    {".NET Framework v4.0", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\.NETFramework\\policy\\v4.0"},
};

void fillprerequisite(settingsdialog& dialog)
{
    HWND list = GetDlgItem(dialog.window, prerequisite_namebox);
    for (const prerequisite& p : prerequisites) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name));
    if (dialog.name.empty()) {
        SetWindowTextA(list, prerequisites[0].name);  // shown, not selected
    } else {
        // The list's own search ignores letter case; a row is chosen only for the exact name.
        for (size_t i = 0; i < sizeof prerequisites / sizeof prerequisites[0]; ++i)
            if (dialog.name == prerequisites[i].name) SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SetWindowTextA(list, dialog.name.c_str());
    }
    if (dialog.value("Key").empty()) SetDlgItemTextA(dialog.window, prerequisite_keybox, prerequisites[0].key);
}

bool prerequisitecommand(settingsdialog& dialog, WORD id, WORD notify)
{
    if (id != prerequisite_namebox) return false;
    if (notify == CBN_SELCHANGE) {
        const LRESULT row = SendDlgItemMessageA(dialog.window, prerequisite_namebox, CB_GETCURSEL, 0, 0);
        if (row >= 0 && static_cast<size_t>(row) < sizeof prerequisites / sizeof prerequisites[0])
            SetDlgItemTextA(dialog.window, prerequisite_keybox, prerequisites[row].key);
    }
    return true;
}

bool shellopen(const char* target)
{
    // The shell's handlers may be COM objects; the apartment stays for the setup's thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HINSTANCE result = ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool shellstart(const char* program)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SHELLEXECUTEINFOA start = {};
    start.cbSize = sizeof start;
    // No asynchronous start: the call returns after the process exists. As
    // with ShellExecute, a failure is the task's to tell, not the shell's.
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = "open";
    start.lpFile = program;
    start.nShow = SW_SHOW;
    const BOOL done = ShellExecuteExA(&start);
    if (start.hProcess) CloseHandle(start.hProcess);
    return done && reinterpret_cast<INT_PTR>(start.hInstApp) > 32;
}

bool installprerequisite(folderitem& node, const installcontext& context, UINT questionid,
                         bool (*act)(void* actcontext), void* actcontext)
{
    if (keypresent(node.properties.get("Key", ""))) return true;

    char question[statustextsize] = "";
    LoadStringA(taskmodule, questionid, question, sizeof question);
    char* text = fillplaceholders(localize(&context, question), node.name);
    const int answer = MessageBoxA(GetForegroundWindow(), text ? text : question, projectroot(node).name, MB_OKCANCEL);
    std::free(text);
    bool result = false;
    if (answer == IDOK) result = act(actcontext);
    // Whatever came of it, the user runs the setup again once the prerequisite is there.
    PostQuitMessage(0);
    return result;
}
