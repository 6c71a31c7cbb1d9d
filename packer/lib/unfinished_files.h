/*
 * unfinished_files.h - the temporary files a command is writing right now
 * (a new output before it is moved into place), so that an interrupted run
 * (Ctrl-C, a terminal closed, kill) removes them instead of leaving them
 * behind.
 *
 * A file is marked once it exists and cleared once it has its final name or
 * is gone. removeUnfinishedFiles() is what the interrupt handler calls: it
 * only takes fixed slots and makes one system call per file, so it is safe
 * inside a signal handler and beside the thread that marks.
 */
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <filesystem>

namespace zelvo {

class UnfinishedFile {
 public:
  UnfinishedFile() = default;
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
  ~UnfinishedFile() { clear(); }

  /* The file name, relative to the open folder dirFd (-1 for a path as it
     stands; on Windows always -1). A name too long for the table is not
     marked, and stays should the run be interrupted. */
  void mark(const std::filesystem::path& name, int dirFd = -1);
  /* The file has its final name, or has been removed. */
  void clear();

 private:
  int slot_ = -1;
};

/* Removes every marked file. For the interrupt handler. */
void removeUnfinishedFiles();

/* While one is alive, interrupts wait on this thread: a file is made and
   marked with nothing in between. */
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t saved_; /* the thread's signal mask before */
#endif
};

}  // namespace zelvo
