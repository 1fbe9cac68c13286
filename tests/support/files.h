// Files and folders for the Windows tests: where the build's outputs lie,
// folders of a test's own, whole files written and read back.
#pragma once

#include <windows.h>

#include <optional>
#include <set>
#include <string>

// Folder of the test program, where every built output lies (ends in a backslash).
std::string bindir();
// The Windows temporary folder (ends in a backslash).
std::string tempdir();
// An empty folder of its own under the temporary folder (no trailing backslash).
std::string freshfolder(const std::string& name);
// A folder path of exactly `length` characters below `base` (an existing
// folder), made as far as Windows makes folders (248 characters): for paths
// at the limit of a 260-byte field.
std::string folderoflength(const std::string& base, size_t length);
// Deletes a file or a whole folder, read-only entries included.
void removetree(const std::string& path);
bool exists(const std::string& path);
bool isfolder(const std::string& path);
void writefile(const std::string& path, const std::string& bytes, bool readonly = false);
// The whole file ("" when it cannot be read); filebytes tells a missing file apart.
std::string readfile(const std::string& path);
std::optional<std::string> filebytes(const std::string& path);
// Names in a folder, without "." and "..".
std::set<std::string> listfolder(const std::string& path);
// A Unix path given by the build becomes a path on Wine's Z: drive.
std::string windowspath(const std::string& path);
// Waits until no one else holds the file open. An ended program's handles may
// close a moment after it signalled its end (seen under Wine on a busy machine).
void waitunshared(const std::string& path, DWORD timeoutms);
// Polls until the file exists; false after the timeout.
bool waitforfile(const std::string& path, DWORD timeoutms);

// Points TMP and TEMP (and so GetTempPath) at a folder for one scope, then
// back to what they were.
class scopedtempfolder {
public:
    explicit scopedtempfolder(const std::string& folder);
    ~scopedtempfolder();
    scopedtempfolder(const scopedtempfolder&) = delete;
    scopedtempfolder& operator=(const scopedtempfolder&) = delete;

private:
    std::optional<std::string> tmp_, temp_;
};
