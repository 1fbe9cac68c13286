/*
 * Runs a program under wizdriver.exe and turns the log it leaves into a drivenrun that tests can
 * check. drive is startdrive followed by finishdrive; the two meet only in driver.log, so both
 * must work on the same folder. finishdrive waits for the process and hands the log to parse,
 * which goes through it line by line. The rest stands apart: shot and pixelsof read saved BMP
 * pictures, wineframes changes a Wine registry setting for its lifetime, and takeshotsfolder
 * prepares the picture folder.
 */
#include "wizardrun.h"

#include <cstring>
#include <sstream>

#include "files.h"
#include "processes.h"

namespace {

// Turns the two-character pairs \r and \n back into control characters; a backslash before
// anything else, or at the end of the text, stays as it is.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[++i] == 'r' ? '\r' : '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// The page id carries over between lines: a control, place or fit line belongs to the last page
// line above it. Lines with an unknown first word are skipped.
drivenrun parse(const std::string& transcript)
{
    drivenrun run;
    run.transcript = transcript;
    std::istringstream in(transcript);
    std::string line, page;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (word == "page") {
            std::istringstream fields(rest);
            std::string index;
            fields >> page >> index;
            std::string title;
            std::getline(fields, title);
            run.pages.push_back(page);
            run.titles[page] = title.empty() ? title : title.substr(1);
        } else if (word == "control") {
            size_t space = rest.find(' ');
            run.texts[page + ":" + rest.substr(0, space)] = unescape(rest.substr(space + 1));
        } else if (word == "buttons") {
            size_t space = rest.find(' ');
            run.buttons[rest.substr(0, space)] = rest.substr(space + 1);
        } else if (word == "place") {
            std::istringstream fields(rest);
            std::string id, kind;
            RECT r = {};
            fields >> id;
            if (id != "page") fields >> kind;
            fields >> r.left >> r.top >> r.right >> r.bottom;
            run.places.emplace(id == "page" ? page : page + ":" + id + ":" + kind, r);
        } else if (word == "fit") {
            textfit fit;
            fit.page = page;
            std::istringstream fields(rest);
            fields >> fit.control >> fit.ink >> fit.edges;
            run.fits.push_back(fit);
        } else if (word == "message") {
            size_t bar = rest.find('|');
            run.messages.push_back({unescape(rest.substr(0, bar)), unescape(rest.substr(bar + 1))});
        } else if (word == "exit") {
            run.exitcode = std::stoi(rest);
        }
    }
    return run;
}

// Starts wizdriver.exe on the program; its transcript goes to cwd\\driver.log.
unique_handle startdrive(const std::string& program, const std::string& cwd, const std::vector<std::string>& options,
                         const std::string& logfolder)
{
    std::string transcript = (logfolder.empty() ? cwd : logfolder) + "\\driver.log";
    // Without this, a driver that never starts would leave the log of an earlier run to be read as
    // its own.
    DeleteFileA(transcript.c_str());
    std::string line = "\"" + bindir() + "wizdriver.exe\" --timeout 120 --log \"" + transcript + "\" --cwd \"" + cwd + "\"";
    for (const std::string& option : options) line += " \"" + option + "\"";
    line += " -- \"" + program + "\"";
    return startprocess(line);
}

// logfolder must be the real folder here, with no fallback to cwd; drive makes that choice before
// calling. A null process gives an empty run with exitcode -1.
drivenrun finishdrive(unique_handle process, const std::string& logfolder)
{
    drivenrun failed;
    if (!process) return failed;
    if (WaitForSingleObject(process.get(), 180000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
    DWORD driverexit = 0;
    GetExitCodeProcess(process.get(), &driverexit);
    waitunshared(logfolder + "\\driver.log", 5000);
    drivenrun run = parse(readfile(logfolder + "\\driver.log"));
    // Driver exit codes from 250 up replace the program's code from the log; lower ones are
    // ignored, so without an exit line exitcode stays -1.
    if (driverexit >= 250) run.exitcode = static_cast<int>(driverexit);
    return run;
}

drivenrun drive(const std::string& program, const std::string& cwd, const std::vector<std::string>& options,
                const std::string& logfolder)
{
    return finishdrive(startdrive(program, cwd, options, logfolder), logfolder.empty() ? cwd : logfolder);
}

bool shot::read(const std::string& path)
{
    bytes = readfile(path);
    if (bytes.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) return false;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::memcpy(&file, bytes.data(), sizeof file);
    std::memcpy(&info, bytes.data() + sizeof file, sizeof info);
    // A negative height marks a BMP stored top-down; at counts on bottom-up rows, so such a file
    // is refused.
    if (info.biBitCount != 24 || info.biWidth <= 0 || info.biHeight <= 0) return false;
    width = info.biWidth;
    height = info.biHeight;
    offset = file.bfOffBits;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    return bytes.size() >= offset + ((static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3)) * height;
}

COLORREF shot::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    // The bottom row comes first in the file, so with a height of 4, y = 0 reads stored row 3.
    // Each pixel is stored blue, green, red.
    const unsigned char* px =
        reinterpret_cast<const unsigned char*>(bytes.data() + offset + stride * static_cast<size_t>(height - 1 - y)) + x * 3;
    return RGB(px[2], px[1], px[0]);
}

// Returns 0 for an unreadable picture as well as for one without the colour.
int pixelsof(const std::string& path, COLORREF colour)
{
    shot picture;
    if (!picture.read(path)) return 0;
    int found = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) found += picture.at(x, y) == colour;
    return found;
}

wineframes::wineframes()
{
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, key_.put(), nullptr) != ERROR_SUCCESS)
        return;
    char before[16] = {};
    // One byte is held back so that the text ends in a zero even if the stored value has none.
    DWORD size = sizeof before - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key_.get(), "Managed", nullptr, &type, reinterpret_cast<BYTE*>(before), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        before_ = before;
    RegSetValueExA(key_.get(), "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
}

wineframes::~wineframes()
{
    if (!key_) return;
    // The prefix's own setting back (the test prefix starts with it).
    if (before_)
        RegSetValueExA(key_.get(), "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(before_->c_str()),
                       static_cast<DWORD>(before_->size() + 1));
    else
        RegDeleteValueA(key_.get(), "Managed");
}

// The last --shots wins, and one without a value after it is ignored.
std::string takeshotsfolder(int argc, char** argv)
{
    std::string folder;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--shots") folder = windowspath(argv[i + 1]);
    if (!folder.empty()) {
        removetree(folder);  // no picture of an earlier run may stand in for a missing one
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    return folder;
}
