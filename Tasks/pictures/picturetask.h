// What the banner, watermark and welcome picture tasks share: the settings
// dialog that loads a ".bmp" file, the stored "Picture", and Install handing
// the bitmap to the caller. Each task library gives its descriptor and this.
#pragma once

#include "taskkind.h"

struct picturekind {
    int picturebutton;      // opens the file dialog
    int preview;            // the static that shows the current picture
    const char* loadfailed; // message when a chosen file does not load
    int welcomewindow;      // 0: no window; else the dialog shown by Install first
    int welcomepicture;     // the static of that window that shows the picture
};

// Defined once in each picture task library.
extern const picturekind thispicture;

extern const taskhooks picturehooks;
settingsdialog* createpicturedialog();
