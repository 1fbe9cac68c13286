// The task kinds every task library must report: one row per deliverable.
#pragma once

#include <cstdint>
#include <cstring>

#include "vocabulary.h"

struct taskkindrow {
    const char* library;  // file name without ".dll"
    const char* name;     // Init's display name
    const char* tag;
    int32_t phase;        // Add's Process
    bool container;       // Add's Directory
    bool dialog;          // Add and Edit show a settings dialog
    bool okatonce = true; // OK confirms the untouched dialog (a picture task's needs a loaded picture first)
};

const taskkindrow taskkinds[] = {
    {"Kestrom", "Registry", tasktag::registry, phase_system, false, true},
    {"Brevick", "RegistryFolder", tasktag::registryfolder, phase_conditions, true, true},
    {"Falvey", "Falvey", tasktag::registrydestination, phase_conditions, true, true},
    {"Drisko", "RegisterFileType", tasktag::filetype, phase_system, false, true},
    {"Yarrowe", "Service", tasktag::service, phase_system, false, true},
    {"Glimmet", "Font", tasktag::font, phase_system, false, true},
    {"Parvane", "ReDistributable", tasktag::redistributable, phase_prerequisites, false, true},
    {"Talwyn", "ReDistributableURL", tasktag::redistributableurl, phase_prerequisites, false, true},
    {"Quillet", "Shortcut", tasktag::shortcut, phase_system, false, true},
    {"Tamsk", "Launch", tasktag::launch, phase_system, false, true},
    {"Vardell", "TerminateProcess", tasktag::terminateprocess, phase_processes, false, true},
    {"Dunmore", "ShellExecute", tasktag::shellexecute, phase_system, false, true},
    {"Ostrel", "CustomControl", tasktag::customcontrol, phase_prerequisites, false, true},
    {"Harrowby", "UnInstall", tasktag::uninstall, phase_registration, false, true},
    {"Pennick", "MessageBox", tasktag::message, phase_pictures, false, true},
    {"Orrick", "WindowsVersion", tasktag::windowsversion, phase_conditions, true, true},
    {"Wenlow", "Package", tasktag::package, phase_conditions, true, true},
    {"Mossfen", "Debug", tasktag::debug, phase_pictures, false, false},
    {"Tovari", "Banner", tasktag::banner, phase_pictures, false, true, false},
    {"Selkin", "Watermark", tasktag::watermark, phase_pictures, false, true, false},
    {"Ambrel", "WelcomePicture", tasktag::welcomepicture, phase_pictures, false, true, false},
};

inline const taskkindrow* findkind(const char* library)
{
    for (const taskkindrow& row : taskkinds)
        if (std::strcmp(row.library, library) == 0) return &row;
    return nullptr;
}
