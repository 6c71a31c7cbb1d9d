/*
 * fake_win32.h - controls of the host stand-in for the Win32 calls the stub
 * makes. Tests use these to point the stand-in at a scratch folder, to make
 * a chosen call fail, and to read back what the stub asked of the platform.
 *
 * Paths: a Win32 path is mapped onto the host under the root folder set with
 * fakeSetRoot: "C:\a\b" becomes ROOT/C/a/b, "\a" becomes ROOT/C/a (the
 * current drive is C:), and a relative "a\b" becomes ROOT/C/cwd/a/b where
 * cwd is set with fakeSetCurrentDirectory (default "\"). Both separators map
 * to '/'.
 *
 * Files are opened as on Windows: a file whose host mode has no write bit is
 * read-only, even for root; a folder cannot be opened as a file; a missing
 * parent folder makes CreateFileA fail.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "winapi/winapi.h"

/* Resets every counter, fault and record of the stand-in (files and UI). */
void fakeReset();

/* Host folder under which Win32 paths live. */
void fakeSetRoot(const std::string& hostFolder);
/* Host path of a Win32 path. */
std::string fakeHostPath(const std::string& win32Path);
void fakeSetCurrentDirectory(const std::string& win32Path);

/* Fault injection, counted from 1 over the calls since fakeReset: the Nth call
   fails as the platform would (INVALID_HANDLE_VALUE or 0). 0 disables. */
void fakeFailCreateFile(int nth);
void fakeFailCreateDirectory(int nth);
void fakeFailWrite(int nth);
/* The Nth WriteFile succeeds but writes only `count` bytes. */
void fakeShortWrite(int nth, uint32_t count);

struct FakeCreateFileCall {
  std::string path;
  DWORD access, share, disposition, flags;
  bool succeeded;
};
struct FakeCreateDirectoryCall {
  std::string path;
  bool succeeded;
};
struct FakeWriteCall {
  uint32_t requested;
  uint32_t written;
};

struct FakeFileLog {
  std::vector<FakeCreateFileCall> creates;
  std::vector<FakeCreateDirectoryCall> directories;
  std::vector<FakeWriteCall> writes;
  int openHandles = 0; /* files opened and not yet closed */
};
const FakeFileLog& fakeFileLog();

/* Windows. A fake window holds a user-data slot, a text and a count of
   repaint requests; dialogs and their controls are windows too. */
HWND fakeCreateWindow(int controlId = 0, HWND parent = NULL);
LONG fakeUserData(HWND window);
int fakeInvalidateCount(HWND window);
