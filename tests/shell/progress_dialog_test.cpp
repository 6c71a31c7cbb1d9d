#include "shell/progress_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell_support.h"

namespace {

class ProgressDialogTest : public ShellTest {};

TEST_F(ProgressDialogTest, InitFillsTheTextLineSetsTheIconAndStartsTheWorkerLast) {
  struct Case {
    WORD language;
    const char* line;
  } cases[] = {
      {kFakeEnglish, "Please wait while decompressing installation files to:\nC:\\TEMP\\Zelvo.40\\"},
      {kFakeGerman, "Entpacke Zelvo-Installationsdateien nach:\nC:\\TEMP\\Zelvo.40\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    fakeReset();
    loadInstallerTexts();
    fakeSetLanguage(c.language);
    HWND dialog = fakeCreateWindow(0);
    HWND line = fakeCreateWindow(IDC_FOLDER_TEXT, dialog);
    fakeCreateWindow(IDC_PROGRESS_BAR, dialog);
    SetWindowTextA(line, c.language == kFakeGerman ? TEXT_DE_FOLDER : TEXT_EN_FOLDER);
    progressDialog = NULL;
    /* No payload in this image: the worker ends in string 2; that is enough
       to see that it ran with the handle already stored. */
    EXPECT_EQ(progressDialogProc(dialog, WM_INITDIALOG, 0, 0), TRUE);
    fakeJoinThreads();
    EXPECT_EQ(fakeWindowText(line), c.line);
    EXPECT_EQ(progressDialog, dialog);
    FakeUiLog log = fakeUiLog();
    EXPECT_EQ(log.threadsCreated, 1);
    EXPECT_EQ(log.iconsLoaded, std::vector<uintptr_t>{IDI_INSTALLER});
    EXPECT_EQ(fakeClassIcon(dialog), (LONG)(0x1000 + IDI_INSTALLER));
    ASSERT_EQ(log.messageBoxes.size(), 1u);
    EXPECT_EQ(log.messageBoxes[0].owner, dialog);
  }
}

TEST_F(ProgressDialogTest, OnlyTheCommandOfARecordedSuccessEndsTheDialog) {
  /* Enter in a dialog without a default button arrives as command 1 too:
     before the worker has recorded success it must not end the dialog. */
  struct Case {
    WPARAM wParam;
    LONG status;
    bool ends;
  } cases[] = {
      {1, 1, true},             /* the worker's own command, after success */
      {1, 0, false},            /* Enter while the worker is still at work */
      {1, -1, false},           /* after a failure the worker ends the dialog itself */
      {2, 1, false},            /* close box, Escape */
      {1002, 1, false},         /* a click on the bar */
      {0x00010001, 1, false},   /* command 1 with a notification code */
      {0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wParam << " with status " << c.status);
    fakeReset();
    extractStatus = c.status;
    HWND dialog = fakeCreateWindow(0);
    EXPECT_EQ(progressDialogProc(dialog, WM_COMMAND, c.wParam, 0), FALSE);
    EXPECT_EQ(fakeUiLog().endDialogCalls, c.ends ? 1 : 0);
  }
  HWND dialog = fakeCreateWindow(0);
  EXPECT_EQ(progressDialogProc(dialog, 0x0200 /* WM_MOUSEMOVE */, 0, 0), FALSE);
}

TEST_F(ProgressDialogTest, PaintsTheFillAndTheLabelFromTheUserDataSlot) {
  struct Case {
    LONG percentage;
    LONG left, right;
    LONG fillRight;
    int labelX;
    const char* label;
  } cases[] = {
      {0, 0, 280, 0, 140, "0%"},
      {7, 0, 280, 19, 140, "7%"},
      {42, 0, 280, 117, 140, "42%"},
      {100, 0, 280, 280, 140, "100%"},
      {33, 0, 280, 92, 140, "33%"},
      {50, 0, 281, 140, 140, "50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percentage);
    fakeReset();
    HWND dialog = fakeCreateWindow(0);
    HWND bar = fakeCreateWindow(IDC_PROGRESS_BAR, dialog);
    SetWindowLongA(bar, GWL_USERDATA, c.percentage);
    DRAWITEMSTRUCT item = {};
    item.hwndItem = bar;
    item.rcItem = {c.left, 3, c.right, 19};
    EXPECT_EQ(progressDialogProc(dialog, WM_DRAWITEM, IDC_PROGRESS_BAR, (LPARAM)&item), FALSE);

    std::vector<FakeDraw> draws = fakeUiLog().draws;
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[0].op, "FillRect");
    EXPECT_EQ(draws[0].rect.left, c.left);
    EXPECT_EQ(draws[0].rect.top, 3);
    EXPECT_EQ(draws[0].rect.right, c.fillRight);
    EXPECT_EQ(draws[0].rect.bottom, 19);
    EXPECT_EQ(draws[0].value, (uintptr_t)(COLOR_HIGHLIGHT + 1));
    EXPECT_EQ(draws[1].op, "SetTextAlign");
    EXPECT_EQ(draws[1].value, (uintptr_t)TA_CENTER);
    EXPECT_EQ(draws[2].op, "SetTextColor");
    EXPECT_EQ(draws[2].value, (uintptr_t)GetSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(draws[3].op, "SetBkMode");
    EXPECT_EQ(draws[3].value, (uintptr_t)TRANSPARENT);
    EXPECT_EQ(draws[4].op, "TextOutA");
    EXPECT_EQ(draws[4].text, c.label);
    EXPECT_EQ(draws[4].x, c.labelX);
    EXPECT_EQ(draws[4].y, 3);
  }
}

std::vector<std::string> labelsDrawn() {
  std::vector<std::string> labels;
  for (const FakeDraw& d : fakeUiLog().draws)
    if (d.op == "TextOutA") labels.push_back(d.text);
  return labels;
}

bool waitForLabels(size_t count) {
  for (int i = 0; i < 20000; i++) {
    if (labelsDrawn().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ProgressDialogTest, ModalLoopPaintsTheBarAtFirstDisplayAndOnEveryInvalidation) {
  /* No payload: the worker ends in its message box, which holds it while
     the test plays the meter's part. */
  fakeOnMessageBox([](const FakeMessageBox& box) {
    ASSERT_TRUE(waitForLabels(1));
    HWND bar = GetDlgItem(box.owner, IDC_PROGRESS_BAR);
    SetWindowLongA(bar, GWL_USERDATA, 64);
    InvalidateRect(bar, NULL, TRUE);
    ASSERT_TRUE(waitForLabels(2));
  });
  DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);
  fakeJoinThreads();
  EXPECT_EQ(labelsDrawn(), (std::vector<std::string>{"0%", "64%"}));
}

TEST_F(ProgressDialogTest, WorkerThatCannotStartEndsTheDialogAtOnce) {
  fakeFailCreateThread(true);
  INT_PTR result = DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);
  FakeUiLog log = fakeUiLog();
  EXPECT_FALSE(log.dialogTimedOut);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(extractStatus, 0);
}

}  // namespace
