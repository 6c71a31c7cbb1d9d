/*
 * startup.cpp - the program's entry: restricts DLL loading, prepares the
 * target folder, runs the progress dialog (which runs the extraction) and
 * then starts Setup.exe from the extracted files. The exit code is 0, unless
 * the installer records options for unattended runs (setup_launch.cpp).
 */

#include "package/extract_worker.h"
#include "shell/failure_report.h"
#include "shell/install_options.h"
#include "shell/progress_dialog.h"
#include "shell/res/resource_ids.h"
#include "shell/setup_launch.h"
#include "shell/target_folder.h"

namespace {

/* Installers are started from download folders where anyone may have left a
   DLL: load DLLs from the system folder only. Looked up at run time so the
   stub still starts on systems without the call. */
void restrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDefaultDllDirectoriesFn setDirectories =
      kernel ? (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories")
             : NULL;
  if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
  restrictDllSearch();
  instanceHandle = instance;
  readInstallOptions((const uint8_t*)GetModuleHandleA(NULL));
  prepareTargetFolder();

  /* Without the dialog the worker runs here, and nothing ends a dialog. */
  if (installOptions.flags & kOptionSilent)
    extractWorker(NULL);
  else
    DialogBoxParamA(instanceHandle, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);

  LONG status = extractStatus;
  if (status == 0) {
    char message[kStringBufferSize];
    LoadStringA(instanceHandle, IDS_UNPACK_ERROR, message, sizeof message);
    showFailureBox(NULL, message);
    status = extractStatus;
  }
  return (int)finishRun(status, tail);
}
