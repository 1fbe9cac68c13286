/*
 * Identifiers by which tovari.cpp names its icons, dialog and picture controls.
 */
#pragma once

#define IDI_TASK 101
#define IDC_PICTURE 104
#define IDC_PREVIEW 105
#define IDD_SETTINGS 107
#define IDI_LARGE 108
