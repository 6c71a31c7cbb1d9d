#include "package/extract_worker.h"

#include <stdlib.h>
#include <string.h>

#include "package/checksum.h"
#include "package/file_writer.h"
#include "package/image_check.h"
#include "package/payload_locator.h"
#include "package/progress_meter.h"
#include "shell/failure_report.h"
#include "shell/res/resource_ids.h"
#include "shell/written_files.h"
#include "unpack/unpacker.h"

HINSTANCE instanceHandle;
char targetFolder[kTargetFolderSize];
HWND progressDialog;
volatile LONG extractStatus;
int setupWritten;

namespace {

/* The worker's own storage for its one run. */
struct WorkerRun {
  char path[kPathBufferSize];
  CrcTable crcTable;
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
  initProgressMeter(&run.meter, payload.unpackedSize, bar);
  currentMeter = &run.meter;

  /* A size of 0 would make malloc's answer ambiguous; such an image fails
     verification anyway. */
  uint8_t* image = payload.unpackedSize ? (uint8_t*)malloc(payload.unpackedSize) : NULL;
  if (!image) {
    failDamaged();
    return 0;
  }
  unpackPayload(payload.payload, payload.payload + payload.compressedSize, image,
                image + payload.unpackedSize);
  unpackReleaseWindow(); /* one payload per run: the window is not needed again */

  initCrcTable(&run.crcTable);
  if (!verifyImageHeader(&run.crcTable, image, payload.unpackedSize)) {
    failDamaged();
    return 0;
  }
  uint32_t offset = firstEntryOffset(image);
  for (;;) {
    EntryView entry;
    int found = readEntryRecord(image, payload.unpackedSize, offset, &entry);
    if (found == 0) break;
    /* The name is checked to fit before it is copied behind the folder. */
    if (found < 0 || !verifyEntry(&run.crcTable, image, &entry, folderLength)) {
      failDamaged();
      return 0;
    }
    memcpy(run.path + folderLength, entry.name, entry.nameLength + 1);
    noteNewPath(run.path);
    if (!writeEntryFile(run.path, image + entry.dataOffset, entry.dataLength, &run.meter)) {
      failWrite();
      return 0;
    }
    if (isSetupProgramName(entry.name, entry.nameLength)) setupWritten = 1;
    offset = entry.next;
  }

  InterlockedExchange(&extractStatus, 1);
  free(image);
  PostMessageA(progressDialog, WM_COMMAND, IDOK, 0);
  return 0;
}
