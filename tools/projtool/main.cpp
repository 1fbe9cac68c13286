// projtool: reads and writes project streams and setup packages.
//   projtool dump [--json] FILE
//   projtool build [--package OUT.pkg] [--chunk-size BYTES] DESCRIPTION.json OUT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "systemerror.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "projtool.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

const char usagetext[] =
    "usage: projtool dump [--json] FILE\n"
    "       projtool build [--package OUT.pkg] [--chunk-size BYTES] DESCRIPTION.json OUT\n"
    "  dump            print the tree of a project stream, one node a line\n"
    "  dump --json     print the tree as a JSON description that build takes back\n"
    "  build           write the project stream OUT (and the setup package) that the description sets out;\n"
    "                  the outputs are replaced only when the whole build succeeded\n"
    "  --package FILE  the setup package for the nodes that name a \"source\" file\n"
    "  --chunk-size N  bytes of a file per package chunk, 1 to 67108864 (default 65536)\n"
    "exit codes: 0 done, 1 the file or description is at fault (the message says which and what),\n"
    "            2 the command line is wrong\n";

// Returns the exit code so that a caller can print the text and leave in one statement.
int usage(const std::string& problem = "")
{
    if (!problem.empty()) std::cerr << "projtool: " << problem << '\n';
    std::cerr << usagetext;
    return exit_usage;
}

int help()
{
    std::cout << usagetext;
    return exit_ok;
}

bool ishelp(const std::string& a) { return a == "--help" || a == "-h"; }

// The system's reason for the last failed file call.
std::string reason() { return errno ? std::strerror(errno) : "unknown error"; }

// A new file beside path that nobody else has: the build writes there and
// renames it into place only once everything was written, so a refused or
// failed build leaves the file that was there as it was.
bool createbeside(const std::string& path, std::string& made, std::string& error)
{
#ifdef _WIN32
    const unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // Only a name that is already taken leads to another attempt; any other error reaches the
    // break, since a new number would not cure it. For "out.bin" and process 4711 the first name
    // tried is "out.bin.new-4711-0".
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = path + ".new-" + std::to_string(pid) + "-" + std::to_string(attempt);
#ifdef _WIN32
        // CREATE_NEW makes the existence test and the creation one step, so two processes cannot
        // both get the same name. The handle is closed at once: the empty file just holds the name
        // until the writers open it by path.
        HANDLE h = CreateFileA(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        // CreateFileA reports through GetLastError and leaves errno alone, but reason() reads
        // errno, so the code is translated here.
        errno = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
                : code == ERROR_ACCESS_DENIED                              ? EACCES
                                                                           : EIO;
#else
        // O_EXCL together with O_CREAT fails with EEXIST when the name exists, which gives the
        // same one-step guarantee as CREATE_NEW.
        int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno == EEXIST) continue;
#endif
        break;
    }
    error = path + ": cannot create a new file beside it: " + reason();
    made.clear();
    return false;
}

// Puts a finished file in the place of path, replacing what was there.
bool replace(const std::string& made, const std::string& path, std::string& error)
{
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever path already exists.
    if (MoveFileExA(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = path + ": cannot replace it (" + lastsystemerror() + ")";
    return false;
#else
    // rename swaps the file in atomically but works only within one file system, which is why the
    // new file is made beside path and not in a temporary folder.
    if (std::rename(made.c_str(), path.c_str()) == 0) return true;
    error = path + ": cannot replace it: " + reason();
    return false;
#endif
}

// The new files of one build, deleted unless they were put into place.
struct newfiles {
    // An empty entry marks a file that has been moved into place; build clears entries to keep the
    // destructor from touching them.
    std::vector<std::string> paths;
    ~newfiles()
    {
        for (const std::string& p : paths)
            if (!p.empty()) std::remove(p.c_str());
    }
};

// Gives the end position as the length, or -1 when the file cannot be opened or positioned.
long long filelength(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    long long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    std::fclose(f);
    return length;
}

int dump(const std::vector<std::string>& args)
{
    bool json = false;
    std::string file;
    for (const std::string& a : args) {
        // Arguments are taken in order, so help wins over what follows it but not over an earlier
        // wrong option.
        if (ishelp(a)) return help();
        if (a == "--json") json = true;
        else if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        else if (file.empty()) file = a;
        else return usage();
    }
    if (file.empty()) return usage();

    // A folder opens as a file on some systems and would read as "wrong magic".
    struct stat info = {};
    if (stat(file.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        std::cerr << "projtool: " << file << ": does not read: it is a folder, not a project stream\n";
        return exit_failed;
    }
    folderitem root;
    uint64_t stoppedat = 0;
    // Cleared first so that reason() cannot report an error left over from an earlier call, such
    // as the stat above.
    errno = 0;
    int result = readproject(file.c_str(), &root, &stoppedat);
    if (result != project_ok) {
        std::cerr << "projtool: " << file << ": does not read: result " << result << ", "
                  << projectresulttext(result);
        if (result == project_cannotopen) std::cerr << ": " << reason();
        if (result > 0 && result != project_cannotopen)
            std::cerr << " (cut short at byte offset " << stoppedat << " of " << filelength(file.c_str()) << ")";
        std::cerr << '\n';
        return exit_failed;
    }
    if (json) std::cout << describetree(root).dump(2) << '\n';
    else listtree(root, std::cout);
    std::cout.flush();
    // The flush comes before the test because buffered output may fail only when it is written
    // out, for example on a full disk; that then ends in exit_failed.
    return std::cout ? exit_ok : exit_failed;
}

// Counts the node itself plus everything below it: a root with two childless nodes gives 3.
uint32_t countnodes(const folderitem& node)
{
    uint32_t n = 1;
    if (node.container == 1)
        for (uint32_t i = 0; i < node.children.count; ++i) n += countnodes(*node.children.items[i]);
    return n;
}

int build(const std::vector<std::string>& args)
{
    std::string packagepath;
    uint32_t chunksize = package_defaultchunk;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (ishelp(a)) return help();
        // When the option is the last argument the test fails, and the argument falls through to
        // the branch that reports an option without its value.
        if (a == "--package" && i + 1 < args.size()) {
            packagepath = args[++i];
        } else if (a == "--chunk-size" && i + 1 < args.size()) {
            char* end = nullptr;
            unsigned long value = std::strtoul(args[++i].c_str(), &end, 10);
            // "64k" is refused because end stops at the k, and an empty text because it yields 0.
            // "-1" wraps to the largest unsigned long and fails the upper limit, as does a number
            // too big to hold.
            if (!end || *end || value == 0 || value > 64ul * 1024 * 1024) {
                std::cerr << "projtool: --chunk-size takes a number of bytes from 1 to 67108864\n";
                return exit_usage;
            }
            chunksize = static_cast<uint32_t>(value);
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option or option without its value: " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage();
    const std::string& descriptionpath = files[0];
    const std::string& out = files[1];

    // Nothing is written, and no earlier package is replaced, before the
    // description has been read and found to fit a project stream.
    std::string error;
    const std::optional<description> doc = loaddescription(descriptionpath, error);
    if (!doc) {
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    // Every output goes to a new file beside it first; the files that were
    // there are replaced only once the whole build has been written.
    newfiles made;
    std::string newstream, newpackage;
    if (!createbeside(out, newstream, error)) {
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    // Registered as soon as it exists, so each later return deletes it. The stream is entry 0 and
    // the package, if there is one, entry 1; the clearing further down relies on that order.
    made.paths.push_back(newstream);
    // Declared after made, so it is destroyed first, before made's destructor removes the files.
    packagewriter package(chunksize);
    if (!packagepath.empty()) {
        if (!createbeside(packagepath, newpackage, error)) {
            std::cerr << "projtool: " << error << '\n';
            return exit_failed;
        }
        made.paths.push_back(newpackage);
        if (!package.open(newpackage, error)) {
            std::cerr << "projtool: " << error << '\n';
            return exit_failed;
        }
    }
    // buildtree takes a null package to mean that none was given. With a package, it stores the
    // source files there and fills in the nodes' offsets and sizes, so it has to run before
    // writeproject.
    std::unique_ptr<folderitem> root =
        buildtree(*doc, descriptionpath, packagepath.empty() ? nullptr : &package, error);
    // close runs only when the tree was built, so after a failed buildtree the error text is still
    // the one it set. The package has to be closed before it is renamed.
    if (!root || !package.close(error)) {
        package.discard();
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    errno = 0;
    int written = writeproject(root.get(), newstream.c_str());
    if (written != 0) {
        // The message names the requested output rather than the temporary file that was actually
        // written.
        std::cerr << "projtool: " << out << ": cannot write the project stream (state " << written << "): " << reason()
                  << '\n';
        return exit_failed;
    }
    // One after the other, the stream last: it is what a setup is started with.
    if (!packagepath.empty()) {
        if (!replace(newpackage, packagepath, error)) {
            std::cerr << "projtool: " << error << '\n';
            return exit_failed;
        }
        // The package now stands under its final name; the cleared entry keeps the destructor from
        // trying the old one.
        made.paths[1].clear();
    }
    if (!replace(newstream, out, error)) {
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    made.paths[0].clear();
    std::cout << "projtool: wrote " << out << " (" << countnodes(*root) << " nodes)";
    if (!packagepath.empty()) std::cout << " and " << packagepath << " (" << filelength(packagepath.c_str()) << " bytes)";
    std::cout << '\n';
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    if (ishelp(argv[1])) return help();
    if (argv[1][0] == '-') return usage(std::string("unknown option ") + argv[1]);
    // argv[1] is the command itself, so the arguments proper start at index 2.
    std::vector<std::string> args(argv + 2, argv + argc);
    // Catching here makes the stack unwind, so the new files of a build that threw are still
    // removed by newfiles.
    try {
        if (std::strcmp(argv[1], "dump") == 0) return dump(args);
        if (std::strcmp(argv[1], "build") == 0) return build(args);
    } catch (const std::exception& e) {
        std::cerr << "projtool: " << e.what() << '\n';
        return exit_failed;
    }
    return usage(std::string("unknown command ") + argv[1]);
}
