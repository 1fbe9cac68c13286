// The task plug-in loader class: one object stands for one task, whose
// library is loaded for each call of Init, Add or Edit and freed after it.
#include <cstddef>
#include <cstring>
#include <new>

#include "arrayitem.h"
#include "fallible.h"
#include "ownedtext.h"
#include "rbplugin.h"
#include "taskapi.h"
#include "tasklibrary.h"

namespace {

// The runtime sets aside this struct's size for each object, and propertydefs publishes six of the
// fields by their offsets. A field's C++ type must therefore agree with the type named there:
// rbstring for String, unsigned char for Boolean, int32_t for Integer.
struct hobbarddata {
    rbstring Name;
    rbstring Type;
    unsigned char List;
    int32_t Process;
    HICON icon;  // the object's own copy
    propertylist* properties;  // made on the first use
    int32_t Version;
    unsigned char Directory;
};

// choose takes this entry by its index 0 and casts the handler to match the signature in the text,
// so the position, the text and that cast must change together.
rbeventdef events[] = {{"Action(Type As Integer, Text As String) as String", 0}};

hobbarddata* self(rbobject o)
{
    return rb::data<hobbarddata>(o);
}

// The object's properties, made on the first use; null when they cannot be.
propertylist* properties(hobbarddata& d)
{
    // A failed allocation leaves the pointer null, so a later call tries again.
    if (!d.properties) d.properties = new (fallible) propertylist;
    return d.properties;
}

// The runtime's new memory holds anything: every field is set here.
void __cdecl construct(rbobject o)
{
    hobbarddata* d = self(o);
    if (!d) return;
    d->Name = d->Type = nullptr;
    d->List = 0;
    d->Process = 0;
    d->icon = nullptr;
    d->properties = nullptr;
    d->Version = 0;
    d->Directory = 0;
}

void __cdecl destroy(rbobject o)
{
    hobbarddata* d = self(o);
    if (!d) return;
    rb::unlockstring(d->Name);
    rb::unlockstring(d->Type);
    d->Name = d->Type = nullptr;
    if (d->icon) DestroyIcon(d->icon);
    d->icon = nullptr;
    delete d->properties;
    d->properties = nullptr;
}

// The strings the object's Action handler answered during one export call:
// the task reads them until the export returns.
arrayitem<rbobject>* answers = nullptr;

// The task calls this through entry.chooser; context brings back the object whose Action event is
// to run. The task gets null when there is no handler or the answer cannot be held, and otherwise
// a pointer into a string that the answers list keeps alive.
const char* __cdecl choose(void* context, int32_t request, const char* text)
{
    if (!context) return nullptr;
    auto object = static_cast<rbobject>(context);
    auto handler = rb::as<rbstring(__cdecl*)(rbobject, int32_t, rbstring)>(rb::eventhandler(object, events[0]));
    if (!handler) return nullptr;
    rb::ref argument(rb::buildstring(text ? text : ""));
    rb::ref answer(handler(object, request, argument.get()));
    // An answer that cannot be kept until the export returns is no answer.
    if (!answers || !answers->tryadd(answer.get())) return nullptr;
    // The reference now belongs to the list and is unlocked by ~callstate; if answer dropped it
    // here as well, the string would be unlocked twice.
    return rb::cstring(answer.release());
}

// Copies a result of the task into the object's own memory. The properties
// are copied first, into a list of their own that takes the place of the
// object's only once it is whole: when they cannot be, the answer is false
// and the object stays as it was.
bool copyback(hobbarddata& d, const taskentry& entry, HICON given)
{
    propertylist* copied = new (fallible) propertylist;
    if (!copied || !copied->assign(entry.properties)) {
        delete copied;
        if (entry.Icon && entry.Icon != given) DestroyIcon(entry.Icon);  // handed over all the same
        return false;
    }
    delete d.properties;
    d.properties = copied;
    if (entry.Name) {
        rbstring fresh = rb::buildstring(entry.Name);
        rb::unlockstring(d.Name);
        d.Name = fresh;
    }
    if (entry.Type) {
        rbstring fresh = rb::buildstring(entry.Type);
        rb::unlockstring(d.Type);
        d.Type = fresh;
    }
    d.List = entry.List;
    d.Process = entry.Process;
    d.Version = entry.Version;
    d.Directory = entry.Directory;
    // A new icon is the task's, handed over: the object keeps a copy that
    // outlives the library and lets the old one go.
    if (entry.Icon != given) {
        HICON copy = entry.Icon ? CopyIcon(entry.Icon) : nullptr;
        if (entry.Icon) DestroyIcon(entry.Icon);
        if (d.icon) DestroyIcon(d.icon);
        d.icon = copy;
    }
    return true;
}

// What one export call holds: the variables' texts handed to the task and
// the strings the Action handler answered, all let go when it returns.
struct callstate {
    arrayitem<char*> texts;
    arrayitem<rbobject> handed;
    callstate() = default;
    callstate(const callstate&) = delete;
    callstate& operator=(const callstate&) = delete;
    ~callstate()
    {
        for (uint32_t i = 0; i < texts.count; ++i) std::free(texts.items[i]);
        for (uint32_t i = 0; i < handed.count; ++i) rb::unlockstring(handed.items[i]);
    }
};

// Binds the export, fills a taskentry from the object, calls the task and copies the entry back
// when the answer is not zero. library is declared before state and entry, so it is unloaded after
// both are gone, and copyback can still read what the task left in entry.
unsigned char calltask(rbobject object, rbfolderitem item, rbarray variables, bool withvariables, const char* exportname)
{
    hobbarddata* d = self(object);
    if (!d || !item) return 0;
    const ownedtext path = rb::fullpath(item);
    if (path.failed()) return 0;
    tasklibrary library(path.c_str());
    taskentryproc call = library.bind<taskentryproc>(exportname);
    if (!call) return 0;

    callstate state;
    if (withvariables) {
        // ubound gives the last index, not the count: for three elements it is 2 and the loop runs
        // for 0, 1 and 2; for an empty array it is -1 and the loop does not run.
        const int32_t bound = rb::ubound(variables);
        for (int32_t i = 0; i <= bound; ++i) {
            rb::ref element(rb::readstringarray(variables, i));
            ownedtext t = rb::text(element.get());
            if (t.failed() || !t.reserve(t.size())) return 0;
            char* bytes = t.release();
            // Until tryadd succeeds no list owns bytes, so this path frees it by hand; the texts
            // added earlier go with state.
            if (!state.texts.tryadd(bytes)) {
                std::free(bytes);
                return 0;
            }
        }
    }

    const ownedtext name(rb::cstring(d->Name));
    const ownedtext type(rb::cstring(d->Type));
    if (name.failed() || type.failed()) return 0;
    // The entry carries bare pointers into name, type and state.texts, which must all live until
    // copyback has read it.
    taskentry entry{};
    entry.Name = name.c_str();
    entry.Type = type.c_str();
    entry.List = d->List;
    entry.Process = d->Process;
    entry.Icon = d->icon;
    // An object that has no list yet leaves the entry's list empty. A failed copy returns before
    // the task has run.
    if (d->properties && !entry.properties.assign(*d->properties)) return 0;
    entry.Version = d->Version;
    entry.Directory = d->Directory;
    entry.variables = withvariables ? state.texts.items : nullptr;
    entry.variablecount = state.texts.count;
    entry.chooser = &choose;
    entry.choosercontext = object;

    // Calls can nest: while object A's task runs, its Action handler may call Init on B, which
    // points answers at B's list. Putting the outer list back lets A's later answers be held until
    // A's own export returns.
    arrayitem<rbobject>* outer = answers;
    answers = &state.handed;
    const unsigned char answer = call(&entry);
    answers = outer;
    if (!answer) {
        if (entry.Icon && entry.Icon != d->icon) DestroyIcon(entry.Icon);  // handed over all the same
        return 0;
    }
    return copyback(*d, entry, d->icon) ? 1 : 0;
}

// Passes no array, so the task sees null variables and a count of 0.
unsigned char __cdecl init(rbobject o, rbfolderitem item)
{
    return calltask(o, item, nullptr, false, "Init");
}

unsigned char __cdecl add(rbobject o, rbfolderitem item, rbarray variables)
{
    return calltask(o, item, variables, true, "Add");
}

unsigned char __cdecl edit(rbobject o, rbfolderitem item, rbarray variables)
{
    return calltask(o, item, variables, true, "Edit");
}

// Bounds check shared by key, typeat and valueat: with three properties, 0 to 2 are valid, while
// -1 and 3 give null. The result points into the list itself, so it must be used before the list
// changes.
const propertyitem* at(rbobject o, int32_t index)
{
    hobbarddata* d = self(o);
    if (!d || !d->properties || index < 0 || static_cast<uint32_t>(index) >= d->properties->count) return nullptr;
    return &d->properties->items[index];
}

// An index out of range gives an empty string, not an error; typeat and valueat do the same.
rbstring __cdecl key(rbobject o, int32_t index)
{
    const propertyitem* p = at(o, index);
    return rb::buildstring(p ? p->name : "");
}

rbstring __cdecl typeat(rbobject o, int32_t index)
{
    const propertyitem* p = at(o, index);
    return rb::buildstring(p ? p->type : "");
}

rbstring __cdecl valueat(rbobject o, int32_t index)
{
    const propertyitem* p = at(o, index);
    // The length is passed along with the data, as setvalue does when storing, instead of relying
    // on a terminator.
    return p ? rb::buildstring(p->data, p->length) : rb::buildstring("");
}

void __cdecl setvalue(rbobject o, rbstring name, rbstring type, rbstring value)
{
    hobbarddata* d = self(o);
    if (!d) return;
    // The first assignment makes the list; when that fails, nothing is stored.
    if (propertylist* p = properties(*d)) p->set(rb::cstring(name), rb::cstring(type), rb::cstring(value), rb::stringlength(value));
}

void __cdecl deleteall(rbobject o)
{
    hobbarddata* d = self(o);
    if (d && d->properties) d->properties->clear();
}

// Reading the count does not make the list: an object without one answers 0.
int32_t __cdecl count(rbobject o)
{
    hobbarddata* d = self(o);
    return d && d->properties ? static_cast<int32_t>(d->properties->count) : 0;
}

// Draws the object's icon into a new 16 by 16 picture of 32 bits. The caller gets the picture, the
// icon stays with the object, and a failed drawing gives null.
rbpicture __cdecl icon(rbobject o)
{
    hobbarddata* d = self(o);
    if (!d || !d->icon) return nullptr;
    rb::ref picture(rb::newpicture(16, 16, 32));
    rb::ref graphics(rb::picturegraphics(picture.get()));
    HDC dc = rb::graphicsdc(graphics.get());
    if (!dc || !DrawIconEx(dc, 0, 0, d->icon, 16, 16, 0, nullptr, DI_NORMAL)) return nullptr;
    // The drawing context is let go before the picture is handed out.
    graphics.reset();
    return picture.release();
}

// One name serves as both the published property name and the offset, so renaming a field of
// hobbarddata renames the property for its users too.
#define FIELD(name, type) {"", #name, type, 32, nullptr, nullptr, offsetof(hobbarddata, name), nullptr}
rbpropertydef propertydefs[] = {
    FIELD(Name, "String"),
    FIELD(Type, "String"),
    FIELD(List, "Boolean"),
    FIELD(Process, "Integer"),
    FIELD(Version, "Integer"),
    FIELD(Directory, "Boolean"),
    {"", "Count", "Integer", 32, rb::proc(&count), nullptr, 0, nullptr},
    {"", "Icon", "Picture", 32, rb::proc(&icon), nullptr, 0, nullptr},
};
#undef FIELD

// Each signature text must fit the parameters of the function beside it, since rb::proc drops the
// C++ type. Value is listed twice: valueat reads by index, setvalue writes by key and type.
rbmethoddef methods[] = {
    {rb::proc(&init), nullptr, "Init(item as Folderitem) as Boolean", 32},
    {rb::proc(&add), nullptr, "Add(item as Folderitem, variables() as string) as Boolean", 32},
    {rb::proc(&edit), nullptr, "Edit(item as Folderitem, variables() as string) as Boolean", 32},
    {rb::proc(&key), nullptr, "Key(Index as Integer) as String", 32},
    {rb::proc(&typeat), nullptr, "Type(Index as Integer) as String", 32},
    {rb::proc(&valueat), nullptr, "Value(Index as Integer) as String", 32},
    {rb::proc(&setvalue), nullptr, "Value(Key as String, Type as String, Assigns Value as String)", 32},
    {rb::proc(&deleteall), nullptr, "DeleteAllValues()", 32},
};

rbconstantdef constants[] = {
    {"TypeBoolean = \"BOOLEAN\""},
    {"TypeInteger = \"INTEGER\""},
    {"TypeLong = \"LONG\""},
    {"TypeString = \"STRING\""},
    {"TypeDate = \"DATE\""},
    {"TypeDouble = \"DOUBLE\""},
};

// The row counts come from countof, so a new table row needs no change here.
rbclassdef hobbard = {rbdefinitionversion, "Hobbard", nullptr, sizeof(hobbarddata), 0, &construct, &destroy, propertydefs,
    rb::countof(propertydefs), methods, rb::countof(methods), events, rb::countof(events), constants,
    rb::countof(constants)};

}  // namespace

void registerextension()
{
    rb::registerclass(hobbard);
}
