/*
 * Numbers the icons, dialogs and controls that the frame tests use.
 */
#pragma once

#define IDI_HOSTSMALL 101
#define IDI_LARGE 102
#define IDD_FRAME 103
#define IDD_HUGE 104

#define IDC_LARGEICON 1001
#define IDC_TEXT 1002
#define IDC_ITEM 1003
#define IDC_CHOOSE 1004
