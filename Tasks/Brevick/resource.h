/*
 * Numbers for the icons, settings dialog and controls brevick.cpp names.
 */
#pragma once

#define IDI_TASK 101
#define IDI_LARGE 102
#define IDD_SETTINGS 103

#define IDC_LARGEICON 1001
#define IDC_KEY 1003
#define IDC_CONDITION 1006

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
