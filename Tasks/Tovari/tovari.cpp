// The Banner task: a picture for the setup wizard, kept as the bytes of a BMP file.
#include "picturetask.h"
#include "resource.h"

const picturekind thispicture = {IDC_PICTURE, IDC_PREVIEW, "Cannot open bitmap", 0, 0};

const taskkind thistask = {"Banner", tasktag::banner, IDI_TASK, phase_pictures, false, IDD_SETTINGS, IDI_LARGE, 0,
                           nullptr, 0, &picturehooks, 0, 0, "", true, createpicturedialog};
