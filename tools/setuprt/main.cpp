// setuprt: a stand-in for the setup runtime, for tests and demonstrations.
//   setuprt [--headless] [--lang NAME] [--var NAME=VALUE]... [--save FILE] PROJECT PACKAGE TARGET
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "setupruntime.h"

namespace {

// Kept apart from the 0 and 1 that run() returns, so a caller can tell a wrong command line from a
// failed install.
constexpr int exit_usage = 2;

// The stream decides the result: stdout, as used for --help, gives 0, and stderr gives 2. The text
// is itself the format string, so a percent sign meant to be printed is doubled in it.
int usage(FILE* to = stderr, const char* problem = nullptr)
{
    if (problem) std::fprintf(to, "setuprt: %s\n", problem);
    std::fprintf(to,
                 "usage: setuprt [--headless] [--lang NAME] [--var NAME=VALUE]... [--save FILE] PROJECT PACKAGE TARGET\n"
                 "  --headless        show no window (the status line is still printed)\n"
                 "  --lang NAME       use the \"LANG\" node NAME as the message table and mark it done\n"
                 "  --var NAME=VALUE  define an install-time variable (after %%TARGETDIR%%, %%TEMPDIR%%, ...)\n"
                 "  --save FILE       write the project as the run left it (done flags, InstalledPath)\n"
                 "installs PROJECT from PACKAGE into the folder TARGET as the setup runtime does\n"
                 "exit codes: 0 everything installed and every task answered 1, 1 otherwise, 2 the command line is wrong\n");
    return to == stderr ? exit_usage : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Task libraries are loaded by full path; the current directory is no place to look for anything.
    SetDllDirectoryA("");
    // Critical errors go back to the failing call instead of opening a system dialog that would
    // hold up an unattended run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    runoptions options;
    std::string positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails this test, falls through to the
        // branch for a leading "-" and is reported there.
        const bool hasvalue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            return usage(stdout);
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--lang" && hasvalue) {
            options.language = argv[++i];
        } else if (a == "--save" && hasvalue) {
            options.save = argv[++i];
        } else if (a == "--var" && hasvalue) {
            std::string pair = argv[++i];
            // The split is at the first equals sign: "A=B=C" gives the name A and the value "B=C",
            // and "A=" gives an empty value. "=B" and "A" are refused.
            size_t equals = pair.find('=');
            if (equals == 0 || equals == std::string::npos) return usage(stderr, "--var takes NAME=VALUE");
            options.variables.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is one character long, so it does not come here but counts as a
            // positional argument.
            return usage(stderr, ("unknown option or option without its value: " + a).c_str());
        } else if (count < 3) {
            positional[count++] = a;
        } else {
            return usage(stderr, "more than PROJECT, PACKAGE and TARGET");
        }
    }
    if (count != 3) return usage(stderr, "PROJECT, PACKAGE and TARGET are needed");
    options.project = positional[0];
    options.package = positional[1];
    options.target = positional[2];

    try {
        // Constructed inside the try block, so an exception from run() destroys it, and thereby
        // cleans up, before the handler prints the message.
        setupruntime runtime;
        return runtime.run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setuprt: %s\n", e.what());
        return 1;
    }
}
