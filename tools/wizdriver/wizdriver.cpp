// wizdriver: walks the wizard of a running program to its end.
//
//   wizdriver [options] -- PROGRAM [ARGS...]   start PROGRAM and drive it
//   wizdriver [options] --attach PID           drive a program already running
//
// Options:
//   --timeout S       give up after S seconds (default 60); a program it started is ended
//   --shots DIR       save a 24-bit BMP of the sheet each time a new page shows
//                     (DIR\page-<id>.bmp) and of each message box (DIR\message-<n>.bmp);
//                     the program's other threads are held while a page is shot,
//                     so a page it leaves by itself (the progress page) is shot too
//   --step            on each new page print its line and wait for a line on stdin
//                     before pressing anything (a host script takes its own pictures)
//   --cancel-at ID    press Cancel as soon as the page with template id ID shows
//   --log FILE        append every line that is printed to FILE as well
//   --cwd DIR         working folder of the started program
//   --times           begin every printed line with the milliseconds since the
//                     program was started, and mark each new page when first seen
//                     painted (for the benchmarks)
//   --fit             on each new page measure each text control's ink (pixels not
//                     white) in its place and at the place's right and bottom edges,
//                     where a text cut off by its control leaves its cut glyphs
//
// It finds the program's property sheet, presses Next as soon as Next is
// enabled, waits for a page with Finish, presses Finish and waits for the
// program to end. Message boxes of the program are recorded and answered
// with their OK (or Cancel) button. Lines printed on stdout:
//   shown <id> <index>                (--times: first seen painted, before settling)
//   page <id> <index> <sheet title>
//   control <id> <text>               (each control of a new page that has a text)
//   buttons <id> back=B next=N finish=F cancel=C   (1: shown and enabled, once the page settled)
//   place page <left> <top> <right> <bottom>       (the page's client area, in pixels
//                                     from the sheet's top-left corner, as in the shots)
//   place <id> <picture|text|other> <left> <top> <right> <bottom>   (each control of a new page)
//   fit <id> <ink in its place> <ink at the place's right and bottom edges>
//                                     (with --fit, each text control)
//   message <caption>|<text>          (CR and LF written as \r and \n)
//   shot <file>
//   press <next|finish|cancel> <id>
//   exit <code>
// Result: the program's exit code; 250 bad command line, 251 the program could
// not be started or opened, 252 timeout.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "screenshot.h"
#include "systemerror.h"
#include "winhandle.h"

namespace {

constexpr int exit_usage = 250;
constexpr int exit_cannotstart = 251;
constexpr int exit_timeout = 252;

// Button ids of the property sheet frame.
constexpr int id_back = 0x3023;
constexpr int id_next = 0x3024;
constexpr int id_finish = 0x3025;
// The text static of a message box.
constexpr int id_messagetext = 0xFFFF;

struct options {
    DWORD timeoutms = 60000;
    std::string shots;
    bool step = false;
    int cancelat = -1;
    std::string log;
    bool help = false;
    std::string cwd;
    DWORD attach = 0;
    bool times = false;
    bool fit = false;
    std::vector<std::string> command;
};

// When the driver started (or attached to) the program.
LARGE_INTEGER startedat;

double sincestart()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - startedat.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct driver {
    options opts;
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND lastpage = nullptr;
    HWND pressedpage = nullptr;
    DWORD pressedat = 0;
    std::set<HWND> answered;
    int messages = 0;
};

void say(const driver& d, const std::string& text)
{
    std::string line = text;
    if (d.opts.times) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.1f ", sincestart());
        line = stamp + text;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (d.opts.log.empty()) return;
    if (FILE* f = std::fopen(d.opts.log.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Text of a window of another process (WM_GETTEXT is carried across).
std::string windowtext(HWND window)
{
    char buffer[2048] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                        &result);
    return buffer;
}

std::string classname(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

bool usable(HWND button)
{
    return button && IsWindowVisible(button) && IsWindowEnabled(button);
}

// Waits until the program's UI thread has handled what is queued, so that a
// fresh page is painted before it is saved. Ends early once the sheet has
// left page (the program moving on by itself): the next page is then seen,
// and timed, at once.
void settle(HWND window, HWND page = nullptr)
{
    for (int i = 0; i < 3; ++i) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
        for (int ms = 0; ms < 100; ms += 5) {
            if (page && reinterpret_cast<HWND>(SendMessageA(window, PSM_GETCURRENTPAGEHWND, 0, 0)) != page) return;
            Sleep(5);
        }
    }
}

void shoot(driver& d, HWND window, const std::string& name)
{
    if (d.opts.shots.empty()) return;
    std::string path = d.opts.shots + "\\" + name + ".bmp";
    if (savewindow(window, path)) say(d, "shot " + path);
}

// Every thread of the program but the one that owns its window, suspended
// while the object lives: the worker behind a page cannot move the wizard on
// before the page is settled and shot. Resumed on destruction, or by a
// watchdog after ten seconds: a thread suspended while it holds a lock the
// window's thread then needs (the heap's, the loader's) would otherwise leave
// the driver's paint request, and so both programs, waiting for ever.
class otherthreadsheld {
public:
    otherthreadsheld(DWORD processid, HWND window)
        : processid(processid), owner(GetWindowThreadProcessId(window, nullptr))
    {
        InitializeCriticalSection(&lock);
        holdnew();
        done.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (done) watchdog.reset(CreateThread(nullptr, 0, watch, this, 0, nullptr));
        if (!watchdog) release();
    }
    ~otherthreadsheld()
    {
        if (watchdog) {
            SetEvent(done.get());
            WaitForSingleObject(watchdog.get(), INFINITE);
        }
        release();
        DeleteCriticalSection(&lock);
    }
    otherthreadsheld(const otherthreadsheld&) = delete;
    otherthreadsheld& operator=(const otherthreadsheld&) = delete;

    // Holds the threads started since (the worker a page starts while its
    // activation is handled).
    void holdnew()
    {
        EnterCriticalSection(&lock);
        holdnewlocked();
        LeaveCriticalSection(&lock);
    }

private:
    void holdnewlocked()
    {
        if (released) return;
        unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return;
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID != processid || entry.th32ThreadID == owner) continue;
            if (std::find(ids.begin(), ids.end(), entry.th32ThreadID) != ids.end()) continue;
            unique_handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
            if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1)) {
                held.push_back(std::move(thread));
                ids.push_back(entry.th32ThreadID);
            }
        }
    }

    static DWORD WINAPI watch(void* param)
    {
        auto* self = static_cast<otherthreadsheld*>(param);
        if (WaitForSingleObject(self->done.get(), 10000) == WAIT_TIMEOUT) self->release();
        return 0;
    }
    void release()
    {
        EnterCriticalSection(&lock);
        if (!InterlockedExchange(&released, 1))
            for (const unique_handle& thread : held) ResumeThread(thread.get());
        LeaveCriticalSection(&lock);
    }

    CRITICAL_SECTION lock;
    DWORD processid;
    DWORD owner;
    std::vector<unique_handle> held;
    std::vector<DWORD> ids;
    unique_handle done;
    unique_handle watchdog;
    volatile LONG released = 0;
};

struct found {
    DWORD pid;
    HWND sheet = nullptr;
    std::vector<HWND> boxes;
};

BOOL CALLBACK collect(HWND window, LPARAM param)
{
    found& f = *reinterpret_cast<found*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != f.pid || !IsWindowVisible(window) || classname(window) != "#32770") return TRUE;
    if (GetDlgItem(window, id_next))
        f.sheet = window;
    else
        f.boxes.push_back(window);
    return TRUE;
}

BOOL CALLBACK findtextstatic(HWND child, LPARAM param)
{
    if (classname(child) != "Static" || windowtext(child).empty()) return TRUE;
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
}

void answer(driver& d, HWND box)
{
    if (d.answered.count(box)) return;
    d.answered.insert(box);
    settle(box);
    HWND text = GetDlgItem(box, id_messagetext);
    if (!text) EnumChildWindows(box, findtextstatic, reinterpret_cast<LPARAM>(&text));
    say(d, "message " + escaped(windowtext(box)) + "|" + escaped(text ? windowtext(text) : std::string()));
    shoot(d, box, "message-" + std::to_string(++d.messages));
    int button = GetDlgItem(box, IDOK) ? IDOK : IDCANCEL;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

BOOL CALLBACK saycontrol(HWND child, LPARAM param)
{
    const driver& d = *reinterpret_cast<const driver*>(param);
    LONG type = GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK;
    bool picture = type == SS_BITMAP || type == SS_ICON || type == SS_ENHMETAFILE;
    if (classname(child) == "Static" && picture) return TRUE;  // its "text" names a resource
    std::string text = windowtext(child);
    if (!text.empty()) say(d, "control " + std::to_string(GetDlgCtrlID(child)) + " " + escaped(text));
    return TRUE;
}

// What a control of a page shows: a picture, a text, or something else.
const char* kindof(HWND control)
{
    if (classname(control) != "Static") return "other";
    LONG type = GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK;
    if (type == SS_BITMAP || type == SS_ICON || type == SS_ENHMETAFILE) return "picture";
    if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) return "other";
    return windowtext(control).empty() ? "other" : "text";
}

std::vector<HWND> childrenof(HWND page)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) children.push_back(child);
    return children;
}

std::string placetext(RECT r, const RECT& origin)
{
    OffsetRect(&r, -origin.left, -origin.top);
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

RECT clientonscreen(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void sayplaces(const driver& d, HWND sheet, HWND page)
{
    RECT origin;
    GetWindowRect(sheet, &origin);
    say(d, "place page " + placetext(clientonscreen(page), origin));
    for (HWND child : childrenof(page)) {
        RECT r;
        GetWindowRect(child, &r);
        say(d, "place " + std::to_string(GetDlgCtrlID(child)) + " " + kindof(child) + " " + placetext(r, origin));
    }
}

// Each text control of the page: its ink (pixels not white) in its place, and
// in the place's last two columns and last row, where a text cut off at the
// control's edge leaves its glyphs' cut ends. (Resizing another program's
// controls to show their texts whole does not redraw them faithfully under
// Wine, so the texts are judged where they stand.)
void checkfit(const driver& d, HWND page)
{
    screenpicture shown;
    if (!capturescreen(clientonscreen(page), shown)) return;
    for (HWND control : childrenof(page)) {
        if (std::string(kindof(control)) != "text") continue;
        RECT place;
        GetWindowRect(control, &place);
        const RECT right = {place.right - 2, place.top, place.right, place.bottom};
        const RECT bottom = {place.left, place.bottom - 1, place.right - 2, place.bottom};
        say(d, "fit " + std::to_string(GetDlgCtrlID(control)) + " " + std::to_string(inkin(shown, place)) + " " +
                   std::to_string(inkin(shown, right) + inkin(shown, bottom)));
    }
}

void press(driver& d, HWND sheet, HWND page, int button, const char* name, LRESULT id)
{
    // One press per page; pressed again only when the page ignored it for long.
    if (page == d.pressedpage && GetTickCount() - d.pressedat < 5000) return;
    d.pressedpage = page;
    d.pressedat = GetTickCount();
    say(d, std::string("press ") + name + " " + std::to_string(id));
    PostMessageA(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}

void waitforhost(const driver& d)
{
    if (!d.opts.step) return;
    char line[256];
    if (!std::fgets(line, sizeof line, stdin)) return;
}

HWND currentpage(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// With --times: the moment a new page is first seen on the screen, shown and
// painted (its update region empty), before any settling; a benchmark reads
// the program's start-up from it. Waits for the paint at most a second.
void sayshown(const driver& d, HWND sheet, HWND page, LRESULT id, LRESULT index)
{
    const DWORD begun = GetTickCount();
    while (GetTickCount() - begun < 1000) {
        if (IsWindowVisible(page) && !GetUpdateRect(sheet, nullptr, FALSE) && !GetUpdateRect(page, nullptr, FALSE))
            break;
        Sleep(1);
    }
    say(d, "shown " + std::to_string(id) + " " + std::to_string(index));
}

// Notes a new page; presses a button only when no message box waits (pressing
// is left for later then).
void drivesheet(driver& d, HWND sheet, bool maypress)
{
    HWND page = currentpage(sheet);
    if (!page) return;
    LRESULT index = SendMessageA(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0);
    LRESULT id = SendMessageA(sheet, PSM_INDEXTOID, static_cast<WPARAM>(index), 0);
    if (page != d.lastpage) {
        d.lastpage = page;
        if (d.opts.times) sayshown(d, sheet, page, id, index);
        {
            std::unique_ptr<otherthreadsheld> held;
            if (!d.opts.shots.empty()) held.reset(new otherthreadsheld(d.pid, sheet));
            // The program sets the sheet's title and the page's texts while it
            // activates the page: told once that is handled (seen early on a slow machine).
            settle(sheet, page);
            if (held) held->holdnew();
            const bool stayed = currentpage(sheet) == page;
            say(d, "page " + std::to_string(id) + " " + std::to_string(index) + " " + (stayed ? windowtext(sheet) : ""));
            EnumChildWindows(page, saycontrol, reinterpret_cast<LPARAM>(&d));
            if (stayed) {
                auto state = [&](int button) { return usable(GetDlgItem(sheet, button)) ? "1" : "0"; };
                say(d, "buttons " + std::to_string(id) + " back=" + state(id_back) + " next=" + state(id_next) +
                           " finish=" + state(id_finish) + " cancel=" + state(IDCANCEL));
                sayplaces(d, sheet, page);
                shoot(d, sheet, "page-" + std::to_string(id));
                if (d.opts.fit) checkfit(d, page);
            }
        }
        waitforhost(d);
        return;  // buttons are pressed on the next look, once the page is known to stay
    }
    if (!maypress) return;
    int button = 0;
    const char* name = nullptr;
    if (id == d.opts.cancelat) {
        button = PSBTN_CANCEL, name = "cancel";
    } else if (usable(GetDlgItem(sheet, id_finish))) {
        button = PSBTN_FINISH, name = "finish";
    } else if (usable(GetDlgItem(sheet, id_next))) {
        button = PSBTN_NEXT, name = "next";
    }
    if (!button) return;
    // The buttons seen may already be those of the page the program is
    // switching to by itself (the worker moving to the last page): press
    // only once the window's thread has handled what is queued and the page
    // seen is still the current one.
    DWORD_PTR handled = 0;
    if (!SendMessageTimeoutA(sheet, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &handled) || currentpage(sheet) != page) return;
    press(d, sheet, page, button, name, id);
}

std::string quoted(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool start(driver& d)
{
    if (d.opts.attach) {
        d.pid = d.opts.attach;
        d.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, d.pid);
        return d.process != nullptr;
    }
    std::string line;
    for (const std::string& arg : d.opts.command) line += (line.empty() ? "" : " ") + quoted(arg);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(d.opts.command[0].c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        d.opts.cwd.empty() ? nullptr : d.opts.cwd.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    d.process = info.hProcess;
    d.pid = info.dwProcessId;
    return true;
}

const char usagetext[] =
    "usage: wizdriver [options] -- PROGRAM [ARGS...]   start PROGRAM and drive its wizard to the end\n"
    "       wizdriver [options] --attach PID           drive a program that is already running\n"
    "  --timeout S     give up after S seconds (default 60); a program it started is ended\n"
    "  --shots DIR     save a BMP of the sheet on each new page and of each message box\n"
    "  --step          on each new page print its line and wait for a line on stdin\n"
    "  --cancel-at ID  press Cancel as soon as the page with template id ID shows\n"
    "  --log FILE      append every printed line to FILE as well\n"
    "  --cwd DIR       working folder of the started program\n"
    "  --times         begin every line with the milliseconds since the start\n"
    "  --fit           measure each text control's ink in its place and at its edges\n"
    "exit code: the program's; 250 bad command line, 251 the program could not be started\n"
    "           or opened, 252 timeout\n";

int usage(const char* problem)
{
    std::fprintf(stderr, "wizdriver: %s\n%s", problem, usagetext);
    return exit_usage;
}

bool parse(int argc, char** argv, options& opts, std::string& problem)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                problem = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            opts.help = true;
            return true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) opts.command.push_back(argv[i]);
        } else if (a == "--step") {
            opts.step = true;
        } else if (a == "--times") {
            opts.times = true;
        } else if (a == "--fit") {
            opts.fit = true;
        } else if (a == "--timeout" || a == "--cancel-at" || a == "--attach") {
            if (!value(v)) return false;
            long n = std::strtol(v.c_str(), nullptr, 10);
            if (n <= 0) {
                problem = a + " needs a positive number";
                return false;
            }
            if (a == "--timeout") opts.timeoutms = static_cast<DWORD>(n) * 1000;
            if (a == "--cancel-at") opts.cancelat = static_cast<int>(n);
            if (a == "--attach") opts.attach = static_cast<DWORD>(n);
        } else if (a == "--shots") {
            if (!value(opts.shots)) return false;
        } else if (a == "--log") {
            if (!value(opts.log)) return false;
        } else if (a == "--cwd") {
            if (!value(opts.cwd)) return false;
        } else {
            problem = "unknown option " + a;
            return false;
        }
    }
    if (opts.command.empty() == (opts.attach == 0)) {
        problem = "give either -- PROGRAM or --attach PID";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Places and pictures in the screen's own pixels, whatever its DPI.
    typedef BOOL(WINAPI * setawareproc)(void);
    if (auto aware = reinterpret_cast<setawareproc>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDPIAware"))))
        aware();
    driver d;
    std::string problem;
    if (!parse(argc, argv, d.opts, problem)) return usage(problem.c_str());
    if (d.opts.help) {
        std::fputs(usagetext, stdout);
        return 0;
    }
    if (!d.opts.log.empty()) {
        errno = 0;
        FILE* f = std::fopen(d.opts.log.c_str(), "ab");
        if (!f) {
            std::fprintf(stderr, "wizdriver: %s: cannot open the log: %s\n", d.opts.log.c_str(), std::strerror(errno));
            return exit_usage;
        }
        std::fclose(f);
    }
    if (!d.opts.shots.empty() && !CreateDirectoryA(d.opts.shots.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "wizdriver: %s: cannot create the folder for the shots (%s)\n", d.opts.shots.c_str(),
                     lastsystemerror().c_str());
        return exit_usage;
    }
    QueryPerformanceCounter(&startedat);
    if (!start(d)) {
        say(d, "error cannot start or open the program (" + lastsystemerror() + ")");
        return exit_cannotstart;
    }
    unique_handle process(d.process);
    const DWORD begun = GetTickCount();
    // Timed runs look more often until the first page shows, so that the
    // start-up they measure is not rounded up to the next look.
    while (WaitForSingleObject(d.process, d.opts.times && !d.lastpage ? 5 : 20) == WAIT_TIMEOUT) {
        if (GetTickCount() - begun > d.opts.timeoutms) {
            say(d, "timeout");
            if (!d.opts.attach) TerminateProcess(d.process, exit_timeout);
            return exit_timeout;
        }
        found f;
        f.pid = d.pid;
        EnumWindows(collect, reinterpret_cast<LPARAM>(&f));
        // The page first: a message box of the engine holds the page it belongs to.
        if (f.sheet) drivesheet(d, f.sheet, f.boxes.empty());
        for (HWND box : f.boxes) answer(d, box);
    }
    DWORD code = 0;
    GetExitCodeProcess(d.process, &code);
    say(d, "exit " + std::to_string(code));
    return static_cast<int>(code);
}
