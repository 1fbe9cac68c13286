// Resource and control ids of the uninstaller (shared by the .rc and the code).
#pragma once

#define IDI_UNINSTALL 101
#define IDB_WATERMARK 106
#define IDB_BANNER 107

#define IDD_WELCOME 114
#define IDD_PROGRESS 117
#define IDD_SUCCESS 118
#define IDD_FAILURE 120

#define IDC_BANNER 1013
#define IDC_TITLE 1015
#define IDC_TEXT 1016
#define IDC_STATUS 1020
#define IDC_PROGRESS 1021
#define IDC_NEXTHINT 1022
#define IDC_CANCELHINT 1024

// Size of every page, the watermark's column and the banner's strip, in
// dialog units: the templates use them and the wizard fits its pictures to them.
#define PAGE_WIDTH 399
#define PAGE_HEIGHT 229
#define WATERMARK_WIDTH 115
#define BANNER_HEIGHT 54

#define IDS_CANNOTOPEN 120
#define IDS_DONETITLE 122
#define IDS_PROGRESSTITLE 123
#define IDS_CANNOTDELETE 124
#define IDS_ACCESSDENIED 125
#define IDS_WELCOMETITLE 126
#define IDS_UNINSTALL 127
#define IDS_FAILEDTITLE 128
