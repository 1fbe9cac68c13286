// A task library for the loader tests: Add asks the author through the item
// chooser and records what came back, Edit answers as its properties say.
#include <cstdio>
#include <cstring>
#include <string>

#include "taskapi.h"

extern "C" {

__declspec(dllexport) unsigned char __cdecl Init(taskentry* entry)
{
    if (!entry) return 0;
    entry->Name = "Chooser";
    entry->Type = "CHOO";
    entry->List = 1;
    return 1;
}

__declspec(dllexport) unsigned char __cdecl Add(taskentry* entry)
{
    if (!entry || !entry->chooser) return 0;
    const char* id = entry->chooser(entry->choosercontext, chooser_pickitem, "FILE;FOLDER");
    entry->properties.setstring("Chosen", id ? id : "<null>");
    const char* caption = entry->chooser(entry->choosercontext, chooser_caption, id ? id : "");
    entry->properties.setstring("Caption", caption ? caption : "<null>");
    std::string variables = std::to_string(entry->variablecount) + ":";
    for (uint32_t i = 0; i < entry->variablecount; ++i) variables += std::string(entry->variables[i]) + ";";
    entry->properties.setstring("Variables", variables.c_str());
    entry->Name = "Picked";
    entry->Process = 4;
    return 1;
}

// Answers false when "Refuse" is True, after changing the record anyway.
__declspec(dllexport) unsigned char __cdecl Edit(taskentry* entry)
{
    if (!entry) return 0;
    const bool refuse = entry->properties.getboolean("Refuse", false);
    entry->properties.setstring("Edited", "yes");
    entry->Name = "Changed";
    entry->Process = 3;
    return refuse ? 0 : 1;
}
}
