#include "packer/cli/console.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include "packer/lib/windows_header.h"
#else
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "packer/lib/codepage.h"
#include "packer/lib/unfinished_files.h"

namespace zelvo::cli {

Verbosity gVerbosity;

namespace {

/* A carriage return and blanks: its first gWipeLength bytes, then another
   carriage return, wipe the widest line drawn, so that the Ctrl-C handler
   only has to write them. */
char gWipe[512];
// Counts the leading carriage return, as the drawn line does, and only grows, so a wipe also
// covers a wider line drawn earlier.
std::atomic<size_t> gWipeLength{0};
std::atomic<bool> gLineShown{false};
/* Ctrl-C may arrive on any thread, also while the line is being drawn: the
   handler waits for a draw in progress on another thread, and no draw
   starts once it has begun. */
std::atomic<bool> gDrawing{false}, gInterrupted{false};
#ifndef _WIN32
pthread_t gDrawer;
#endif

void writeRaw(const char* text, size_t length) {
#ifdef _WIN32
  _write(2, text, (unsigned)length);
#else
  ssize_t ignored = write(2, text, length);
  (void)ignored;
#endif
}

void clearProgress() {
  if (!gLineShown) return;
  writeRaw(gWipe, gWipeLength);
  writeRaw("\r", 1);
  gLineShown = false;
}

void waitForDraw() {
  gInterrupted = true;
#ifndef _WIN32
  if (pthread_equal(pthread_self(), gDrawer)) return; /* the wipe's \r covers a half-drawn line */
#endif
  while (gDrawing) {
  }
}

#ifdef _WIN32
/* The files first: wiping the line may wait on a terminal that is held.
   The process ends here with the code Windows gives an interrupted program:
   Wine's own handler would end it with 0, as if the run had succeeded. It
   ends at once, as a signal ends it elsewhere: an orderly exit would run the
   libraries' shutdown against locks the stopped threads may hold. */
BOOL WINAPI onConsoleBreak(DWORD) {
  removeUnfinishedFiles();
  waitForDraw();
  clearProgress();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}
#else
void onInterrupt(int signal) {
  removeUnfinishedFiles();
  waitForDraw();
  clearProgress();
  ::signal(signal, SIG_DFL);
  raise(signal);
}
#endif

}  // namespace

void catchInterrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleBreak, TRUE);
#else
  /* An interrupt ignored when zelvo started (nohup, a background job)
     stays ignored. */
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {}, before;
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
#endif
}

namespace {

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr));
#else
  return isatty(2);
#endif
}

int terminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size;
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

}  // namespace

void error(const std::string& message) {
  clearProgress();
  fflush(stdout);
  fprintf(stderr, "zelvo: %s\n", terminalText(message).c_str());
}

void warning(const std::string& message) {
  clearProgress();
  fflush(stdout);
  fprintf(stderr, "zelvo: %s%s\n", gVerbosity.strict ? "error: " : "warning: ", terminalText(message).c_str());
}

namespace {
FILE* gLines = nullptr; /* where say() writes; standard output unless it carries data */
}  // namespace

void keepStdoutForData() { gLines = stderr; }

bool stdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout));
#else
  return isatty(1);
#endif
}

void say(const std::string& line) {
  clearProgress();
  FILE* to = gLines ? gLines : stdout;
  fputs(line.c_str(), to);
  fputc('\n', to);
}

void WarningFolder::add(const std::string& kind, const std::string& single, const std::string& detail) {
  Kind& k = kinds_[kind];
  // Later cases only raise the count. The order is stored because the map sorts by name, while
  // flush tells kinds as they were first seen.
  if (k.count++ == 0) {
    k.single = single;
    k.firstDetail = detail;
    k.order = next_++;
  }
}

size_t WarningFolder::flush() {
  std::vector<std::pair<const std::string*, const Kind*>> ordered;
  for (const auto& [name, k] : kinds_) ordered.push_back({&name, &k});
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  size_t total = 0;
  for (const auto& [name, k] : ordered) {
    total += k->count;
    if (k->count == 1)
      warning(k->single);
    else
      warning(grouped(k->count) + " " + *name + "; the first: " + k->firstDetail);
  }
  kinds_.clear();
  return total;
}

std::string hostEntryName(const std::string& name, int codePage) {
#ifdef _WIN32
  return codePageToUtf8(name, codePage);
#else
  /* component by component: an escape's own backslash stays */
  std::string shown;
  for (size_t start = 0;;) {
    size_t end = name.find('\\', start);
    shown += codePageToUtf8(name.substr(start, end == std::string::npos ? std::string::npos : end - start), codePage);
    if (end == std::string::npos) return shown;
    shown += '/';
    start = end + 1;
  }
#endif
}

std::string count(uint64_t n, const char* singular, const char* plural) {
  return grouped(n) + " " + (n == 1 ? singular : plural);
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); i++) {
    // In 1234567 the commas go in at i = 1 and i = 4, where 6 and 3 digits are left.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string shareOf(uint64_t part, uint64_t whole) {
  char percent[32];
  snprintf(percent, sizeof percent, "%.1f %%", whole ? 100.0 * (double)part / (double)whole : 0.0);
  return std::string(percent) + " of " + grouped(whole);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool stdoutDelivered(int failedWith) {
  static bool told = false; /* checked again on the way out: told once */
  errno = 0;
  bool ok = fflush(stdout) == 0 && !ferror(stdout);
  if (!ok && !told) {
    told = true;
    int e = errno ? errno : failedWith ? failedWith : EIO;
    error(std::string("standard output: cannot write: ") + strerror(e));
  }
  return ok;
}

ProgressLine::ProgressLine(const char* label)
    : label_(label), active_(!gVerbosity.quiet && stderrIsTerminal()) {
  if (!active_) return;
  if (gWipe[0] != '\r') {
    memset(gWipe, ' ', sizeof gWipe);
    gWipe[0] = '\r';
  }
  catchInterrupts();
}

void ProgressLine::update(uint64_t done, uint64_t total) {
  if (!active_) return;
  int percent = total ? (int)(std::min(done, total) * 100 / total) : 100;
  // gLineShown is tested too, because a message may have wiped the line at the same percentage.
  if (percent == shown_ && gLineShown) return;
  shown_ = percent;
  /* One column short of the width, so the terminal never wraps the line. */
  int width = std::clamp(terminalWidth() - 1, 20, (int)sizeof gWipe - 3);
  char line[sizeof gWipe];
  int labelWidth = std::min(12, width - 8);
  // The 8 covers the carriage return, two brackets and five characters of percentage. At 80
  // columns the label gets 12 and the bar 50; at the lower bound of 20 nothing is left and the bar
  // is dropped.
  int barWidth = std::min(50, width - labelWidth - 8);
  int n = snprintf(line, sizeof line, "\r%-*.*s", labelWidth, labelWidth, label_);
  if (barWidth >= 5) {
    int filled = percent * barWidth / 100;
    line[n++] = '[';
    for (int i = 0; i < barWidth; i++) line[n++] = i < filled ? '#' : '.';
    line[n++] = ']';
  }
  n += snprintf(line + n, sizeof line - (size_t)n, " %3d%%", percent);
  fflush(stdout);
#ifndef _WIN32
  gDrawer = pthread_self();
#endif
  // Raised before gInterrupted is read, while the handler sets gInterrupted before it reads
  // gDrawing, so at least one of the two sees the other.
  gDrawing = true;
  if (!gInterrupted) {
    /* Shown before it is drawn: a Ctrl-C in between wipes blanks. */
    if ((size_t)n > gWipeLength) gWipeLength = (size_t)n;
    gLineShown = true;
    writeRaw(line, (size_t)n);
  }
  gDrawing = false;
}

void ProgressLine::finish() {
  if (active_) clearProgress();
  shown_ = -1;
}

}  // namespace zelvo::cli
