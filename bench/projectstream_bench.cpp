// Reading and writing a 100,000-node project against one raw fread/fwrite of
// the same bytes, and reading one node with 65,535 properties against one
// fread of that file. `--peak` reads the project once in a fresh process and
// prints the peak memory with the times of the read, of one fread and of the
// first touch of as many bytes as the tree's node records take.
// `--read-once` and `--build-once` do one read or one in-memory build and
// print the node count, for counting their instructions (callgrind).
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "projectgen.h"

namespace {

constexpr uint32_t nodecount = 100000;

const char* const projectpath = "/tmp/projectstream_bench.kivra";

void generate()
{
    auto tree = makeproject(100, nodecount);
    if (writeproject(tree.get(), projectpath) != 0) std::abort();
}

const std::string& projectfile()
{
    static const std::string path = [] {
        generate();
        return std::string(projectpath);
    }();
    return path;
}

double cpums()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::vector<char> rawread(const std::string& path)
{
    std::vector<char> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return bytes;
}

// One node carrying the most properties a node record can hold.
const char* const manypath = "/tmp/projectstream_bench_many.kivra";
constexpr uint32_t manycount = 65535;

const std::string& manyfile()
{
    static const std::string path = [] {
        folderitem root;
        root.root = &root;
        root.setname("Many");
        char key[32];
        for (uint32_t i = 0; i < manycount; ++i) {
            std::snprintf(key, sizeof key, "Property%05u", static_cast<unsigned>(i));
            root.properties.setstring(key, "C:\\Program Files\\Bench\\value");
        }
        if (writeproject(&root, manypath) != 0) std::abort();
        return std::string(manypath);
    }();
    return path;
}

void rawreadloop(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        auto bytes = rawread(path);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void readloop(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        auto root = std::make_unique<folderitem>();
        root->root = root.get();
        if (readproject(path.c_str(), root.get()) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(root->children.count);
        state.PauseTiming();  // tearing the tree down is not part of reading it
        root.reset();
        state.ResumeTiming();
    }
}

void RawReadMany(benchmark::State& state)
{
    rawreadloop(state, manyfile());
}
BENCHMARK(RawReadMany)->Unit(benchmark::kMillisecond);

void ManyPropertiesRead(benchmark::State& state)
{
    readloop(state, manyfile());
    state.counters["properties"] = manycount;
}
BENCHMARK(ManyPropertiesRead)->Unit(benchmark::kMillisecond);

void RawRead(benchmark::State& state)
{
    rawreadloop(state, projectfile());
}
BENCHMARK(RawRead)->Unit(benchmark::kMillisecond);

void ProjectRead(benchmark::State& state)
{
    readloop(state, projectfile());
    state.counters["nodes"] = nodecount;
}
BENCHMARK(ProjectRead)->Unit(benchmark::kMillisecond);

// The same tree built in memory without any file: the floor set by the
// allocations every node needs.
void BuildInMemory(benchmark::State& state)
{
    for (auto _ : state) {
        auto root = makeproject(100, nodecount);
        benchmark::DoNotOptimize(root->children.count);
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BuildInMemory)->Unit(benchmark::kMillisecond);

void RawWrite(benchmark::State& state)
{
    auto bytes = rawread(projectfile());
    const std::string out = "/tmp/projectstream_bench_raw.out";
    for (auto _ : state) {
        std::FILE* f = std::fopen(out.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::remove(out.c_str());
}
BENCHMARK(RawWrite)->Unit(benchmark::kMillisecond);

void ProjectWrite(benchmark::State& state)
{
    folderitem root;
    root.root = &root;
    if (readproject(projectfile().c_str(), &root) != 0) std::abort();
    const std::string out = "/tmp/projectstream_bench_tree.out";
    for (auto _ : state) {
        if (writeproject(&root, out.c_str()) != 0) state.SkipWithError("write failed");
    }
    std::remove(out.c_str());
}
BENCHMARK(ProjectWrite)->Unit(benchmark::kMillisecond);

uint64_t countnodes(const folderitem& node)
{
    uint64_t n = 1;
    for (uint32_t i = 0; i < node.children.count; ++i) n += countnodes(*node.children.items[i]);
    return n;
}

// Writes every byte of a fresh mapping of `bytes` bytes once: the least a
// process pays to fill that much new memory (page faults and clearing),
// whatever it writes there.
void touchfresh(size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    std::memset(p, 1, bytes);
    benchmark::DoNotOptimize(p);
    munmap(p, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--read-once") == 0) {
        folderitem root;
        root.root = &root;
        int result = readproject(projectpath, &root);
        std::printf("read result %d, nodes %llu\n", result, static_cast<unsigned long long>(countnodes(root)));
        return result;
    }
    if (argc > 1 && std::strcmp(argv[1], "--build-once") == 0) {
        auto root = makeproject(100, nodecount);
        std::printf("nodes %llu\n", static_cast<unsigned long long>(countnodes(*root)));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--generate") == 0) {
        generate();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--peak") == 0) {
        // Run after --generate, in a process of its own, so the peak is the
        // read's; the times are of one read in a fresh process, then of one
        // fread of the same bytes (after the peak is taken).
        // Processor time (user and system) as well as wall time: on a busy
        // shared machine the wall time of one run is mostly waiting.
        using clock = std::chrono::steady_clock;
        const std::string path = projectpath;
        uint64_t before = peakmemorykb();
        folderitem root;
        root.root = &root;
        auto start = clock::now();
        double cpu = cpums();
        int result = readproject(path.c_str(), &root);
        double readcpu = cpums() - cpu;
        double readms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        uint64_t peak = peakmemorykb();
        start = clock::now();
        cpu = cpums();
        auto bytes = rawread(path);
        double rawcpu = cpums() - cpu;
        double rawms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        // The floor set by the node records alone: each node is a record of
        // fixed size that the task libraries share.
        const uint64_t nodes = countnodes(root);
        const size_t touched = static_cast<size_t>(nodes * sizeof(folderitem));
        start = clock::now();
        cpu = cpums();
        touchfresh(touched);
        double touchcpu = cpums() - cpu;
        double touchms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        std::printf("read result %d, file %s, peak memory %llu kB (before reading %llu kB); fresh process: "
                    "read %.1f ms (cpu %.1f ms), fread %.1f ms (cpu %.1f ms), first touch of %llu nodes x %zu bytes "
                    "%.1f ms (cpu %.1f ms)\n",
                    result, path.c_str(), static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(before), readms, readcpu, rawms, rawcpu,
                    static_cast<unsigned long long>(nodes), sizeof(folderitem), touchms, touchcpu);
        return result;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
