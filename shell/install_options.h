/*
 * install_options.h - the choices made at pack time for unattended runs, as
 * the installer records them (package/options_record.h). Read once at
 * start, before the dialog; read-only afterwards.
 */
#pragma once

#include <stdint.h>

#include "package/options_record.h"

struct InstallOptions {
  int recorded;       /* the installer carries the record: the unattended path */
  uint32_t flags;     /* kOption* bits */
  const char* arguments; /* the fixed arguments, inside the mapped image */
  uint32_t argumentsLength;
};

extern InstallOptions installOptions;

/* Reads the record from the program's mapped image. Without it (or with a
   record too short to hold its two words) every field stays 0. The length
   of the arguments is cut to what the section holds. */
void readInstallOptions(const uint8_t* moduleBase);
