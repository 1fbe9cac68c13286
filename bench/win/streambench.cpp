// The project stream benchmark for Windows builds (run under Wine, where
// Google Benchmark is not available): reads and writes a 100,000-node project
// against one raw read and write of the same bytes, several rounds, and
// prints the median of each with the ratios.
//   streambench DIR [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "projectgen.h"

namespace {

// Times each call of f on its own and returns the middle value of the sorted times, so one slow
// round does not shift the result. With an even count it takes the upper middle one: 4 rounds give
// index 2, the third smallest. rounds must be at least 1, which main ensures by clamping its
// argument.
template <typename F>
double median(int rounds, F f)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        double start = now();
        f();
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Takes the size from the end position and reads the file in one call. A failed open or a short
// read ends the process, so no timing of an incomplete read is ever printed.
std::vector<char> rawread(const std::string& path)
{
    std::vector<char> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::exit(1);
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
    std::fclose(f);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: streambench DIR [ROUNDS]\n");
        return 2;
    }
    std::string dir = argv[1];
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string project = dir + "\\stream.kivra", out = dir + "\\stream.out";
    {
        // The generated tree lives only in this block and is freed before the first timing starts.
        auto tree = makeproject(100, 100000);
        if (writeproject(tree.get(), project.c_str()) != 0) return 1;
    }
    auto bytes = rawread(project);
    double rawread_ms = median(rounds, [&] { auto b = rawread(project); });
    // The tree is built and destroyed inside the timed call, so freeing the nodes counts towards
    // read_ms.
    double read_ms = median(rounds, [&] {
        auto root = std::make_unique<folderitem>();
        root->root = root.get();
        if (readproject(project.c_str(), root.get()) != 0) std::exit(1);
    });
    double rawwrite_ms = median(rounds, [&] {
        std::FILE* f = std::fopen(out.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });
    // Read once outside the timing, so write_ms covers writeproject alone.
    folderitem root;
    root.root = &root;
    if (readproject(project.c_str(), &root) != 0) return 1;
    double write_ms = median(rounds, [&] {
        if (writeproject(&root, out.c_str()) != 0) std::exit(1);
    });
    std::printf("bytes %zu\nraw_read_ms %.2f\nread_ms %.2f\nraw_write_ms %.2f\nwrite_ms %.2f\npeak_kb %llu\n",
                bytes.size(), rawread_ms, read_ms, rawwrite_ms, write_ms,
                static_cast<unsigned long long>(peakmemorykb()));
    DeleteFileA(project.c_str());
    DeleteFileA(out.c_str());
    return 0;
}
