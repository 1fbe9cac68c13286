// The four-page wizard: welcome, progress (runs the engine), success, failure.
#pragma once

#include <windows.h>

#include "uninstaller.h"

struct wizardsetup {
    HINSTANCE instance = nullptr;
    uninstaller* owner = nullptr;
    HBITMAP watermark = nullptr;  // from the watermark task, or null for bitmap 106
    HBITMAP banner = nullptr;     // from the banner task, or null for bitmap 107
    COLORREF titlecolor = 0x640064;
    bool refused = false;  // opens on the failure page, and its Finish calls no task
    char producttext[1024] = {};  // what "^1" stands for on the pages
};

// Creates the modeless sheet on the welcome page; null when it cannot be made.
HWND createwizard(const wizardsetup& setup);
// Offers a message of the loop to the sheet's dialog handling.
bool wizardmessage(MSG& message);
// After the loop: lets a running engine finish its step, then closes the
// sheet and releases the fonts and the pictures (the wizard owns those it was
// given). Libraries may be freed afterwards.
void closewizard();
