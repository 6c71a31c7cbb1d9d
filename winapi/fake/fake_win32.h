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
/* GetDiskFreeSpaceExA answers this for every existing folder (by default
   2^50 bytes); it fails for a path that is not an existing folder. */
void fakeSetFreeSpace(uint64_t bytes);
/* WriteFile takes every byte without writing it (for files of GBs); the
   log counts them in `discarded`. */
void fakeDiscardWrites(bool on);
/* Runs after each CreateDirectoryA that made a folder, with its Win32 path,
   before the call returns: what another process could do in between. */
void fakeAfterCreateDirectory(void (*handler)(const std::string& win32Path));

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

struct FakeMoveCall {
  std::string from, to;
  bool succeeded;
};

struct FakeFileLog {
  std::vector<FakeCreateFileCall> creates;
  std::vector<FakeCreateDirectoryCall> directories;
  std::vector<FakeWriteCall> writes;
  std::vector<FakeMoveCall> moves;
  std::vector<FakeCreateDirectoryCall> freeSpaceQueries;   /* GetDiskFreeSpaceExA */
  uint64_t discarded = 0; /* bytes WriteFile took without writing them */
  int openHandles = 0; /* files opened and not yet closed */
};
const FakeFileLog& fakeFileLog();

/* The ANSI code page that CP_ACP names (default 1252), as the user's system
   settings choose it. MultiByteToWideChar converts with iconv: a single-byte
   code page byte by byte (each byte its own character, never composed; a
   byte without a character becomes the code point of its value, as Windows
   maps the holes of 1252), a double-byte one such as 932 by characters,
   where a lead byte at the end or before a byte that cannot follow it does
   not convert. Under a double-byte ANSI code page the file calls keep a
   trail byte 0x5C inside its character (not a separator) and drop a lead
   byte at the end of a path, as the platform's own conversion does. */
void fakeSetAnsiCodePage(UINT codePage);

/* ---- Owners, access lists, links, the token, random bytes ---- */

/* Host symbolic links are the platform's links (reparse points): a link to
   a folder is a junction. CreateFileA follows links in the folders of a
   path, and in its last component too unless FILE_FLAG_OPEN_REPARSE_POINT
   asks for the link itself; GetFileAttributesA and GetFileInformationByHandle
   report FILE_ATTRIBUTE_REPARSE_POINT for a link. A folder opened without
   FILE_SHARE_DELETE cannot be removed until its handle is closed. */

extern const char kFakeSystemSid[];        /* S-1-5-18 */
extern const char kFakeAdministratorsSid[]; /* S-1-5-32-544 */
extern const char kFakeEveryoneSid[];      /* S-1-1-0 */
extern const char kFakeCreatorOwnerSid[];  /* S-1-3-0 */
/* A SID in its binary layout from "S-1-5-..." and back. */
std::vector<uint8_t> fakeSidBytes(const std::string& text);
std::string fakeSidText(const void* sid);

/* The process's user (default S-1-5-21-1-2-3-1000) and whether its token
   has Administrators enabled (elevated, or SYSTEM). */
void fakeSetToken(const std::string& userSid, bool elevated);

struct FakeAce {
  BYTE type, flags;
  DWORD mask;
  std::string sid;
};
struct FakeSecurity {
  bool exists = false;
  std::string owner;
  WORD control = 0;
  std::vector<FakeAce> aces;
};
/* Gives an existing file or folder this owner and access list; without
   SE_DACL_PRESENT in control it has none (everyone may do anything). */
void fakeSetSecurity(const std::string& win32Path, const std::string& owner,
                     const std::vector<FakeAce>& aces, WORD control = SE_DACL_PRESENT);
/* What GetSecurityInfo would answer for the path (not followed if a link). */
FakeSecurity fakeSecurity(const std::string& win32Path);
/* The next bytes that SystemFunction036 hands out; after them, a fixed
   pseudo-random sequence. */
void fakeQueueRandom(const std::vector<uint8_t>& bytes);

/* Windows. A fake window holds a user-data slot, a text and a count of
   repaint requests; dialogs and their controls are windows too. */
HWND fakeCreateWindow(int controlId = 0, HWND parent = NULL);
LONG fakeUserData(HWND window);
int fakeInvalidateCount(HWND window);

/* ---- Dialogs, messages, drawing, threads, processes ---- */

#include <functional>
#include <map>

enum { kFakeGerman = 1031, kFakeEnglish = 1033 };

/* The language that LoadStringA and DialogBoxParamA pick, as the platform's
   resource lookup would from the user's settings. */
void fakeSetLanguage(WORD language);
void fakeSetString(WORD language, UINT id, const std::string& text);
struct FakeControl {
  int id;
  std::string text;
  bool ownerDrawn; /* gets WM_DRAWITEM when shown or invalidated */
};
/* A dialog template: its caption and its controls, created in this order. */
void fakeSetDialogTemplate(WORD language, int templateId, const std::string& caption,
                           const std::vector<FakeControl>& controls);
/* rcItem of the WM_DRAWITEM that the modal loop sends (default 0,0,280,16). */
void fakeSetItemRect(RECT rect);

/* Faults: DialogBoxParamA cannot create the dialog (returns -1 at once);
   CreateThread returns NULL. */
void fakeFailDialog(bool fail);
void fakeFailCreateThread(bool fail);

/* GetTempPathA answers with this path (as the platform does: the length, or
   the size needed when the buffer is too small); fakeFailTempPath makes it
   answer 0. */
void fakeSetTempPath(const std::string& path);
void fakeFailTempPath();
/* Whether kernel32 offers GetTempPath2A, and the path it answers (default:
   not offered, as before Windows 11). */
void fakeSetTempPath2(const std::string& path);
/* What GetModuleHandleA(NULL) answers: the program's mapped image. */
void fakeSetModuleImage(const void* image);
/* Whether kernel32 offers SetDefaultDllDirectories (default yes). */
void fakeSetDllDirectoriesAvailable(bool available);

struct FakeMessageBox {
  HWND owner;
  std::string text, caption;
  UINT type;
  bool ownerOpen; /* the owner was an open, not yet ended dialog */
};
/* Runs on the thread that calls MessageBoxA, while the box "is up"; the box
   closes (answering IDOK) when the handler returns. */
void fakeOnMessageBox(std::function<void(const FakeMessageBox&)> handler);

struct FakeDraw {
  std::string op; /* FillRect, SetTextAlign, SetTextColor, SetBkMode, TextOutA */
  RECT rect;
  uintptr_t value; /* brush, alignment, colour or mode */
  int x, y;
  std::string text;
};
struct FakeProcess {
  bool started; /* CreateProcessA answered TRUE */
  std::map<std::string, std::string> environment; /* as SetEnvironmentVariableA left it */
  bool applicationNull;
  std::string commandLine;
  bool processAttributesNull, threadAttributesNull, inheritHandles;
  DWORD creationFlags;
  bool environmentNull;
  std::string currentDirectory;
  DWORD startupCb, startupFlags;
  WORD showWindow;
};
struct FakeDialogMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
struct FakeUiLog {
  int dialogsRun = 0;
  uintptr_t templateId = 0;
  HWND dialogParent = NULL;
  HWND lastDialog = NULL;
  INT_PTR dialogResult = 0;
  bool dialogTimedOut = false;
  std::vector<FakeDialogMessage> delivered; /* messages the modal loop delivered */
  std::vector<FakeDialogMessage> posted;
  int endDialogCalls = 0;
  std::vector<FakeMessageBox> messageBoxes;
  std::vector<FakeDraw> draws;
  std::vector<FakeProcess> processes;
  std::vector<LONG> exchanges; /* values stored by InterlockedExchange */
  int threadsCreated = 0;
  std::vector<uintptr_t> iconsLoaded;
  std::vector<std::string> procsLooked;   /* GetProcAddress names */
  std::vector<DWORD> dllDirectoryFlags;   /* SetDefaultDllDirectories calls */
  int callsBeforeDllDirectories = -1;     /* stand-in calls made before it */
};
/* A copy, taken under the stand-in's lock. */
FakeUiLog fakeUiLog();
/* Waits for every thread created through CreateThread. */
void fakeJoinThreads();
std::string fakeWindowText(HWND window);
LONG fakeClassIcon(HWND window);

/* ---- Window station, module name, environment, child processes, jobs,
   removing files (fake_process.cpp) ---- */

/* Whether the process's window station is visible, as on an interactive
   desktop (default yes); a service's or a hidden session's is not. */
void fakeSetVisibleDesktop(bool visible);
/* What GetModuleFileNameA(NULL) answers (default C:\Downloads\installer.exe). */
void fakeSetModuleFileName(const std::string& path);
/* CreateProcessA fails; AssignProcessToJobObject fails (the stub already in
   a job that forbids it). */
void fakeFailCreateProcess(bool fail);
void fakeFailAssignJob(bool fail);
/* The exit code of every process started (default 0). */
void fakeSetExitCode(DWORD code);
/* Runs once per process, on the stub's thread, when the stub's wait for it
   (its job's last process or the process itself) is about to return: the
   process is still "running" inside the handler. */
void fakeOnProcessWait(std::function<void()> handler);
/* A process Setup.exe started outlives it: the job reports it as active to
   this many QueryInformationJobObject calls after Setup.exe has ended. */
void fakeSetGrandchildPolls(int polls);
/* DeleteFileA of this path fails `times` times as for a file in use, then
   works; a negative count: always. */
void fakeFileInUse(const std::string& win32Path, int times);
/* SetEnvironmentVariableA's variables. */
std::map<std::string, std::string> fakeEnvironment();

struct FakeProcessLog {
  /* Calls in order: "CreateProcessA", "CreateProcessA suspended",
     "AssignProcessToJobObject", "ResumeThread", "WaitForSingleObject",
     "wait blocked" (a wait on a process never resumed: for ever),
     "job has N processes", "GetExitCodeProcess", "DeleteFileA PATH",
     "RemoveDirectoryA PATH". */
  std::vector<std::string> calls;
  DWORD slept = 0; /* milliseconds asked of Sleep, which returns at once */
};
FakeProcessLog fakeProcessLog();
