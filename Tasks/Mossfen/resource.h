/*
 * Ids by which mossfen.cpp finds its listing dialog, list and icon.
 */
#pragma once

#define IDD_LISTING 101
#define IDI_TASK 105

#define IDC_LIST 1001
