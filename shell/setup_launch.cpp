#include "shell/setup_launch.h"

#include <stdio.h>
#include <string.h>

#include "package/extract_worker.h"
#include "shell/failure_report.h"
#include "shell/install_options.h"
#include "shell/written_files.h"

namespace {

const DWORD kPollPause = 50; /* ms */

int isBlank(char c) { return c == ' ' || c == '\t'; }

/* Setup.exe and every process it starts: the job they all belong to is
   asked, after Setup.exe has ended, until none is left. Where Setup.exe
   cannot be put into a job (the installer already runs in one that forbids
   it, on older systems), Setup.exe alone is waited for. */
DWORD waitForSetup(const PROCESS_INFORMATION* process) {
  HANDLE job = CreateJobObjectA(NULL, NULL);
  BOOL tracked = AssignProcessToJobObject(job, process->hProcess);
  ResumeThread(process->hThread);
  WaitForSingleObject(process->hProcess, INFINITE);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  while (tracked &&
         QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, NULL) &&
         accounting.ActiveProcesses)
    Sleep(kPollPause);
  DWORD code = kExitSetupNotStarted;
  GetExitCodeProcess(process->hProcess, &code);
  return code;
}

/* What the installer is and where its files went, for a setup that looks
   for files beside the installer. The folder ends in a backslash. A path that does not fit is
   removed rather than passed on from a parent installer. */
void describeRun(void) {
  char path[kPathBufferSize];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  SetEnvironmentVariableA("ZELVO_INSTALLER", length && length < sizeof path ? path : NULL);
  SetEnvironmentVariableA("ZELVO_TARGET_FOLDER", targetFolder);
}

/* At most what CreateProcessA takes, with its NUL. */
char setupCommand[32768];

DWORD runSetup(const char* tail) {
  uint32_t flags = installOptions.flags;
  uint32_t argumentsLength = installOptions.argumentsLength;
  if (!(flags & kOptionPassArguments)) tail = "";
  /* A line that does not fit (the host's form answers the full length,
     Windows' -1) is not cut: Setup.exe is not started. */
  int length = _snprintf(setupCommand, sizeof setupCommand - 1, "\"%sSetup.exe\"%s%.*s%s%s", targetFolder,
                         argumentsLength ? " " : "", (int)argumentsLength, installOptions.arguments,
                         *tail ? " " : "", tail);
  if (length < 0 || length >= (int)sizeof setupCommand - 1) return kExitSetupNotStarted;

  if (installOptions.recorded) describeRun();
  /* Shown normally, the stub's environment, no inherited handles, the
     platform's default error mode; suspended until it is in the job. */
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  DWORD wait = flags & kOptionWait;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, setupCommand, NULL, NULL, FALSE,
                      CREATE_DEFAULT_ERROR_MODE | (wait ? CREATE_SUSPENDED : 0), NULL, targetFolder,
                      &startup, &process))
    return kExitSetupNotStarted;
  /* The handles go with the process, which ends now. */
  return wait ? waitForSetup(&process) : 0;
}

}  // namespace

const char* commandTail(const char* line) {
  if (*line == '"') {
    line++;
    while (*line && *line != '"') line++;
    if (*line) line++;
  } else {
    while (*line && !isBlank(*line)) line++;
  }
  while (isBlank(*line)) line++;
  return line;
}

DWORD finishRun(LONG status, const char* tail) {
  if (!installOptions.recorded) {
    /* The folder is shared with earlier runs: start only a Setup.exe that
       this run wrote. */
    if (status > 0 && setupWritten) runSetup(tail);
    return 0;
  }
  DWORD code = status < 0    ? failureCode
               : status == 0 ? (DWORD)kExitCancelled
               : setupWritten ? runSetup(tail)
                              : (DWORD)kExitSetupMissing;
  removeNewPaths();
  return code;
}
