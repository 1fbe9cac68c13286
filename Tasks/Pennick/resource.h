/*
 * Identifiers by which pennick.cpp binds its message settings to dialog controls.
 */
#pragma once

#define IDD_SETTINGS 102
#define IDI_TASK 103
#define IDI_LARGE 105

#define IDC_TITLE 1001
#define IDC_MESSAGE 1003
#define IDC_LARGEICON 1004

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
