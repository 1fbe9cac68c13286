/*
 * Numbers for the icons, settings dialog and controls glimmet.cpp names.
 */
#pragma once

#define IDI_TASK 101
#define IDI_LARGE 102
#define IDD_SETTINGS 103

#define IDC_LARGEICON 1001
#define IDC_FONTFILE 1002
#define IDC_BROWSE 1004

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
