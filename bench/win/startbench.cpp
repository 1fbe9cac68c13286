// Where the uninstaller's start-up goes before its wizard (runs under Wine):
// the steps it takes with a manifest, each timed on its own, in one process.
//   startbench MANIFEST ROUNDS
// Each round reads the manifest (reading), then for every library node of
// "LIBS" writes its bytes to a new file in a fresh folder of the temporary
// folder (writing), reads them back through a handle and compares them
// (checking) and loads the file as the uninstaller does, dependencies from
// the system folder only (loading); then frees them all and removes the
// folder. Prints the median of each step in milliseconds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "folderitem.h"
#include "privatelibrary.h"
#include "tasklibrary.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool writenew(const std::string& path, const propertyitem& file)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, file.data, file.length, &written, nullptr) && written == file.length;
    return CloseHandle(h) && ok;
}

bool readsback(const std::string& path, const propertyitem& file)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    static char buffer[16384];
    bool same = true;
    for (uint32_t offset = 0; same && offset < file.length;) {
        DWORD n = 0;
        const DWORD want = std::min<DWORD>(file.length - offset, sizeof buffer);
        same = ReadFile(h, buffer, want, &n, nullptr) && n > 0 && std::memcmp(buffer, file.data + offset, n) == 0;
        offset += n;
    }
    CloseHandle(h);
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: startbench MANIFEST [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    std::vector<double> reading, writing, checking, loading;
    size_t libraries = 0, librarybytes = 0;
    for (int r = 0; r < rounds; ++r) {
        double start = now();
        auto root = std::make_unique<folderitem>();
        root->root = root.get();
        if (readproject(argv[1], root.get()) != 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        reading.push_back(now() - start);
        const std::string folder = createrunfolder(temp, "startbench-").c_str();
        if (folder.empty()) return 1;
        std::vector<std::pair<std::string, const propertyitem*>> files;
        if (folderitem* libs = root->child("LIBS")) {
            for (uint32_t i = 0; i < libs->children.count; ++i) {
                const propertyitem* file = libs->children[i]->properties.item("File");
                if (file && file->length) files.emplace_back(folder + libs->children[i]->name, file);
            }
        }
        libraries = files.size();
        librarybytes = 0;
        double write = 0, check = 0, load = 0;
        std::vector<std::unique_ptr<tasklibrary>> loaded;
        for (const auto& f : files) {
            librarybytes += f.second->length;
            start = now();
            if (!writenew(f.first, *f.second)) return 1;
            double written = now();
            if (!readsback(f.first, *f.second)) return 1;
            double checked = now();
            loaded.emplace_back(new tasklibrary());
            if (!loaded.back()->load(f.first.c_str(), dependencies::systemonly)) return 1;
            load += now() - checked;
            check += checked - written;
            write += written - start;
        }
        writing.push_back(write);
        checking.push_back(check);
        loading.push_back(load);
        loaded.clear();
        removerunfolder(folder.c_str());
    }
    std::printf("libraries %zu\nlibrary_bytes %zu\nread_ms %.1f\nwrite_ms %.1f\ncheck_ms %.1f\nload_ms %.1f\n",
                libraries, librarybytes, median(reading), median(writing), median(checking), median(loading));
    return 0;
}
