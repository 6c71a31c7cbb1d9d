/*
 * setup_probe.c - a stand-in Setup.exe for tests and the demo. It writes its
 * command line and working directory, one per line, to setup-ran.txt beside
 * itself, and exits.
 */
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  char path[MAX_PATH + 32], cwd[MAX_PATH + 1];
  (void)instance;
  (void)previous;
  (void)tail;
  (void)show;
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  char* slash = strrchr(path, '\\');
  strcpy(slash ? slash + 1 : path, "setup-ran.txt");
  if (!GetCurrentDirectoryA(sizeof cwd, cwd)) cwd[0] = 0;

  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const char* line = GetCommandLineA();
  DWORD written;
  WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
  WriteFile(file, cwd, (DWORD)strlen(cwd), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
  CloseHandle(file);
  return 0;
}
