/*
 * options_record.h - the record of the choices made at pack time for
 * unattended runs, in a section of its own beside the payload. An installer
 * packed without any of them has no such section and runs as it always has.
 *
 * Record: flags (4), argumentsLength (4), the fixed arguments (that many
 * bytes, no NUL). Little-endian words, like the rest of the package.
 */
#pragma once

#define ZELVO_OPTIONS_SECTION ".zelvop"

enum {
  kOptionsFlags = 0,
  kOptionsArgumentsLength = 4,
  kOptionsArguments = 8,
};

/* Bits of flags. The stub ignores bits it does not know. */
enum {
  kOptionPassArguments = 1, /* the installer's command-line tail follows Setup.exe's path */
  kOptionWait = 2,          /* wait for Setup.exe and its processes, exit with its code */
  kOptionSilent = 4,        /* no dialog, no message box */
  kOptionCleanup = 8,       /* after the wait, remove what this run wrote */
};
