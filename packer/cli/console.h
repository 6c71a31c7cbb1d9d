/*
 * console.h - what zelvo says: messages on standard error, the progress
 * line, the closing summaries on standard output, and the exit codes.
 */
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <string>

namespace zelvo::cli {

/* kDiffers: test --against found the installer intact and its files not
   those of the folder; a code of its own, so that a build tells it from
   damage. */
enum ExitCode { kOk = 0, kDamaged = 1, kUsage = 2, kIoError = 3, kDiffers = 4 };

/* The worse of two exit codes, for commands that take several files: a
   difference is less than damage, damage less than a failed read. */
inline int worse(int a, int b) {
  auto rank = [](int code) { return code == kDiffers ? 1 : code == kDamaged ? 2 : code == kOk ? 0 : code + 1; };
  return rank(a) >= rank(b) ? a : b;
}

struct Verbosity {
  bool quiet = false;   /* -q: no progress line, no summary */
  bool verbose = false; /* -v: each file as it is packed or extracted */
  bool strict = false;  /* --strict: warnings count as errors */
};
extern Verbosity gVerbosity;

void error(const std::string& message);
void warning(const std::string& message);

/* Collects warnings by kind, so that a kind seen many times is told once
   with its count and its first case. */
class WarningFolder {
 public:
  /* kind: a plural noun phrase ("names outside ASCII"); single: the whole
     message for one case; detail: the case alone, for the folded line. */
  void add(const std::string& kind, const std::string& single, const std::string& detail);
  /* Prints what was collected; the number of warnings. */
  size_t flush();

 private:
  struct Kind {
    size_t count = 0;
    std::string single, firstDetail;
    size_t order = 0;
  };
  std::map<std::string, Kind> kinds_;
  size_t next_ = 0;
};

/* An entry name (8-bit in codePage, backslashes) as this host writes a
   path, so that it can be pasted into a shell: UTF-8, with '/' between the
   folders on Linux and '\' on Windows; bytes that do not convert as \xNN. */
std::string hostEntryName(const std::string& name, int codePage);

/* "1 file", "2 files". */
std::string count(uint64_t n, const char* singular, const char* plural);
/* 4282368 as "4,282,368". */
std::string grouped(uint64_t n);
/* "36.7 % of 11,671,372" */
std::string shareOf(uint64_t part, uint64_t whole);
double secondsSince(std::chrono::steady_clock::time_point start);

/* With -o -, standard output carries the data: from here on every line
   (summaries, -v names) goes to standard error. */
void keepStdoutForData();

/* Whether standard output is a terminal, where binary data is not sent. */
bool stdoutIsTerminal();

/* A line on standard output (a -v line, a listing), after clearing the
   progress line if one is shown. */
void say(const std::string& line);

/* Standard output, checked: false (after a message, told once) when what
   was written could not be delivered, e.g. to a full disk. failedWith: the
   errno of a write that failed before, when known. */
bool stdoutDelivered(int failedWith = 0);

/* Ctrl-C (and the like) from here on clears the progress line and removes
   the unfinished files, then ends zelvo as the interrupt would have. */
void catchInterrupts();

/* A one-line progress display on standard error: a label, a bar that fits
   the terminal's width, the percentage. Silent when standard error is not a
   terminal or with -q. finish() clears the line, so the next message starts
   on a clean one; Ctrl-C clears it too. */
class ProgressLine {
 public:
  explicit ProgressLine(const char* label);
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void update(uint64_t done, uint64_t total);
  void finish();

 private:
  const char* label_;
  bool active_;
  int shown_ = -1;
};

}  // namespace zelvo::cli
