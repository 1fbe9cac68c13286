/*
 * Connects an extension to the runtime: each function in rb finds its entry point by name, casts
 * it to its signature and calls it, or gives a neutral answer when there is none. REALPluginMain
 * sets the order: the resolver first, since the other calls look names up through it, then the
 * version, then the extension's own registration. Class and control records reach the runtime as
 * heap copies, and runtimes before 5.9 also get a narrower method table. Those copies hang on one
 * chain that is freed at unloading, because the runtime may go on reading them.
 */
#include "rbplugin.h"

#include <cstdlib>
#include <cstring>

namespace {

rbresolverproc resolver = nullptr;

// Entry points by name; each is looked up once, on its first use.
enum entry : int {
    e_registerversion,
    e_registerclass,
    e_registercontrol,
    e_registermethod,
    e_version,
    e_buildstring,
    e_unlockstring,
    e_unlockobject,
    e_cstring,
    e_stringlength,
    e_pathfromfolderitem,
    e_folderitemfrompath,
    e_classdata,
    e_controlhandle,
    e_controlbounds,
    e_graphicsdc,
    e_inruntime,
    e_eventinstance,
    e_ubound,
    e_readstringarray,
    e_newpicture,
    e_picturegraphics,
    e_count
};

// Indexed by entry, so both lists must keep the same order: e_version is 4 and picks
// "REALGetRBVersion". A name added to one list alone shifts every later lookup to the wrong
// function.
const char* const entrynames[e_count] = {
    "RegisterPluginVersion",
    "PluginRegisterClass",
    "PluginRegisterControl",
    "PluginRegisterMethod",
    "REALGetRBVersion",
    "REALBuildString",
    "REALUnlockString",
    "REALUnlockObject",
    "StringGetCString",
    "REALStringLength",
    "REALpathFromFolderItem",
    "FolderItemFromPath",
    "REALGetClassData",
    "REALGetControlHandle",
    "GetControlBounds",
    "REALGraphicsDC",
    "REALinRuntime",
    "GetEventInstance",
    "RuntimeUBound",
    "RuntimeDirectReadStringArray",
    "newPicture",
    "pluginPictureGraphicsGetter",
};

void* cache[e_count];
// Kept apart from cache because null is a valid cached answer: a name the runtime lacks is asked
// for once, not on every call.
bool looked[e_count];

template <typename Function>
Function entrypoint(entry e)
{
    if (!looked[e]) {
        cache[e] = resolver ? resolver(entrynames[e]) : nullptr;
        looked[e] = true;
    }
    // The cast is unchecked, so the type each caller names must match the runtime's function in
    // arguments, result and calling convention.
    return rb::as<Function>(cache[e]);
}

// Copies handed to the runtime live as long as the extension: a chain of
// heap blocks, each the link and then the copy, freed when it is unloaded.
struct alignas(16) keptblock {
    keptblock* next;
};

struct keptchain {
    keptblock* first = nullptr;
    ~keptchain()
    {
        while (first) {
            // Read before the free, which takes the link away with the block.
            keptblock* next = first->next;
            std::free(first);
            first = next;
        }
    }
} kept;

// Room for size bytes that stay until unloading; null when it cannot be had.
void* keep(size_t size)
{
    auto* block = static_cast<keptblock*>(std::malloc(sizeof(keptblock) + size));
    if (!block) return nullptr;
    block->next = kept.first;
    kept.first = block;
    // The alignment pads keptblock to 16 bytes, so the copy starts 16 bytes into the block and is
    // as well aligned as malloc's own result.
    return block + 1;
}

// Old runtimes read method records without the flags field: they get a copy
// that lives as long as the extension. The extension's own records stay as
// they are, so a later registration sees them whole. Null when the copy
// cannot be made.
const void* methodsforruntime(const void* methods, int32_t count)
{
    // An unresolved version reads as 0 and so counts as old. A null table also comes back as null,
    // which forruntime tells from a failed copy by looking at the definition.
    if (!methods || rb::runtimeversion() >= 5.9) return methods;
    if (count < 0) return nullptr;
    const auto* full = static_cast<const rbmethoddef*>(methods);
    auto* copy = static_cast<rbmethoddefold*>(keep(sizeof(rbmethoddefold) * static_cast<size_t>(count)));
    if (!copy) return nullptr;
    // In a 32-bit build the old record takes 12 bytes and the full one 16. A runtime stepping by
    // 12 through full records would take the first one's flags for the second one's function.
    for (int32_t i = 0; i < count; ++i) copy[i] = {full[i].function, full[i].setter, full[i].declaration};
    return copy;
}

// The record as registered: the extension's record with the method table
// the runtime reads; null when the copies cannot be made.
template <typename Definition>
Definition* forruntime(const Definition& definition)
{
    const void* methods = methodsforruntime(definition.methods, definition.methodcount);
    if (definition.methods && !methods) return nullptr;
    auto* registered = static_cast<Definition*>(keep(sizeof(Definition)));
    if (!registered) return nullptr;
    *registered = definition;
    // Set after the whole record is copied, which would overwrite it. The copy is shallow:
    // properties and events still point at the extension's own tables, so an event id the runtime
    // stores there is the one eventhandler later reads.
    registered->methods = methods;
    return registered;
}

}  // namespace

extern "C" void __cdecl REALPluginMain(rbresolverproc r)
{
    rb::setresolver(r);
    rb::registerversion(rbdefinitionversion);
    registerextension();
}

namespace rb {

void setresolver(rbresolverproc r)
{
    resolver = r;
    // Forgets answers from an earlier resolver, and nulls cached before there was one.
    for (bool& l : looked) l = false;
}

void registerversion(int32_t version)
{
    if (auto f = entrypoint<void(__cdecl*)(int32_t)>(e_registerversion)) f(version);
}

void registerclass(rbclassdef& definition)
{
    auto f = entrypoint<void(__cdecl*)(rbclassdef*)>(e_registerclass);
    // Without the entry point no copy is made, so nothing is kept for a registration that cannot
    // happen.
    rbclassdef* registered = f ? forruntime(definition) : nullptr;
    if (registered) f(registered);
}

void registercontrol(rbcontroldef& definition)
{
    auto f = entrypoint<void(__cdecl*)(rbcontroldef*)>(e_registercontrol);
    rbcontroldef* registered = f ? forruntime(definition) : nullptr;
    if (registered) f(registered);
}

void registermethod(rbmethoddef& definition)
{
    auto f = entrypoint<void(__cdecl*)(const void*)>(e_registermethod);
    // A single record passes as a table of one, so old runtimes get it without flags here too.
    const void* methods = f ? methodsforruntime(&definition, 1) : nullptr;
    if (methods) f(methods);
}

double runtimeversion()
{
    auto f = entrypoint<double(__cdecl*)()>(e_version);
    return f ? f() : 0;
}

rbstring buildstring(const char* text, size_t length)
{
    auto f = entrypoint<rbstring(__cdecl*)(const char*, int32_t)>(e_buildstring);
    // Null text gives an empty string whatever length says.
    return f ? f(text ? text : "", text ? static_cast<int32_t>(length) : 0) : nullptr;
}

rbstring buildstring(const char* text)
{
    return buildstring(text, text ? std::strlen(text) : 0);
}

void unlockstring(rbstring s)
{
    if (!s) return;
    if (auto f = entrypoint<void(__cdecl*)(rbstring)>(e_unlockstring)) f(s);
}

void unlockobject(rbobject o)
{
    if (!o) return;
    if (auto f = entrypoint<void(__cdecl*)(rbobject)>(e_unlockobject)) f(o);
}

const char* cstring(rbstring s)
{
    if (!s) return "";
    auto f = entrypoint<const char*(__cdecl*)(rbstring)>(e_cstring);
    const char* text = f ? f(s) : nullptr;
    return text ? text : "";
}

uint32_t stringlength(rbstring s)
{
    if (!s) return 0;
    auto f = entrypoint<uint32_t(__cdecl*)(rbstring)>(e_stringlength);
    // Without the entry point the length stops at the first null byte: "a", null, "b" counts as 1,
    // not 3.
    return f ? f(s) : static_cast<uint32_t>(std::strlen(cstring(s)));
}

ownedtext text(rbstring s)
{
    return ownedtext(cstring(s), stringlength(s));
}

ownedtext fullpath(rbfolderitem item)
{
    ownedtext result;
    auto f = item ? entrypoint<rbstring(__cdecl*)(rbfolderitem)>(e_pathfromfolderitem) : nullptr;
    if (!f) return result;
    rbstring path = f(item);
    // Copied before the unlock, which gives up the reference that keeps the characters valid. A
    // null path passes through both calls and leaves the result empty.
    result.assign(cstring(path));
    unlockstring(path);
    return result;
}

rbfolderitem folderitemfrompath(const char* path)
{
    auto f = entrypoint<rbfolderitem(__cdecl*)(const char*)>(e_folderitemfrompath);
    return f && path ? f(path) : nullptr;
}

void* classdata(rbobject object)
{
    auto f = entrypoint<void*(__cdecl*)(rbobject)>(e_classdata);
    return f && object ? f(object) : nullptr;
}

HWND controlhandle(rbcontrol control)
{
    auto f = entrypoint<HWND(__cdecl*)(rbcontrol)>(e_controlhandle);
    return f ? f(control) : nullptr;
}

bool controlbounds(rbcontrol control, rbrect& bounds)
{
    // Cleared first, so a caller that ignores the answer reads an empty rectangle, not leftover
    // memory.
    bounds = rbrect{0, 0, 0, 0};
    auto f = entrypoint<void(__cdecl*)(rbcontrol, rbrect*)>(e_controlbounds);
    if (!f) return false;
    f(control, &bounds);
    return true;
}

HDC graphicsdc(rbgraphics g)
{
    auto f = entrypoint<HDC(__cdecl*)(rbgraphics)>(e_graphicsdc);
    return f && g ? f(g) : nullptr;
}

WNDPROC takehost(HWND host, rbcontrol control, WNDPROC proc)
{
    // The control goes in before the procedure, which may be called as soon as it is installed and
    // finds its control through hostcontrol.
    SetWindowLongPtrA(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    return reinterpret_cast<WNDPROC>(SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

void releasehost(HWND host, WNDPROC original)
{
    // The reverse order of takehost: the control's procedure is out before its control is
    // forgotten. A null original leaves the window's procedure as it is.
    if (original) SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    SetWindowLongPtrA(host, GWLP_USERDATA, 0);
}

rbcontrol hostcontrol(HWND host)
{
    return reinterpret_cast<rbcontrol>(GetWindowLongPtrA(host, GWLP_USERDATA));
}

bool inruntime()
{
    auto f = entrypoint<unsigned char(__cdecl*)()>(e_inruntime);
    // The answer is a single byte; declaring a wider result would read undefined upper bits of the
    // register.
    return f && f() != 0;
}

void* eventhandler(rbobject object, const rbeventdef& event)
{
    auto f = entrypoint<void*(__cdecl*)(rbobject, intptr_t)>(e_eventinstance);
    return f && object ? f(object, event.id) : nullptr;
}

int32_t ubound(rbarray a)
{
    auto f = entrypoint<int32_t(__cdecl*)(rbarray)>(e_ubound);
    // With -1 for a missing array, a loop from 0 up to and including the bound runs zero times.
    return f && a ? f(a) : -1;
}

rbstring readstringarray(rbarray a, int32_t index)
{
    auto f = entrypoint<rbstring(__cdecl*)(rbarray, int32_t)>(e_readstringarray);
    return f && a ? f(a, index) : nullptr;
}

rbpicture newpicture(int32_t width, int32_t height, int32_t depth)
{
    auto f = entrypoint<rbpicture(__cdecl*)(int32_t, int32_t, int32_t)>(e_newpicture);
    return f ? f(width, height, depth) : nullptr;
}

rbgraphics picturegraphics(rbpicture picture)
{
    auto f = entrypoint<rbgraphics(__cdecl*)(rbpicture)>(e_picturegraphics);
    // A null from newpicture can be passed straight in and gives null again.
    return f && picture ? f(picture) : nullptr;
}

}  // namespace rb
