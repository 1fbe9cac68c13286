// Extraction of a prerequisite installer from a setup package: the real
// Parvane.dll writing a 64 MiB file stored as 64 KiB compressed chunks,
// against zlib's uncompress and crc32 over the same chunks from memory into
// memory, with the same zlib1.dll, in the same run.
//   extractbench FOLDER [ROUNDS] [DLL...]   prints "key value" lines
// The extraction is timed from the close of the question to the last write
// into the extracted file (its last-write time), so neither the question nor
// the shell's start of the file is counted. The carried file is a real
// small program padded to 64 MiB, so that start is quick and alike each time.
// More task libraries beside the program (an earlier build, say) are timed in
// the same rounds; their keys carry the library's name first.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "package.h"
#include "tasklibrary.h"

namespace {

constexpr uint32_t filesize = 64u << 20;
constexpr uint32_t chunksize = 64u << 10;

std::string besideme(const char* name)
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

double now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

size_t peakprivate()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

// Text-like bytes: about six bits of entropy each, so zlib has work to do.
// The program first, then padding up to size.
void writesource(const std::string& path, const std::string& program, uint32_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<unsigned char> block(1u << 20);
    uint32_t x = 2463534242u;
    std::fwrite(program.data(), 1, program.size(), f);
    const uint32_t blocksize = static_cast<uint32_t>(block.size());
    for (uint32_t done = static_cast<uint32_t>(program.size()); done < size; done += blocksize) {
        for (unsigned char& b : block) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<unsigned char>(32 + (x & 63));
        }
        std::fwrite(block.data(), 1, std::min<size_t>(block.size(), size - done), f);
    }
    std::fclose(f);
}

std::string readwhole(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, got);
        std::fclose(f);
    }
    return bytes;
}

double filetimems(const FILETIME& t)
{
    return static_cast<double>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
}

double clockms()
{
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return filetimems(t);
}

BOOL CALLBACK findbox(HWND window, LPARAM found)
{
    char name[16] = "";
    GetClassNameA(window, name, sizeof name);
    if (IsWindowVisible(window) && std::string(name) == "#32770") {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// The task extracts into a run folder of its own, "prereq-" and a number
// nobody knows beforehand, below the setup's temporary folder: each one there
// with its contents removed (file, or null: every one), and the path of the
// one that holds file.
std::string runfolders(const std::string& temp, const char* file, bool remove)
{
    std::string found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((temp + "\\prereq-*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string run = temp + "\\" + data.cFileName;
        if (file && GetFileAttributesA((run + "\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES) found = run + "\\" + file;
        if (!remove) continue;
        WIN32_FIND_DATAA inner;
        HANDLE contents = FindFirstFileA((run + "\\*").c_str(), &inner);
        if (contents != INVALID_HANDLE_VALUE) {
            do DeleteFileA((run + "\\" + inner.cFileName).c_str());
            while (FindNextFileA(contents, &inner));
            FindClose(contents);
        }
        RemoveDirectoryA(run.c_str());
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

// One Install of the task, every message box answered OK at once: the
// milliseconds from the close of the question to the last write into the
// extracted file; -1 when there is none.
double runtask(const tasklibrary& task, folderitem& node, installcontext& context, const std::string& temp,
               const char* name)
{
    runfolders(temp, nullptr, true);
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> done{false};
    double closed = 0;
    std::thread driver([&] {
        while (!done) {
            HWND box = nullptr;
            EnumThreadWindows(self, findbox, reinterpret_cast<LPARAM>(&box));
            if (box) {
                // Wine takes a good while to close the box; the click returns once it is closed.
                SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                if (closed == 0) closed = clockms();
                while (IsWindow(box) && !done) Sleep(0);
            } else {
                Sleep(0);
            }
        }
    });
    task.install(&node, nullptr, &context);
    done = true;
    driver.join();
    MSG message;
    PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    Sleep(300);  // the started program ends before the file is looked at and removed
    const std::string written = runfolders(temp, name, false);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    const bool seen = closed != 0 && !written.empty() && GetFileAttributesExA(written.c_str(), GetFileExInfoStandard, &data);
    runfolders(temp, nullptr, true);
    if (!seen) std::fprintf(stderr, "no extracted %s below %s\n", name, temp.c_str());
    return seen ? filetimems(data.ftLastWriteTime) - closed : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: extractbench FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string package = folder + "\\bench.pkg";
    const std::string program = readwhole(besideme("benchstub.exe"));
    if (program.empty() || program.size() >= filesize) {
        std::fprintf(stderr, "benchstub.exe must lie beside the program\n");
        return 1;
    }
    writesource(folder + "\\big.bin", program, filesize);
    writesource(folder + "\\small.bin", program, 0);
    packagewriter writer(chunksize);
    std::string error;
    uint32_t bigoffset = 0, bigsize = 0, smalloffset = 0, smallsize = 0;
    if (!writer.open(package, error) || !writer.addfile(folder + "\\big.bin", true, bigoffset, bigsize, error) ||
        !writer.addfile(folder + "\\small.bin", true, smalloffset, smallsize, error) || !writer.close(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    HMODULE zlib = LoadLibraryA(besideme("zlib1.dll").c_str());
    std::vector<std::string> names{"Parvane.dll"};
    for (int i = 3; i < argc; ++i) names.push_back(argv[i]);
    std::vector<std::unique_ptr<tasklibrary>> tasks;
    for (const std::string& name : names) {
        tasks.emplace_back(new tasklibrary(besideme(name.c_str()).c_str()));
        if (!zlib || !*tasks.back()) {
            std::fprintf(stderr, "zlib1.dll and %s must lie beside the program\n", name.c_str());
            return 1;
        }
    }
    std::vector<unsigned char> record(sizeof(setuprecordfields));
    auto& fields = *reinterpret_cast<setuprecordfields*>(record.data());
    lstrcpynA(fields.packagepath1, package.c_str(), sizeof fields.packagepath1);
    lstrcpynA(fields.tempfolder, folder.c_str(), sizeof fields.tempfolder);
    fields.packageselector = 1;
    fields.compressionmodule = zlib;
    installcontext context;
    context.setuprecord = record.data();
    folderitem root;
    root.setname("Bench");
    folderitem* big = root.addchild("Big", "REDI");
    big->offset = bigoffset, big->size = bigsize, big->compressed = 1;
    folderitem* small = root.addchild("Small", "REDI");
    small->offset = smalloffset, small->size = smallsize, small->compressed = 1;

    const size_t peakbefore = peakprivate();
    std::vector<std::vector<double>> task64(tasks.size()), task1(tasks.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t t = 0; t < tasks.size(); ++t) {
            task64[t].push_back(runtask(*tasks[t], *big, context, folder, "Big.exe"));
            task1[t].push_back(runtask(*tasks[t], *small, context, folder, "Small.exe"));
        }
    }
    const size_t peaktask = peakprivate();

    // The same chunks from memory into memory.
    std::FILE* f = std::fopen(package.c_str(), "rb");
    std::vector<unsigned char> bytes(static_cast<size_t>(bigsize) + bigsize / 8 + (1u << 20));
    std::fseek(f, static_cast<long>(bigoffset), SEEK_SET);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    auto unpack = reinterpret_cast<decltype(&::uncompress)>(reinterpret_cast<void (*)()>(GetProcAddress(zlib, "uncompress")));
    auto crc = reinterpret_cast<decltype(&::crc32)>(reinterpret_cast<void (*)()>(GetProcAddress(zlib, "crc32")));
    std::vector<unsigned char> out(chunksize);
    std::vector<double> raw;
    for (int r = 0; r < rounds; ++r) {
        const double start = now();
        size_t at = 0;
        uint64_t produced = 0;
        uint32_t check = 0;
        while (produced < bigsize) {
            auto u32 = [&](size_t p) { return bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16 | static_cast<uint32_t>(bytes[p + 3]) << 24; };
            const uint32_t u = u32(at), p = u32(at + 4);
            uLongf length = u;
            unpack(out.data(), &length, bytes.data() + at + 12, p);
            check ^= static_cast<uint32_t>(crc(0, out.data(), u));
            produced += u;
            at += 12 + p;
        }
        raw.push_back(now() - start);
        if (check == 0x5EED) std::printf("#\n");  // keeps the work from being optimised away
    }
    // The small file's time is what opening the package and the output costs;
    // the big one's time beyond it is the chunks.
    std::printf("raw_ms %.1f\n", median(raw));
    for (size_t t = 0; t < tasks.size(); ++t) {
        const std::string key = t == 0 ? "" : names[t].substr(0, names[t].find('.')) + "_";
        const double ours = median(task64[t]) - median(task1[t]);
        std::printf("%stask_64mib_ms %.1f\n%stask_small_ms %.1f\n%sextract_ms %.1f\n%sratio %.2f\n", key.c_str(),
                    median(task64[t]), key.c_str(), median(task1[t]), key.c_str(), ours, key.c_str(),
                    ours / median(raw));
    }
    std::printf("peak_task_mib %.1f\npeak_before_mib %.1f\n", peaktask / 1048576.0, peakbefore / 1048576.0);
    // A run that found no extracted file measured nothing: no figure stands.
    size_t failed = 0;
    for (size_t t = 0; t < tasks.size(); ++t)
        for (int r = 0; r < rounds; ++r) failed += (task64[t][r] < 0) + (task1[t][r] < 0);
    std::printf("failed_runs %zu\n", failed);
    DeleteFileA((folder + "\\big.bin").c_str());
    DeleteFileA((folder + "\\small.bin").c_str());
    DeleteFileA(package.c_str());
    return failed ? 1 : 0;
}
