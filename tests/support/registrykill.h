// A run of a real built library ended right after its Nth change of the
// registry: while a registrykill lives, the module's calls that change the
// registry go through until N of them were made, and every later one fails
// as if the process had ended there. A second run without it then shows
// whether what was left can be finished.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "importpatch.h"

class registrykill {
public:
    // The module's changing calls it imports (RegSetValueExA, RegDeleteValueA,
    // RegDeleteKeyA, RegCreateKeyExA) are counted; the others stay real.
    registrykill(HMODULE module, int changes) : left_(changes)
    {
        current() = this;
        add(module, "RegSetValueExA", &setvalue);
        add(module, "RegDeleteValueA", &deletevalue);
        add(module, "RegDeleteKeyA", &deletekey);
        add(module, "RegCreateKeyExA", &createkey);
    }
    ~registrykill() { current() = nullptr; }
    registrykill(const registrykill&) = delete;
    registrykill& operator=(const registrykill&) = delete;

    // True when the run tried a change after the Nth: it was stopped.
    bool stopped() const { return stopped_; }
    // The changes made, in order (the function's name).
    const std::vector<std::string>& made() const { return made_; }

private:
    static registrykill*& current()
    {
        static registrykill* live = nullptr;
        return live;
    }
    template <typename Function>
    void add(HMODULE module, const char* name, Function* replacement)
    {
        auto patch = std::make_unique<importpatch>(module, name, replacement);
        if (*patch) patches_.push_back(std::move(patch));
    }
    // False once the run is over: the call fails and changes nothing.
    static bool allow(const char* name)
    {
        registrykill* k = current();
        if (!k) return true;
        if (k->left_ <= 0) {
            k->stopped_ = true;
            return false;
        }
        --k->left_;
        k->made_.push_back(name);
        return true;
    }
    static LONG WINAPI setvalue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
    {
        return allow("RegSetValueExA") ? RegSetValueExA(key, name, reserved, type, data, size) : ERROR_ACCESS_DENIED;
    }
    static LONG WINAPI deletevalue(HKEY key, LPCSTR name)
    {
        return allow("RegDeleteValueA") ? RegDeleteValueA(key, name) : ERROR_ACCESS_DENIED;
    }
    static LONG WINAPI deletekey(HKEY key, LPCSTR name)
    {
        return allow("RegDeleteKeyA") ? RegDeleteKeyA(key, name) : ERROR_ACCESS_DENIED;
    }
    static LONG WINAPI createkey(HKEY key, LPCSTR name, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                                 LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
    {
        if (!allow("RegCreateKeyExA")) return ERROR_ACCESS_DENIED;
        return RegCreateKeyExA(key, name, reserved, cls, options, access, security, result, disposition);
    }

    int left_;
    bool stopped_ = false;
    std::vector<std::string> made_;
    std::vector<std::unique_ptr<importpatch>> patches_;
};
