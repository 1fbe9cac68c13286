// Feeds arbitrary bytes to the project stream reader. Its result and the
// offset where it stops must be those the format gives (a plain second
// reader works them out); a stream that reads completely must also survive a
// write/read round trip unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "folderitem.h"
#include "streamreference.h"

namespace {

std::string scratch(const char* tag)
{
    static const std::string dir = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp");
    }();
    return dir + "/projectstream_fuzz_" + std::to_string(getpid()) + "_" + tag;
}

std::vector<unsigned char> slurp(const std::string& path)
{
    std::vector<unsigned char> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = scratch("in"), once = scratch("once"), twice = scratch("twice");
    if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    folderitem root;
    root.root = &root;
    uint64_t stoppedat = 0;
    const int result = readproject(in.c_str(), &root, &stoppedat);
    const streamverdict want = streamreference(data, size).read();
    if (result != want.result || stoppedat != want.stoppedat) {
        std::fprintf(stderr, "read %d stopping at %llu, the format gives %d stopping at %llu\n", result,
                     static_cast<unsigned long long>(stoppedat), want.result,
                     static_cast<unsigned long long>(want.stoppedat));
        std::abort();
    }
    if (result != 0) return 0;
    if (writeproject(&root, once.c_str()) != 0) std::abort();
    folderitem again;
    again.root = &again;
    if (readproject(once.c_str(), &again) != 0) std::abort();
    if (writeproject(&again, twice.c_str()) != 0) std::abort();
    if (slurp(once) != slurp(twice)) std::abort();
    return 0;
}
