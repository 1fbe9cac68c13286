// projtool: reads and writes project streams and setup packages.
//   projtool dump [--json] FILE
//   projtool build [--package OUT.pkg] [--chunk-size BYTES] DESCRIPTION.json OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "projtool.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

int usage()
{
    std::cerr << "usage: projtool dump [--json] FILE\n"
                 "       projtool build [--package OUT.pkg] [--chunk-size BYTES] DESCRIPTION.json OUT\n";
    return exit_usage;
}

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
        if (a == "--json") json = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (file.empty()) file = a;
        else return usage();
    }
    if (file.empty()) return usage();

    folderitem root;
    uint64_t stoppedat = 0;
    int result = readproject(file.c_str(), &root, &stoppedat);
    if (result != project_ok) {
        std::cerr << "projtool: " << file << ": does not read: result " << result << ", "
                  << projectresulttext(result);
        if (result > 0 && result != project_cannotopen)
            std::cerr << " (cut short at byte offset " << stoppedat << " of " << filelength(file.c_str()) << ")";
        std::cerr << '\n';
        return exit_failed;
    }
    if (json) std::cout << describetree(root).dump(2) << '\n';
    else listtree(root, std::cout);
    std::cout.flush();
    return std::cout ? exit_ok : exit_failed;
}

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
        if (a == "--package" && i + 1 < args.size()) {
            packagepath = args[++i];
        } else if (a == "--chunk-size" && i + 1 < args.size()) {
            char* end = nullptr;
            unsigned long value = std::strtoul(args[++i].c_str(), &end, 10);
            if (!end || *end || value == 0 || value > 64ul * 1024 * 1024) {
                std::cerr << "projtool: --chunk-size takes a number of bytes from 1 to 67108864\n";
                return exit_usage;
            }
            chunksize = static_cast<uint32_t>(value);
        } else if (!a.empty() && a[0] == '-') {
            return usage();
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
    packagewriter package(chunksize);
    if (!packagepath.empty() && !package.open(packagepath, error)) {
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    std::unique_ptr<folderitem> root =
        buildtree(*doc, descriptionpath, packagepath.empty() ? nullptr : &package, error);
    if (!root || !package.close(error)) {
        package.discard();
        std::cerr << "projtool: " << error << '\n';
        return exit_failed;
    }
    int written = writeproject(root.get(), out.c_str());
    if (written != 0) {
        std::remove(out.c_str());
        if (!packagepath.empty()) std::remove(packagepath.c_str());
        std::cerr << "projtool: " << out << ": cannot write the project stream (state " << written << ")\n";
        return exit_failed;
    }
    std::cout << "projtool: wrote " << out << " (" << countnodes(*root) << " nodes)";
    if (!packagepath.empty()) std::cout << " and " << packagepath << " (" << filelength(packagepath.c_str()) << " bytes)";
    std::cout << '\n';
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (std::strcmp(argv[1], "dump") == 0) return dump(args);
        if (std::strcmp(argv[1], "build") == 0) return build(args);
    } catch (const std::exception& e) {
        std::cerr << "projtool: " << e.what() << '\n';
        return exit_failed;
    }
    return usage();
}
