// A task library for the setup runtime tests. Install appends one line to the
// file named by its node's "Log" property, saying what it was given; its other
// properties tell it how to answer:
//   "Answer" "0"            answer 0 instead of 1
//   "Clear" "True"          clear the node's container flag (a condition that failed)
//   "Destination" TEXT      hand TEXT back as the folder for the node's children
//   "Status" TEXT           show TEXT in the status window (localized)
//   "Define" NAME=VALUE     define an install-time variable
//   "Quit" "True"           post the quit message, ending the setup
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taskapi.h"
#include "textservices.h"

namespace {

std::string recordfield(const installcontext* context, size_t offset)
{
    if (!context->setuprecord) return "";
    return static_cast<const char*>(context->setuprecord) + offset;
}

std::string zlibstate(const installcontext* context)
{
    if (!context->setuprecord) return "none";
    HMODULE zlib = nullptr;
    std::memcpy(&zlib, static_cast<const char*>(context->setuprecord) + setuprecord::compressionmodule, sizeof zlib);
    if (!zlib) return "none";
    return GetProcAddress(zlib, "uncompress") && GetProcAddress(zlib, "crc32") ? "ok" : "no-functions";
}

// The InstalledPath of the node named by "Source ID", as a task that refers to another item reads it.
std::string sourcepath(folderitem* node)
{
    const char* id = node->properties.get("Source ID", "");
    if (!*id || !node->root) return "";
    folderitem* source = node->root->findbyid(static_cast<uint32_t>(std::strtoul(id, nullptr, 10)));
    return source ? source->properties.get("InstalledPath", "") : "";
}

void appendline(folderitem* node, const std::string& line)
{
    std::FILE* log = std::fopen(node->properties.get("Log", ""), "ab");
    if (!log) return;
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
}

unsigned char install(folderitem* node, const char* target, installcontext* context)
{
    const propertylist& p = node->properties;
    if (*p.get("Status", "")) showstatus(context, p.get("Status", ""));
    std::string define = p.get("Define", "");
    size_t equals = define.find('=');
    if (equals != std::string::npos)
        context->variables.setstring(define.substr(0, equals).c_str(), define.substr(equals + 1).c_str());

    std::string line = std::string("Install|name=") + node->name + "|process=" + p.get("Process", "") +
                       "|target=" + (target ? target : "(null)") +
                       "|package1=" + recordfield(context, setuprecord::packagepath1) +
                       "|package2=" + recordfield(context, setuprecord::packagepath2) +
                       "|temp=" + recordfield(context, setuprecord::tempfolder) + "|selector=" +
                       std::to_string(context->setuprecord
                                          ? static_cast<const unsigned char*>(context->setuprecord)[setuprecord::packageselector]
                                          : 0) +
                       "|zlib=" + zlibstate(context) + "|hello=" + localize(context, "Hello") +
                       "|expanded=" + expandedtext(context, p.get("Expand", "")) + "|source=" + sourcepath(node) +
                       "|status=" + (context->statuswindow ? "1" : "0") + "|page=" + (context->pagewindow ? "1" : "0") +
                       "|destination=" + (context->destination ? "set" : "null");
    appendline(node, line);

    if (p.getboolean("Clear", false)) node->container = 0;
    const char* destination = p.get("Destination", "");
    if (*destination) {
        // A newly allocated text of 1024 bytes, as the destination task hands it over.
        char* text = static_cast<char*>(std::calloc(1024, 1));
        if (text) std::strncpy(text, destination, 1023);
        context->destination = text;
    }
    if (p.getboolean("Quit", false)) PostQuitMessage(0);
    return std::strcmp(p.get("Answer", "1"), "1") == 0 ? 1 : 0;
}

}  // namespace

extern "C" __declspec(dllexport) unsigned char __cdecl Install(folderitem* node, const char* target,
                                                               installcontext* context)
{
    if (!node || !context) return 0;
    return install(node, target, context);
}

extern "C" __declspec(dllexport) unsigned char __cdecl Uninstall(folderitem* node, installcontext*)
{
    if (!node) return 0;
    appendline(node, std::string("Uninstall|name=") + node->name);
    return 1;
}
