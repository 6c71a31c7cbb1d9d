#include "shell/failure_report.h"

#include "package/format.h"
#include "shell/install_options.h"

DWORD failureCode;

namespace {

/* Where the window station cannot be asked, a box is shown as before. */
int desktopVisible() {
  USEROBJECTFLAGS flags;
  HWINSTA station = GetProcessWindowStation();
  if (!station || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, NULL)) return 1;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void showFailureBox(HWND owner, const char* text) {
  if (installOptions.flags & kOptionSilent || !desktopVisible()) return;
  MessageBoxA(owner, text, ZELVO_INSTALLER_TITLE, MB_OK | MB_ICONHAND);
}

void reportFailure(HWND owner, const char* text, DWORD code) {
  failureCode = code;
  showFailureBox(owner, text);
}
