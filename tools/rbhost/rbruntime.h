// A small stand-in for the authoring runtime, enough to load an extension,
// see what it registers and work its objects: strings, folder items, objects
// with instance data, events with handlers, string arrays, pictures and their
// graphics, and controls in a real native host window.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rbrecords.h"

namespace rbhost {

// A value going into or coming out of an extension.
struct value {
    enum kind_t { none, integer, boolean, text, object, textarray } kind = none;
    int32_t number = 0;
    std::string str;                // text, or the path of a folder item
    std::vector<std::string> list;  // textarray
    rbobject obj = nullptr;         // object: a reference owned by whoever holds the value

    static value of(int32_t n);
    static value flag(bool b);
    static value of(const std::string& s);
    static value item(const std::string& path);  // a folder item, made when the value is passed
    static value array(const std::vector<std::string>& items);
    static value nil();
};

// A parsed declaration: "Name(a as T, Assigns b as U) as R".
struct declaration {
    std::string name;
    std::vector<std::string> params;  // type names; "String()" for an array
    std::string result;               // empty for none
};
declaration parsedeclaration(const char* text);

struct registeredmethod {
    void* function;
    const char* declaration;
    int32_t flags;
};

struct definition {
    enum kind_t { classkind, controlkind, methodkind } kind = classkind;
    const classrecord* cls = nullptr;
    const controlrecord* control = nullptr;
    std::string name;
    int32_t datasize = 0;
    std::vector<const propertyrecord*> properties;
    std::vector<registeredmethod> methods;
    std::vector<eventrecord*> events;
    std::vector<const constantrecord*> constants;
};

// Called with the object, the event's arguments; answers per the event's declaration.
typedef intptr_t(__cdecl* handlerproc)(rbobject, intptr_t, intptr_t, intptr_t, intptr_t);

class runtime {
public:
    runtime();
    ~runtime();
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;

    static runtime& current();

    // Before load: the version answered to "REALGetRBVersion", names left unresolved.
    double version = 2023.0;
    std::vector<std::string> withheld;
    bool designview = false;  // "REALinRuntime" answers false

    bool load(const std::string& path, std::string& error);
    // Registers what main registers, as load does with an extension's export.
    void registerfrom(mainproc main);
    std::string describe() const;

    int32_t pluginversion = 0;                 // what "RegisterPluginVersion" received
    std::deque<definition> definitions;        // in registration order; objects point into it
    std::map<std::string, int> asked;          // entry point names and how often asked
    const definition* find(const std::string& name) const;
    const registeredmethod* globalmethod(const std::string& name, size_t argcount) const;

    // Objects of a registered class or control. Their instance data is
    // exactly the declared size, filled with a pattern that is not zero
    // (a runtime promises nothing about new memory) and followed by a guard
    // that is checked when the object goes. A control gets a host window at
    // the bounds in the runtime's form window, and is opened unless the
    // caller opens it later (after setting what opening reads).
    rbobject create(const std::string& name, int x = 10, int y = 10, int width = 0, int height = 0, bool opened = true);
    void open(rbobject control);
    // Destroys the control's host window (first, as a runtime may when its
    // window closes, unless hostfirst is false), closes the control, runs
    // the destructor, checks the guard and frees the instance. When the last
    // object goes, everything the extension made since it was loaded must
    // be released again.
    void destroy(rbobject object);
    bool hostfirst = true;
    void* instancedata(rbobject object) const;
    HWND hostwindow(rbobject object) const;
    HWND nativewindow(rbobject control) const;  // what the control answers for its native window

    // What the stand-in caught: writes past the instance data, objects it
    // never gave out, resources left behind. Taken (and emptied) by the caller.
    std::vector<std::string> takefaults();
    // Heap blocks, GDI objects and icons the extension holds that it made
    // since mark (see moduleaccount.h).
    uint64_t mark() const;
    std::string heldsince(uint64_t mark) const;  // "" when nothing
    size_t largestblocksince(uint64_t mark) const;  // the largest heap block it made since, freed or not
    HWND form();

    bool get(rbobject object, const std::string& property, value& out);
    bool set(rbobject object, const std::string& property, const value& v);
    // A method of the object's definition (object null: a global method),
    // chosen by name and argument count. found tells whether there was one.
    value call(rbobject object, const std::string& method, const std::vector<value>& args, bool* found = nullptr);
    bool sethandler(rbobject object, const std::string& event, handlerproc handler);
    // The same with a handler of the event's own signature.
    template <typename Function>
    bool sethandler(rbobject object, const std::string& event, Function handler)
    {
        return sethandler(object, event, as<handlerproc>(proc(handler)));
    }
    bool sethandler(rbobject object, const std::string& event, std::nullptr_t)  // no handler any more
    {
        return sethandler(object, event, handlerproc(nullptr));
    }
    // Draws a control's design view into a new picture of its size.
    rbpicture drawdesign(rbobject control);

    // Runtime values.
    rbstring string(const std::string& text);
    rbfolderitem folderitem(const std::string& path);
    rbarray stringarray(const std::vector<std::string>& items);
    std::string textof(rbobject o) const;  // a string's bytes or a folder item's path
    void release(rbobject o);
    bool savepicture(rbpicture picture, const std::string& path) const;
    COLORREF pixel(rbpicture picture, int x, int y) const;
    SIZE picturesize(rbpicture picture) const;
    size_t liveobjects() const { return live_; }

    // Handles the form's messages until milliseconds have passed.
    void pump(DWORD milliseconds);

    std::string describe(const value& v) const;  // as the script prints it

private:
    friend struct entrypoints;
    rbobject make(int kind);
    void forget(rbobject o);
    intptr_t pass(const value& v, const std::string& type, std::vector<rbobject>& temporaries);
    value take(intptr_t raw, const std::string& type);
    void writefield(rbobject object, const propertyrecord& p, const value& v);
    value readfield(rbobject object, const propertyrecord& p);
    bool known(rbobject o, const char* entry);
    void fault(const std::string& text);

    HMODULE module_ = nullptr;
    uint64_t loaded_ = 0;  // the accounting mark at load
    size_t instances_ = 0;
    std::vector<rbobject> all_;  // every object alive
    std::vector<std::string> faults_;
    HWND form_ = nullptr;
    size_t live_ = 0;
    intptr_t nextevent_ = 1;
};

}  // namespace rbhost
