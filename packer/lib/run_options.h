/*
 * run_options.h - the choices for unattended runs that pack records in an
 * installer (package/options_record.h): what Setup.exe gets on its command
 * line, whether the installer waits for it and passes its exit code on,
 * whether it shows anything, whether it cleans up.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zelvo {

struct RunOptions {
  bool passArguments = false; /* the installer's own arguments follow Setup.exe's path */
  bool wait = false;          /* wait for Setup.exe and its processes, exit with its code */
  bool silent = false;        /* no dialog, no message box */
  bool cleanup = false;       /* with wait: remove what the run wrote */
  std::string arguments;      /* fixed arguments, 8-bit in the installer's code page */

  /* Whether the installer needs the record at all. */
  bool any() const { return passArguments || wait || silent || cleanup || !arguments.empty(); }
};

/* The longest fixed arguments: what is left of a Windows command line
   (32,767 characters) beside Setup.exe's quoted path in a folder of 255. */
constexpr size_t kMaxFixedArguments = 32767 - 1 - 255 - 10 - 1;

/* The record's bytes. */
std::vector<uint8_t> encodeRunOptions(const RunOptions& options);

/* Reads a record (the section's bytes). False with *err when it is too
   short for its two words or for the arguments it declares. Unknown flag
   bits are told as such, since a newer packer made them. */
bool decodeRunOptions(const uint8_t* record, size_t size, RunOptions* options, std::string* err);

/* The options as the pack command line that records them, e.g.
   "--pass-arguments --wait --arguments '/S /v'"; arguments converted from
   codePage for showing. Empty when none is set. */
std::string runOptionsCommandLine(const RunOptions& options, int codePage);

}  // namespace zelvo
