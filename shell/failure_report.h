/*
 * failure_report.h - the installer's failures: the message box, shown only
 * where someone can answer it, and the exit code an unattended run ends
 * with.
 *
 * The codes are Windows system error codes whose meaning fits, none of
 * them one that deployment tools read as success or as "restart needed"
 * (0, 1641, 3010, 3011, 1707) or as "retry later" (1618).
 */
#pragma once

#include "winapi/winapi.h"

enum {
  kExitSetupMissing = 2,      /* ERROR_FILE_NOT_FOUND: the package has no Setup.exe */
  kExitWriteFailed = 29,      /* ERROR_WRITE_FAULT: a file could not be written */
  kExitSetupNotStarted = 575, /* ERROR_APP_INIT_FAILURE: Setup.exe could not be started */
  kExitCancelled = 1223,      /* ERROR_CANCELLED: the run ended before the extraction did */
  kExitDamaged = 1392,        /* ERROR_FILE_CORRUPT: the package is damaged */
};

/* The exit code of the last failure reported. */
extern DWORD failureCode;

/* The error box (the installer's title, MB_OK | MB_ICONHAND) owned by
   owner. Not shown in a silent run, nor where the process has no visible
   window station (a service or a session no one sees, as deployment agents
   use): there it would wait for ever. Returns as if it had been confirmed. */
void showFailureBox(HWND owner, const char* text);

/* Records code as failureCode, then shows the box. */
void reportFailure(HWND owner, const char* text, DWORD code);
