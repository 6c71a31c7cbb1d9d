/*
 * process_entry.cpp - where the process starts (Windows only): the steps of
 * a C run-time start-up that the stub relies on, and nothing else.
 *
 * The tool chain's own start-up also brings thread-local storage callbacks,
 * pseudo-relocations, an unhandled-exception filter, floating-point set-up,
 * constructor tables and their unwind data, none of which the stub uses (it
 * has no thread-locals, no imported data, no floating point, no static
 * constructors, no exceptions). msvcrt.dll sets up its heap and environment
 * when it is loaded; this start-up tells it the program's kind, has it build
 * the argument list, calls WinMain as the usual start-up does and ends the
 * process through the run-time's exit.
 */
#include <stdlib.h>

#include "shell/setup_launch.h"
#include "winapi/winapi.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int showState);

extern "C" {

/* msvcrt.dll's start-up calls. */
struct StartupInfo {
  int newMode;
};
void __cdecl __set_app_type(int type);
int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                          StartupInfo* info);

/* The stack of a new process is only 4-byte aligned; the compiler's code
   assumes 16. */
__attribute__((force_align_arg_pointer, noreturn, used)) void WinMainCRTStartup(void) {
  const int kGuiApp = 2;
  __set_app_type(kGuiApp);
  int argc;
  char** argv;
  char** environment;
  StartupInfo info = {0};
  __getmainargs(&argc, &argv, &environment, 0, &info);

  /* The command line after the program's name, which may be quoted. */
  char* tail = (char*)commandTail(GetCommandLineA());

  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  int show = startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : SW_SHOWDEFAULT;
  exit(WinMain(GetModuleHandleA(NULL), NULL, tail, show));
}

}  // extern "C"
