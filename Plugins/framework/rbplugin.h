// The authoring runtime's plug-in interface as our extensions see it: the
// definition records an extension registers (the runtime stand-in reads
// them through definitions of its own), and the runtime's entry points,
// each resolved by name on first use and cached. An entry point the runtime does not resolve gives 0, null
// or "" and the caller goes on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ownedtext.h"

// Every runtime value (string, folder item, picture, graphics, array, object
// of a registered class or control) is an opaque reference-counted object.
struct rbobjectdata;
typedef rbobjectdata* rbobject;
typedef rbobject rbstring;
typedef rbobject rbfolderitem;
typedef rbobject rbpicture;
typedef rbobject rbgraphics;
typedef rbobject rbarray;
typedef rbobject rbcontrol;

typedef void*(__cdecl* rbresolverproc)(const char* name);

constexpr int32_t rbdefinitionversion = 9;

// Without getter and setter the runtime reads and writes the field at
// offset in the object's instance data, by the property's type.
struct rbpropertydef {
    const char* group;
    const char* name;
    const char* type;
    int32_t flags;
    void* getter;  // value (*)(rbobject)
    void* setter;  // void (*)(rbobject, value)
    int32_t offset;
    const char* const* enumerations;  // null-terminated list of choices, or null
};

// function takes the object first (none for a global method), then the
// declared arguments; strings and objects passed in are borrowed, a string
// or object answered belongs to the caller.
struct rbmethoddef {
    void* function;
    void* setter;
    const char* declaration;
    int32_t flags;
};

// The method record as runtimes before 5.9 read it.
struct rbmethoddefold {
    void* function;
    void* setter;
    const char* declaration;
};

struct rbeventdef {
    const char* declaration;
    intptr_t id;  // stored by the runtime when it registers the definition
};

struct rbconstantdef {
    const char* declaration;  // name = value
};

struct rbclassdef {
    int32_t version;
    const char* name;
    const char* superclass;
    int32_t datasize;
    int32_t flags;
    void(__cdecl* constructor)(rbobject);
    void(__cdecl* destructor)(rbobject);
    rbpropertydef* properties;
    int32_t propertycount;
    const void* methods;  // rbmethoddef, or rbmethoddefold for runtimes before 5.9
    int32_t methodcount;
    rbeventdef* events;
    int32_t eventcount;
    rbconstantdef* constants;
    int32_t constantcount;
};

struct rbcontrolbehaviour {
    void(__cdecl* constructor)(rbcontrol);
    void(__cdecl* destructor)(rbcontrol);
    void(__cdecl* redraw)(rbcontrol, rbgraphics);  // design view
    void(__cdecl* open)(rbcontrol);
    void(__cdecl* close)(rbcontrol);
    HWND(__cdecl* nativewindow)(rbcontrol);
};

struct rbcontroldef {
    int32_t version;
    const char* name;
    int32_t datasize;
    int32_t flags;
    int32_t toolbarpicture;
    int32_t toolbardownpicture;
    int32_t width;
    int32_t height;
    rbpropertydef* properties;
    int32_t propertycount;
    const void* methods;  // as in rbclassdef
    int32_t methodcount;
    rbeventdef* events;
    int32_t eventcount;
    rbcontrolbehaviour* behaviour;
    rbconstantdef* constants;
    int32_t constantcount;
};

// A control's bounds as the runtime answers them.
struct rbrect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(rbpropertydef) == 32, "property record layout");
static_assert(sizeof(rbmethoddef) == 16 && sizeof(rbmethoddefold) == 12, "method record layout");
static_assert(sizeof(rbeventdef) == 8, "event record layout");
static_assert(offsetof(rbclassdef, datasize) == 12 && offsetof(rbclassdef, flags) == 16 &&
                  offsetof(rbclassdef, constructor) == 20 && offsetof(rbclassdef, destructor) == 24 &&
                  offsetof(rbclassdef, properties) == 28 && offsetof(rbclassdef, methods) == 36 &&
                  offsetof(rbclassdef, events) == 44 && offsetof(rbclassdef, constants) == 52 &&
                  sizeof(rbclassdef) == 60,
    "class record layout");
static_assert(sizeof(rbcontrolbehaviour) == 24, "control behaviour layout");
static_assert(offsetof(rbcontroldef, datasize) == 8 && offsetof(rbcontroldef, flags) == 12 &&
                  offsetof(rbcontroldef, width) == 24 && offsetof(rbcontroldef, properties) == 32 &&
                  offsetof(rbcontroldef, methods) == 40 && offsetof(rbcontroldef, events) == 48 &&
                  offsetof(rbcontroldef, behaviour) == 56 && offsetof(rbcontroldef, constants) == 60 &&
                  sizeof(rbcontroldef) == 68,
    "control record layout");
static_assert(offsetof(rbpropertydef, offset) == 24 && offsetof(rbmethoddef, flags) == 12 &&
                  offsetof(rbcontrolbehaviour, open) == 12 && offsetof(rbrect, bottom) == 4,
    "member record layout");
static_assert(sizeof(rbrect) == 8, "rectangle layout");
#endif

// The extension's side: keeps the resolver and wraps the entry points.
namespace rb {

void setresolver(rbresolverproc resolver);

// Registration, in the order the runtime expects it.
void registerversion(int32_t version);
void registerclass(rbclassdef& definition);
void registercontrol(rbcontroldef& definition);
void registermethod(rbmethoddef& definition);

double runtimeversion();
rbstring buildstring(const char* text, size_t length);
rbstring buildstring(const char* text);
void unlockstring(rbstring s);
void unlockobject(rbobject o);
const char* cstring(rbstring s);  // "" for a null string
uint32_t stringlength(rbstring s);
// All the string's bytes; failed() when the copy cannot be made.
ownedtext text(rbstring s);
// The item's full path: empty for no item or when the runtime has none;
// failed() when the copy cannot be made.
ownedtext fullpath(rbfolderitem item);
rbfolderitem folderitemfrompath(const char* path);
void* classdata(rbobject object);
HWND controlhandle(rbcontrol control);
// A control's own procedure in front of the runtime's one for its host
// window: takehost returns the runtime's procedure, which the control's
// procedure calls for every message it leaves alone and releasehost puts
// back. hostcontrol finds the control from the host window meanwhile.
WNDPROC takehost(HWND host, rbcontrol control, WNDPROC proc);
void releasehost(HWND host, WNDPROC original);
rbcontrol hostcontrol(HWND host);
bool controlbounds(rbcontrol control, rbrect& bounds);
HDC graphicsdc(rbgraphics g);
bool inruntime();
void* eventhandler(rbobject object, const rbeventdef& event);
int32_t ubound(rbarray a);  // -1 for none
rbstring readstringarray(rbarray a, int32_t index);
rbpicture newpicture(int32_t width, int32_t height, int32_t depth);
rbgraphics picturegraphics(rbpicture picture);

// The instance data of an object, typed.
template <typename Data>
Data* data(rbobject object)
{
    return static_cast<Data*>(classdata(object));
}

template <typename Function>
Function as(void* address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

template <typename Function>
void* proc(Function f)
{
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

// The entry count of a definition table, as the class records hold it.
template <typename T, size_t N>
constexpr int32_t countof(T (&)[N])
{
    return static_cast<int32_t>(N);
}

// One owned reference to a runtime string or object.
class ref {
public:
    ref() = default;
    explicit ref(rbobject o) : o_(o) {}
    ref(ref&& other) noexcept : o_(other.release()) {}
    ref& operator=(ref&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ref(const ref&) = delete;
    ref& operator=(const ref&) = delete;
    ~ref() { reset(); }
    rbobject get() const { return o_; }
    rbobject release()
    {
        rbobject o = o_;
        o_ = nullptr;
        return o;
    }
    void reset(rbobject o = nullptr)
    {
        if (o_) unlockobject(o_);
        o_ = o;
    }

private:
    rbobject o_ = nullptr;
};

}  // namespace rb

// The one export of every extension.
extern "C" void __cdecl REALPluginMain(rbresolverproc resolver);

// Each extension defines this: registers its one definition.
void registerextension();
