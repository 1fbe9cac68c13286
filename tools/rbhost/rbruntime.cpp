/*
 * Plays the runtime's part for an extension DLL: loads it, hands it entry points, then creates,
 * drives and destroys the classes and controls it registers. load calls the extension's main with
 * resolve; the extension calls back into entrypoints, whose functions reach the active runtime and
 * fill definitions. create, call, get and set work from these definitions, with pass turning
 * values into machine words and take turning answers back. Objects are reference-counted records
 * listed in all_, so a handle from the extension can be checked before it is read. Misuse and
 * leaks are gathered as faults; the leak check runs when the last instance is destroyed.
 */
#include "rbruntime.h"
#include "systemerror.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "moduleaccount.h"

// Tells which fields of the record are in use, and in release what has to be given back with it.
enum objectkind : int { k_string, k_folderitem, k_instance, k_picture, k_graphics, k_array };

// The runtime's one object record; extensions see it only as a handle.
struct rbobjectdata {
    int kind = k_string;
    // The first reference belongs to whoever had the object made; release frees the object when
    // the count reaches 0.
    long refs = 1;
    std::string bytes;  // string text, folder item path
    std::vector<std::string> items;
    // Set for instances. It points at the entry that find returned, which must stay in place as
    // long as the instance lives.
    const rbhost::definition* def = nullptr;
    std::unique_ptr<unsigned char[]> data;  // instance data and the guard after it
    // Keyed by the id that addmembers wrote into the event record.
    std::map<intptr_t, void*> handlers;
    // The window a control lives in; stays null in design view and for other kinds of object.
    HWND host = nullptr;
    rbhost::boundsrecord bounds = {0, 0, 0, 0};
    // picture
    HBITMAP bitmap = nullptr;
    // Pixel memory that belongs to the bitmap and goes with it, so release deletes the bitmap
    // alone.
    void* bits = nullptr;
    int width = 0, height = 0;
    // graphics
    rbobject picture = nullptr;
    HDC dc = nullptr;
    // What the DC held when it was new; it goes back in before the DC is deleted.
    HGDIOBJ oldbitmap = nullptr;
};

namespace rbhost {

namespace {

// The entry points are plain C functions without a context argument and find their runtime here.
// The runtime constructed last takes the place.
runtime* active = nullptr;

// New instance data reads as this, never as zero; the guard follows the
// declared size.
constexpr unsigned char fillbyte = 0xA5;
// With 40 bytes of instance data, bytes 40 to 55 hold this value, and destroy checks that they
// still do.
constexpr unsigned char guardbyte = 0xFD;
constexpr size_t guardsize = 16;

// The cast matters: tolower is undefined for negative values, which a char above 127 can be. The
// length stays the same, so positions found in the result fit the original text.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Blank or empty text gives an empty string. For "  ab " b is 2 and e is 3, so two characters are
// taken.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Every name outside the four plain types counts as an object, an empty one excepted. destroy uses
// this to find the fields it has to release.
bool isobjecttype(const std::string& type)
{
    const std::string t = lower(type);
    return t != "integer" && t != "boolean" && t != "string" && t != "double" && !t.empty();
}

LRESULT CALLBACK formproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_CLOSE) return 0;  // closed by the runtime only
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

// Splits a declaration into name, parameter types and result. "Find(a As Integer, b() As String)
// As Boolean" gives Find, the types Integer and String(), and Boolean. Parameter names are
// dropped, and a null text gives an empty declaration.
declaration parsedeclaration(const char* text)
{
    declaration d;
    const std::string s = text ? text : "";
    const size_t open = s.find('(');
    const size_t close = s.rfind(')');
    // Without an opening bracket the whole text becomes the name, and there are no parameters.
    d.name = trim(s.substr(0, open));
    if (open == std::string::npos || close == std::string::npos) return d;
    std::string inner = s.substr(open + 1, close - open - 1);
    size_t start = 0;
    // Without the test for a blank list, "Find()" would get one parameter of type Variant.
    while (start <= inner.size() && !trim(inner).empty()) {
        size_t comma = inner.find(',', start);
        std::string param = trim(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const size_t as = lower(param).rfind(" as ");
        std::string type = as == std::string::npos ? "Variant" : trim(param.substr(as + 4));
        std::string name = as == std::string::npos ? param : trim(param.substr(0, as));
        // The brackets stand at the parameter's name but are moved to the type, where pass looks
        // for them to build an array.
        if (name.size() >= 2 && name.compare(name.size() - 2, 2, "()") == 0) type += "()";
        d.params.push_back(type);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string after = s.substr(close + 1);
    const size_t as = lower(after).find(" as ");
    if (as != std::string::npos) d.result = trim(after.substr(as + 4));
    return d;
}

value value::of(int32_t n)
{
    value v;
    v.kind = integer;
    v.number = n;
    return v;
}
value value::flag(bool b)
{
    value v;
    v.kind = boolean;
    v.number = b ? 1 : 0;
    return v;
}
value value::of(const std::string& s)
{
    value v;
    v.kind = text;
    v.str = s;
    return v;
}
// Stored just like a text; the declared type of the parameter decides in pass whether it becomes a
// string or a folder item.
value value::item(const std::string& path)
{
    value v;
    v.kind = text;
    v.str = path;
    return v;
}
value value::array(const std::vector<std::string>& items)
{
    value v;
    v.kind = textarray;
    v.list = items;
    return v;
}
value value::nil()
{
    return value();
}

// The entry points handed to extensions, by name.
struct entrypoints {
    // Needs a live runtime: an entry point called when none is active would follow a null pointer.
    static runtime& rt() { return *active; }

    static void __cdecl registerversion(int32_t version) { rt().pluginversion = version; }

    // The version decides the layout before a record is read. In a 32-bit build the records are 16
    // bytes apart from 5.9 on and 12 before, so version must be set before the extension registers
    // anything.
    static void addmethods(definition& d, const void* methods, int32_t count)
    {
        for (int32_t i = 0; methods && i < count; ++i) {
            if (rt().version >= 5.9) {
                const auto& m = static_cast<const methodrecord*>(methods)[i];
                d.methods.push_back({m.function, m.declaration, m.flags});
            } else {
                const auto& m = static_cast<const oldmethodrecord*>(methods)[i];
                d.methods.push_back({m.function, m.declaration, 0});
            }
        }
    }

    template <typename Def>
    static void addmembers(definition& d, Def* def)
    {
        // Pointers into the extension's own records are kept, not copies, so these must stay where
        // they are for as long as the definition is used.
        for (int32_t i = 0; def->properties && i < def->propertycount; ++i) d.properties.push_back(&def->properties[i]);
        addmethods(d, def->methods, def->methodcount);
        for (int32_t i = 0; def->events && i < def->eventcount; ++i) {
            // Ids come from one counter for all definitions, so two classes never share one. The
            // extension reads its id from the record and passes it to GetEventInstance.
            def->events[i].id = rt().nextevent_++;
            d.events.push_back(&def->events[i]);
        }
        for (int32_t i = 0; def->constants && i < def->constantcount; ++i) d.constants.push_back(&def->constants[i]);
    }

    static void __cdecl registerclass(classrecord* def)
    {
        if (!def) return;
        // A wrong version is reported, yet the record is still registered and read by the current
        // layout.
        if (def->version != interfaceversion) rt().fault("class record of version " + std::to_string(def->version));
        definition d;
        d.kind = definition::classkind;
        d.cls = def;
        d.name = def->name ? def->name : "";
        d.datasize = def->datasize;
        addmembers(d, def);
        rt().definitions.push_back(d);
    }

    static void __cdecl registercontrol(controlrecord* def)
    {
        if (!def) return;
        if (def->version != interfaceversion) rt().fault("control record of version " + std::to_string(def->version));
        definition d;
        d.kind = definition::controlkind;
        d.control = def;
        d.name = def->name ? def->name : "";
        d.datasize = def->datasize;
        addmembers(d, def);
        rt().definitions.push_back(d);
    }

    static void __cdecl registermethod(const void* def)
    {
        if (!def) return;
        definition d;
        d.kind = definition::methodkind;
        addmethods(d, def, 1);
        // def is not null and the count was 1, so there is a first method to take the name from.
        d.name = parsedeclaration(d.methods[0].declaration).name;
        rt().definitions.push_back(d);
    }

    static double __cdecl getversion() { return rt().version; }

    // Null text or a length of 0 or less gives an empty string object, not null. The length rules,
    // so zero bytes inside the text are kept. The caller owns the reference.
    static rbstring __cdecl buildstring(const char* text, int32_t length)
    {
        rbobject s = rt().make(k_string);
        if (text && length > 0) s->bytes.assign(text, static_cast<size_t>(length));
        return s;
    }
    // Every object an extension hands back must be one the runtime gave
    // out and that is still alive; anything else is a fault, and ignored.
    static bool known(rbobject o, const char* entry) { return o && rt().known(o, entry); }
    static void __cdecl unlock(rbobject o)
    {
        // A null handle is passed over without a fault; known looks into the runtime's list only
        // for others.
        if (known(o, "REALUnlockObject")) rt().release(o);
    }
    static void __cdecl unlockstring(rbstring s)
    {
        if (known(s, "REALUnlockString")) rt().release(s);
    }
    // The pointer leads into the object's own text, so it ends with the object. A null or unknown
    // string reads as empty.
    static const char* __cdecl cstring(rbstring s) { return known(s, "StringGetCString") ? s->bytes.c_str() : ""; }
    static uint32_t __cdecl stringlength(rbstring s)
    {
        return known(s, "REALStringLength") ? static_cast<uint32_t>(s->bytes.size()) : 0;
    }
    // Answers with a new string that the extension has to unlock; the folder item keeps its own
    // reference.
    static rbstring __cdecl pathfromfolderitem(rbfolderitem f)
    {
        if (!known(f, "REALpathFromFolderItem") || f->kind != k_folderitem) return nullptr;
        return rt().string(f->bytes);
    }
    static rbfolderitem __cdecl folderitemfrompath(const char* path) { return path ? rt().folderitem(path) : nullptr; }
    static void* __cdecl classdata(rbobject o)
    {
        // The address is the start of the fields; property offsets count from here.
        return known(o, "REALGetClassData") && o->kind == k_instance ? o->data.get() : nullptr;
    }
    static HWND __cdecl controlhandle(rbcontrol c) { return known(c, "REALGetControlHandle") ? c->host : nullptr; }
    static void __cdecl controlbounds(rbcontrol c, boundsrecord* r)
    {
        if (known(c, "GetControlBounds") && r) *r = c->bounds;
    }
    static HDC __cdecl graphicsdc(rbgraphics g)
    {
        return known(g, "REALGraphicsDC") && g->kind == k_graphics ? g->dc : nullptr;
    }
    static unsigned char __cdecl inruntime() { return rt().designview ? 0 : 1; }
    // Null tells the extension that no handler is set for this event, so there is nothing to call.
    static void* __cdecl eventinstance(rbobject o, intptr_t id)
    {
        if (!known(o, "GetEventInstance")) return nullptr;
        auto it = o->handlers.find(id);
        return it == o->handlers.end() ? nullptr : it->second;
    }
    // Gives the last index, not the count: three items answer 2, and an empty array answers -1, as
    // does an unknown handle.
    static int32_t __cdecl ubound(rbarray a)
    {
        return known(a, "RuntimeUBound") ? static_cast<int32_t>(a->items.size()) - 1 : -1;
    }
    static rbstring __cdecl readstringarray(rbarray a, int32_t i)
    {
        // The sign is tested before the cast, because a negative index would turn into a huge
        // unsigned one.
        if (!known(a, "RuntimeDirectReadStringArray") || i < 0 || static_cast<size_t>(i) >= a->items.size()) return nullptr;
        return rt().string(a->items[static_cast<size_t>(i)]);
    }
    static rbpicture __cdecl newpicture(int32_t width, int32_t height, int32_t depth)
    {
        // Only 32 bits per pixel are made; pixel and savepicture count on four bytes each.
        if (width <= 0 || height <= 0 || depth != 32) return nullptr;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height puts the top row first in memory, so that pixel finds (x, y) at y *
        // width + x.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The record is made only after the bitmap exists, so a failure leaves nothing to take
        // back.
        if (!bitmap) return nullptr;
        rbobject p = rt().make(k_picture);
        p->bitmap = bitmap;
        p->bits = bits;
        p->width = width;
        p->height = height;
        std::memset(bits, 0xFF, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);  // white
        return p;
    }
    static rbgraphics __cdecl picturegraphics(rbpicture p)
    {
        if (!known(p, "pluginPictureGraphicsGetter") || p->kind != k_picture) return nullptr;
        rbobject g = rt().make(k_graphics);
        g->dc = CreateCompatibleDC(nullptr);
        // The extension now draws straight into the picture's pixels. The object replaced is kept
        // for release.
        g->oldbitmap = SelectObject(g->dc, p->bitmap);
        g->picture = p;
        // The graphics hold a reference, so the bitmap outlives the DC it is selected into even if
        // the picture is unlocked first.
        ++p->refs;
        return g;
    }
};

namespace {

struct namedentry {
    const char* name;
    void* address;
};

const namedentry table[] = {
    {"RegisterPluginVersion", proc(&entrypoints::registerversion)},
    {"PluginRegisterClass", proc(&entrypoints::registerclass)},
    {"PluginRegisterControl", proc(&entrypoints::registercontrol)},
    {"PluginRegisterMethod", proc(&entrypoints::registermethod)},
    {"REALGetRBVersion", proc(&entrypoints::getversion)},
    {"REALBuildString", proc(&entrypoints::buildstring)},
    {"REALUnlockString", proc(&entrypoints::unlockstring)},
    {"REALUnlockObject", proc(&entrypoints::unlock)},
    {"StringGetCString", proc(&entrypoints::cstring)},
    {"REALStringLength", proc(&entrypoints::stringlength)},
    {"REALpathFromFolderItem", proc(&entrypoints::pathfromfolderitem)},
    {"FolderItemFromPath", proc(&entrypoints::folderitemfrompath)},
    {"REALGetClassData", proc(&entrypoints::classdata)},
    {"REALGetControlHandle", proc(&entrypoints::controlhandle)},
    {"GetControlBounds", proc(&entrypoints::controlbounds)},
    {"REALGraphicsDC", proc(&entrypoints::graphicsdc)},
    {"REALinRuntime", proc(&entrypoints::inruntime)},
    {"GetEventInstance", proc(&entrypoints::eventinstance)},
    {"RuntimeUBound", proc(&entrypoints::ubound)},
    {"RuntimeDirectReadStringArray", proc(&entrypoints::readstringarray)},
    {"newPicture", proc(&entrypoints::newpicture)},
    {"pluginPictureGraphicsGetter", proc(&entrypoints::picturegraphics)},
};

void* __cdecl resolve(const char* name)
{
    if (!active || !name) return nullptr;
    // Counted before the lookup, so names that are withheld or unknown show up in asked too.
    ++active->asked[name];
    for (const std::string& w : active->withheld)
        if (w == name) return nullptr;
    for (const namedentry& e : table)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

}  // namespace

namespace {

// A crash in an extension ends the run at once with what was caught before
// it, instead of waiting for a debugger.
LONG WINAPI crashed(EXCEPTION_POINTERS* e)
{
    std::fprintf(stderr, "fault: crashed with exception %08lx at %p\n", e->ExceptionRecord->ExceptionCode,
        e->ExceptionRecord->ExceptionAddress);
    // TerminateProcess does not write out stdio buffers, so both streams are flushed by hand
    // first.
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

runtime::runtime()
{
    active = this;
    SetUnhandledExceptionFilter(&crashed);
}

runtime::~runtime()
{
    if (form_) DestroyWindow(form_);
    // A runtime constructed later may have taken the place; it is then left there.
    if (active == this) active = nullptr;
    // The extension stays loaded: objects of the test may still point into it.
}

runtime& runtime::current()
{
    return *active;
}

bool runtime::load(const std::string& path, std::string& error)
{
    // The flag makes Windows look for the extension's own DLLs in its folder; it calls for a full
    // path.
    module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) {
        error = "cannot load " + path + " (" + lastsystemerror() + ")";
        return false;
    }
    auto main = as<mainproc>(reinterpret_cast<void*>(GetProcAddress(module_, "REALPluginMain")));
    if (!main) {
        error = path + " has no export REALPluginMain";
        return false;
    }
    // Counted from here: what the extension makes for its objects.
    watchmodule(module_);
    registerfrom(main);
    return true;
}

// The mark is taken after registration, so what the extension keeps from its start is not held
// against its objects when the last of them goes.
void runtime::registerfrom(mainproc main)
{
    main(&resolve);
    loaded_ = accountmark();
}

void runtime::fault(const std::string& text)
{
    // Said at once too: an extension that goes on with garbage may crash next.
    std::fprintf(stderr, "fault: %s\n", text.c_str());
    std::fflush(stderr);
    faults_.push_back(text);
}

// Hands the faults over and empties the list, so each one is reported once.
std::vector<std::string> runtime::takefaults()
{
    std::vector<std::string> taken;
    taken.swap(faults_);
    return taken;
}

bool runtime::known(rbobject o, const char* entry)
{
    // Compares addresses without following o, so a pointer that leads nowhere can be asked about.
    if (std::find(all_.begin(), all_.end(), o) != all_.end()) return true;
    // snprintf cuts a text that does not fit instead of writing past the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "%s was given %p, which is no object of the runtime (freed, or never made)", entry,
        static_cast<void*>(o));
    fault(text);
    return false;
}

uint64_t runtime::mark() const
{
    return accountmark();
}

size_t runtime::largestblocksince(uint64_t since) const
{
    return rbhost::largestsince(since);
}

// Empty when nothing is held, where holding::describe would say "nothing"; destroy tests for that.
std::string runtime::heldsince(uint64_t since) const
{
    const holding held = rbhost::heldsince(since);
    return held.empty() ? std::string() : held.describe();
}

// Asks the extension for its window, unlike hostwindow, which gives the one the runtime made
// around it. Null when the control offers no such function.
HWND runtime::nativewindow(rbobject o) const
{
    if (!o || o->kind != k_instance || o->def->kind != definition::controlkind) return nullptr;
    const behaviourrecord* b = o->def->control->behaviour;
    return b && b->nativewindow ? b->nativewindow(o) : nullptr;
}

// Names are compared with upper and lower case as written, and the first match wins. Global
// methods are left out; globalmethod looks for them.
const definition* runtime::find(const std::string& name) const
{
    for (const definition& d : definitions)
        if (d.kind != definition::methodkind && d.name == name) return &d;
    return nullptr;
}

// The name alone is not enough: methods of one name are told apart by their number of parameters,
// not by type.
const registeredmethod* runtime::globalmethod(const std::string& name, size_t argcount) const
{
    for (const definition& d : definitions)
        if (d.kind == definition::methodkind && d.name == name &&
            parsedeclaration(d.methods[0].declaration).params.size() == argcount)
            return &d.methods[0];
    return nullptr;
}

std::string runtime::describe() const
{
    std::string out = "plug-in version " + std::to_string(pluginversion) + "\n";
    char line[512];
    for (const definition& d : definitions) {
        if (d.kind == definition::methodkind) {
            std::snprintf(line, sizeof line, "method %s (flags %d)\n", d.methods[0].declaration, d.methods[0].flags);
            out += line;
            continue;
        }
        if (d.kind == definition::classkind) {
            std::snprintf(line, sizeof line, "class %s (version %d, flags %d, %d bytes of instance data)\n", d.name.c_str(),
                d.cls->version, d.cls->flags, d.datasize);
        } else {
            const controlrecord* c = d.control;
            std::snprintf(line, sizeof line,
                "control %s (version %d, flags %d, %d bytes of instance data, %d x %d, toolbar pictures %d %d)\n",
                d.name.c_str(), c->version, c->flags, d.datasize, c->width, c->height, c->toolbarpicture,
                c->toolbardownpicture);
        }
        out += line;
        for (const propertyrecord* p : d.properties) {
            // The string built for a field's offset lives until the whole call is done, so its
            // c_str holds while snprintf reads it.
            std::snprintf(line, sizeof line, "  property %s as %s (group \"%s\", flags %d, %s)\n", p->name, p->type,
                p->group ? p->group : "", p->flags,
                p->getter || p->setter ? (p->setter ? "getter and setter" : "getter") : ("field at " + std::to_string(p->offset)).c_str());
            out += line;
            for (const char* const* e = p->choices; e && *e; ++e) out += std::string("    choice ") + *e + "\n";
        }
        for (const registeredmethod& m : d.methods) {
            std::snprintf(line, sizeof line, "  method %s (flags %d)\n", m.declaration, m.flags);
            out += line;
        }
        for (const eventrecord* e : d.events) out += std::string("  event ") + e->declaration + "\n";
        for (const constantrecord* c : d.constants) out += std::string("  constant ") + c->declaration + "\n";
    }
    return out;
}

// Every object starts here with one reference, owned by the caller, and with an entry in all_;
// without the entry known would report its handle as a fault.
rbobject runtime::make(int kind)
{
    auto* o = new rbobjectdata;
    o->kind = kind;
    ++live_;
    all_.push_back(o);
    return o;
}

rbstring runtime::string(const std::string& text)
{
    rbobject s = make(k_string);
    s->bytes = text;
    return s;
}

rbfolderitem runtime::folderitem(const std::string& path)
{
    rbobject f = make(k_folderitem);
    f->bytes = path;
    return f;
}

rbarray runtime::stringarray(const std::vector<std::string>& items)
{
    rbobject a = make(k_array);
    a->items = items;
    return a;
}

std::string runtime::textof(rbobject o) const
{
    return o ? o->bytes : std::string();
}

void runtime::release(rbobject o)
{
    // Null is allowed. As long as references remain, the call does no more than count down.
    if (!o || --o->refs > 0) return;
    if (o->kind == k_instance) {
        // The last reference: the object goes as destroy takes it.
        o->refs = 1;
        destroy(o);
        return;
    }
    if (o->kind == k_graphics) {
        // The order matters: a bitmap still selected into a DC cannot be deleted, so it comes out
        // first, then the DC goes, and only then the reference on the picture.
        SelectObject(o->dc, o->oldbitmap);
        DeleteDC(o->dc);
        release(o->picture);
    }
    if (o->kind == k_picture) DeleteObject(o->bitmap);
    forget(o);
}

// o must be in all_: erasing at the end position is undefined. It only drops the record; what the
// object holds must have been given back before.
void runtime::forget(rbobject o)
{
    all_.erase(std::find(all_.begin(), all_.end(), o));
    --live_;
    delete o;
}

// Made on first need and kept; the destructor destroys it. Both window classes are registered
// here, so a control's host can be made only after this has run.
HWND runtime::form()
{
    if (form_) return form_;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = formproc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour stands for a brush as its index plus one, so that index 0 is not taken for
    // no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "rbhostform";
    RegisterClassA(&wc);
    wc.lpfnWndProc = DefWindowProcA;
    // Without a background brush the host is not painted over before the extension draws in it.
    wc.hbrBackground = nullptr;
    wc.lpszClassName = "rbhostcontrol";
    RegisterClassA(&wc);
    form_ = CreateWindowExA(0, "rbhostform", "rbhost", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 640, 480,
        nullptr, nullptr, wc.hInstance, nullptr);
    return form_;
}

// Null when no class or control has this name. Size and position matter to controls alone, and a
// width or height of 0 or less takes the declared one.
rbobject runtime::create(const std::string& name, int x, int y, int width, int height, bool opened)
{
    const definition* d = find(name);
    if (!d) return nullptr;
    rbobject o = make(k_instance);
    ++instances_;
    o->def = d;
    // A negative declared size counts as 0; the guard is still added.
    const size_t size = static_cast<size_t>(std::max(d->datasize, 0));
    o->data.reset(new unsigned char[size + guardsize]);
    // Both patterns go in before the constructor runs, so a field it forgets to set shows as
    // garbage and not as a harmless zero.
    std::memset(o->data.get(), fillbyte, size);
    std::memset(o->data.get() + size, guardbyte, guardsize);
    if (d->kind == definition::classkind) {
        if (d->cls->constructor) d->cls->constructor(o);
        return o;
    }
    const controlrecord* c = d->control;
    if (width <= 0) width = c->width;
    if (height <= 0) height = c->height;
    // The order is top, left, bottom, right: x 10, y 20, 100 wide and 50 high give 20, 10, 70,
    // 110. Values must fit into 16 bits.
    o->bounds = boundsrecord{static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y + height),
        static_cast<int16_t>(x + width)};
    // The host stands before the constructor is called, so the extension can already ask for its
    // handle there. form() makes the parent on demand.
    if (!designview)
        o->host = CreateWindowExA(0, "rbhostcontrol", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height,
            form(), nullptr, GetModuleHandleA(nullptr), nullptr);
    if (c->behaviour && c->behaviour->constructor) c->behaviour->constructor(o);
    if (opened) open(o);
    return o;
}

// Stands apart from create so that a caller can create with opened false, set properties or
// handlers, and open afterwards.
void runtime::open(rbobject o)
{
    if (!o || o->kind != k_instance || o->def->kind != definition::controlkind) return;
    const behaviourrecord* b = o->def->control->behaviour;
    if (b && b->open) b->open(o);
}

// Destroys the instance whatever its count says; a handle still held elsewhere is reported as a
// fault when it next comes through an entry point.
void runtime::destroy(rbobject o)
{
    if (!o || o->kind != k_instance) return;
    const definition* d = o->def;
    if (d->kind == definition::controlkind) {
        const behaviourrecord* b = d->control->behaviour;
        // Lets the window go before the control is closed. Windows destroys its child windows with
        // it, and close and the destructor then get a null handle from the runtime.
        if (hostfirst && o->host) {
            DestroyWindow(o->host);
            o->host = nullptr;
        }
        if (b && b->close) b->close(o);
        if (b && b->destructor) b->destructor(o);
        if (o->host) DestroyWindow(o->host);
    } else if (d->cls->destructor) {
        d->cls->destructor(o);
    }
    // Object fields belong to the runtime; strings were released by the destructor.
    for (const propertyrecord* p : d->properties) {
        // A property with a getter or setter has no field at its offset, and plain types hold
        // nothing to release.
        if (p->getter || p->setter || !isobjecttype(p->type)) continue;
        rbobject* field = reinterpret_cast<rbobject*>(o->data.get() + p->offset);
        // A field with a stale or never set pointer is reported and skipped; releasing it would
        // follow that pointer.
        if (*field && !known(*field, ("the field " + std::string(p->name)).c_str())) continue;
        release(*field);
        *field = nullptr;
    }
    const size_t size = static_cast<size_t>(std::max(d->datasize, 0));
    // Checked after the destructor, so that its writes are covered too. One changed byte is enough
    // for the fault, hence the break.
    for (size_t i = 0; i < guardsize; ++i) {
        if (o->data[size + i] == guardbyte) continue;
        fault(d->name + " wrote past its " + std::to_string(size) + " bytes of instance data");
        break;
    }
    forget(o);
    // Counted down after the fields were released: an instance held in a field goes first, while
    // this one still counts, so the leak check waits for the outermost. d belongs to definitions
    // and is still valid after forget.
    if (--instances_ == 0) {
        const std::string held = heldsince(loaded_);
        if (!held.empty()) fault(d->name + ": with every object gone, the extension still holds " + held);
    }
}

void* runtime::instancedata(rbobject o) const
{
    return o ? o->data.get() : nullptr;
}

HWND runtime::hostwindow(rbobject o) const
{
    return o ? o->host : nullptr;
}

// Turns a value into the machine word the declared type asks for. Objects made on the way go into
// temporaries with one reference, and the caller has to release or keep them.
intptr_t runtime::pass(const value& v, const std::string& type, std::vector<rbobject>& temporaries)
{
    const std::string t = lower(type);
    // Text is read as a number as far as it goes: "12" gives 12 and "abc" gives 0.
    if (t == "integer") return v.kind == value::text ? std::atoi(v.str.c_str()) : v.number;
    if (t == "boolean") {
        if (v.kind == value::text) return v.str == "True" || v.str == "true" ? 1 : 0;
        return v.number ? 1 : 0;
    }
    // A ready object is lent without a new reference and is not put into temporaries; writefield
    // tells the two cases apart by this.
    if (v.kind == value::object) return reinterpret_cast<intptr_t>(v.obj);
    if (v.kind == value::none) return 0;
    rbobject o = nullptr;
    // A type ending in brackets always gets an array object, an empty one when the value is no
    // list.
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "()") == 0)
        o = stringarray(v.kind == value::textarray ? v.list : std::vector<std::string>());
    else if (t == "string")
        o = string(v.str);
    else if (t == "folderitem")
        o = folderitem(v.str);
    if (o) temporaries.push_back(o);
    return reinterpret_cast<intptr_t>(o);
}

// Turns the answer word back into a value. An answer that is an object hands its reference to the
// caller, who has to release it.
value runtime::take(intptr_t raw, const std::string& type)
{
    const std::string t = lower(type);
    if (t.empty()) return value();
    if (t == "integer") return value::of(static_cast<int32_t>(raw));
    // A C function sets just the low byte for a boolean, so the rest may be left over: 0x1200
    // reads as False.
    if (t == "boolean") return value::flag((raw & 0xFF) != 0);
    auto* o = reinterpret_cast<rbobject>(raw);
    if (o && !known(o, "an answer of the extension")) return value();
    if (t == "string") {
        value v = value::of(o ? o->bytes : std::string());
        // The text was copied above, so the answer's reference ends here. Null is an empty text
        // and needs no release.
        release(o);
        return v;
    }
    value v;
    if (o) {
        v.kind = value::object;
        v.obj = o;
        v.str = o->bytes;
    }
    return v;
}

namespace {

typedef intptr_t(__cdecl* call0)();
typedef intptr_t(__cdecl* call1)(intptr_t);
typedef intptr_t(__cdecl* call2)(intptr_t, intptr_t);
typedef intptr_t(__cdecl* call3)(intptr_t, intptr_t, intptr_t);
typedef intptr_t(__cdecl* call4)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef intptr_t(__cdecl* call5)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Every argument the runtime passes is one machine word; the answer comes
// back in the return register and is read by the declared type.
intptr_t invoke(void* f, const std::vector<intptr_t>& a)
{
    auto fn = reinterpret_cast<void (*)()>(f);
    // Five words at most, and more answer 0 without a call. A method of an object gets the object
    // as its first word, which leaves four for arguments.
    switch (a.size()) {
    case 0: return reinterpret_cast<call0>(fn)();
    case 1: return reinterpret_cast<call1>(fn)(a[0]);
    case 2: return reinterpret_cast<call2>(fn)(a[0], a[1]);
    case 3: return reinterpret_cast<call3>(fn)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<call4>(fn)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<call5>(fn)(a[0], a[1], a[2], a[3], a[4]);
    default: return 0;
    }
}

}  // namespace

// Without an object a global method is meant. Name and number of arguments must both fit the
// declaration.
value runtime::call(rbobject object, const std::string& method, const std::vector<value>& args, bool* found)
{
    const registeredmethod* m = nullptr;
    if (!object) {
        m = globalmethod(method, args.size());
    } else if (object->kind == k_instance) {
        for (const registeredmethod& candidate : object->def->methods) {
            declaration d = parsedeclaration(candidate.declaration);
            if (d.name == method && d.params.size() == args.size()) {
                m = &candidate;
                break;
            }
        }
    }
    // Lets the caller tell a method that does not exist from one that answered nil.
    if (found) *found = m != nullptr;
    if (!m || !m->function) return value();
    const declaration d = parsedeclaration(m->declaration);
    std::vector<rbobject> temporaries;
    std::vector<intptr_t> raw;
    if (object) raw.push_back(reinterpret_cast<intptr_t>(object));
    for (size_t i = 0; i < args.size(); ++i) raw.push_back(pass(args[i], d.params[i], temporaries));
    const intptr_t answer = invoke(m->function, raw);
    // The arguments go before the answer is read, so an answer that is merely one of them, without
    // a reference of its own, is reported in take.
    for (rbobject t : temporaries) release(t);
    return take(answer, d.result);
}

static const propertyrecord* findproperty(const definition* d, const std::string& name)
{
    for (const propertyrecord* p : d->properties)
        if (name == p->name) return p;
    return nullptr;
}

value runtime::readfield(rbobject o, const propertyrecord& p)
{
    unsigned char* field = o->data.get() + p.offset;
    const std::string t = lower(p.type);
    if (t == "integer") return value::of(*reinterpret_cast<int32_t*>(field));
    if (t == "boolean") return value::flag(*reinterpret_cast<unsigned char*>(field) != 0);
    rbobject held = *reinterpret_cast<rbobject*>(field);
    if (t == "string") return value::of(held ? held->bytes : std::string());
    value v;
    if (held) {
        // The value gets its own reference, as it does from a getter through take, so the caller
        // releases it in either case.
        ++held->refs;
        v.kind = value::object;
        v.obj = held;
        v.str = held->bytes;
    }
    return v;
}

void runtime::writefield(rbobject o, const propertyrecord& p, const value& v)
{
    unsigned char* field = o->data.get() + p.offset;
    const std::string t = lower(p.type);
    if (t == "integer") {
        // For a number or a boolean pass makes no object, so this list stays empty and needs no
        // release.
        std::vector<rbobject> none;
        *reinterpret_cast<int32_t*>(field) = static_cast<int32_t>(pass(v, p.type, none));
        return;
    }
    if (t == "boolean") {
        std::vector<rbobject> none;
        *reinterpret_cast<unsigned char*>(field) = static_cast<unsigned char>(pass(v, p.type, none));
        return;
    }
    // The field keeps one reference of its own.
    std::vector<rbobject> made;
    // The old content is released below, so the extension must have set the field to null or an
    // object first; fresh data holds the fill pattern instead.
    rbobject fresh = reinterpret_cast<rbobject>(pass(v, p.type, made));
    // An object made by pass brings the one reference the field needs; a lent one gets another
    // here. This must come before the release: with an object that only this field holds, the
    // count goes 1, 2, 1 instead of falling to 0.
    if (fresh && made.empty()) ++fresh->refs;
    rbobject& held = *reinterpret_cast<rbobject*>(field);
    release(held);
    held = fresh;
}

// False means no such property or one that cannot be read; out is then left alone.
bool runtime::get(rbobject o, const std::string& name, value& out)
{
    if (!o || o->kind != k_instance) return false;
    const propertyrecord* p = findproperty(o->def, name);
    if (!p) return false;
    if (p->getter) {
        out = take(invoke(p->getter, {reinterpret_cast<intptr_t>(o)}), p->type);
        return true;
    }
    // A setter without a getter makes the property write-only, and there is no field to read
    // instead.
    if (p->setter) return false;
    out = readfield(o, *p);
    return true;
}

bool runtime::set(rbobject o, const std::string& name, const value& v)
{
    if (!o || o->kind != k_instance) return false;
    const propertyrecord* p = findproperty(o->def, name);
    if (!p) return false;
    if (p->setter) {
        std::vector<rbobject> temporaries;
        invoke(p->setter, {reinterpret_cast<intptr_t>(o), pass(v, p->type, temporaries)});
        // The setter has returned, so the objects made for this one call can go.
        for (rbobject t : temporaries) release(t);
        return true;
    }
    if (p->getter) return false;  // read only
    writefield(o, *p, v);
    return true;
}

bool runtime::sethandler(rbobject o, const std::string& event, handlerproc handler)
{
    if (!o || o->kind != k_instance) return false;
    for (const eventrecord* e : o->def->events) {
        if (parsedeclaration(e->declaration).name == event) {
            // Without a handler the entry is removed, so GetEventInstance answers null again.
            if (handler)
                o->handlers[e->id] = proc(handler);
            else
                o->handlers.erase(e->id);
            return true;
        }
    }
    return false;
}

// The picture is the caller's to release. It stays white when the control has no drawing function,
// and null comes back when there is no control or no bitmap.
rbpicture runtime::drawdesign(rbobject control)
{
    if (!control || control->kind != k_instance || control->def->kind != definition::controlkind) return nullptr;
    const behaviourrecord* b = control->def->control->behaviour;
    const boundsrecord& r = control->bounds;
    // The picture covers the form from its origin to the control's far corner.
    rbpicture picture = entrypoints::newpicture(r.right + 10, r.bottom + 10, 32);
    if (!picture || !b || !b->redraw) return picture;
    rbgraphics g = entrypoints::picturegraphics(picture);
    b->redraw(control, g);
    // Deletes the DC and gives back its reference on the picture, which leaves the caller's as the
    // only one the runtime counts.
    release(g);
    return picture;
}

bool runtime::savepicture(rbpicture p, const std::string& path) const
{
    if (!p || p->kind != k_picture) return false;
    // Rows of 32-bit pixels need no padding. A picture of 120 by 80 has 38400 bytes of pixels, and
    // with 54 bytes of headers the file has 38454.
    const DWORD size = static_cast<DWORD>(p->width * p->height * 4);
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = p->width;
    info.biHeight = -p->height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + size;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    // GDI may still hold back drawing calls; they must be done before the pixels are read from
    // memory.
    GdiFlush();
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
              std::fwrite(p->bits, size, 1, out) == 1;
    // fclose stands first so that the file is closed even after a failed write. It also shows
    // errors of data that was still buffered.
    return std::fclose(out) == 0 && ok;
}

COLORREF runtime::pixel(rbpicture p, int x, int y) const
{
    if (!p || p->kind != k_picture || x < 0 || y < 0 || x >= p->width || y >= p->height) return CLR_INVALID;
    GdiFlush();
    // Blue is the lowest byte in memory, red the lowest in a COLORREF, so the two change places:
    // 0x00FF8040 gives red 255, green 128, blue 64. The top byte is dropped, so white differs from
    // CLR_INVALID.
    const uint32_t bgra = static_cast<const uint32_t*>(p->bits)[y * p->width + x];
    return RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
}

SIZE runtime::picturesize(rbpicture p) const
{
    SIZE s = {0, 0};
    if (p && p->kind == k_picture) s = SIZE{p->width, p->height};
    return s;
}

// Handles waiting messages at least once, even for 0 milliseconds. The unsigned difference stays
// right when the tick count wraps round to 0.
void runtime::pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Leaves the processor to others between rounds; the call can last a little longer than
        // asked for that reason.
        Sleep(10);
    } while (GetTickCount() - start < milliseconds);
}

std::string runtime::describe(const value& v) const
{
    switch (v.kind) {
    case value::none: return "nil";
    case value::integer: return std::to_string(v.number);
    case value::boolean: return v.number ? "True" : "False";
    case value::text: {
        std::string out = "\"";
        for (char c : v.str) {
            // A zero byte inside a text is written as a backslash and 0, so that it shows in the
            // output instead of ending it.
            if (c == '\0')
                out += "\\0";
            else
                out += c;
        }
        return out + "\"";
    }
    case value::object:
        // Reads the object itself, so the value must still hold a live one.
        if (v.obj->kind == k_folderitem) return "Folderitem(" + v.obj->bytes + ")";
        if (v.obj->kind == k_picture) return "Picture(" + std::to_string(v.obj->width) + "x" + std::to_string(v.obj->height) + ")";
        return "object";
    case value::textarray: return "array";
    }
    return "";
}

}  // namespace rbhost
