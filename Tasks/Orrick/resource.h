/*
 * Ids tying the version requirement's settings table to its dialog and icons.
 */
#pragma once

#define IDI_TASK 101
#define IDI_LARGE 102
#define IDD_SETTINGS 103

#define IDC_LARGEICON 1001
#define IDC_MINIMUM 1005
#define IDC_MAXIMUM 1006
#define IDC_CONTINUE 1007

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
