#include "package/extract_worker.h"

#include <string.h>

#include "package/image_stream.h"
#include "package/payload_locator.h"
#include "package/progress_meter.h"
#include "shell/failure_report.h"
#include "shell/res/resource_ids.h"

HINSTANCE instanceHandle;
char targetFolder[kTargetFolderSize];
HWND progressDialog;
volatile LONG extractStatus;
int setupWritten;
HANDLE targetFolderHandle;
int targetFolderMade;

namespace {

/* The worker's own storage for its one run. */
struct WorkerRun {
  char path[kPathBufferSize];
  ProgressMeter meter;
  char text[kStringBufferSize];
  char message[kMessageBufferSize];
};

WorkerRun run;

void fail(const char* message, DWORD code) {
  reportFailure(progressDialog, message, code);
  InterlockedExchange(&extractStatus, -1);
  EndDialog(progressDialog, 1);
}

void failDamaged() {
  LoadStringA(instanceHandle, IDS_DATA_DAMAGED, run.text, kStringBufferSize);
  fail(run.text, kExitDamaged);
}

/* String 3, the full path, string 4: the strings carry the quotes around the
   path and the line break after it. 255 + 511 + 255 characters fit. */
void failWrite() {
  LoadStringA(instanceHandle, IDS_COPY_ERROR_HEAD, run.text, kStringBufferSize);
  strcpy(run.message, run.text);
  strcat(run.message, run.path);
  LoadStringA(instanceHandle, IDS_COPY_ERROR_TAIL, run.text, kStringBufferSize);
  strcat(run.message, run.text);
  fail(run.message, kExitWriteFailed);
}

}  // namespace

DWORD WINAPI extractWorker(LPVOID) {
  HWND bar = GetDlgItem(progressDialog, IDC_PROGRESS_BAR);
  strcpy(run.path, targetFolder);
  uint32_t folderLength = (uint32_t)strlen(run.path);

  PayloadView payload;
  if (!locatePayload((const uint8_t*)GetModuleHandleA(NULL), &payload)) {
    failDamaged();
    return 0;
  }
  int outcome = extractPackage(&payload, run.path, folderLength, &run.meter, bar);
  if (outcome == kExtractDamaged) {
    failDamaged();
    return 0;
  }
  if (outcome == kExtractWriteFailed) {
    failWrite();
    return 0;
  }
  InterlockedExchange(&extractStatus, 1);
  PostMessageA(progressDialog, WM_COMMAND, IDOK, 0);
  return 0;
}
