// The one rule for names that become file names, and the built-in node types.
#include <gtest/gtest.h>

#include "vocabulary.h"

namespace {

TEST(PlainFileName, OneTableForEveryPlaceThatJoinsANameToAFolder)
{
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"Harrowby.dll", true},
        {"a..b.dll", true},
        {"setup v2.exe", true},
        {".hidden", true},
        {"CONSOLE.txt", true},       // only the exact device names are devices
        {"COM10", true},
        {"LPT", true},
        {"\xE4nderung.dll", true},   // ANSI letters above 127
        {nullptr, false},
        {"", false},
        {".", false},
        {"..", false},
        {"..\\x.dll", false},
        {"sub/x.dll", false},
        {"C:x.dll", false},
        {"\\\\server\\x.dll", false},
        {"file.txt:stream", false},
        {"wild*.dll", false},
        {"what?.dll", false},
        {"quote\".dll", false},
        {"less<.dll", false},
        {"more>.dll", false},
        {"pipe|.dll", false},
        {"tab\t.dll", false},
        {"line\n.dll", false},
        {"delete\x7F.dll", false},
        {"trailing.", false},
        {"trailing ", false},
        {"CON", false},
        {"con", false},
        {"NUL.txt", false},
        {"nul.tar.gz", false},
        {"PRN", false},
        {"AUX.dll", false},
        {"COM1", false},
        {"com9.log", false},
        {"LPT1", false},
        {"lpt3.dll", false},
        {"COM\xB9", false},          // superscript one, mapped by Windows as well
        {"CON .txt", false},
        {"CONIN$", false},
        {"conout$.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isplainfilename(c.name), c.plain) << (c.name ? c.name : "(null)");
}

TEST(PlainFilePath, JoinsOnlyPlainNamesAndNeverCuts)
{
    const std::string longfolder = "C:\\" + std::string(248, 'f');
    const struct {
        std::string folder;
        const char* name;
        const char* extension;
        std::string path;
    } cases[] = {
        {"C:\\Temp", "setup", ".exe", "C:\\Temp\\setup.exe"},
        {"C:\\Temp\\", "lib.dll", "", "C:\\Temp\\lib.dll"},
        {"", "lib.dll", "", ""},                       // never relative to the current folder
        {"C:\\Temp", "..\\lib.dll", "", ""},
        {"C:\\Temp", "NUL", ".exe", ""},
        {longfolder, "abc", ".exe", longfolder + "\\abc.exe"},  // 259 bytes: fits
        {longfolder, "abcd", ".exe", ""},                       // 260: would be cut
    };
    for (const auto& c : cases) EXPECT_EQ(plainfilepath(c.folder.c_str(), c.name, c.extension).c_str(), c.path) << c.name;
}

// Paths from a manifest or the registry are used only when they cannot be
// taken relative to the current folder or drive.
TEST(FullPath, ADriveWithItsRootOrAServerWithAShare)
{
    const struct {
        const char* path;
        bool full;
    } cases[] = {
        {"C:\\", true},
        {"c:\\Program Files\\App", true},
        {"Z:/App", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\App\\data.txt", true},
        {nullptr, false},
        {"", false},
        {"App", false},
        {"App\\data.txt", false},
        {".\\App", false},
        {"..\\App", false},
        {"C:", false},
        {"C:App", false},              // relative to drive C's current folder
        {"\\App", false},             // relative to the current drive
        {"/App", false},
        {"%ProgramFiles%\\App", false},
        {"1:\\App", false},
        {"\\\\", false},
        {"\\\\server", false},
        {"\\\\server\\", false},
        {"\\\\\\share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isfullpath(c.path), c.full) << (c.path ? c.path : "(null)");
}

// The registration task writes the key and the uninstaller keeps it: both
// name it the same way, and never the key of all installed programs.
TEST(ProductUninstallKey, OneKeyOfTheProductsOwnOrNone)
{
    const struct {
        const char* project;
        const char* key;
    } cases[] = {
        {"Acme Notes", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Notes"},
        {"", ""},
        {nullptr, ""},
        {"Acme\\..\\Other", ""},
        {"\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(productuninstallkey(c.project).c_str(), std::string(c.key)) << (c.project ? c.project : "(null)");
}

TEST(BuiltinTypes, BelongToNoTaskLibrary)
{
    for (const char* type : {"SETT", "TERM", "TEXT", "LANG", "WMES", "FMES", "LOGF"}) EXPECT_TRUE(isbuiltintype(type)) << type;
    for (const char* type : {"REGI", "UINS", "FILE", "FOLDER", "DEST", "sett", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(isbuiltintype(type)) << (type ? type : "(null)");
}

}  // namespace
