/*
 * run_exact.c - starts a program with exactly the command line held in a
 * file, as a deployment tool would, waits for it and writes its whole
 * 32-bit exit code (which a Unix exit status would cut to 8 bits) to a
 * second file: run_exact COMMAND_LINE_FILE RESULT_FILE [STATION]. The
 * command line is the file's bytes up to its end or its first line break.
 * With STATION the program runs on a desktop of a window station of that
 * name, made here and not visible, as a service's is: no one sees or
 * answers what it shows.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  static char line[32768];
  if (argc != 3 && argc != 4) return 2;
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 2;
  size_t n = fread(line, 1, sizeof line - 1, in);
  fclose(in);
  line[n] = 0;
  line[strcspn(line, "\r\n")] = 0;
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  char desktop[256];
  if (argc == 4) {
    HWINSTA own = GetProcessWindowStation();
    HWINSTA station = CreateWindowStationA(argv[3], 0, WINSTA_ALL_ACCESS, NULL);
    /* A desktop is made in the process's own window station. */
    if (!station || !SetProcessWindowStation(station)) return 4;
    HDESK made = CreateDesktopA("Default", NULL, NULL, 0, GENERIC_ALL, NULL);
    SetProcessWindowStation(own);
    if (!made) return 4;
    snprintf(desktop, sizeof desktop, "%s\\Default", argv[3]);
    startup.lpDesktop = desktop;
  }
  if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 3;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  FILE* out = fopen(argv[2], "wb");
  if (!out) return 2;
  fprintf(out, "%lu\n", (unsigned long)code);
  fclose(out);
  return 0;
}
