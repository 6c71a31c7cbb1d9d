/*
 * startup.cpp - the program's entry: restricts DLL loading, builds the
 * target folder, runs the progress dialog (which runs the extraction) and
 * then starts Setup.exe from the extracted files. The exit code is always 0.
 */
#include <string.h>

#include "package/extract_worker.h"
#include "shell/progress_dialog.h"
#include "shell/res/resource_ids.h"

namespace {

const char kSetupName[] = "Setup.exe";
const char kFallbackTemp[] = "\\temp\\";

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

/* The temporary folder, or "\temp\" when there is none or when it would not
   leave room for the product folder within the 255 characters. */
void readTempFolder() {
  DWORD length = GetTempPathA(kTargetFolderSize, targetFolder);
  if (length != 0 && length < kTargetFolderSize) {
    size_t used = strlen(targetFolder);
    size_t needed = used + (used && targetFolder[used - 1] == '\\' ? 0 : 1) +
                    (sizeof ZELVO_PRODUCT_FOLDER - 1);
    if (used == length && needed <= kTargetFolderSize - 1) return;
  }
  strcpy(targetFolder, kFallbackTemp);
}

void startSetup(char* commandLine, char* commandEnd) {
  strcpy(commandEnd, kSetupName);
  strcat(commandEnd, "\"");
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process;
  CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, CREATE_DEFAULT_ERROR_MODE, NULL,
                 targetFolder, &startup, &process);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  restrictDllSearch();
  instanceHandle = instance;
  readTempFolder();
  CreateDirectoryA(targetFolder, NULL);
  size_t length = strlen(targetFolder);
  if (targetFolder[length - 1] != '\\') strcat(targetFolder, "\\");
  strcat(targetFolder, ZELVO_PRODUCT_FOLDER);

  /* '"', the folder (255), "Setup.exe", '"', NUL: at most 267 bytes. */
  char commandLine[kPathBufferSize];
  commandLine[0] = '"';
  strcpy(commandLine + 1, targetFolder);
  char* commandEnd = commandLine + strlen(commandLine);

  DialogBoxParamA(instanceHandle, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);

  LONG status = extractStatus;
  if (status == 0) {
    char message[kStringBufferSize];
    LoadStringA(instanceHandle, IDS_UNPACK_ERROR, message, sizeof message);
    MessageBoxA(NULL, message, ZELVO_INSTALLER_TITLE, MB_OK | MB_ICONHAND);
    status = extractStatus;
  }
  /* The folder is shared with earlier runs: start only a Setup.exe that this
     run wrote. */
  if (status > 0 && setupWritten) startSetup(commandLine, commandEnd);
  return 0;
}
