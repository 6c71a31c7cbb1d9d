/*
 * progress_dialog.h - the modal progress dialog: names the target folder,
 * starts the extraction thread when it opens, paints the bar from the bar's
 * user-data slot, and ends on the worker's IDOK.
 */
#pragma once

#include "winapi/winapi.h"

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
