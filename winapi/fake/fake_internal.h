/* Shared between the stand-in's source files; not for tests. */
#pragma once

#include "winapi/fake/fake_win32.h"

void fakeResetFiles();
void fakeResetUi();
void fakeResetProcesses();
/* CloseHandle on a handle that is not a file (threads, processes): true
   when the UI side knew the handle and closed it. */
bool fakeCloseOtherHandle(HANDLE handle);
/* Under a double-byte ANSI code page: whether c starts a two-byte
   character. */
bool fakeIsLeadByte(unsigned char c);
void fakeResetCodePage();
/* CreateProcessA's part in fake_process.cpp: fills in the environment and
   whether the process starts, logs the call, and hands out the process and
   thread handles. */
bool fakeStartProcess(FakeProcess* process, DWORD creationFlags, LPPROCESS_INFORMATION info);

struct stat;
void fakeResetSecurity();
bool fakeCloseSecurityHandle(HANDLE handle);
/* CreateDirectoryA made hostPath with this security (the owner is the
   token's user). */
void fakeRecordCreatedFolder(const std::string& hostPath, LPSECURITY_ATTRIBUTES security);
/* GetSecurityInfo's answer for the file or folder st describes. */
DWORD fakeSecurityOfHost(const struct stat& st, PSID* owner, PACL* dacl,
                         PSECURITY_DESCRIPTOR* descriptor);
/* A folder open without FILE_SHARE_DELETE: RemoveDirectoryA fails on it. */
bool fakeDeletionBlocked(const std::string& hostPath);
