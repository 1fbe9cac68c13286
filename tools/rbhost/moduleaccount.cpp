/*
 * Counts the heap blocks and the GDI objects and icons that one loaded DLL holds, by overwriting
 * slots of its import table. watchmodule points matching imports at the counted_ functions, which
 * call the real ones through saved pointers and keep a single ledger, under a lock, up to date.
 * Each thing made gets the next number of a running clock, so accountmark hands out the current
 * number, and heldsince and largestsince look at what carries a higher one. watchmodule has to run
 * before the calls that are to be counted, since the ledger knows nothing of earlier ones.
 */
#include "moduleaccount.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace rbhost {

namespace {

enum handlekind { h_font, h_brush, h_pen, h_bitmap, h_dc, h_icon };
// Indexed by handlekind in heldsince, so the names must keep the order of the enumerators.
const char* const handlenames[] = {"font", "brush", "pen", "bitmap", "device context", "icon"};

// made is a number of the ledger's clock, not a time of day; it is compared with marks.
struct block {
    size_t size;
    uint64_t made;
};
struct handle {
    handlekind kind;
    uint64_t made;
};

// Everything counted, and the order it was made in. The module runs on one
// thread, but a task library it loads may not.
struct ledger {
    CRITICAL_SECTION lock;
    // Counts blocks and handles together: after one malloc and one CreatePen it reads 2. It starts
    // at 0, so a mark of 0 takes in everything counted.
    uint64_t clock = 0;
    // Keyed by address: when the heap hands an address out again, the new entry replaces what
    // stood there.
    std::unordered_map<void*, block> blocks;
    std::map<void*, handle> handles;
    std::vector<block> large;  // every block of largeblock bytes or more, when made
    ledger() { InitializeCriticalSection(&lock); }
};
ledger& books()
{
    static ledger* l = new ledger;  // lives as long as the process: hooks may run at its very end
    return *l;
}

// Holds the ledger's lock for one scope. Copying is off because a copy would leave the critical
// section once more than it was entered.
struct locked {
    locked() { EnterCriticalSection(&books().lock); }
    ~locked() { LeaveCriticalSection(&books().lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

// A block of 65536 bytes or more is also noted in large and stays there after its free. Smaller
// ones are not, so largestsince answers 0 when nothing of that size was made.
constexpr size_t largeblock = 64 * 1024;

// A null pointer means that the allocation failed; it gets no entry and no number.
void madeblock(void* p, size_t size)
{
    if (!p) return;
    locked l;
    books().blocks[p] = block{size, ++books().clock};
    // Uses the number given in the line above, not a new one, so both entries agree on when the
    // block was made.
    if (size >= largeblock) books().large.push_back(block{size, books().clock});
}
// An address the ledger does not hold, such as a block made before the module was watched, is
// passed over: erase finds nothing.
void freedblock(void* p)
{
    if (!p) return;
    locked l;
    books().blocks.erase(p);
}
void madehandle(void* h, handlekind kind)
{
    if (!h) return;
    locked l;
    books().handles[h] = handle{kind, ++books().clock};
}
void releasedhandle(void* h)
{
    if (!h) return;
    locked l;
    books().handles.erase(h);
}

// The real functions, as the module's import table held them.
void*(__cdecl* real_malloc)(size_t);
// These stay null until watchmodule meets an import of that name. There is one pointer per
// function for the whole process, not one per module.
void*(__cdecl* real_calloc)(size_t, size_t);
void*(__cdecl* real_realloc)(void*, size_t);
void(__cdecl* real_free)(void*);
char*(__cdecl* real_strdup)(const char*);
decltype(&CreateFontA) real_CreateFontA;
decltype(&CreateFontIndirectA) real_CreateFontIndirectA;
decltype(&CreateSolidBrush) real_CreateSolidBrush;
decltype(&CreatePen) real_CreatePen;
decltype(&CreateCompatibleDC) real_CreateCompatibleDC;
decltype(&CreateCompatibleBitmap) real_CreateCompatibleBitmap;
decltype(&CreateDIBSection) real_CreateDIBSection;
decltype(&DeleteObject) real_DeleteObject;
decltype(&DeleteDC) real_DeleteDC;
decltype(&LoadImageA) real_LoadImageA;
decltype(&CopyIcon) real_CopyIcon;
decltype(&CreateIconIndirect) real_CreateIconIndirect;
decltype(&DestroyIcon) real_DestroyIcon;
UINT(WINAPI* real_ExtractIconExA)(LPCSTR, int, HICON*, HICON*, UINT);

void* __cdecl counted_malloc(size_t size)
{
    void* p = real_malloc(size);
    madeblock(p, size);
    return p;
}
void* __cdecl counted_calloc(size_t count, size_t size)
{
    void* p = real_calloc(count, size);
    // The product can wrap round only where calloc has refused the request; p is null then and
    // madeblock ignores the size.
    madeblock(p, count * size);
    return p;
}
void* __cdecl counted_realloc(void* old, size_t size)
{
    void* p = real_realloc(old, size);
    // A failed realloc leaves the old block allocated, so its entry must stay. With size 0 a null
    // answer does not mean failure: the old block is gone.
    if (p || size == 0) freedblock(old);
    // The result counts as newly made even at the same address. A block made before a mark and
    // grown after it is therefore reported, with its full new size, as made since the mark.
    madeblock(p, size);
    return p;
}
void __cdecl counted_free(void* p)
{
    // Struck off before the real free: once freed, the address may go to another thread at once,
    // and erasing afterwards would remove that thread's new entry.
    freedblock(p);
    real_free(p);
}
char* __cdecl counted_strdup(const char* text)
{
    char* p = real_strdup(text);
    // Counts the terminating zero as well: "abc" is a block of 4 bytes. A null p must not reach
    // strlen.
    madeblock(p, p ? std::strlen(p) + 1 : 0);
    return p;
}

HFONT WINAPI counted_CreateFontA(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD cs, DWORD op,
    DWORD cp, DWORD q, DWORD pf, LPCSTR face)
{
    HFONT f = real_CreateFontA(h, w, e, o, weight, i, u, s, cs, op, cp, q, pf, face);
    madehandle(f, h_font);
    return f;
}
HFONT WINAPI counted_CreateFontIndirectA(const LOGFONTA* lf)
{
    HFONT f = real_CreateFontIndirectA(lf);
    madehandle(f, h_font);
    return f;
}
HBRUSH WINAPI counted_CreateSolidBrush(COLORREF c)
{
    HBRUSH b = real_CreateSolidBrush(c);
    madehandle(b, h_brush);
    return b;
}
HPEN WINAPI counted_CreatePen(int style, int width, COLORREF c)
{
    HPEN p = real_CreatePen(style, width, c);
    madehandle(p, h_pen);
    return p;
}
HDC WINAPI counted_CreateCompatibleDC(HDC dc)
{
    HDC made = real_CreateCompatibleDC(dc);
    madehandle(made, h_dc);
    return made;
}
HBITMAP WINAPI counted_CreateCompatibleBitmap(HDC dc, int w, int h)
{
    HBITMAP b = real_CreateCompatibleBitmap(dc, w, h);
    madehandle(b, h_bitmap);
    return b;
}
HBITMAP WINAPI counted_CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    HBITMAP b = real_CreateDIBSection(dc, info, usage, bits, section, offset);
    madehandle(b, h_bitmap);
    return b;
}
BOOL WINAPI counted_DeleteObject(HGDIOBJ o)
{
    // A refused delete leaves the handle in existence, so it is struck off only after success.
    const BOOL ok = real_DeleteObject(o);
    if (ok) releasedhandle(o);
    return ok;
}
BOOL WINAPI counted_DeleteDC(HDC dc)
{
    const BOOL ok = real_DeleteDC(dc);
    if (ok) releasedhandle(dc);
    return ok;
}
HANDLE WINAPI counted_LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int w, int h, UINT flags)
{
    HANDLE image = real_LoadImageA(instance, name, type, w, h, flags);
    // A shared image belongs to the system.
    if (!(flags & LR_SHARED)) {
        if (type == IMAGE_BITMAP) madehandle(image, h_bitmap);
        // Cursors are noted as icons; GetIconInfo, which alive uses for this kind, answers for
        // both.
        if (type == IMAGE_ICON || type == IMAGE_CURSOR) madehandle(image, h_icon);
    }
    return image;
}
HICON WINAPI counted_CopyIcon(HICON icon)
{
    HICON copy = real_CopyIcon(icon);
    madehandle(copy, h_icon);
    return copy;
}
HICON WINAPI counted_CreateIconIndirect(ICONINFO* info)
{
    HICON icon = real_CreateIconIndirect(info);
    madehandle(icon, h_icon);
    return icon;
}
BOOL WINAPI counted_DestroyIcon(HICON icon)
{
    const BOOL ok = real_DestroyIcon(icon);
    if (ok) releasedhandle(icon);
    return ok;
}
UINT WINAPI counted_ExtractIconExA(LPCSTR file, int index, HICON* large, HICON* small, UINT count)
{
    const UINT answer = real_ExtractIconExA(file, index, large, small, count);
    // Index -1 asks for the number of icons in the file and extracts none, so the loop is skipped.
    // Either array may be null.
    for (UINT i = 0; index != -1 && i < count; ++i) {
        if (large) madehandle(large[i], h_icon);
        if (small) madehandle(small[i], h_icon);
    }
    return answer;
}

// Ties an import name to its counting function and to the variable that receives the address found
// in the slot.
struct hook {
    const char* name;
    void* replacement;
    void** real;
};

const hook hooks[] = {
    {"malloc", reinterpret_cast<void*>(&counted_malloc), reinterpret_cast<void**>(&real_malloc)},
    {"calloc", reinterpret_cast<void*>(&counted_calloc), reinterpret_cast<void**>(&real_calloc)},
    {"realloc", reinterpret_cast<void*>(&counted_realloc), reinterpret_cast<void**>(&real_realloc)},
    {"free", reinterpret_cast<void*>(&counted_free), reinterpret_cast<void**>(&real_free)},
    {"_strdup", reinterpret_cast<void*>(&counted_strdup), reinterpret_cast<void**>(&real_strdup)},
    {"CreateFontA", reinterpret_cast<void*>(&counted_CreateFontA), reinterpret_cast<void**>(&real_CreateFontA)},
    {"CreateFontIndirectA", reinterpret_cast<void*>(&counted_CreateFontIndirectA),
        reinterpret_cast<void**>(&real_CreateFontIndirectA)},
    {"CreateSolidBrush", reinterpret_cast<void*>(&counted_CreateSolidBrush), reinterpret_cast<void**>(&real_CreateSolidBrush)},
    {"CreatePen", reinterpret_cast<void*>(&counted_CreatePen), reinterpret_cast<void**>(&real_CreatePen)},
    {"CreateCompatibleDC", reinterpret_cast<void*>(&counted_CreateCompatibleDC),
        reinterpret_cast<void**>(&real_CreateCompatibleDC)},
    {"CreateCompatibleBitmap", reinterpret_cast<void*>(&counted_CreateCompatibleBitmap),
        reinterpret_cast<void**>(&real_CreateCompatibleBitmap)},
    {"CreateDIBSection", reinterpret_cast<void*>(&counted_CreateDIBSection), reinterpret_cast<void**>(&real_CreateDIBSection)},
    {"DeleteObject", reinterpret_cast<void*>(&counted_DeleteObject), reinterpret_cast<void**>(&real_DeleteObject)},
    {"DeleteDC", reinterpret_cast<void*>(&counted_DeleteDC), reinterpret_cast<void**>(&real_DeleteDC)},
    {"LoadImageA", reinterpret_cast<void*>(&counted_LoadImageA), reinterpret_cast<void**>(&real_LoadImageA)},
    {"CopyIcon", reinterpret_cast<void*>(&counted_CopyIcon), reinterpret_cast<void**>(&real_CopyIcon)},
    {"CreateIconIndirect", reinterpret_cast<void*>(&counted_CreateIconIndirect),
        reinterpret_cast<void**>(&real_CreateIconIndirect)},
    {"DestroyIcon", reinterpret_cast<void*>(&counted_DestroyIcon), reinterpret_cast<void**>(&real_DestroyIcon)},
    {"ExtractIconExA", reinterpret_cast<void*>(&counted_ExtractIconExA), reinterpret_cast<void**>(&real_ExtractIconExA)},
};

// Asks the system whether the handle still exists, so that one released by a way the hooks do not
// see is not reported. Icons are no GDI objects and need their own question.
bool alive(void* h, handlekind kind)
{
    if (kind != h_icon) return GetObjectType(static_cast<HGDIOBJ>(h)) != 0;
    ICONINFO info = {};
    if (!GetIconInfo(static_cast<HICON>(h), &info)) return false;
    // GetIconInfo makes new bitmaps for the caller; without these deletes each check would leak
    // them. The host's own DeleteObject import is meant here, which leaves the ledger alone.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return true;
}

}  // namespace

// Walks the import table of a module that is already loaded. True means that there was a table to
// walk, not that a listed name turned up in it.
bool watchmodule(HMODULE module)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    // Builds the ledger before the first slot is changed, so that a counted function finds it
    // ready.
    books();
    // One descriptor for each imported DLL; the table ends with an entry whose Name is 0.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (!d->OriginalFirstThunk) continue;  // names already overwritten by addresses
        // Two lists run in step: the names stay as they were linked, while the loader has filled
        // the slots with addresses. The name at position 3 belongs to the slot at position 3.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare with the table.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byname = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const hook& h : hooks) {
                if (std::strcmp(reinterpret_cast<const char*>(byname->Name), h.name) != 0) continue;
                // Loaded again by another runtime of the process: already counted.
                if (reinterpret_cast<void*>(slots->u1.Function) == h.replacement) break;
                DWORD was = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) break;
                *h.real = reinterpret_cast<void*>(slots->u1.Function);
                // The real address is saved before the slot changes: another thread may call
                // through the slot at once and would otherwise meet a null pointer.
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(h.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
                break;
            }
        }
    }
    return true;
}

// Things made later get higher numbers: after a mark of 7 the next block is number 8 and counts as
// made since.
uint64_t accountmark()
{
    locked l;
    return books().clock;
}

size_t largestsince(uint64_t mark)
{
    locked l;
    size_t largest = 0;
    for (const block& b : books().large)
        if (b.made > mark && b.size > largest) largest = b.size;
    return largest;
}

// Blocks count as held while they have an entry; handles must also still exist for the system.
holding heldsince(uint64_t mark)
{
    holding held;
    locked l;
    for (const auto& b : books().blocks) {
        if (b.second.made <= mark) continue;
        ++held.blocks;
        held.bytes += b.second.size;
    }
    for (const auto& h : books().handles)
        if (h.second.made > mark && alive(h.first, h.second.kind)) held.handles.push_back(handlenames[h.second.kind]);
    return held;
}

// Two blocks of 48 bytes together and a font read "2 heap block(s) of 48 bytes, a font". Handles
// alone start without a comma.
std::string holding::describe() const
{
    std::string text;
    if (blocks) text = std::to_string(blocks) + " heap block(s) of " + std::to_string(bytes) + " bytes";
    for (const std::string& h : handles) text += (text.empty() ? "" : ", ") + std::string("a ") + h;
    return text.empty() ? "nothing" : text;
}

}  // namespace rbhost
