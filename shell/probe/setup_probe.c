/*
 * setup_probe.c - a stand-in Setup.exe for tests and the demo. It writes its
 * command line, its working directory and the two variables the installer
 * sets for it (ZELVO_INSTALLER, ZELVO_TARGET_FOLDER; "-" when not set), one
 * per line, to setup-ran.txt beside itself, and exits.
 *
 * For the deployment tests it also takes, from its environment:
 *   ZELVO_PROBE_LOG         the file to write instead of setup-ran.txt
 *   ZELVO_PROBE_EXIT        the exit code (decimal), 0 when not set
 *   ZELVO_PROBE_GRANDCHILD  milliseconds: first start a copy of itself that
 *                           lives that long, then writes its log's name plus
 *                           ".grandchild", and exit without waiting for it
 */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void writeLine(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
}

static void writeVariable(HANDLE file, const char* name) {
  char value[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  writeLine(file, n && n < sizeof value ? value : "-");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  char path[MAX_PATH + 32], cwd[MAX_PATH + 1], self[MAX_PATH + 1], number[32];
  (void)instance;
  (void)previous;
  (void)show;
  DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  if (!GetEnvironmentVariableA("ZELVO_PROBE_LOG", path, MAX_PATH)) {
    strcpy(path, self);
    char* slash = strrchr(path, '\\');
    strcpy(slash ? slash + 1 : path, "setup-ran.txt");
  }

  /* The grandchild: outlives the probe, then says so. */
  if (strcmp(tail, "--grandchild") == 0) {
    Sleep((DWORD)atoi(GetEnvironmentVariableA("ZELVO_PROBE_GRANDCHILD", number, sizeof number) ? number : "0"));
    strcat(path, ".grandchild");
    HANDLE done = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (done == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(done);
    return 0;
  }
  if (GetEnvironmentVariableA("ZELVO_PROBE_GRANDCHILD", number, sizeof number)) {
    char line[MAX_PATH + 32] = "\"";
    strcat(strcat(strcat(line, self), "\""), " --grandchild");
    STARTUPINFOA startup;
    PROCESS_INFORMATION child;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return 1;
  }

  if (!GetCurrentDirectoryA(sizeof cwd, cwd)) cwd[0] = 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  writeLine(file, GetCommandLineA());
  writeLine(file, cwd);
  writeVariable(file, "ZELVO_INSTALLER");
  writeVariable(file, "ZELVO_TARGET_FOLDER");
  CloseHandle(file);
  return GetEnvironmentVariableA("ZELVO_PROBE_EXIT", number, sizeof number) ? atoi(number) : 0;
}
