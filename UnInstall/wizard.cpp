#include "wizard.h"

#include <commctrl.h>
#include <process.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine.h"
#include "resource.h"
#include "textservices.h"
#include "winhandle.h"

namespace {

// Sets the sheet's title again once the page switch is over, in case the
// sheet replaced it with the page's (empty) caption.
constexpr UINT wm_showtitle = WM_APP + 1;
// From the engine's thread: the last state is to be painted before the page
// changes.
constexpr UINT wm_showfinal = WM_APP + 3;
// Painting every step of a large tree, or even handing each step to the page's
// thread, costs more than the deleting. The engine leaves each step in one
// shared record; the page takes it over whenever its status text or bar
// position is read or set, so both read exactly, and paints at most this often.
constexpr UINT_PTR painttimer = 1;
constexpr UINT paintinterval = 25;  // milliseconds: 40 pictures a second
// Sent to each page after the sheet moved to a monitor of another DPI (older
// headers lack the name).
constexpr UINT wm_dpichangedafterparent = 0x02E3;
// Marks a page whose creation has begun (sizes come before and after).
constexpr const char* pageready = "UnInstall.page";

struct pagespec {
    int templateid;
    UINT titleid;
    DWORD buttons;
    bool finalpage;
    const int* fonts;      // each list ends with 0
    const int* localized;
    const int* product;
};

constexpr int welcomefonts[] = {IDC_TEXT, IDC_CANCELHINT, IDC_NEXTHINT, 0};
constexpr int welcometexts[] = {IDC_TITLE, IDC_TEXT, IDC_CANCELHINT, IDC_NEXTHINT, 0};
constexpr int welcomeproduct[] = {IDC_TITLE, IDC_TEXT, 0};
constexpr int progressfonts[] = {IDC_TEXT, IDC_STATUS, 0};
constexpr int progresstexts[] = {IDC_TITLE, IDC_TEXT, IDC_STATUS, 0};
constexpr int progressproduct[] = {IDC_TITLE, 0};
constexpr int finalfonts[] = {IDC_TEXT, 0};
constexpr int finaltexts[] = {IDC_TITLE, IDC_TEXT, 0};
constexpr int finalproduct[] = {IDC_TEXT, 0};

const pagespec pages[] = {
    {IDD_WELCOME, IDS_WELCOMETITLE, PSWIZB_NEXT, false, welcomefonts, welcometexts, welcomeproduct},
    {IDD_PROGRESS, IDS_PROGRESSTITLE, 0, false, progressfonts, progresstexts, progressproduct},
    {IDD_SUCCESS, IDS_DONETITLE, PSWIZB_FINISH, true, finalfonts, finaltexts, finalproduct},
    // A title of its own: the run did not succeed.
    {IDD_FAILURE, IDS_FAILEDTITLE, PSWIZB_FINISH, true, finalfonts, finaltexts, finalproduct},
};

// The latest step of the engine not yet taken over by the page.
struct progressreport {
    critical_section lock;
    char text[statustextsize] = {};
    UINT position = 0;
    bool pending = false;
};

// The progress page as the engine sees it; called on the engine's thread.
// A step only fills the shared record; the rest are synchronous messages to
// the page's thread.
class progressview : public engineview {
public:
    progressview(HWND page, progressreport& report) : page_(page), report_(report) {}
    HWND statuswindow() override { return GetDlgItem(page_, IDC_STATUS); }
    HWND progresswindow() override { return GetDlgItem(page_, IDC_PROGRESS); }
    HWND messageowner() override { return page_; }
    void step(const char* text, uint32_t position) override
    {
        section_lock held(report_.lock);
        lstrcpynA(report_.text, text, sizeof report_.text);
        report_.position = position;
        report_.pending = true;
    }
    void range(uint32_t total) override { SendMessageA(progresswindow(), PBM_SETRANGE32, 0, static_cast<LPARAM>(total)); }
    void finished(int pageid) override
    {
        SendMessageA(page_, wm_showfinal, 0, 0);
        SendMessageA(GetParent(page_), PSM_SETCURSELID, 0, static_cast<LPARAM>(pageid));
    }

private:
    HWND page_;
    progressreport& report_;
};

// What the progress page's two controls hold but have not painted yet; the
// UI thread alone touches it.
struct progresspaint {
    HWND status = nullptr;
    HWND bar = nullptr;
    WNDPROC statusproc = nullptr;  // the controls' own procedures
    WNDPROC barproc = nullptr;
    bool textchanged = false;
    bool positionchanged = false;
    bool passing = false;  // a position on its way to the bar itself
    UINT position = 0;     // the exact position; the bar's own follows when painted
};

// A picture made for one place on the pages, kept while the pages show it.
struct fittedpicture {
    HBITMAP source;
    SIZE size;
    HGDIOBJ bitmap;  // owned by the list
};

// Arial at one pixel height and weight.
struct madefont {
    int height;
    int weight;
    HGDIOBJ font;  // owned by the list
};

// The GDI objects made for the pages, kept until the wizard closes: a list
// that grows on the C heap and deletes its objects when cleared.
template <typename Entry>
class gdilist {
public:
    gdilist() = default;
    gdilist(const gdilist&) = delete;
    gdilist& operator=(const gdilist&) = delete;
    ~gdilist() { clear(); }

    Entry* begin() const { return entries_; }
    Entry* end() const { return entries_ + count_; }
    // False (and nothing kept) when the list cannot grow.
    bool add(const Entry& entry)
    {
        if (count_ == capacity_) {
            const size_t grown = capacity_ ? capacity_ * 2 : 16;
            auto* fresh = static_cast<Entry*>(std::realloc(entries_, grown * sizeof(Entry)));
            if (!fresh) return false;
            entries_ = fresh;
            capacity_ = grown;
        }
        entries_[count_++] = entry;
        return true;
    }
    void clear()
    {
        for (Entry& entry : *this) DeleteObject(object(entry));
        std::free(entries_);
        entries_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    static HGDIOBJ object(const fittedpicture& entry) { return entry.bitmap; }
    static HGDIOBJ object(const madefont& entry) { return entry.font; }
    Entry* entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

struct wizardstate {
    wizardsetup setup;
    HWND sheet = nullptr;
    unique_gdiobj watermark;  // owners of the pictures handed over in setup,
    unique_gdiobj banner;     // or of bitmaps 106 and 107
    gdilist<madefont> fonts;  // Arial by pixel height and weight
    gdilist<fittedpicture> fitted;
    unique_gdiobj white;
    unique_handle worker;
    std::unique_ptr<progressview> view;
    std::unique_ptr<uninstallengine> engine;
    progresspaint paint;
    progressreport report;
    WNDPROC sheetproc = nullptr;  // the sheet's own procedure
    bool blocking = false;        // the end of the session is held off while the engine runs

    HBRUSH whitebrush() const { return static_cast<HBRUSH>(white.get()); }
};

wizardstate wizard;

const pagespec& specof(HWND page)
{
    return pages[GetWindowLongPtrA(page, DWLP_USER)];
}

typedef char controltextbuffer[statustextsize];

const char* windowtext(HWND control, controltextbuffer& text)
{
    text[0] = 0;
    GetWindowTextA(control, text, sizeof text);
    return text;
}

const char* controltext(HWND page, int control, controltextbuffer& text)
{
    return windowtext(GetDlgItem(page, control), text);
}

// The DPI the page is shown at: its monitor's where the system tells it, else
// the system's.
int dpiof(HWND window)
{
    typedef UINT(WINAPI * getdpiproc)(HWND);
    static const auto getdpi = reinterpret_cast<getdpiproc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (getdpi) {
        if (UINT dpi = getdpi(window)) return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The page texts' sizes at 96 dpi, in pixels.
constexpr int textheight = 13;
constexpr int titleheight = 16;

HFONT arial(int height, int weight)
{
    for (const madefont& made : wizard.fonts)
        if (made.height == height && made.weight == weight) return static_cast<HFONT>(made.font);
    HFONT font = CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
    if (font && !wizard.fonts.add({height, weight, font})) {
        // Without memory to keep it the font would leak: the system's own instead.
        DeleteObject(font);
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    return font;
}

void setfont(HWND control, HFONT font)
{
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void setfonts(HWND page, const int* controls)
{
    HFONT text = arial(MulDiv(textheight, dpiof(page), 96), FW_NORMAL);
    for (; *controls; ++controls) setfont(GetDlgItem(page, *controls), text);
    setfont(GetDlgItem(page, IDC_TITLE), arial(MulDiv(titleheight, dpiof(page), 96), FW_BOLD));
}

// Whether the control's text, in the font, fits its rectangle: the title is
// one line written at the top-left corner, the other texts wrap as a static
// control wraps them.
bool fits(HWND control, HFONT font)
{
    RECT area;
    GetClientRect(control, &area);
    controltextbuffer buffer;
    const char* text = windowtext(control, buffer);
    const bool title = GetDlgCtrlID(control) == IDC_TITLE;
    UINT format = DT_CALCRECT | DT_NOCLIP | (title ? DT_SINGLELINE | DT_NOPREFIX : DT_WORDBREAK | DT_EXPANDTABS);
    if (!title && (GetWindowLongA(control, GWL_STYLE) & SS_NOPREFIX)) format |= DT_NOPREFIX;
    HDC dc = GetDC(control);
    if (!dc) return true;
    HGDIOBJ old = SelectObject(dc, font);
    RECT need = {0, 0, area.right, 0};
    DrawTextA(dc, text, -1, &need, format);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return need.right <= area.right && need.bottom <= area.bottom;
}

// A text that does not fit its control at the page's size (a long product
// name or translation, a DPI whose font grows faster than the dialog units)
// is written smaller, down to two thirds of its size, rather than cut off.
void fittexts(HWND page, const int* controls)
{
    const int dpi = dpiof(page);
    for (; *controls; ++controls) {
        HWND control = GetDlgItem(page, *controls);
        if (!control) continue;
        const bool title = *controls == IDC_TITLE;
        const int weight = title ? FW_BOLD : FW_NORMAL;
        const int size = MulDiv(title ? titleheight : textheight, dpi, 96);
        const int smallest = std::max(size * 2 / 3, MulDiv(8, dpi, 96));
        int height = size;
        while (height > smallest && !fits(control, arial(height, weight))) --height;
        setfont(control, arial(height, weight));
    }
}

void localizetexts(HWND page, const int* controls)
{
    for (; *controls; ++controls) {
        controltextbuffer text;
        if (*controltext(page, *controls, text))
            SetDlgItemTextA(page, *controls, localize(wizard.setup.owner->languagenode, text));
    }
}

void fillproduct(HWND page, const int* controls)
{
    for (; *controls; ++controls) {
        controltextbuffer text;
        if (!*controltext(page, *controls, text)) continue;
        char* filled = fillplaceholder(text, wizard.setup.producttext);
        if (filled) SetDlgItemTextA(page, *controls, filled);
        std::free(filled);
    }
}

bool ownpicture(HGDIOBJ bitmap)
{
    if (bitmap == wizard.watermark.get() || bitmap == wizard.banner.get()) return true;
    for (const fittedpicture& fitted : wizard.fitted)
        if (fitted.bitmap == bitmap) return true;
    return false;
}

// The bitmap static takes the picture's size; the template's own bitmap goes.
void replacebitmap(HWND control, HBITMAP picture)
{
    if (!control || !picture) return;
    HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
        SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
    if (old && old != picture && !ownpicture(old)) DeleteObject(old);
}

SIZE bitmapsize(HBITMAP bitmap)
{
    BITMAP info = {};
    if (!GetObjectA(bitmap, sizeof info, &info)) return {0, 0};
    return {info.bmWidth, std::abs(info.bmHeight)};
}

// A picture whose shape differs from its place is scaled evenly to cover
// the place and cut evenly on the two sides that overflow, but by no more than
// an eighth of its width or height: the rest of the difference is stretched,
// so that nothing near the edges that matters is lost.
RECT visiblepart(SIZE picture, SIZE place)
{
    RECT part = {0, 0, picture.cx, picture.cy};
    // Compare width/height of the place with that of the picture.
    const long long wide = static_cast<long long>(place.cx) * picture.cy;
    const long long tall = static_cast<long long>(place.cy) * picture.cx;
    if (wide > tall) {  // the place is wider: cut the picture's top and bottom
        LONG shown = static_cast<LONG>(tall / place.cx);
        shown = std::max(shown, picture.cy - picture.cy / 8);
        part.top = (picture.cy - shown) / 2;
        part.bottom = part.top + shown;
    } else if (tall > wide) {  // taller: cut left and right
        LONG shown = static_cast<LONG>(wide / place.cy);
        shown = std::max(shown, picture.cx - picture.cx / 8);
        part.left = (picture.cx - shown) / 2;
        part.right = part.left + shown;
    }
    return part;
}

// The picture redrawn at the place's size with a smooth (halftone) stretch;
// at its own size it is copied pixel for pixel. Kept until the wizard closes.
HBITMAP fitpicture(HBITMAP source, SIZE place)
{
    if (!source || place.cx <= 0 || place.cy <= 0) return nullptr;
    for (const fittedpicture& fitted : wizard.fitted)
        if (fitted.source == source && fitted.size.cx == place.cx && fitted.size.cy == place.cy)
            return static_cast<HBITMAP>(fitted.bitmap);
    const SIZE own = bitmapsize(source);
    if (own.cx <= 0 || own.cy <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = place.cx;
    info.bmiHeader.biHeight = place.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    unique_gdiobj fitted(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    bool drawn = false;
    if (fitted && from && to) {
        HGDIOBJ oldfrom = SelectObject(from, source);
        HGDIOBJ oldto = SelectObject(to, fitted.get());
        SetStretchBltMode(to, HALFTONE);
        SetBrushOrgEx(to, 0, 0, nullptr);
        if (std::abs(place.cx - own.cx) <= 1 && std::abs(place.cy - own.cy) <= 1) {
            // A place that differs by the rounding of dialog units only: the
            // picture as it is, its last column and row repeated where needed.
            drawn = BitBlt(to, 0, 0, own.cx, own.cy, from, 0, 0, SRCCOPY) != FALSE;
            if (place.cx > own.cx) StretchBlt(to, own.cx, 0, 1, place.cy, from, own.cx - 1, 0, 1, own.cy, SRCCOPY);
            if (place.cy > own.cy) StretchBlt(to, 0, own.cy, own.cx, 1, from, 0, own.cy - 1, own.cx, 1, SRCCOPY);
        } else {
            const RECT part = visiblepart(own, place);
            drawn = StretchBlt(to, 0, 0, place.cx, place.cy, from, part.left, part.top, part.right - part.left,
                               part.bottom - part.top, SRCCOPY) != FALSE;
        }
        GdiFlush();
        SelectObject(to, oldto);
        SelectObject(from, oldfrom);
    }
    if (to) DeleteDC(to);
    if (from) DeleteDC(from);
    ReleaseDC(nullptr, screen);
    if (!drawn) return nullptr;
    HBITMAP made = static_cast<HBITMAP>(fitted.get());
    if (!wizard.fitted.add({source, place, made})) return nullptr;
    fitted.release();
    return made;
}

// The place of a picture on the page, in pixels at the page's dialog units;
// where it reaches the page's far edge, up to the page's own edge (the sheet
// may round the page's size up by a pixel).
SIZE placeof(HWND page, int width, int height)
{
    RECT r = {0, 0, width, height};
    MapDialogRect(page, &r);
    RECT client;
    GetClientRect(page, &client);
    if (width == PAGE_WIDTH) r.right = std::max(r.right, client.right);
    if (height == PAGE_HEIGHT) r.bottom = std::max(r.bottom, client.bottom);
    return {r.right, r.bottom};
}

// The first child whose id is -1: the watermark's static.
BOOL CALLBACK findunnamed(HWND child, LPARAM found)
{
    if ((GetDlgCtrlID(child) & 0xFFFF) != 0xFFFF) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// The banner fills its strip across the page. The watermark fills the page's
// height at its own proportions, as wide as that makes it up to its column
// (at 96 dpi the stored pictures keep their own size).
void showpicture(HWND page, int templateid)
{
    if (templateid == IDD_PROGRESS) {
        HBITMAP banner = static_cast<HBITMAP>(wizard.banner.get());
        replacebitmap(GetDlgItem(page, IDC_BANNER), fitpicture(banner, placeof(page, PAGE_WIDTH, BANNER_HEIGHT)));
        return;
    }
    HBITMAP watermark = static_cast<HBITMAP>(wizard.watermark.get());
    const SIZE own = bitmapsize(watermark);
    SIZE place = placeof(page, WATERMARK_WIDTH, PAGE_HEIGHT);
    if (own.cy > 0) place.cx = std::min<LONG>(place.cx, MulDiv(place.cy, own.cx, own.cy));
    HWND unnamed = nullptr;
    EnumChildWindows(page, findunnamed, reinterpret_cast<LPARAM>(&unnamed));
    replacebitmap(unnamed, fitpicture(watermark, place));
}

void centresheet(HWND sheet)
{
    RECT r;
    GetWindowRect(sheet, &r);
    int left = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(sheet, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Takes the engine's latest step over into the two controls (not painted
// yet). Called before either control's text or position is read or set, so
// a reader sees the exact current step and a task's own text or position,
// set after a step, is not overwritten by that older step.
void takereport()
{
    progresspaint& paint = wizard.paint;
    progressreport& report = wizard.report;
    char text[statustextsize];
    {
        section_lock held(report.lock);
        if (!report.pending) return;
        report.pending = false;
        lstrcpynA(text, report.text, sizeof text);
        paint.position = report.position;
    }
    paint.positionchanged = true;
    paint.textchanged = true;
    DefWindowProcA(paint.status, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// The status line keeps every text it is given and paints it with the next
// picture instead of at once.
LRESULT CALLBACK statusproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    progresspaint& paint = wizard.paint;
    switch (message) {
    case WM_SETTEXT:
        takereport();
        paint.textchanged = true;
        return DefWindowProcA(window, message, wparam, lparam);
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: takereport(); break;
    default: break;
    }
    return CallWindowProcA(paint.statusproc, window, message, wparam, lparam);
}

// Hands the latest position to the bar itself, which paints what moved.
void passposition()
{
    progresspaint& paint = wizard.paint;
    if (!paint.positionchanged) return;
    paint.positionchanged = false;
    paint.passing = true;
    SendMessageA(paint.bar, PBM_SETPOS, paint.position, 0);
    paint.passing = false;
}

// The bar answers with the exact position at any time; it moves on screen
// with the next picture.
LRESULT CALLBACK barproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    progresspaint& paint = wizard.paint;
    switch (message) {
    case PBM_SETPOS:
        if (paint.passing) break;
        takereport();
        {
            UINT previous = paint.position;
            paint.position = static_cast<UINT>(wparam);
            paint.positionchanged = true;
            return previous;
        }
    case PBM_GETPOS: takereport(); return paint.position;
    case PBM_DELTAPOS:
    case PBM_STEPIT:
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // The bar works these out itself: it starts from the exact position.
        takereport();
        passposition();
        LRESULT result = CallWindowProcA(paint.barproc, window, message, wparam, lparam);
        paint.position = static_cast<UINT>(CallWindowProcA(paint.barproc, window, PBM_GETPOS, 0, 0));
        return result;
    }
    default: break;
    }
    return CallWindowProcA(paint.barproc, window, message, wparam, lparam);
}

// Holds off the end of the Windows session, saying why with the status
// line's text (asked again whenever it changes); Windows before Vista has no
// such call and ends the session when the user says so.
void blockshutdown(const char* reason)
{
    typedef BOOL(WINAPI * createproc)(HWND, LPCWSTR);
    static const auto create = reinterpret_cast<createproc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "ShutdownBlockReasonCreate")));
    if (!create || !wizard.sheet) return;
    wchar_t text[statustextsize];
    if (!MultiByteToWideChar(CP_ACP, 0, reason, -1, text, statustextsize)) text[0] = 0;
    wizard.blocking = true;
    create(wizard.sheet, text);
}

void unblockshutdown()
{
    typedef BOOL(WINAPI * destroyproc)(HWND);
    static const auto destroy = reinterpret_cast<destroyproc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "ShutdownBlockReasonDestroy")));
    if (wizard.blocking && destroy && wizard.sheet) destroy(wizard.sheet);
    wizard.blocking = false;
}

void paintprogress()
{
    progresspaint& paint = wizard.paint;
    takereport();
    passposition();
    if (paint.textchanged) {
        paint.textchanged = false;
        InvalidateRect(paint.status, nullptr, TRUE);
        if (wizard.blocking) {
            controltextbuffer reason;
            blockshutdown(windowtext(paint.status, reason));
        }
    }
}

void watchprogress(HWND page)
{
    progresspaint& paint = wizard.paint;
    paint.status = GetDlgItem(page, IDC_STATUS);
    paint.bar = GetDlgItem(page, IDC_PROGRESS);
    paint.position = static_cast<UINT>(SendMessageA(paint.bar, PBM_GETPOS, 0, 0));
    paint.statusproc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(paint.status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(statusproc)));
    paint.barproc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(paint.bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(barproc)));
    SetTimer(page, painttimer, paintinterval, nullptr);
}

unsigned __stdcall enginethread(void*)
{
    wizard.engine->run();
    return 0;
}

void startengine(HWND page)
{
    controltextbuffer reason;
    blockshutdown(controltext(page, IDC_STATUS, reason));
    wizard.view.reset(new progressview(page, wizard.report));
    wizard.engine.reset(new uninstallengine(*wizard.setup.owner, *wizard.view, wizard.setup.instance));
    uintptr_t thread = _beginthreadex(nullptr, 0, enginethread, nullptr, 0, nullptr);
    wizard.worker.reset(reinterpret_cast<HANDLE>(thread));
}

// Ends the run: the sheet disappears now and is destroyed after the loop,
// which ends with the exit code.
void endwizard(uninstallexit code)
{
    if (wizard.engine) wizard.engine->requeststop();
    ShowWindow(wizard.sheet, SW_HIDE);
    PostQuitMessage(code);
}

// What a final page tells: removed, failed, or (a refused run) nothing done.
uninstallexit finalexit(HWND page)
{
    if (specof(page).templateid == IDD_SUCCESS) return exit_removed;
    return wizard.setup.refused ? exit_notstarted : exit_failed;
}

void showtitle(HWND page)
{
    const ownedtext english = loadtext(wizard.setup.instance, specof(page).titleid);
    char* title = fillplaceholder(localize(wizard.setup.owner->languagenode, english.c_str()), wizard.setup.owner->caption());
    if (title) SetWindowTextA(wizard.sheet, title);
    std::free(title);
}

BOOL on_init_dialog(HWND page, const PROPSHEETPAGEA* sheetpage)
{
    SetWindowLongPtrA(page, DWLP_USER, sheetpage->lParam);
    SetPropA(page, pageready, reinterpret_cast<HANDLE>(1));
    const pagespec& spec = specof(page);
    if (!wizard.sheet) {  // the first page: the welcome page, or the failure page of a refused run
        wizard.sheet = GetParent(page);
        centresheet(wizard.sheet);
        HANDLE icon = LoadImageA(wizard.setup.instance, MAKEINTRESOURCEA(IDI_UNINSTALL), IMAGE_ICON, 32, 32, LR_SHARED);
        SendMessageA(wizard.sheet, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    showpicture(page, spec.templateid);
    setfonts(page, spec.fonts);
    if (spec.templateid == IDD_PROGRESS) {
        // A file name too long for the status line ends in an ellipsis.
        HWND status = GetDlgItem(page, IDC_STATUS);
        SetWindowLongA(status, GWL_STYLE, GetWindowLongA(status, GWL_STYLE) | SS_ENDELLIPSIS);
        watchprogress(page);
        startengine(page);
    }
    localizetexts(page, spec.localized);
    fillproduct(page, spec.product);
    fittexts(page, spec.localized);
    return TRUE;
}

// The sheet gives the page its final size (a pixel more than the template's
// at some font sizes): the pictures reach the new edges.
BOOL on_size(HWND page)
{
    if (GetPropA(page, pageready)) showpicture(page, specof(page).templateid);
    return FALSE;
}

// Moved to a monitor of another DPI: the system has scaled the page and its
// controls; the fonts and pictures follow.
BOOL on_dpi_changed(HWND page)
{
    const pagespec& spec = specof(page);
    showpicture(page, spec.templateid);
    setfonts(page, spec.fonts);
    fittexts(page, spec.localized);
    InvalidateRect(page, nullptr, TRUE);
    return TRUE;
}

LRESULT on_set_active(HWND page)
{
    const pagespec& spec = specof(page);
    showtitle(page);
    PostMessageA(page, wm_showtitle, 0, 0);
    PropSheet_SetWizButtons(wizard.sheet, spec.buttons);
    if (spec.finalpage) PropSheet_CancelToClose(wizard.sheet);
    return 0;
}

LRESULT on_query_cancel(HWND page)
{
    // A final page's Cancel is disabled; the sheet's close box still asks.
    endwizard(specof(page).finalpage ? finalexit(page) : exit_cancelled);
    return FALSE;  // accepted at once, without a question
}

LRESULT on_wizard_finish(HWND page)
{
    uninstaller& owner = *wizard.setup.owner;
    if (specof(page).templateid == IDD_SUCCESS) {
        installcontext fresh;
        uninstallwalk(owner, owner.filesnode, phasetext::aftersuccess, &fresh);
    } else if (!wizard.setup.refused) {
        uninstallwalk(owner, owner.filesnode, phasetext::afterfailure, owner.context);
    }
    endwizard(finalexit(page));
    return FALSE;
}

BOOL on_notify(HWND page, const NMHDR* header)
{
    LRESULT result;
    switch (header->code) {
    case PSN_SETACTIVE: result = on_set_active(page); break;
    case PSN_QUERYCANCEL: result = on_query_cancel(page); break;
    case PSN_WIZFINISH: result = on_wizard_finish(page); break;
    default: return FALSE;
    }
    SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
    return TRUE;
}

BOOL on_draw_item(const DRAWITEMSTRUCT* item)
{
    if (item->CtlID != IDC_TITLE) return FALSE;
    char text[100] = {};
    GetWindowTextA(item->hwndItem, text, sizeof text);
    FillRect(item->hDC, &item->rcItem, wizard.whitebrush());
    // The title font for the page's DPI, made smaller where the text needs it.
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(item->hwndItem, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(item->hDC, font);
    SetTextColor(item->hDC, wizard.setup.titlecolor);
    SetBkMode(item->hDC, TRANSPARENT);
    TextOutA(item->hDC, item->rcItem.left, item->rcItem.top, text, lstrlenA(text));
    SelectObject(item->hDC, old);
    return TRUE;
}

INT_PTR on_ctl_color(HDC dc)
{
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<INT_PTR>(wizard.whitebrush());
}

BOOL on_show_title(HWND page)
{
    // Only while the page is still the current one.
    if (PropSheet_GetCurrentPageHwnd(wizard.sheet) == page) showtitle(page);
    return TRUE;
}

BOOL on_timer(UINT_PTR id)
{
    if (id != painttimer) return FALSE;
    paintprogress();
    return TRUE;
}

// The engine is done: the final text and position are on screen before the
// page changes.
BOOL on_show_final(HWND page)
{
    KillTimer(page, painttimer);
    unblockshutdown();
    paintprogress();
    UpdateWindow(wizard.paint.status);
    UpdateWindow(wizard.paint.bar);
    return TRUE;
}

INT_PTR CALLBACK pageproc(HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: return on_init_dialog(page, reinterpret_cast<const PROPSHEETPAGEA*>(lparam));
    case WM_NOTIFY: return on_notify(page, reinterpret_cast<const NMHDR*>(lparam));
    case WM_DRAWITEM: return on_draw_item(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: return on_ctl_color(reinterpret_cast<HDC>(wparam));
    case wm_showtitle: return on_show_title(page);
    case wm_showfinal: return on_show_final(page);
    case WM_TIMER: return on_timer(static_cast<UINT_PTR>(wparam));
    case wm_dpichangedafterparent: return on_dpi_changed(page);
    case WM_SIZE: return on_size(page);
    case WM_DESTROY: RemovePropA(page, pageready); return FALSE;
    default: return FALSE;
    }
}

// While the engine runs, the session's end is refused: a run cut off halfway
// leaves the product registered, but the user would have to start it again.
LRESULT CALLBACK sheetproc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_QUERYENDSESSION && wizard.blocking) return FALSE;
    return CallWindowProcA(wizard.sheetproc, sheet, message, wparam, lparam);
}

}  // namespace

HWND createwizard(const wizardsetup& setup)
{
    wizard.setup = setup;
    // Without a project's picture the program's own is drawn, from its
    // stored colours rather than the screen's.
    auto ownbitmap = [&](int id) {
        return static_cast<HBITMAP>(LoadImageA(setup.instance, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    };
    wizard.watermark.reset(setup.watermark ? setup.watermark : ownbitmap(IDB_WATERMARK));
    wizard.banner.reset(setup.banner ? setup.banner : ownbitmap(IDB_BANNER));
    wizard.white.reset(CreateSolidBrush(RGB(255, 255, 255)));

    HPROPSHEETPAGE handles[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        PROPSHEETPAGEA page = {};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_DEFAULT | PSP_HIDEHEADER;
        page.hInstance = setup.instance;
        page.pszTemplate = MAKEINTRESOURCEA(pages[i].templateid);
        page.pfnDlgProc = pageproc;
        page.lParam = static_cast<LPARAM>(i);
        handles[i] = CreatePropertySheetPageA(&page);
        if (!handles[i]) return nullptr;
    }
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_WIZARD | PSH_WIZARD_LITE | PSH_MODELESS | PSH_USEICONID;
    header.hwndParent = nullptr;
    header.hInstance = setup.instance;
    header.pszIcon = MAKEINTRESOURCEA(IDI_UNINSTALL);
    header.pszCaption = "";
    header.nPages = 4;
    header.nStartPage = setup.refused ? 3 : 0;
    header.phpage = handles;
    INT_PTR sheet = PropertySheetA(&header);
    if (sheet == 0 || sheet == -1) return nullptr;
    wizard.sheet = reinterpret_cast<HWND>(sheet);
    wizard.sheetproc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(wizard.sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sheetproc)));
    return wizard.sheet;
}

bool wizardmessage(MSG& message)
{
    return wizard.sheet && PropSheet_IsDialogMessage(wizard.sheet, &message);
}

void closewizard()
{
    if (wizard.worker) {
        // The engine stops after its current step; keep answering its
        // synchronous messages until it has returned.
        HANDLE worker = wizard.worker.get();
        for (;;) {
            MSG message;
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            DWORD woken = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_SENDMESSAGE);
            if (woken != WAIT_OBJECT_0 + 1) break;
        }
        wizard.worker.reset();
    }
    unblockshutdown();
    if (wizard.sheet) DestroyWindow(wizard.sheet);
    wizard.sheet = nullptr;
    wizard.engine.reset();
    wizard.view.reset();
    // The pictures and fonts outlive the pages that use them.
    wizard.fitted.clear();
    wizard.fonts.clear();
    for (unique_gdiobj* object : {&wizard.white, &wizard.watermark, &wizard.banner}) object->reset();
}
