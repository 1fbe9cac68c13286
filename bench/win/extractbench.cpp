// Extraction of a prerequisite installer from a setup package: the real
// Parvane.dll writing a 64 MiB file stored as 64 KiB compressed chunks,
// against zlib's uncompress and crc32 over the same chunks from memory into
// memory, with the same zlib1.dll, in the same run.
//   extractbench FOLDER [ROUNDS]    prints "key value" lines
#include <windows.h>
#include <psapi.h>

#include <algorithm>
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
void writesource(const std::string& path, uint32_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<unsigned char> block(1u << 20);
    uint32_t x = 2463534242u;
    for (uint32_t done = 0; done < size; done += static_cast<uint32_t>(block.size())) {
        for (unsigned char& b : block) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<unsigned char>(32 + (x & 63));
        }
        std::fwrite(block.data(), 1, std::min<size_t>(block.size(), size - done), f);
    }
    std::fclose(f);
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

// One Install of the task, every message box answered OK at once; milliseconds.
double runtask(const tasklibrary& task, folderitem& node, installcontext& context)
{
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            HWND box = nullptr;
            EnumThreadWindows(self, findbox, reinterpret_cast<LPARAM>(&box));
            if (box) {
                SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                while (IsWindow(box) && !done) Sleep(0);
            } else {
                Sleep(0);
            }
        }
    });
    const double start = now();
    task.install(&node, nullptr, &context);
    const double elapsed = now() - start;
    done = true;
    driver.join();
    MSG message;
    PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return elapsed;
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
    writesource(folder + "\\big.bin", filesize);
    writesource(folder + "\\small.bin", 1000);
    packagewriter writer(chunksize);
    std::string error;
    uint32_t bigoffset = 0, bigsize = 0, smalloffset = 0, smallsize = 0;
    if (!writer.open(package, error) || !writer.addfile(folder + "\\big.bin", true, bigoffset, bigsize, error) ||
        !writer.addfile(folder + "\\small.bin", true, smalloffset, smallsize, error) || !writer.close(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    HMODULE zlib = LoadLibraryA(besideme("zlib1.dll").c_str());
    tasklibrary task(besideme("Parvane.dll").c_str());
    if (!zlib || !task) {
        std::fprintf(stderr, "zlib1.dll and Parvane.dll must lie beside the program\n");
        return 1;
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
    std::vector<double> task64, task1;
    for (int r = 0; r < rounds; ++r) {
        task64.push_back(runtask(task, *big, context));
        task1.push_back(runtask(task, *small, context));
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
    const double ours = median(task64) - median(task1);
    std::printf("task_64mib_ms %.1f\ntask_1kb_ms %.1f\nextract_ms %.1f\nraw_ms %.1f\nratio %.2f\n", median(task64),
                median(task1), ours, median(raw), ours / median(raw));
    std::printf("peak_task_mib %.1f\npeak_before_mib %.1f\n", peaktask / 1048576.0, peakbefore / 1048576.0);
    DeleteFileA((folder + "\\Big.exe").c_str());
    DeleteFileA((folder + "\\Small.exe").c_str());
    DeleteFileA((folder + "\\big.bin").c_str());
    DeleteFileA((folder + "\\small.bin").c_str());
    DeleteFileA(package.c_str());
    return 0;
}
