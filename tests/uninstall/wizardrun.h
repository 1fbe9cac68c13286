// The real uninstall.exe driven through its wizard by wizdriver.exe, as the
// uninstaller's program tests see it: the driver's transcript read back, and
// the page pictures it saved.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "winhandle.h"

struct shownmessage {
    std::string caption;
    std::string text;
};

// A text control of a page: its ink (pixels not white) in its place and at
// the place's right and bottom edges (the cut glyphs of a text cut off there).
struct textfit {
    std::string page;
    int control = 0;
    long ink = 0;
    long edges = -1;
};

struct drivenrun {
    int exitcode = -1;
    std::vector<std::string> pages;             // template ids in the order shown
    std::map<std::string, std::string> titles;  // page id -> sheet title
    std::map<std::string, std::string> texts;   // "page:control" -> text
    std::map<std::string, std::string> buttons;  // page id -> "back=B next=N finish=F cancel=C"
    // "page:control:kind" (kind picture, text or other; the first control of
    // that id and kind) and "page" -> place in the page's picture, in pixels
    std::map<std::string, RECT> places;
    std::vector<textfit> fits;
    std::vector<shownmessage> messages;
    std::string transcript;
};

drivenrun parse(const std::string& transcript);
// Starts wizdriver.exe on the program; its transcript goes to
// logfolder\driver.log (the program's current folder cwd when not given).
unique_handle startdrive(const std::string& program, const std::string& cwd, const std::vector<std::string>& options,
                         const std::string& logfolder = "");
// Waits for a driver and reads back its transcript from logfolder.
drivenrun finishdrive(unique_handle process, const std::string& logfolder);
drivenrun drive(const std::string& program, const std::string& cwd, const std::vector<std::string>& options,
                const std::string& logfolder = "");

// Without a window manager on the test display, Wine draws the window frames
// itself only for windows it does not hand to a manager: the pictures then
// show the sheet's title. The setting is Wine's own; what it was is put back.
class wineframes {
public:
    wineframes();
    ~wineframes();
    wineframes(const wineframes&) = delete;
    wineframes& operator=(const wineframes&) = delete;

private:
    unique_hkey key_;
    std::optional<std::string> before_;
};

// A saved page picture (a 24-bit BMP file), read top-down.
struct shot {
    int width = 0;
    int height = 0;
    std::string bytes;
    size_t offset = 0;
    bool read(const std::string& path);
    COLORREF at(int x, int y) const;
};
// Pixels of a colour in a saved page picture.
int pixelsof(const std::string& path, COLORREF colour);

// The folder a test program's --shots names (a path of the build), emptied
// for this run; "" without the option.
std::string takeshotsfolder(int argc, char** argv);
