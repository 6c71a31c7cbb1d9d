/*
 * extract_worker.h - the extraction thread and the process-wide state that
 * start-up, the progress dialog and the worker share.
 *
 * The main thread writes instanceHandle, targetFolder and progressDialog
 * before it creates the worker; afterwards they are only read. extractStatus
 * is written once by the worker, by atomic exchange: 0 no outcome yet, 1
 * success, -1 failure. setupWritten becomes 1 once the worker has written
 * the top-level Setup.exe, before the outcome is recorded.
 */
#pragma once

#include <stdint.h>

#include "package/format.h"
#include "winapi/winapi.h"

extern HINSTANCE instanceHandle;
extern char targetFolder[kTargetFolderSize];
extern HWND progressDialog;
extern volatile LONG extractStatus;
extern int setupWritten;
/* The target folder, held open by start-up (shell/target_folder.cpp), and
   whether this run made it. */
extern HANDLE targetFolderHandle;
extern int targetFolderMade;

/* The thread's start routine: unpacks the payload, verifies the image,
   writes every file below targetFolder, records the outcome and ends the
   dialog (by posting IDOK on success, by EndDialog after its message box on
   failure). The parameter is ignored; the result is always 0. */
DWORD WINAPI extractWorker(LPVOID parameter);
