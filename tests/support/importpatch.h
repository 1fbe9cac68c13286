// A fault injected into a real built module: while an importpatch lives, the
// module's calls of one imported function (found by name in its import
// table) go to a replacement of the test's own. Calls from other modules,
// the test's included, still reach the real function.
#pragma once

#include <windows.h>

// The module's import address table entry for a function imported by name,
// or null when it imports none of that name.
FARPROC* findimportslot(HMODULE module, const char* function);

class importpatch {
public:
    importpatch(HMODULE module, const char* function, FARPROC replacement);
    // Any function of the imported one's signature.
    template <typename Function>
    importpatch(HMODULE module, const char* function, Function* replacement)
        : importpatch(module, function, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(replacement)))
    {
    }
    ~importpatch();
    importpatch(const importpatch&) = delete;
    importpatch& operator=(const importpatch&) = delete;

    // False when the module does not import the function by that name.
    explicit operator bool() const { return slot_ != nullptr; }

private:
    FARPROC* slot_ = nullptr;
    FARPROC original_ = nullptr;
};
