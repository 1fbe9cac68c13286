/*
 * Icon, dialog and control identifiers; no two here share a number.
 */
#pragma once

#define IDI_TASK 101
#define IDI_LARGE 102
#define IDD_SETTINGS 103

#define IDC_LARGEICON 1001
#define IDC_LIBRARY 1010
#define IDC_BROWSE 1011
#define IDC_SIZETEXT 1015

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
