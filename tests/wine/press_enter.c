/*
 * press_enter.c - presses Enter in the installer's progress dialog as the
 * keyboard would: WM_KEYDOWN and WM_KEYUP of VK_RETURN posted to the bar
 * control, which the dialog's modal loop turns into a command. The dialog
 * is found by its title, given as the argument. Exit 0 when the keys were
 * posted, 1 when there is no such dialog.
 */
#include <windows.h>

int main(int argc, char** argv) {
  HWND dialog = FindWindowA(NULL, argc > 1 ? argv[1] : "Preparing Zelvo Installation");
  if (!dialog) return 1;
  HWND bar = GetDlgItem(dialog, 1002);
  HWND target = bar ? bar : dialog;
  if (!PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0x001C0001)) return 1;
  PostMessageA(target, WM_KEYUP, VK_RETURN, (LPARAM)0xC01C0001u);
  return 0;
}
