// Resource and control ids of the uninstall registration task.
#pragma once

#define IDI_TASK 101            // 16x16, the task kind's icon
#define IDR_UNINSTALLER 105     // RCDATA: the uninstaller program, byte for byte
#define IDI_LARGE 106           // 64x64, the settings dialog's icon
#define IDD_SETTINGS 107

#define IDC_ICONSTATIC 1001
#define IDC_DISPLAYICON 1002
#define IDC_BROWSEICON 1003
#define IDC_LOCATION 1004
#define IDC_BROWSELOCATION 1005
#define IDC_PUBLISHER 1006
#define IDC_VERSION 1007
#define IDC_PUBLISHERURL 1008
#define IDC_HELPURL 1009
