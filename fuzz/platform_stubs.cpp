/*
 * platform_stubs.cpp - the two bar calls of the progress meter, as no-ops,
 * so the sanitizer build of the engine needs no platform stand-in.
 */
#include "winapi/winapi.h"

LONG WINAPI SetWindowLongA(HWND, int, LONG) { return 0; }
BOOL WINAPI InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }
