#include "wizard.h"

#include <commctrl.h>
#include <process.h>

#include <cstdlib>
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
    {IDD_FAILURE, IDS_DONETITLE, PSWIZB_FINISH, true, finalfonts, finaltexts, finalproduct},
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

struct wizardstate {
    wizardsetup setup;
    HWND sheet = nullptr;
    unique_gdiobj watermark;  // owners of the pictures handed over in setup
    unique_gdiobj banner;
    unique_gdiobj textfont;
    unique_gdiobj titlefont;
    unique_gdiobj white;
    unique_handle worker;
    std::unique_ptr<progressview> view;
    std::unique_ptr<uninstallengine> engine;
    progresspaint paint;
    progressreport report;

    HFONT text() const { return static_cast<HFONT>(textfont.get()); }
    HFONT title() const { return static_cast<HFONT>(titlefont.get()); }
    HBRUSH whitebrush() const { return static_cast<HBRUSH>(white.get()); }
};

wizardstate wizard;

const pagespec& specof(HWND page)
{
    return pages[GetWindowLongPtrA(page, DWLP_USER)];
}

std::string controltext(HWND page, int control)
{
    char text[statustextsize] = {};
    GetDlgItemTextA(page, control, text, sizeof text);
    return text;
}

void setfonts(HWND page, const int* controls)
{
    for (; *controls; ++controls)
        SendDlgItemMessageA(page, *controls, WM_SETFONT, reinterpret_cast<WPARAM>(wizard.text()), FALSE);
}

void localizetexts(HWND page, const int* controls)
{
    for (; *controls; ++controls) {
        std::string text = controltext(page, *controls);
        if (!text.empty()) SetDlgItemTextA(page, *controls, localize(wizard.setup.owner->languagenode, text.c_str()));
    }
}

void fillproduct(HWND page, const int* controls)
{
    for (; *controls; ++controls) {
        std::string text = controltext(page, *controls);
        if (text.empty()) continue;
        char* filled = fillplaceholder(text.c_str(), wizard.setup.producttext.c_str());
        if (filled) SetDlgItemTextA(page, *controls, filled);
        std::free(filled);
    }
}

void replacebitmap(HWND control, HBITMAP picture)
{
    if (!control || !picture) return;
    HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
        SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
    if (old && old != picture) DeleteObject(old);
}

// The first child whose id is -1: the watermark's static.
BOOL CALLBACK findunnamed(HWND child, LPARAM found)
{
    if ((GetDlgCtrlID(child) & 0xFFFF) != 0xFFFF) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

void showpicture(HWND page, int templateid)
{
    if (templateid == IDD_PROGRESS) {
        replacebitmap(GetDlgItem(page, IDC_BANNER), wizard.setup.banner);
        return;
    }
    HWND unnamed = nullptr;
    EnumChildWindows(page, findunnamed, reinterpret_cast<LPARAM>(&unnamed));
    replacebitmap(unnamed, wizard.setup.watermark);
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

void paintprogress()
{
    progresspaint& paint = wizard.paint;
    takereport();
    passposition();
    if (paint.textchanged) {
        paint.textchanged = false;
        InvalidateRect(paint.status, nullptr, TRUE);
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
    wizard.view = std::make_unique<progressview>(page, wizard.report);
    wizard.engine = std::make_unique<uninstallengine>(*wizard.setup.owner, *wizard.view, wizard.setup.instance);
    uintptr_t thread = _beginthreadex(nullptr, 0, enginethread, nullptr, 0, nullptr);
    wizard.worker.reset(reinterpret_cast<HANDLE>(thread));
}

// Ends the run: the sheet disappears now and is destroyed after the loop.
void endwizard()
{
    if (wizard.engine) wizard.engine->requeststop();
    ShowWindow(wizard.sheet, SW_HIDE);
    PostQuitMessage(0);
}

void showtitle(HWND page)
{
    std::string english = loadtext(wizard.setup.instance, specof(page).titleid);
    char* title = fillplaceholder(localize(wizard.setup.owner->languagenode, english.c_str()), wizard.setup.owner->caption());
    if (title) SetWindowTextA(wizard.sheet, title);
    std::free(title);
}

BOOL on_init_dialog(HWND page, const PROPSHEETPAGEA* sheetpage)
{
    SetWindowLongPtrA(page, DWLP_USER, sheetpage->lParam);
    const pagespec& spec = specof(page);
    if (spec.templateid == IDD_WELCOME) {
        wizard.sheet = GetParent(page);
        centresheet(wizard.sheet);
        HANDLE icon = LoadImageA(wizard.setup.instance, MAKEINTRESOURCEA(IDI_UNINSTALL), IMAGE_ICON, 32, 32, LR_SHARED);
        SendMessageA(wizard.sheet, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    showpicture(page, spec.templateid);
    setfonts(page, spec.fonts);
    if (spec.templateid == IDD_PROGRESS) {
        watchprogress(page);
        startengine(page);
    }
    localizetexts(page, spec.localized);
    fillproduct(page, spec.product);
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

LRESULT on_query_cancel()
{
    endwizard();
    return FALSE;  // accepted at once, without a question
}

LRESULT on_wizard_finish(HWND page)
{
    uninstaller& owner = *wizard.setup.owner;
    if (specof(page).templateid == IDD_SUCCESS) {
        installcontext fresh;
        uninstallwalk(owner, owner.filesnode, phasetext::aftersuccess, &fresh);
    } else {
        uninstallwalk(owner, owner.filesnode, phasetext::afterfailure, owner.context);
    }
    endwizard();
    return FALSE;
}

BOOL on_notify(HWND page, const NMHDR* header)
{
    LRESULT result;
    switch (header->code) {
    case PSN_SETACTIVE: result = on_set_active(page); break;
    case PSN_QUERYCANCEL: result = on_query_cancel(); break;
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
    HGDIOBJ old = SelectObject(item->hDC, wizard.title());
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
    default: return FALSE;
    }
}

HFONT arial(int height, int weight)
{
    return CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
}

}  // namespace

HWND createwizard(const wizardsetup& setup)
{
    wizard.setup = setup;
    wizard.watermark.reset(setup.watermark);
    wizard.banner.reset(setup.banner);
    wizard.textfont.reset(arial(13, FW_NORMAL));
    wizard.titlefont.reset(arial(16, FW_BOLD));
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
    header.nStartPage = 0;
    header.phpage = handles;
    INT_PTR sheet = PropertySheetA(&header);
    if (sheet == 0 || sheet == -1) return nullptr;
    wizard.sheet = reinterpret_cast<HWND>(sheet);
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
    if (wizard.sheet) DestroyWindow(wizard.sheet);
    wizard.sheet = nullptr;
    wizard.engine.reset();
    wizard.view.reset();
    // The pictures outlive the pages that show them.
    for (unique_gdiobj* object : {&wizard.textfont, &wizard.titlefont, &wizard.white, &wizard.watermark, &wizard.banner})
        object->reset();
}
