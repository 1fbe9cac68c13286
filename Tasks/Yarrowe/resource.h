/*
 * Identifiers by which yarrowe.cpp ties its service settings to dialog controls.
 */
#pragma once

#define IDI_TASK 101
#define IDI_LARGE 102
#define IDD_SETTINGS 103

#define IDC_LARGEICON 1001
#define IDC_NAME 1002
#define IDC_PROGRAM 1003
#define IDC_START 1004
#define IDC_BROWSE 1006

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
