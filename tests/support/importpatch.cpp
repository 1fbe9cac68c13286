#include "importpatch.h"

#include <cstring>

namespace {

template <typename T>
T* at(HMODULE module, DWORD offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

}  // namespace

FARPROC* findimportslot(HMODULE module, const char* function)
{
    if (!module) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = at<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* library = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); library->Name; ++library) {
        if (!library->OriginalFirstThunk) continue;  // names unknown once bound
        auto* names = at<IMAGE_THUNK_DATA>(module, library->OriginalFirstThunk);
        auto* slots = at<IMAGE_THUNK_DATA>(module, library->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byname = at<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char*>(byname->Name), function) == 0)
                return reinterpret_cast<FARPROC*>(&slots->u1.Function);
        }
    }
    return nullptr;
}

namespace {

void write(FARPROC* slot, FARPROC value)
{
    DWORD was = 0;
    // The table may lie in read-only memory, so the page is opened for this one write and then
    // given its former protection.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

importpatch::importpatch(HMODULE module, const char* function, FARPROC replacement)
    : slot_(findimportslot(module, function))
{
    if (!slot_) return;
    original_ = *slot_;
    write(slot_, replacement);
}

importpatch::~importpatch()
{
    if (slot_) write(slot_, original_);
}
