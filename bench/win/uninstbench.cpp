// Helper of the uninstall benchmarks (runs under Wine):
//   uninstbench make ROOT MANIFEST FOLDERS FILES [LIB.dll=TAG ...]
//       creates FILES files in FOLDERS folders under ROOT and writes the
//       uninstall manifest that lists them (plus the given task libraries)
//   uninstbench bare ROOT FOLDERS FILES
//       deletes the same tree with a bare DeleteFileA/RemoveDirectoryA loop
//       and prints the milliseconds it took
//   uninstbench nsis ROOT FOLDERS FILES OUT.nsi [window]
//       writes an NSIS script whose uninstaller removes the same tree; with
//       "window" the uninstaller shows its window as NSIS does by default
//       (details hidden, closing itself at the end) instead of running silent
//   uninstbench manifest MANIFEST NODES [LIB.dll=TAG ...]
//       writes a manifest of NODES file nodes whose files do not exist
//   uninstbench wix ROOT FOLDERS FILES OUT.wxs
//       writes a WiX source for wixl whose MSI installs the same tree (the
//       files taken from ROOT, written by make) into the folder INSTALLDIR,
//       one component a file, as Windows Installer packages usually are
//   uninstbench peak NAME SECONDS
//       waits up to SECONDS for a process named NAME, follows it to its end
//       and prints its peak working set in kB (untimed runs only: the
//       polling costs the Wine server time)
//   uninstbench run PROGRAM [ARGS...]
//       starts PROGRAM, waits for it and prints the milliseconds from the
//       start to its end (whole-process time, measured the same way for
//       every program compared)
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "folderitem.h"

namespace {

// Converts two performance counter readings into milliseconds. The frequency stays constant while
// the system runs, so it is fetched here, after the timed span, and costs the measurement nothing.
// With a frequency of 10,000,000 a difference of 25,000 ticks gives 2.5.
double milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// make and bare build their folder paths here, while nsis and wix format the same "folder%03u"
// themselves, so a change to the pattern has to be made in all of them. Three digits are a minimum
// width: 7 gives folder007 and 1000 gives folder1000.
std::string foldername(const std::string& root, unsigned f)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "\\folder%03u", f);
    return root + buf;
}

// The number runs on through the whole tree instead of restarting in each folder, so a file name
// occurs once per tree.
std::string filename(unsigned i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "file%05u.dat", i);
    return buf;
}

// Files per folder, spread evenly.
unsigned perfolder(unsigned folders, unsigned files)
{
    // Rounds up so that the folders together hold at least all files; the callers' loops also stop
    // at the total. 10 files in 4 folders give 3, spread as 3, 3, 3, 1, and 5 files in 4 folders
    // give 2, spread as 2, 2, 1, 0. The test for zero folders avoids a division by zero.
    return folders ? (files + folders - 1) / folders : files;
}

// False means the file could not be opened; an empty file succeeds with an empty vector.
bool readfile(const char* path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// `first` is the index in argv of the first PATH=TAG argument. The LIBS node is created even when
// there is none. On false the tree stays partly filled, and both callers then return before
// writeproject, so no manifest is written from it.
bool addlibraries(folderitem& root, int argc, char** argv, int first)
{
    folderitem* libs = root.addchild("LIBS", "");
    libs->container = 1;
    for (int i = first; i < argc; ++i) {
        std::string spec = argv[i];
        // Splitting at the last '=' lets the path contain one itself: a=b.dll=TAG gives the path
        // a=b.dll and the tag TAG.
        size_t eq = spec.rfind('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "library argument %s is not PATH=TAG\n", argv[i]);
            return false;
        }
        std::string path = spec.substr(0, eq), tag = spec.substr(eq + 1);
        std::vector<char> bytes;
        if (!readfile(path.c_str(), bytes)) {
            std::fprintf(stderr, "cannot read library %s\n", path.c_str());
            return false;
        }
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
        // is taken as the name.
        std::string base = path.substr(path.find_last_of("\\/") + 1);
        // The position in front keeps the node names distinct when libraries from different
        // folders share a file name, as in 0_task.dll and 1_task.dll.
        std::string name = std::to_string(i - first) + "_" + base;
        folderitem* lib = libs->addchild(name.c_str(), "");
        lib->properties.set("File", "BINARY", bytes.data(), static_cast<uint32_t>(bytes.size()));
        lib->properties.setstring("Type", tag.c_str());
    }
    return true;
}

// Sets up the nodes that both manifest writers share and returns the FILES node to hang the
// destination under. That node belongs to `root` and goes with it, so the pointer must not outlive
// the caller's tree.
folderitem* makeskeleton(folderitem& root, const char* name)
{
    root.root = &root;
    root.setname(name);
    root.container = 1;
    folderitem* files = root.addchild("FILES", "");
    files->container = 1;
    root.addchild("PROPERTIES", "")->container = 1;
    return files;
}

// Creates each folder and file on disk in the same pass that adds its node, so the manifest lists
// what was really created. A failure returns 1 before the manifest is written and leaves on disk
// what was made so far.
int make(int argc, char** argv)
{
    if (argc < 6) return 2;
    std::string root = argv[2];
    const char* manifest = argv[3];
    unsigned folders = static_cast<unsigned>(std::atoi(argv[4]));
    unsigned files = static_cast<unsigned>(std::atoi(argv[5]));
    folderitem tree;
    folderitem* filesnode = makeskeleton(tree, "Bench Product");
    folderitem* dest = filesnode->addchild("Bench", "DEST");
    dest->container = 1;
    // As the setup records it: the destination's own folder, the outermost one.
    dest->properties.setstring("InstalledPath", root.c_str());
    // The result is not tested because the root may already exist. If it could not be created,
    // creating the first folder below it fails and reports the error.
    CreateDirectoryA(root.c_str(), nullptr);
    unsigned made = 0, each = perfolder(folders, files);
    for (unsigned f = 0; f < folders; ++f) {
        std::string dir = foldername(root, f);
        // An existing folder is accepted, and CREATE_ALWAYS below replaces existing files, so make
        // can run again over a tree that is still there.
        if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "cannot create %s\n", dir.c_str());
            return 1;
        }
        folderitem* folder = dest->addchild(dir.substr(dir.rfind('\\') + 1).c_str(), "FOLDER");
        folder->container = 1;
        folder->properties.setstring("InstalledPath", dir.c_str());
        // `made` is declared outside the folder loop and serves both as the next file's number and
        // as the count that ends the work at `files`.
        for (unsigned i = 0; i < each && made < files; ++i, ++made) {
            std::string path = dir + "\\" + filename(made);
            HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "cannot create %s\n", path.c_str());
                return 1;
            }
            DWORD written = 0;
            // Each file holds its own path as content, so its size is the length of that path.
            WriteFile(h, path.c_str(), static_cast<DWORD>(path.size()), &written, nullptr);
            CloseHandle(h);
            folderitem* file = folder->addchild(filename(made).c_str(), "FILE");
            file->properties.setstring("InstalledPath", path.c_str());
        }
    }
    if (!addlibraries(tree, argc, argv, 6)) return 1;
    int result = writeproject(&tree, manifest);
    if (result != 0) std::fprintf(stderr, "cannot write %s (%d)\n", manifest, result);
    return result == 0 ? 0 : 1;
}

// Builds a flat tree: all file nodes sit directly under the destination, without folder nodes, and
// nothing but the manifest is created on disk. The libraries start at index 4 here, not 6 as in
// make.
int manifestonly(int argc, char** argv)
{
    if (argc < 4) return 2;
    unsigned nodes = static_cast<unsigned>(std::atoi(argv[3]));
    folderitem tree;
    folderitem* filesnode = makeskeleton(tree, "Bench Product");
    folderitem* dest = filesnode->addchild("Bench", "DEST");
    dest->container = 1;
    for (unsigned i = 0; i < nodes; ++i) {
        folderitem* file = dest->addchild(filename(i).c_str(), "FILE");
        file->properties.setstring("InstalledPath", ("C:\\nowhere\\" + filename(i)).c_str());
    }
    if (!addlibraries(tree, argc, argv, 4)) return 1;
    return writeproject(&tree, argv[2]) == 0 ? 0 : 1;
}

// Rebuilds the paths from the same numbering as make, so ROOT, FOLDERS and FILES must be the
// values make was given. Building the strings falls inside the timed span, and the root folder
// itself is left in place.
int bare(int argc, char** argv)
{
    if (argc < 5) return 2;
    std::string root = argv[2];
    unsigned folders = static_cast<unsigned>(std::atoi(argv[3]));
    unsigned files = static_cast<unsigned>(std::atoi(argv[4]));
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    unsigned made = 0, each = perfolder(folders, files), failed = 0;
    for (unsigned f = 0; f < folders; ++f) {
        std::string dir = foldername(root, f);
        for (unsigned i = 0; i < each && made < files; ++i, ++made)
            if (!DeleteFileA((dir + "\\" + filename(made)).c_str())) ++failed;
        // RemoveDirectoryA takes only an empty folder, so this has to follow the deletions. One
        // file that cannot be deleted therefore counts twice: once for itself and once for its
        // folder.
        if (!RemoveDirectoryA(dir.c_str())) ++failed;
    }
    QueryPerformanceCounter(&end);
    std::printf("%.1f\n", milliseconds(start, end));
    // Goes to stderr so that stdout carries just the number; the exit code 1 marks a time that
    // does not stand for a complete removal.
    if (failed) std::fprintf(stderr, "%u deletions failed\n", failed);
    return failed ? 1 : 0;
}

// The generated installer only writes the uninstaller into ROOT; the files to remove come from
// make, with the same counts. The script names each file in its own Delete line, without
// wildcards.
int nsis(int argc, char** argv)
{
    if (argc < 6) return 2;
    std::string root = argv[2];
    unsigned folders = static_cast<unsigned>(std::atoi(argv[3]));
    unsigned files = static_cast<unsigned>(std::atoi(argv[4]));
    const bool window = argc >= 7 && std::strcmp(argv[6], "window") == 0;
    std::ofstream out(argv[5]);
    // The installer is silent in both variants; `window` changes the output name and how the
    // uninstaller shows itself.
    out << "Unicode true\nTarget amd64-unicode\nName \"Bench Product\"\n"
        << "OutFile \"" << (window ? "bench-setup-window.exe" : "bench-setup.exe") << "\"\n"
        << "RequestExecutionLevel user\nSilentInstall silent\n"
        << (window ? "ShowUninstDetails hide\nUninstPage instfiles\n" : "SilentUnInstall silent\n")
        << "InstallDir \"" << root << "\"\n"
        << "Section\n  SetOutPath \"$INSTDIR\"\n  WriteUninstaller \"$INSTDIR\\uninst.exe\"\nSectionEnd\n"
        << "Section \"Uninstall\"\n" << (window ? "  SetAutoClose true\n" : "");
    unsigned made = 0, each = perfolder(folders, files);
    for (unsigned f = 0; f < folders; ++f) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "folder%03u", f);
        for (unsigned i = 0; i < each && made < files; ++i, ++made)
            out << "  Delete \"$INSTDIR\\" << dir << "\\" << filename(made) << "\"\n";
        out << "  RMDir \"$INSTDIR\\" << dir << "\"\n";
    }
    // RMDir without /r removes only an empty folder, so the uninstaller's own file and all the
    // folders have to go before the root.
    out << "  Delete \"$INSTDIR\\uninst.exe\"\n  RMDir \"$INSTDIR\"\nSectionEnd\n";
    return out ? 0 : 1;
}

int wix(int argc, char** argv)
{
    if (argc < 6) return 2;
    std::string root = argv[2];
    unsigned folders = static_cast<unsigned>(std::atoi(argv[3]));
    unsigned files = static_cast<unsigned>(std::atoi(argv[4]));
    // The sources as wixl on the host finds them: below the folder of the
    // .wxs, with forward slashes.
    std::string source = root.substr(root.find_last_of('\\') + 1);
    std::ofstream out(argv[5]);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        << " <Product Id=\"{6B3A2C10-0000-4000-8000-000000000001}\" Name=\"Bench Product\" Language=\"1033\""
        << " Version=\"1.0.0\" Manufacturer=\"Bench\" UpgradeCode=\"{6B3A2C10-0000-4000-8000-000000000002}\">\n"
        << "  <Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"/>\n"
        << "  <Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>\n"
        << "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n   <Directory Id=\"INSTALLDIR\" Name=\"BenchWix\">\n";
    unsigned made = 0, each = perfolder(folders, files);
    for (unsigned f = 0; f < folders; ++f) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "folder%03u", f);
        // WiX identifiers may not begin with a digit, hence the letter in front of each number;
        // different letters also keep folders, components and files apart.
        out << "    <Directory Id=\"d" << f << "\" Name=\"" << dir << "\">\n";
        for (unsigned i = 0; i < each && made < files; ++i, ++made) {
            char guid[64];
            // The file's number fills the last twelve digits, which makes each component's GUID
            // unique and the same on every run: file 42 ends in 000000000042.
            std::snprintf(guid, sizeof guid, "{6B3A2C11-0000-4000-8000-%012u}", made);
            out << "     <Component Id=\"c" << made << "\" Guid=\"" << guid << "\"><File Id=\"f" << made
                << "\" Name=\"" << filename(made) << "\" Source=\"" << source << "/" << dir << "/" << filename(made)
                << "\" KeyPath=\"yes\"/></Component>\n";
        }
        out << "    </Directory>\n";
    }
    out << "   </Directory>\n  </Directory>\n  <Feature Id=\"Main\" Level=\"1\">\n";
    // A component is installed only through a feature that refers to it. Counting to `made`
    // instead of `files` refers to exactly the components written above, also when there are no
    // folders.
    for (unsigned i = 0; i < made; ++i) out << "   <ComponentRef Id=\"c" << i << "\"/>\n";
    out << "  </Feature>\n </Product>\n</Wix>\n";
    return out ? 0 : 1;
}

int peak(int argc, char** argv)
{
    if (argc < 4) return 2;
    const char* name = argv[2];
    // The deadline limits only the search for the process; once found, it is followed to its end
    // however long that takes.
    const DWORD until = GetTickCount() + 1000u * static_cast<DWORD>(std::atoi(argv[3]));
    HANDLE process = nullptr;
    while (!process && GetTickCount() < until) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry{};
        // Process32First fails unless the structure's size is set beforehand.
        entry.dwSize = sizeof entry;
        // The name is compared without regard to case. When OpenProcess fails, `process` stays
        // null and the search goes on with the next entry, then with a new snapshot. SYNCHRONIZE
        // is needed for the wait below.
        for (BOOL more = Process32First(snapshot, &entry); more && !process; more = Process32Next(snapshot, &entry))
            if (_stricmp(entry.szExeFile, name) == 0)
                process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        CloseHandle(snapshot);
        if (!process) Sleep(20);
    }
    if (!process) {
        std::fprintf(stderr, "no process %s\n", name);
        return 1;
    }
    SIZE_T most = 0;
    // The system itself keeps the peak, so a spike between two polls is not lost; only growth
    // after the last reading can be missed. The body runs before the first wait, so even a short
    // process is queried at least once.
    do {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process, &counters, sizeof counters) && counters.PeakWorkingSetSize > most)
            most = counters.PeakWorkingSetSize;
    } while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT);
    CloseHandle(process);
    std::printf("%llu\n", static_cast<unsigned long long>(most / 1024));
    return most ? 0 : 1;
}

// Returns the program's own exit code, so 1 and 2 can come from the program as well as from a
// failed start or missing arguments.
int run(int argc, char** argv)
{
    if (argc < 3) return 2;
    std::string commandline;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) commandline += ' ';
        std::string arg = argv[i];
        bool quote = arg.find(' ') != std::string::npos && arg.rfind("_?=", 0) != 0;  // NSIS wants _?= bare
        commandline += quote ? "\"" + arg + "\"" : arg;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    // With no separate application name, the program is the first token of the command line, so a
    // path with spaces relies on the quotes added above. The function may write to the command
    // line, so it gets the string's own buffer.
    if (!CreateProcessA(nullptr, &commandline[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", commandline.c_str(), GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    // Stays 1 if the exit code cannot be fetched, so that case counts as a failure.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("%.1f\n", milliseconds(start, end));
    return static_cast<int>(code);
}

}  // namespace

// Each command receives the full argument list, so its own arguments start at argv[2]. A known
// command with too few arguments returns 2 silently; the usage text appears for a missing or
// unknown command.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "make") == 0) return make(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "manifest") == 0) return manifestonly(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "bare") == 0) return bare(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "nsis") == 0) return nsis(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return run(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "wix") == 0) return wix(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "peak") == 0) return peak(argc, argv);
    std::fprintf(stderr,
                 "usage: uninstbench make ROOT MANIFEST FOLDERS FILES [LIB=TAG...]\n"
                 "       uninstbench manifest MANIFEST NODES [LIB=TAG...]\n"
                 "       uninstbench bare ROOT FOLDERS FILES\n"
                 "       uninstbench nsis ROOT FOLDERS FILES OUT.nsi [window]\n"
                 "       uninstbench wix ROOT FOLDERS FILES OUT.wxs\n"
                 "       uninstbench peak NAME SECONDS\n"
                 "       uninstbench run PROGRAM [ARGS...]\n");
    return 2;
}
