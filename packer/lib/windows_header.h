/*
 * windows_header.h - <windows.h> without the rarely used parts, for the
 * packer's code that calls Win32 when built for Windows; nothing elsewhere.
 */
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
