#include "shell/progress_dialog.h"

#include <string.h>

#include "package/extract_worker.h"
#include "shell/res/resource_ids.h"

namespace {

void initDialog(HWND dialog) {
  /* The template text (at most 55 characters, ending in a line feed) and the
     folder (at most 255) fit. */
  char text[kPathBufferSize];
  HWND line = GetDlgItem(dialog, IDC_FOLDER_TEXT);
  GetWindowTextA(line, text, sizeof text);
  strcat(text, targetFolder);
  SetWindowTextA(line, text);
  SetClassLongA(dialog, GCL_HICON, (LONG)(ULONG_PTR)LoadIconA(instanceHandle, MAKEINTRESOURCE(IDI_INSTALLER)));

  /* The worker's first action reads the dialog handle. */
  progressDialog = dialog;
  DWORD threadId;
  HANDLE thread = CreateThread(NULL, 0, extractWorker, NULL, 0, &threadId);
  /* Without a worker nothing would ever end the dialog: end it here, with no
     outcome recorded, so start-up reports the failure. */
  if (!thread) EndDialog(dialog, 1);
}

void paintBar(const DRAWITEMSTRUCT* item) {
  uint32_t percentage = (uint32_t)GetWindowLongA(item->hwndItem, GWL_USERDATA);
  RECT fill = item->rcItem;
  fill.right = (LONG)((uint32_t)(item->rcItem.right - item->rcItem.left) * percentage / 100u);
  FillRect(item->hDC, &fill, (HBRUSH)(ULONG_PTR)(COLOR_HIGHLIGHT + 1));

  /* Up to three digits and '%', no NUL: the length goes along. */
  char label[4];
  int digits = percentage < 10 ? 1 : percentage < 100 ? 2 : 3;
  uint32_t rest = percentage;
  for (int i = digits - 1; i >= 0; i--) {
    label[i] = (char)('0' + rest % 10);
    rest /= 10;
  }
  label[digits] = '%';

  SetTextAlign(item->hDC, TA_CENTER);
  SetTextColor(item->hDC, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetBkMode(item->hDC, TRANSPARENT);
  TextOutA(item->hDC, (item->rcItem.left + item->rcItem.right) / 2, item->rcItem.top, label,
           digits + 1);
}

}  // namespace

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      initDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      /* Enter reaches a dialog without a default button as this same
         command: only the worker's, sent after it recorded success, ends
         the dialog. */
      if ((uint32_t)wParam == IDOK && extractStatus > 0) EndDialog(dialog, 1);
      return FALSE;
    case WM_DRAWITEM:
      paintBar((const DRAWITEMSTRUCT*)lParam);
      return FALSE;
  }
  return FALSE;
}
