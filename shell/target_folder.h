/*
 * target_folder.h - chooses and prepares the folder the files are written
 * to: the product folder below the temporary folder where it is this user's
 * alone, otherwise a fresh folder beside it that nobody else can have made.
 */
#pragma once

#include "winapi/winapi.h"

/* Fills targetFolder (ending in a backslash) and leaves that folder open in
   targetFolderHandle (package/extract_worker.h), without shared deletion, so that it cannot be renamed
   or removed while the handle is open. targetFolderMade is 1 when this run
   created the folder. When no folder could be made, targetFolder names one
   that does not exist, the handle is INVALID_HANDLE_VALUE, and the first
   file fails to be written. */
void prepareTargetFolder();
