/*
 * setup_launch.h - starting Setup.exe from the target folder, and the end of
 * an unattended run: Setup.exe started with the recorded and the passed
 * arguments, waited for with every process it starts, its exit code
 * returned.
 */
#pragma once

#include "winapi/winapi.h"

/* The command line after the program's name, as Windows reads the name: up
   to the closing quote when it starts with one, else up to the first blank;
   the blanks after it skipped. The rest is untouched. */
const char* commandTail(const char* commandLine);

/* The end of the run, once the dialog (or the silent worker) is done with
   extraction status `status`; tail is the installer's own command-line
   tail. Returns the exit code.

   An installer without the options record starts "<folder>Setup.exe" with
   no arguments when the extraction succeeded and wrote the top-level
   Setup.exe, does not wait, and returns 0.

   With the record: Setup.exe gets the recorded arguments and, when asked,
   the tail, and ZELVO_INSTALLER and ZELVO_TARGET_FOLDER in its
   environment; the run waits when asked and cleans up when asked. The code
   is 0, or Setup.exe's own when waiting, or one of the failure codes. */
DWORD finishRun(LONG status, const char* tail);
