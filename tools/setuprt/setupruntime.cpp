/*
 * Reads a project tree, installs its "FILES" subtree from a package into a target folder and runs
 * the tasks found in it. run() drives everything: prepare() sets up what the later steps share,
 * namely the tree, the open package, the temporary folder, the task libraries, the window and the
 * context handed to tasks. runpass() then walks the tree once per pass, and installchildren()
 * walks it once to write the files and run the container tasks. folders_ carries each container's
 * folder from one walk to the next. fatal_ and quit_ end the walks early through stopped(), and
 * run() cleans up in either case.
 */
#include "setupruntime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "systemerror.h"
#include "vocabulary.h"

namespace {

// Decides by exclusion, so a node of an unknown type counts as a task too. Such a node fails in
// runtask() when no library has its tag.
bool istask(const folderitem* node)
{
    if (node->istype(nodetype::file) || node->istype(nodetype::folder) || node->istype(nodetype::destination))
        return false;
    return !isbuiltintype(node->type);  // the setup handles those itself
}

// The pass a task runs in, -1 without a "Process" property.
int32_t processof(const folderitem* node)
{
    // find() tells a missing property from a stored number. -1 lies below pass 0, so runpass()
    // skips such a task and the install walk reports it as not run.
    return node->properties.find("Process") < 0 ? -1 : node->properties.getinteger("Process");
}

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

std::string describe(const folderitem* node) { return quoted(node->name) + " (" + node->type + ")"; }

// A folder that already ends in a separator gets no second one: "C:\" and "a" give "C:\a", and
// "C:\x" and "a" give "C:\x\a".
std::string join(const std::string& folder, const char* name)
{
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
    return folder + "\\" + name;
}

std::string errortext(DWORD code) { return systemerror(code); }

// Creates a folder and every missing folder above it.
bool makefolder(const std::string& path)
{
    // A path that exists settles the matter at once: a folder is a success, a file of that name a
    // failure.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t cut = path.find_last_of("\\/");
    // Parents are made first, and the recursion stops at the drive. "C:\a\b" calls itself for
    // "C:\a", where the character before the separator is a colon, so only "C:\a" and then
    // "C:\a\b" are created.
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && !makefolder(path.substr(0, cut))) return false;
    // The second test accepts a folder that someone else created after the check above.
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The call returns the length without the terminator when the path fits, and the size it needs
// when it does not, hence the comparison with the buffer size. An empty result means failure,
// which prepare() turns into an error.
std::string fullpath(const std::string& path)
{
    char buffer[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string exefolder()
{
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A path that does not fit is cut off and the buffer size is returned, so n >= sizeof buffer
    // marks a truncated path.
    if (n == 0 || n >= sizeof buffer) return std::string();
    std::string path(buffer, n);
    return path.substr(0, path.find_last_of("\\/"));
}

// Writes no terminator and relies on fillrecord() having zeroed the record. At most 259 bytes are
// copied, so the last byte of the field stays zero.
void putpath(std::vector<unsigned char>& record, size_t offset, const std::string& path)
{
    // Every path field holds 260 bytes; prepare() has checked the lengths.
    std::memcpy(record.data() + offset, path.c_str(), std::min<size_t>(path.size(), MAX_PATH - 1));
}

// Gives the range of the progress bar. A folder with two files counts 3. The container flags are
// read before any task has run, so a task that clears its flag later leaves the bar short of its
// end.
int countsteps(const folderitem* node)
{
    int n = 0;
    for (uint32_t i = 0; i < node->children.count; ++i) {
        const folderitem* child = node->children.items[i];
        // Files, folders, destinations and tasks: all but what the setup handles itself.
        if (!isbuiltintype(child->type)) ++n;
        if (child->container == 1) n += countsteps(child);
    }
    return n;
}

}  // namespace

// Matters when an exception leaves run() early. After a normal run the library list, temp_ and
// package_ are already empty, so nothing is released twice.
setupruntime::~setupruntime()
{
    cleanup();
}

void setupruntime::say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Only records the error and prints it; the caller must still return by itself. The walks notice
// fatal_ through stopped() before their next node. stdout is flushed first so that the error
// appears after the lines that led to it.
void setupruntime::fail(const std::string& line)
{
    fatal_ = true;
    std::fflush(stdout);
    std::fprintf(stderr, "setuprt: %s\n", line.c_str());
    std::fflush(stderr);
}

// A failed prepare() skips the passes but not the saving, the cleanup or the summary. A task that
// fails does not stop the run, yet it makes the result 1.
int setupruntime::run(const runoptions& options)
{
    options_ = options;
    if (prepare()) {
        // Passes 0 to 2, the install walk with the container tasks, then passes 4 and 5.
        for (int32_t pass : {phase_pictures, phase_prerequisites, phase_processes})
            if (!stopped()) runpass(files_, pass);
        if (!stopped()) installchildren(files_, options_.target);
        for (int32_t pass : {phase_system, phase_registration})
            if (!stopped()) runpass(files_, pass);
    }
    // files_ is set only once the project has been read and has a "FILES" node, so a project that
    // did not read is not written out. A run that stopped later is still saved as far as it got.
    if (!options_.save.empty() && files_) {
        int written = writeproject(&root_, options_.save.c_str());
        if (written == 0) say("project as left by the run saved to " + options_.save);
        else fail(options_.save + ": cannot write the project (state " + std::to_string(written) + ")");
    }
    cleanup();
    say("installed " + std::to_string(filecount_) + " files, " + std::to_string(foldercount_) + " folders, " +
        std::to_string(taskcount_) + " tasks (" + std::to_string(taskfailures_) + " failed)" +
        (quit_ ? "; ended by a task's quit message" : "") + (fatal_ ? "; stopped by an error" : ""));
    return fatal_ || quit_ || taskfailures_ ? 1 : 0;
}

// The order matters: the libraries are written into the temporary folder, the setup record needs
// that folder and the zlib handle, and the variables and the window need the tree. Each false
// return comes after a call of fail().
bool setupruntime::prepare()
{
    options_.project = fullpath(options_.project);
    options_.package = fullpath(options_.package);
    options_.target = fullpath(options_.target);
    if (options_.project.empty() || options_.package.empty() || options_.target.empty()) {
        fail("a path is too long");
        return false;
    }

    uint64_t stoppedat = 0;
    // Cleared so that a code left by an earlier call is not reported as the reason.
    errno = 0;
    int result = readproject(options_.project.c_str(), &root_, &stoppedat);
    if (result != project_ok) {
        std::string line = options_.project + ": does not read: result " + std::to_string(result) + ", " +
                           projectresulttext(result);
        if (result == project_cannotopen) line += std::string(": ") + std::strerror(errno);
        if (result > 0 && result != project_cannotopen) line += " (stopped at byte offset " + std::to_string(stoppedat) + ")";
        fail(line);
        return false;
    }
    files_ = root_.child(nodetype::files);
    if (!files_) {
        fail(options_.project + ": the project has no \"FILES\" node");
        return false;
    }
    say("project " + options_.project + ": " + quoted(root_.name));

    errno = 0;
    package_ = std::fopen(options_.package.c_str(), "rb");
    if (!package_) {
        fail(options_.package + ": cannot open the package: " + std::strerror(errno));
        return false;
    }
    if (options_.package.size() >= MAX_PATH) {
        fail(options_.package + ": the package path does not fit the setup record");
        return false;
    }
    say("package " + options_.package);
    if (!makefolder(options_.target)) {
        fail(options_.target + ": cannot create the target folder");
        return false;
    }
    // These three report their own errors, and the chain stops at the first that returns false.
    if (!bindzlib() || !maketempfolder() || !chooselanguage()) return false;

    std::string error;
    if (!libraries_.load(root_.child(nodetype::libs), temp_, [this](const std::string& line) { say(line); }, error)) {
        fail(error);
        return false;
    }
    fillrecord();
    fillvariables();
    // The root is entered by hand, since planfolders() records only the containers below the node
    // it is given.
    folders_[files_] = options_.target;
    planfolders(files_, options_.target);

    if (!window_.create(options_.headless, std::string("Setup - ") + root_.name, countsteps(files_))) {
        fail("cannot create the status window (" + errortext(GetLastError()) + ")");
        return false;
    }
    // The context borrows these handles from window_. Headless, there is no progress bar, so that
    // handle is null, and the page window is the status window itself.
    context_.statuswindow = window_.status();
    context_.progresswindow = window_.progress();
    context_.pagewindow = window_.page();
    say(options_.headless ? "status window: message-only (headless)" : "status window: shown");
    return true;
}

bool setupruntime::bindzlib()
{
    // By full path, next to this program: never from the current directory.
    std::string path = exefolder() + "\\zlib1.dll";
    // zlib_ owns the module. The two function pointers and the handle copied into the setup record
    // are usable only until cleanup() resets it.
    zlib_.reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!zlib_) {
        fail(path + ": cannot load (" + errortext(GetLastError()) + ")");
        return false;
    }
    zlibcalls_.uncompress =
        reinterpret_cast<decltype(zlibcalls_.uncompress)>(reinterpret_cast<void*>(GetProcAddress(zlib_.get(), "uncompress")));
    zlibcalls_.crc32 =
        reinterpret_cast<decltype(zlibcalls_.crc32)>(reinterpret_cast<void*>(GetProcAddress(zlib_.get(), "crc32")));
    if (!zlibcalls_.uncompress || !zlibcalls_.crc32) {
        fail(path + ": has no \"uncompress\" or no \"crc32\"");
        return false;
    }
    say("zlib " + path + ": loaded");
    return true;
}

bool setupruntime::maketempfolder()
{
    char base[MAX_PATH];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) {
        fail("no temporary folder (" + errortext(GetLastError()) + ")");
        return false;
    }
    // Process 4711 tries "setuprt-4711-0", then "setuprt-4711-1" and so on. Only a name that is
    // already taken leads to another attempt; other errors would come back for each name.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = join(std::string(base, n), "setuprt-") + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(attempt);
        // Leaves some room below MAX_PATH for the file names of the libraries that are written
        // into this folder.
        if (candidate.size() >= MAX_PATH - 16) break;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            temp_ = candidate;
            say("temporary folder " + temp_);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    fail(std::string("cannot create a temporary folder in ") + base + " (" + errortext(GetLastError()) + ")");
    return false;
}

// Choosing no language is not an error. A name that matches no node is one, and the message then
// lists the names there are. The comparison is exact, including case, and the first match in tree
// order wins.
bool setupruntime::chooselanguage()
{
    if (options_.language.empty()) {
        say("language: none chosen, English texts");
        return true;
    }
    std::vector<folderitem*> languages;
    // A std::function, because the lambda has to call itself by name. It searches the whole tree,
    // whatever the container flags say.
    std::function<void(folderitem*)> collect = [&](folderitem* node) {
        if (node->istype(nodetype::language)) languages.push_back(node);
        for (uint32_t i = 0; i < node->children.count; ++i) collect(node->children.items[i]);
    };
    collect(&root_);
    for (folderitem* node : languages) {
        if (options_.language != node->name) continue;
        // The flag is part of the tree, so it shows up in the file written for --save.
        node->done = 1;
        context_.messagetable = node;
        say("language " + quoted(node->name) + ": message table with " + std::to_string(node->properties.count) +
            " texts, marked done");
        return true;
    }
    std::string known;
    for (const folderitem* node : languages) known += (known.empty() ? "" : ", ") + quoted(node->name);
    fail("no \"LANG\" node is named " + quoted(options_.language.c_str()) +
         (known.empty() ? " (the project has none)" : " (there are: " + known + ")"));
    return false;
}

void setupruntime::fillrecord()
{
    // The offsets are those of the 32-bit record; on 64-bit Windows the module
    // handle at its end is pointer-sized, so the record is longer there.
    HMODULE zlib = zlib_.get();
    // assign() also zeroes the record, which putpath() needs for its terminators. The size is the
    // larger of the declared one and the end of the module handle.
    record_.assign(std::max<size_t>(setuprecord::size, setuprecord::compressionmodule + sizeof zlib), 0);
    putpath(record_, setuprecord::packagepath1, options_.package);
    putpath(record_, setuprecord::packagepath2, options_.package);
    putpath(record_, setuprecord::tempfolder, temp_);
    record_[setuprecord::packageselector] = 1;
    std::memcpy(record_.data() + setuprecord::compressionmodule, &zlib, sizeof zlib);
    // The context points into the vector's own buffer, so record_ must not be resized after this.
    context_.setuprecord = record_.data();
    say("setup record: package path at " + std::to_string(setuprecord::packagepath1) + " and " +
        std::to_string(setuprecord::packagepath2) + ", temporary folder at " + std::to_string(setuprecord::tempfolder) +
        ", selector 1 at " + std::to_string(setuprecord::packageselector) + ", zlib1.dll handle at " +
        std::to_string(setuprecord::compressionmodule));
}

void setupruntime::fillvariables()
{
    char windows[MAX_PATH] = "";
    char system[MAX_PATH] = "";
    char programs[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, sizeof windows);
    GetSystemDirectoryA(system, sizeof system);
    GetEnvironmentVariableA("ProgramFiles", programs, sizeof programs);
    std::vector<std::pair<std::string, std::string>> variables = {
        {"%TARGETDIR%", options_.target}, {"%TEMPDIR%", temp_},     {"%PRODUCT%", root_.name},
        {"%WINDIR%", windows},            {"%SYSTEMDIR%", system}, {"%PROGRAMFILES%", programs}};
    // Variables from the command line are set after the built-in ones. Their names are used as
    // given: "--var A=1" defines "A", not "%A%".
    variables.insert(variables.end(), options_.variables.begin(), options_.variables.end());
    for (const auto& [name, value] : variables) {
        context_.variables.setstring(name.c_str(), value.c_str());
        say("variable " + name + " = " + value);
    }
}

// With the target D:\T, a folder A and a folder B inside it get D:\T\A and D:\T\A\B. A destination
// starts again at D:\T wherever it stands, and a task container passes on its parent's folder. The
// passes that run before the install walk depend on this.
void setupruntime::planfolders(const folderitem* node, const std::string& folder)
{
    // Where children go before the container tasks have run; the install walk
    // replaces these with the folders it really used.
    for (uint32_t i = 0; i < node->children.count; ++i) {
        const folderitem* child = node->children.items[i];
        if (child->container != 1) continue;
        std::string inner = child->istype(nodetype::destination) ? options_.target
                            : child->istype(nodetype::folder) ? join(folder, child->name)
                                                      : folder;
        folders_[child] = inner;
        planfolders(child, inner);
    }
}

// A container that neither planfolders() nor the install walk has entered falls back to the target
// folder.
std::string setupruntime::folderfor(const folderitem* container) const
{
    auto it = folders_.find(container);
    return it == folders_.end() ? options_.target : it->second;
}

// Visits a node before its children and siblings in their stored order, so a task runs ahead of
// the tasks of the same pass below it.
void setupruntime::runpass(folderitem* node, int32_t pass)
{
    for (uint32_t i = 0; i < node->children.count && !stopped(); ++i) {
        folderitem* child = node->children.items[i];
        // The folder that runtask() returns is dropped here. Only the install walk lets a task
        // redirect its children.
        if (istask(child) && processof(child) == pass) runtask(child, folderfor(node), pass);
        // A condition that cleared the flag keeps the runtime out of the subtree.
        if (child->container == 1 && !stopped()) runpass(child, pass);
    }
}

// A container task runs right before its own children are installed, because its answer decides
// whether and where they go. Tasks of the other passes are not run here, but their children are
// still installed.
void setupruntime::installchildren(folderitem* node, const std::string& folder)
{
    for (uint32_t i = 0; i < node->children.count && !stopped(); ++i) {
        folderitem* child = node->children.items[i];
        if (child->istype(nodetype::file)) {
            installfile(child, folder);
        } else if (child->istype(nodetype::folder)) {
            // The name becomes part of a path, so it is checked before anything is created from
            // it.
            if (!isplainfilename(child->name)) {
                fail("folder " + describe(child) + ": the name is not a plain folder name");
                return;
            }
            installfolder(child, join(folder, child->name));
        } else if (child->istype(nodetype::destination)) {
            installfolder(child, options_.target);
        } else if (istask(child)) {
            int32_t pass = processof(child);
            std::string inner = folder;
            if (pass == phase_conditions) inner = runtask(child, folder, pass);
            else if (pass < phase_pictures || pass > phase_registration)
                say("task " + describe(child) + ": its \"Process\" names no install pass; not run");
            // Tested after the task has run, since Install may have cleared the flag.
            if (child->container == 1 && !stopped()) {
                // Replaces the planned folder, so that passes 4 and 5 hand tasks the folder that
                // was really used.
                folders_[child] = inner;
                installchildren(child, inner);
            }
        }
    }
}

// makefolder() accepts a folder that exists already, so installing over an earlier run works, and
// such a folder is counted as well.
void setupruntime::installfolder(folderitem* node, const std::string& path)
{
    if (!makefolder(path)) {
        fail("folder " + describe(node) + ": cannot create " + path + " (" + errortext(GetLastError()) + ")");
        return;
    }
    // Stored in the tree itself, so a project written by --save tells where the node went.
    node->properties.setstring("InstalledPath", path.c_str());
    folders_[node] = path;
    ++foldercount_;
    say("folder " + path + ": " + describe(node));
    window_.step();
    pump();
    if (node->container == 1 && !stopped()) installchildren(node, path);
}

// Expects the folder to exist, as it creates none. A file that is already there is truncated and
// replaced.
void setupruntime::installfile(folderitem* node, const std::string& folder)
{
    const std::string what = "file " + describe(node);
    if (!isplainfilename(node->name)) {
        fail(what + ": the name is not a plain file name");
        return;
    }
    const std::string path = join(folder, node->name);
    errno = 0;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        fail(what + ": cannot create " + path + ": " + std::strerror(errno));
        return;
    }
    // The package reader passes the data on piece by piece through the callback, which answers
    // false on a short write.
    packageread read = readpackagefile(package_, node->offset, node->size, node->compressed == 1, zlibcalls_,
                                       [out](const unsigned char* bytes, size_t count) {
                                           return std::fwrite(bytes, 1, count, out) == count;
                                       });
    // fclose() writes out what is still buffered, so a full disk may show only here. The file must
    // also be closed before remove(), since Windows does not delete it while this stream holds it
    // open.
    bool closed = std::fclose(out) == 0;
    if (!read.ok || !closed) {
        std::remove(path.c_str());
        fail(what + ": " + (read.ok ? "cannot write " + path
                                    : "package " + options_.package + ", offset " + std::to_string(node->offset) +
                                          ", " + std::to_string(node->size) + " bytes " +
                                          (node->compressed == 1 ? "compressed" : "stored") + ": " + read.error));
        return;
    }
    node->properties.setstring("InstalledPath", path.c_str());
    ++filecount_;
    say("file " + path + ": " + std::to_string(node->size) + " bytes from " + std::to_string(read.chunks) + " " +
        (node->compressed == 1 ? "compressed" : "stored") + (read.chunks == 1 ? " chunk" : " chunks"));
    window_.step();
    pump();
}

// Returns the folder for the node's children: the one passed in, unless the task succeeded and
// named another. A failing task is counted and reported, but does not end the run.
std::string setupruntime::runtask(folderitem* node, const std::string& folder, int32_t pass)
{
    const std::string what = "pass " + std::to_string(pass) + ": task " + describe(node);
    const writtenlibrary* written = libraries_.find(node->type);
    const installproc install = written ? written->library.install : nullptr;
    if (!install) {
        // taskcount_ is left alone, as it counts only calls of Install. A single task without a
        // library therefore gives "0 tasks (1 failed)" in the summary.
        ++taskfailures_;
        say(what + ": FAILED, " + (written ? "its library has no \"Install\"" : "no library in \"LIBS\" has this tag"));
        return folder;
    }
    // Both fields are outputs of the task. They are cleared so that nothing from an earlier task
    // is taken for this one's.
    context_.destination = nullptr;
    context_.picture = nullptr;
    const unsigned char wascontainer = node->container;
    const unsigned char answer = install(node, folder.c_str(), &context_);
    ++taskcount_;

    std::string line = what + " in " + folder + ": Install answered " + std::to_string(answer);
    std::string inner = folder;
    // Only 1 is success; 0 and 2 both count as failures.
    if (answer == 1) {
        node->done = 1;
        line += ", done";
    } else {
        ++taskfailures_;
        line += ", FAILED";
    }
    if (context_.destination) {
        // A text of 1024 bytes that the task allocated; its end is not trusted.
        std::string destination(context_.destination, strnlen(context_.destination, 1024));
        // Released with this program's free(), so the task must have allocated the text from the
        // same C runtime heap.
        std::free(context_.destination);
        context_.destination = nullptr;
        // A destination named by a failing task is released but not used.
        if (answer == 1 && !destination.empty()) {
            inner = destination;
            line += "; its children go to " + inner;
        }
    }
    if (context_.picture) {
        // The picture belongs to the runtime once handed over, and GDI objects are not released by
        // themselves while the process runs.
        DeleteObject(context_.picture);
        context_.picture = nullptr;
        line += "; it handed over a picture";
    }
    if (wascontainer == 1 && node->container != 1) line += "; container flag cleared, its children are not installed";
    say(line);
    // The children rely on this folder, because installfile() does not create one. It is made only
    // when the task chose a new folder and its children will still be installed.
    if (inner != folder && node->container == 1 && !makefolder(inner))
        fail("task " + describe(node) + ": cannot create its destination " + inner);
    window_.step();
    pump();
    if (quit_) say("task " + describe(node) + " posted the quit message: the setup ends here");
    return inner;
}

// Handles what is waiting and returns without blocking. It is called after each step, because no
// message loop runs during the install and the window would otherwise stop responding.
void setupruntime::pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit_ = true;
            // Goes on with the queue, so messages still waiting behind the quit message are
            // handled too.
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The libraries go first: their files lie in the temporary folder, and RemoveDirectory() takes
// only an empty one. zlib goes last, after the tasks that were given its handle. Each part is
// cleared once released, so a second call finds nothing to do.
void setupruntime::cleanup()
{
    libraries_.release([this](const std::string& line) { say(line); });
    if (!temp_.empty()) {
        if (RemoveDirectoryA(temp_.c_str())) say("temporary folder " + temp_ + ": removed");
        else say("temporary folder " + temp_ + ": kept, it holds files the tasks left there");
        temp_.clear();
    }
    if (package_) {
        std::fclose(package_);
        package_ = nullptr;
    }
    zlib_.reset();
}
