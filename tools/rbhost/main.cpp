// rbhost: loads an authoring extension into the runtime stand-in, prints
// what it registered and runs a small script against it. Anything the
// stand-in catches (a write past an object's instance data, an object it
// never gave out, resources left behind) is printed as a fault and fails
// the run.
//   rbhost [--rbversion V] [--withhold NAME]... [--design] [--check] EXTENSION.dll [SCRIPT | -e LINE...]
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rbruntime.h"

#include <commctrl.h>

namespace {

using rbhost::runtime;
using rbhost::value;

// The script's variable names. "new" and "create" add entries, "free" drops them, and main
// destroys what is left at the end.
std::map<std::string, rbobject> objects;

// The script line being run, as "FILE:LINE" or "-e N", for its errors.
std::string where;

// Returns false so that run can report and fail in one return statement. The attribute lets the
// compiler check the arguments against the format.
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2))) bool scripterror(const char* format, ...)
{
    std::printf("error: %s: ", where.c_str());
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    return false;
}

// Script event handlers: one slot per handler set with "on", each a
// function of its own so the runtime can hand it out as an address.
struct slot {
    // The answer is kept as script text and converted by raise once the declared result type is
    // known.
    std::string object, event, answer;
    rbhost::declaration decl;
};
// Entries are appended and not removed, so index n keeps belonging to the handler thunk<n>.
std::vector<slot> slots;

// Common end of all the handler functions: prints the event with its arguments read by their
// declared types, then turns the slot's answer into the declared result type. At most four
// parameters are shown, as that is all a thunk passes on.
intptr_t raise(size_t index, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4)
{
    runtime& rt = runtime::current();
    const slot& s = slots[index];
    const intptr_t raw[] = {a1, a2, a3, a4};
    std::string line = "event " + s.object + "." + s.event + "(";
    for (size_t i = 0; i < s.decl.params.size() && i < 4; ++i) {
        const std::string& t = s.decl.params[i];
        if (i) line += ", ";
        if (t == "Integer" || t == "integer")
            line += std::to_string(static_cast<int32_t>(raw[i]));
        else if (t == "String" || t == "string" || t == "Folderitem")
            line += raw[i] ? "\"" + rt.textof(reinterpret_cast<rbobject>(raw[i])) + "\"" : "nil";
        else
            line += std::to_string(raw[i]);
    }
    std::printf("%s)\n", line.c_str());
    std::fflush(stdout);
    if (s.decl.result == "String" || s.decl.result == "string")
        return reinterpret_cast<intptr_t>(rt.string(s.answer));
    // Only the exact spelling "True" counts; "true" or an empty answer gives 0.
    if (s.decl.result == "Boolean") return s.answer == "True";
    // atoi gives 0 for an empty answer, so a handler set without one returns 0.
    return std::atoi(s.answer.c_str());
}

// A plain function address carries no data of its own, so the slot number is compiled into each
// instance. The leading object argument is not used, because the slot already holds the object's
// script name.
template <size_t N>
intptr_t __cdecl thunk(rbobject, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4)
{
    return raise(N, a1, a2, a3, a4);
}

// Expands the index pack into a table in which entry n is the address of thunk<n>.
template <size_t... N>
constexpr std::array<rbhost::handlerproc, sizeof...(N)> thunks(std::index_sequence<N...>)
{
    return {&thunk<N>...};
}
// Sixteen is therefore the limit on event handlers in one run; run checks it before adding a slot.
const auto handlers = thunks(std::make_index_sequence<16>());

// Splits a line into words; double quotes group words, \" and \\ inside them.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            // A quote left open takes the rest of the line. A pair with nothing between still
            // yields a word, which is how a script passes an empty text.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // The backslash is dropped and the next character taken as it is, so a quoted path
                // needs doubled backslashes. Outside quotes a backslash is ordinary.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                w += line[i];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

value argument(const std::string& word)
{
    if (word == "nil") return value::nil();
    if (word.size() >= 2 && word.front() == '[' && word.back() == ']') {
        // "[a,,b]" gives three items, the middle one empty, and "[a,]" gives two; "[]" skips the
        // loop and gives an empty array. Items that contain blanks need quotes around the whole
        // bracketed word.
        std::vector<std::string> items;
        std::string inner = word.substr(1, word.size() - 2);
        size_t start = 0;
        while (!inner.empty()) {
            size_t comma = inner.find(',', start);
            items.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return value::array(items);
    }
    return value::of(word);  // read by the declared type: number, True/False, text or a path
}

// Gives null for an unknown name. The call command tests for that itself, because there a null
// target means a method without an object.
rbobject object(const std::string& name)
{
    auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second;
}

bool isclass(HWND window, const char* name)
{
    // Starts out empty, so a window whose class cannot be read matches no name and pickrow ends in
    // false.
    char text[64] = "";
    GetClassNameA(window, text, sizeof text);
    return lstrcmpiA(text, name) == 0;
}

// Selects a row of a control's list as the program would, or clicks it as
// the user does: a list view gets the mouse on the row, a drop-down list
// the pick that its open list reports.
bool pickrow(runtime& rt, rbobject control, int row, bool click)
{
    HWND window = rt.nativewindow(control);
    if (isclass(window, WC_LISTVIEWA)) {
        if (!click) {
            LVITEMA item = {};
            // stateMask names the bits to change and state their new values, so other state bits
            // of the row stay as they are.
            item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
            return SendMessageA(window, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
        }
        // A row scrolled out of sight has a rectangle outside the visible area, and the click
        // would miss it.
        SendMessageA(window, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
        RECT r = {};
        // The message reads left as the part wanted and then overwrites the whole rectangle, so it
        // has to be set beforehand.
        r.left = LVIR_LABEL;
        if (!SendMessageA(window, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) return false;
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // Both messages are posted, not sent: on a button press a list view may wait in a loop of
        // its own for the release, which must already be in the queue. The pump then delivers
        // them.
        PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(window, WM_LBUTTONUP, 0, at);
        rt.pump(50);
        return true;
    }
    if (isclass(window, "ComboBox")) {
        // This moves the selection without notifying the parent, which is enough for "select" but
        // not for "click". A row past the end gives CB_ERR.
        if (SendMessageA(window, CB_SETCURSEL, static_cast<WPARAM>(row), 0) == CB_ERR) return false;
        if (!click) return true;
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        GetComboBoxInfo(window, &info);
        // The inner list tells its combo box about a pick in this form, and the combo box in turn
        // notifies its own parent, so the program's normal handling runs.
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(info.hwndList), LBN_SELCHANGE),
            reinterpret_cast<LPARAM>(info.hwndList));
        return true;
    }
    return false;
}

// Prints what the stand-in caught since the last look; false when anything.
bool clean(runtime& rt)
{
    // The faults are taken out of the runtime, so a later look reports just the new ones.
    const std::vector<std::string> faults = rt.takefaults();
    for (const std::string& f : faults) std::printf("fault: %s\n", f.c_str());
    std::fflush(stdout);
    return faults.empty();
}

// Runs one script line; false ends the script. Branches test the word count along with the
// command, so a known command with the wrong number of words falls through to "cannot read".
bool run(runtime& rt, const std::string& line)
{
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& cmd = w[0];
    if (cmd == "list") {
        std::fputs(rt.describe().c_str(), stdout);
    } else if ((cmd == "new" || cmd == "create") && w.size() >= 3) {
        // "create" leaves a control unopened, for properties that opening reads.
        int box[4] = {10, 10, 0, 0};
        // Numbers left out keep their defaults: "new a Name 5 6" gives the box 5, 6, 0, 0.
        for (size_t i = 3; i < w.size() && i < 7; ++i) box[i - 3] = std::atoi(w[i].c_str());
        rbobject o = rt.create(w[2], box[0], box[1], box[2], box[3], cmd == "new");
        if (!o) {
            return scripterror("no class or control %s", w[2].c_str());
        }
        objects[w[1]] = o;
        std::printf("%s %s %s\n", cmd.c_str(), w[1].c_str(), w[2].c_str());
    } else if (cmd == "open" && w.size() == 2) {
        rt.open(object(w[1]));
    } else if ((cmd == "select" || cmd == "click") && w.size() == 3) {
        if (!pickrow(rt, object(w[1]), std::atoi(w[2].c_str()), cmd == "click")) {
            return scripterror("%s has no row %s to %s", w[1].c_str(), w[2].c_str(), cmd.c_str());
        }
    } else if (cmd == "free" && w.size() == 2) {
        rt.destroy(object(w[1]));
        // Dropping the name as well keeps main from destroying the same object a second time at
        // the end.
        objects.erase(w[1]);
    } else if (cmd == "set" && w.size() == 4) {
        if (!rt.set(object(w[1]), w[2], argument(w[3]))) {
            return scripterror("cannot set %s.%s", w[1].c_str(), w[2].c_str());
        }
    } else if (cmd == "get" && w.size() == 3) {
        value v;
        if (!rt.get(object(w[1]), w[2], v)) {
            return scripterror("cannot get %s.%s", w[1].c_str(), w[2].c_str());
        }
        std::printf("%s.%s = %s\n", w[1].c_str(), w[2].c_str(), rt.describe(v).c_str());
        // The value may hold an object reference, so it is released, but only after describe has
        // used it.
        rt.release(v.obj);
    } else if (cmd == "call" && w.size() >= 3) {
        std::vector<value> args;
        std::string shown;
        for (size_t i = 3; i < w.size(); ++i) {
            args.push_back(argument(w[i]));
            shown += (i > 3 ? ", " : "") + w[i];
        }
        bool found = false;
        rbobject target = w[1] == "-" ? nullptr : object(w[1]);
        if (w[1] != "-" && !target) {
            return scripterror("no object %s", w[1].c_str());
        }
        // found separates a method that does not exist from one that returned nothing, which the
        // value alone cannot tell.
        value v = rt.call(target, w[2], args, &found);
        if (!found) {
            return scripterror("no method %s with %zu arguments", w[2].c_str(), args.size());
        }
        std::printf("%s(%s) = %s\n", w[2].c_str(), shown.c_str(), rt.describe(v).c_str());
        rt.release(v.obj);
    } else if (cmd == "on" && w.size() >= 3) {
        if (slots.size() >= handlers.size()) return scripterror("at most %zu event handlers", handlers.size());
        rbobject o = object(w[1]);
        std::string decl;
        // The slot is added before the handler is installed, so its index is valid should the
        // event be raised right away. Until the lookup below fills in decl, raise would print no
        // arguments.
        slots.push_back({w[1], w[2], w.size() > 3 ? w[3] : "", {}});
        if (!o || !rt.sethandler(o, w[2], handlers[slots.size() - 1])) {
            return scripterror("no event %s", w[2].c_str());
        }
        // Finds the event's declaration by name; raise needs its parameter types to print the
        // arguments and its result type to convert the answer.
        for (const rbhost::definition& d : rt.definitions)
            for (const rbhost::eventrecord* e : d.events)
                if (rbhost::parsedeclaration(e->declaration).name == w[2]) slots.back().decl = rbhost::parsedeclaration(e->declaration);
    } else if (cmd == "pump" && w.size() == 2) {
        rt.pump(static_cast<DWORD>(std::atoi(w[1].c_str())));
    } else if (cmd == "design" && w.size() == 3) {
        rbpicture p = rt.drawdesign(object(w[1]));
        const bool ok = rt.savepicture(p, w[2]);
        // The picture is released whether or not it could be saved, since it would otherwise be
        // left behind.
        rt.release(p);
        std::printf("design %s -> %s\n", w[1].c_str(), ok ? w[2].c_str() : "failed");
    } else if (cmd == "echo") {
        // Prints from the raw line instead of the words, so quotes and repeated blanks survive.
        // "echo a  b" starts at position 5, past the one separator; a bare "echo" starts at 4 and
        // prints an empty line.
        std::printf("%s\n", line.substr(line.find("echo") + 4 + (line.size() > 5 ? 1 : 0)).c_str());
    } else {
        return scripterror("cannot read: %s", line.c_str());
    }
    std::fflush(stdout);
    // Looking after each command ties a fault to the line that caused it and stops the script
    // there.
    return clean(rt);
}

const char usagetext[] =
    "usage: rbhost [--rbversion V] [--withhold NAME]... [--design] [--check] EXTENSION.dll [SCRIPT | -e LINE...]\n"
    "  loads an authoring extension into the runtime stand-in and prints what it registered;\n"
    "  with a script (or -e lines) creates objects, sets and reads properties, calls methods\n"
    "  --check         exit 0 only when it registered at version 9 with one definition\n"
    "  --withhold NAME leave the runtime entry point NAME unresolved\n"
    "  --rbversion V   the runtime version reported to the extension (below 5.9: method records without flags)\n"
    "  --design        the design view: controls get no native window\n"
    "  -e LINE         one script line (repeatable), instead of a SCRIPT file\n"
    "script lines: new|create VAR NAME [x y w h], open VAR, set VAR PROP VALUE, get VAR PROP,\n"
    "  call VAR|- METHOD ARGS..., on VAR EVENT ANSWER, select|click VAR ROW, pump MS,\n"
    "  design VAR FILE.bmp, free VAR, list, echo TEXT\n"
    "exit codes: 0 done, 1 a load, script or check failure or a fault, 2 the command line is wrong\n";

int usage(const char* problem = nullptr)
{
    if (problem) std::fprintf(stderr, "rbhost: %s\n", problem);
    std::fputs(usagetext, stderr);
    return 2;
}

struct scriptline {
    std::string where;  // "FILE:LINE" or "-e N"
    std::string text;
};

}  // namespace

int main(int argc, char** argv)
{
    runtime rt;
    bool check = false;
    std::string dll, script;
    std::vector<scriptline> lines;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last fails its own branch and ends up in the
        // error branch below.
        const bool hasvalue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(usagetext, stdout);
            return 0;
        } else if (a == "--rbversion" && hasvalue) {
            rt.version = std::atof(argv[++i]);
        } else if (a == "--withhold" && hasvalue) {
            rt.withheld.push_back(argv[++i]);
        } else if (a == "--design") {
            rt.designview = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "-e" && hasvalue) {
            // The number is taken before the line is added, so the first one is "-e 1".
            lines.push_back({"-e " + std::to_string(lines.size() + 1), argv[++i]});
        } else if (a.size() > 1 && a[0] == '-') {
            return usage(("unknown option or option without its value: " + a).c_str());
        } else if (dll.empty()) {
            dll = a;
        } else if (script.empty()) {
            script = a;
        } else {
            return usage(("one extension and at most one script: " + a).c_str());
        }
    }
    if (dll.empty()) return usage("no extension given");
    if (!script.empty() && !lines.empty()) return usage("give a SCRIPT or -e lines, not both");
    std::string error;
    // Loading waits until all options are read, because the version and the withheld names have to
    // be in rt before the extension registers.
    if (!rt.load(dll, error)) {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    // Returns before any script lines are run, so a check covers the registration alone.
    if (check) {
        std::fputs(rt.describe().c_str(), stdout);
        const bool ok = rt.pluginversion == rbhost::interfaceversion && rt.definitions.size() == 1;
        if (!ok) std::printf("error: expected version 9 and one definition\n");
        return ok ? 0 : 1;
    }
    if (!script.empty()) {
        errno = 0;
        FILE* in = std::fopen(script.c_str(), "r");
        if (!in) {
            std::printf("error: %s: cannot open the script: %s\n", script.c_str(), std::strerror(errno));
            return 1;
        }
        char buffer[4096];
        int number = 0;
        while (std::fgets(buffer, sizeof buffer, in)) {
            std::string line = buffer;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            // Blank lines are kept too, so that the number matches the line in the script file;
            // run skips them.
            lines.push_back({script + ":" + std::to_string(++number), line});
        }
        std::fclose(in);
    }
    // An empty script file ends here as well and gets the listing.
    if (lines.empty()) {
        std::fputs(rt.describe().c_str(), stdout);
        return 0;
    }
    for (const scriptline& line : lines) {
        where = line.where;
        // The first line that fails ends the run; the remaining lines are not tried.
        if (!run(rt, line.text)) return 1;
    }
    // Objects the script did not free are destroyed before the last look, so they do not count as
    // left behind themselves.
    for (auto& o : objects) rt.destroy(o.second);
    return clean(rt) ? 0 : 1;
}
