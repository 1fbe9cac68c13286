// The welcome picture task: shows its picture in a window of its own while
// the setup runs, then hands it to the setup's wizard.
#include "picturetask.h"
#include "resource.h"

namespace {

// Written by Add only; Edit replaces the picture and keeps the colours.
const tasksetting settings[] = {
    {"Hasbackgroundcolor", 0, setting::flag, "False", {}, 0, "", nullptr, true},
    {"Background", 0, setting::color, "16777215", {}, 0, "", nullptr, true},
};

}  // namespace

const picturekind thispicture = {IDC_PICTURE, IDC_PREVIEW, "Cannot open picture", IDD_WELCOME, IDC_WELCOMEPICTURE};

const taskkind thistask = {"WelcomePicture", tasktag::welcomepicture, IDI_TASK, phase_pictures, false,
                           IDD_SETTINGS, IDI_LARGE, 0, TASK_SETTINGS(settings), &picturehooks, 0, 0, "", true,
                           createpicturedialog};
