// The task kinds every task library must report: one row per deliverable.
#pragma once

#include <cstdint>
#include <cstring>

#include "vocabulary.h"

// What Install and Uninstall answer without a node, and with an empty node
// but without a context; -1: the call shows a window, so it is not made here.
struct nullanswers {
    int installwithoutnode;
    int installwithoutcontext;
    int uninstallwithoutnode;
    int uninstallwithoutcontext;
};

struct taskkindrow {
    const char* library;  // file name without ".dll"
    const char* name;     // Init's display name
    const char* tag;
    int32_t phase;        // Add's Process
    bool container;       // Add's Directory
    bool dialog;          // Add and Edit show a settings dialog
    nullanswers null;
    bool okatonce = true; // OK confirms the untouched dialog (a picture task's needs a loaded picture first)
};

const taskkindrow taskkinds[] = {
    {"Kestrom", "Registry", tasktag::registry, phase_system, false, true, {0, 0, 0, 0}},
    {"Brevick", "RegistryFolder", tasktag::registryfolder, phase_conditions, true, true, {1, 1, 1, 1}},
    {"Falvey", "Falvey", tasktag::registrydestination, phase_conditions, true, true, {0, 0, 1, 1}},
    {"Drisko", "RegisterFileType", tasktag::filetype, phase_system, false, true, {0, 0, 0, 0}},
    {"Yarrowe", "Service", tasktag::service, phase_system, false, true, {0, 0, 0, 0}},
    {"Glimmet", "Font", tasktag::font, phase_system, false, true, {0, 0, 0, 0}},
    {"Parvane", "ReDistributable", tasktag::redistributable, phase_prerequisites, false, true, {0, 0, 1, 1}},
    {"Talwyn", "ReDistributableURL", tasktag::redistributableurl, phase_prerequisites, false, true, {0, 0, 1, 1}},
    {"Quillet", "Shortcut", tasktag::shortcut, phase_system, false, true, {0, 0, 0, 0}},
    {"Tamsk", "Launch", tasktag::launch, phase_system, false, true, {0, 0, 1, 1}},
    {"Vardell", "TerminateProcess", tasktag::terminateprocess, phase_processes, false, true, {0, 0, 1, 1}},
    {"Dunmore", "ShellExecute", tasktag::shellexecute, phase_system, false, true, {0, 0, 1, 1}},
    {"Ostrel", "CustomControl", tasktag::customcontrol, phase_prerequisites, false, true, {0, 0, 1, 1}},
    {"Harrowby", "UnInstall", tasktag::uninstall, phase_registration, false, true, {0, 0, 0, 0}},
    {"Pennick", "MessageBox", tasktag::message, phase_pictures, false, true, {0, -1, 0, 1}},
    {"Orrick", "WindowsVersion", tasktag::windowsversion, phase_conditions, true, true, {0, 0, 1, 1}},
    {"Wenlow", "Package", tasktag::package, phase_conditions, true, true, {1, 1, 1, 1}},
    {"Mossfen", "Debug", tasktag::debug, phase_pictures, false, false, {0, -1, 1, 1}},
    {"Tovari", "Banner", tasktag::banner, phase_pictures, false, true, {0, 1, 0, 0}, false},
    {"Selkin", "Watermark", tasktag::watermark, phase_pictures, false, true, {0, 1, 0, 0}, false},
    {"Ambrel", "WelcomePicture", tasktag::welcomepicture, phase_pictures, false, true, {0, 0, 0, 0}, false},
};

inline const taskkindrow* findkind(const char* library)
{
    for (const taskkindrow& row : taskkinds)
        if (std::strcmp(row.library, library) == 0) return &row;
    return nullptr;
}
