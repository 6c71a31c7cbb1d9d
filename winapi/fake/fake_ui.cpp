/*
 * fake_ui.cpp - the stand-in's window, dialog, drawing, string-table,
 * thread and process calls, on windows that exist only as records, and the
 * reset of the whole stand-in.
 *
 * DialogBoxParamA runs a real modal loop on the calling thread: it sends
 * WM_INITDIALOG, then delivers posted messages and, whenever a control has
 * been invalidated (and once at first display), WM_DRAWITEM for it, until
 * EndDialog is called from either thread. Threads are real host threads.
 */
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "winapi/fake/fake_internal.h"

// Plays the window, dialog, drawing, thread and process calls on records kept in one UiState
// behind one lock. DialogBoxParamA builds a dialog from the template registered for the current
// language and runs its loop on the calling thread. PostMessageA, InvalidateRect and EndDialog
// change that state from whichever thread calls them and signal a condition variable that wakes
// the loop. The dialog procedure and the message-box handler are called after the lock is
// released, so other threads can go on calling in meanwhile. Threads have to be joined before the
// state is replaced, which the reset functions see to.
struct HWND__ {
  int controlId = 0;
  HWND parent = NULL;
  LONG userData = 0;
  int invalidations = 0;
  std::string text;
  // Set only for owner-drawn windows and cleared just before WM_DRAWITEM is sent.
  bool paintPending = false;
  bool ownerDrawn = false;
  bool isDialog = false;
  // An ended dialog keeps its record, so its handle, text and controls can still be read until the
  // next reset.
  bool ended = false;
  INT_PTR result = 0;
  LONG classIcon = 0;
};

// Nothing reads the field; the type exists so that fakeDc has an address to pass as a non-null
// device context.
struct HDC__ {
  int unused;
};

namespace {

// Handles for threads and processes are made up from these bases, far above ordinary descriptor
// numbers, so CloseHandle can tell them from files by value alone.
const uintptr_t kThreadHandleBase = 0x7a000000u;
const uintptr_t kProcessHandleBase = 0x7b000000u;

struct TemplateData {
  std::string caption;
  std::vector<FakeControl> controls;
};

struct UiState {
  std::vector<std::unique_ptr<HWND__>> windows;
  WORD language = kFakeEnglish;
  std::map<std::pair<WORD, UINT>, std::string> strings;
  std::map<std::pair<WORD, int>, TemplateData> templates;
  RECT itemRect = {0, 0, 280, 16};
  bool failDialog = false, failThread = false;
  std::string tempPath = "C:\\TEMP\\";
  bool tempFails = false;
  std::string tempPath2; /* empty: GetTempPath2A not offered */
  const void* moduleImage = NULL;
  bool dllDirectoriesAvailable = true;
  std::function<void(const FakeMessageBox&)> onMessageBox;
  HWND openDialog = NULL;
  // Holds messages for openDialog only, in the order they were posted.
  std::deque<FakeDialogMessage> queue;
  std::vector<std::thread> threads;
  int platformCalls = 0;
  FakeUiLog log;
};

UiState& ui() {
  static UiState s;
  return s;
}

std::recursive_mutex& uiLock() {
  static std::recursive_mutex m;
  return m;
}

// The _any variant is needed because std::condition_variable works only with std::mutex, and
// uiLock() is a recursive one.
std::condition_variable_any& uiChanged() {
  static std::condition_variable_any c;
  return c;
}

HDC__ fakeDc;
const uint8_t kNoImage[64] = {0};
const uint8_t kKernelModule = 0;

typedef std::lock_guard<std::recursive_mutex> Guard;

BOOL WINAPI fakeSetDefaultDllDirectories(DWORD flags) {
  Guard g(uiLock());
  ui().log.dllDirectoryFlags.push_back(flags);
  // The log starts at -1, meaning not called yet, so only the first call stores the count.
  // platformCalls is raised by DialogBoxParamA and GetTempPathA: one GetTempPathA before this call
  // gives 1.
  if (ui().log.callsBeforeDllDirectories < 0) ui().log.callsBeforeDllDirectories = ui().platformCalls;
  return TRUE;
}

/* Answers as GetTempPathA does. */
DWORD WINAPI fakeGetTempPath2A(DWORD bufferLength, LPSTR buffer) {
  Guard g(uiLock());
  ui().platformCalls++;
  DWORD length = (DWORD)ui().tempPath2.size();
  if (length + 1 > bufferLength) return length + 1;
  memcpy(buffer, ui().tempPath2.c_str(), length + 1);
  return length;
}

// The caller holds uiLock(). The returned pointer stays owned by the windows list.
HWND newWindowLocked(int controlId, HWND parent) {
  ui().windows.push_back(std::make_unique<HWND__>());
  HWND w = ui().windows.back().get();
  w->controlId = controlId;
  w->parent = parent;
  return w;
}

// The caller holds uiLock(). The device context is not recorded, and a null rect is stored as all
// zeros.
void drawLocked(const char* op, HDC, const RECT* rect, uintptr_t value, int x, int y,
                const std::string& text) {
  FakeDraw d;
  d.op = op;
  d.rect = rect ? *rect : RECT{0, 0, 0, 0};
  d.value = value;
  d.x = x;
  d.y = y;
  d.text = text;
  ui().log.draws.push_back(d);
}

}  // namespace

// The list is swapped out under the lock but joined without it: a running thread may need the lock
// to finish, and joining while holding it would deadlock. A second call finds an empty list and
// returns at once.
void fakeJoinThreads() {
  std::vector<std::thread> threads;
  {
    Guard g(uiLock());
    threads.swap(ui().threads);
  }
  for (std::thread& t : threads) t.join();
}

// Joining comes first because replacing the state destroys its std::thread objects, and destroying
// one that is still joinable ends the program. Every HWND handed out earlier is invalid
// afterwards.
void fakeResetUi() {
  fakeJoinThreads();
  Guard g(uiLock());
  ui() = UiState();
}

void fakeReset() {
  fakeJoinThreads();
  fakeResetFiles();
  fakeResetUi();
  fakeResetProcesses();
  fakeResetSecurity();
}

// Decides by range alone, from 0x7a000000 up to but not including 0x7c000000, and keeps no record
// of closed handles. It takes no lock, and CloseHandle calls it while holding the file lock.
bool fakeCloseOtherHandle(HANDLE handle) {
  uintptr_t h = (uintptr_t)handle;
  return h >= kThreadHandleBase && h < kProcessHandleBase + 0x01000000u;
}

HWND fakeCreateWindow(int controlId, HWND parent) {
  Guard g(uiLock());
  return newWindowLocked(controlId, parent);
}

LONG fakeUserData(HWND window) {
  Guard g(uiLock());
  return window ? window->userData : 0;
}

int fakeInvalidateCount(HWND window) {
  Guard g(uiLock());
  return window ? window->invalidations : 0;
}

std::string fakeWindowText(HWND window) {
  Guard g(uiLock());
  return window ? window->text : std::string();
}

LONG fakeClassIcon(HWND window) {
  Guard g(uiLock());
  return window ? window->classIcon : 0;
}

void fakeSetLanguage(WORD language) { Guard g(uiLock()); ui().language = language; }
void fakeSetString(WORD language, UINT id, const std::string& text) {
  Guard g(uiLock());
  ui().strings[{language, id}] = text;
}
void fakeSetDialogTemplate(WORD language, int templateId, const std::string& caption,
                           const std::vector<FakeControl>& controls) {
  Guard g(uiLock());
  ui().templates[{language, templateId}] = TemplateData{caption, controls};
}
void fakeSetItemRect(RECT rect) { Guard g(uiLock()); ui().itemRect = rect; }
void fakeFailDialog(bool fail) { Guard g(uiLock()); ui().failDialog = fail; }
void fakeFailCreateThread(bool fail) { Guard g(uiLock()); ui().failThread = fail; }
void fakeSetTempPath(const std::string& path) {
  Guard g(uiLock());
  ui().tempPath = path;
  ui().tempFails = false;
}
void fakeSetTempPath2(const std::string& path) { Guard g(uiLock()); ui().tempPath2 = path; }
void fakeFailTempPath() { Guard g(uiLock()); ui().tempFails = true; }
void fakeSetModuleImage(const void* image) { Guard g(uiLock()); ui().moduleImage = image; }
void fakeSetDllDirectoriesAvailable(bool available) {
  Guard g(uiLock());
  ui().dllDirectoriesAvailable = available;
}
void fakeOnMessageBox(std::function<void(const FakeMessageBox&)> handler) {
  Guard g(uiLock());
  ui().onMessageBox = std::move(handler);
}

FakeUiLog fakeUiLog() {
  Guard g(uiLock());
  return ui().log;
}

/* ---- windows ---- */

LONG WINAPI GetWindowLongA(HWND window, int index) {
  Guard g(uiLock());
  return window && index == GWL_USERDATA ? window->userData : 0;
}

// Returns the previous value, so 0 can mean either an unused slot or a refused call.
LONG WINAPI SetWindowLongA(HWND window, int index, LONG newLong) {
  Guard g(uiLock());
  if (!window || index != GWL_USERDATA) return 0;
  LONG old = window->userData;
  window->userData = newLong;
  return old;
}

BOOL WINAPI InvalidateRect(HWND window, const RECT*, BOOL) {
  Guard g(uiLock());
  if (!window) {
    /* no window: every window of the desktop is invalidated and redrawn */
    for (auto& w : ui().windows) {
      w->invalidations++;
      w->paintPending = w->ownerDrawn;
    }
    uiChanged().notify_all();
    return TRUE;
  }
  // The count rises for every window, but only an owner-drawn one is marked for painting. Several
  // requests before the loop gets to it lead to a single WM_DRAWITEM.
  window->invalidations++;
  window->paintPending = window->ownerDrawn;
  uiChanged().notify_all();
  return TRUE;
}

// Searches in creation order, so the first of two controls with the same id wins. A null dialog
// finds nothing, even though top-level windows have a null parent.
HWND WINAPI GetDlgItem(HWND dialog, int id) {
  Guard g(uiLock());
  for (auto& w : ui().windows)
    if (dialog && w->parent == dialog && w->controlId == id) return w.get();
  return NULL;
}

int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int maxCount) {
  Guard g(uiLock());
  if (maxCount <= 0) return 0;
  std::string text = window ? window->text : std::string();
  // One byte is kept for the terminator: "hello" with maxCount 4 stores "hel" plus the zero and
  // returns 3.
  size_t n = text.size() < (size_t)maxCount - 1 ? text.size() : (size_t)maxCount - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return (int)n;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
  Guard g(uiLock());
  if (!window) return FALSE;
  window->text = text;
  return TRUE;
}

HICON WINAPI LoadIconA(HINSTANCE, LPCSTR iconName) {
  Guard g(uiLock());
  ui().log.iconsLoaded.push_back((uintptr_t)iconName);
  // The result can be predicted from the resource id, so a test can match it: icon 5 gives 0x1005.
  return (HICON)(0x1000 + (uintptr_t)iconName);
}

DWORD WINAPI SetClassLongA(HWND window, int index, LONG newLong) {
  Guard g(uiLock());
  if (!window || index != GCL_HICON) return 0;
  LONG old = window->classIcon;
  window->classIcon = newLong;
  return (DWORD)old;
}

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
  Guard g(uiLock());
  if (bufferMax <= 0) return 0;
  // Looks only under the current language, with no fallback to another. A missing string leaves an
  // empty buffer and returns 0.
  auto it = ui().strings.find({ui().language, id});
  std::string text = it == ui().strings.end() ? std::string() : it->second;
  size_t n = text.size() < (size_t)bufferMax - 1 ? text.size() : (size_t)bufferMax - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return (int)n;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  FakeMessageBox box;
  std::function<void(const FakeMessageBox&)> handler;
  {
    Guard g(uiLock());
    // Whether the owner is open is captured now, because the dialog may end while the handler
    // runs.
    box = FakeMessageBox{owner, text ? text : "", caption ? caption : "", type,
                         owner && owner->isDialog && owner == ui().openDialog && !owner->ended};
    ui().log.messageBoxes.push_back(box);
    handler = ui().onMessageBox;
  }
  // Runs on a copy of the handler and without the lock, so another thread can post messages or end
  // the dialog while the box is up.
  if (handler) handler(box);
  return IDOK;
}

/* ---- the modal loop ---- */

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND parent, DLGPROC dialogProc,
                               LPARAM initParam) {
  HWND dialog;
  {
    Guard g(uiLock());
    UiState& s = ui();
    s.platformCalls++;
    s.log.dialogsRun++;
    s.log.templateId = (uintptr_t)templateName;
    s.log.dialogParent = parent;
    // The attempt is already logged at this point, but no window is created and openDialog is left
    // alone.
    if (s.failDialog) return -1;
    dialog = newWindowLocked(0, parent);
    dialog->isDialog = true;
    // The template name carries a number, not text. Without a template for this language the
    // dialog still runs, with no caption and no controls.
    auto it = s.templates.find({s.language, (int)(uintptr_t)templateName});
    if (it != s.templates.end()) {
      dialog->text = it->second.caption;
      for (const FakeControl& c : it->second.controls) {
        HWND control = newWindowLocked(c.id, dialog);
        control->text = c.text;
        control->ownerDrawn = c.ownerDrawn;
      }
    }
    s.openDialog = dialog;
    s.log.lastDialog = dialog;
    // The queue is emptied and openDialog set before WM_INITDIALOG, so messages posted while the
    // procedure initialises are kept for the loop.
    s.queue.clear();
  }
  // Called without the lock, since the procedure may start threads that call back in. If it ends
  // the dialog here, the loop below exits on its first pass.
  dialogProc(dialog, WM_INITDIALOG, 0, initParam);
  {
    /* The first display paints every owner-drawn control once. */
    Guard g(uiLock());
    for (auto& w : ui().windows)
      if (w->parent == dialog && w->ownerDrawn) w->paintPending = true;
  }

  /* Generous, so a test fails rather than hangs when nothing ends the dialog. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::unique_lock<std::recursive_mutex> lock(uiLock());
  for (;;) {
    UiState& s = ui();
    HWND toPaint = NULL;
    // The condition is tested before sleeping, so a change made earlier is not missed, and the
    // lock is released while waiting. False comes back only when the deadline has passed and there
    // is still nothing to do.
    bool ready = uiChanged().wait_until(lock, deadline, [&] {
      if (dialog->ended || !s.queue.empty()) return true;
      for (auto& w : s.windows)
        if (w->parent == dialog && w->paintPending) return true;
      return false;
    });
    if (!ready) {
      s.log.dialogTimedOut = true;
      dialog->ended = true;
      dialog->result = -1;
    }
    // Tested before the queue, so messages still waiting when the dialog ends are dropped.
    if (dialog->ended) break;
    if (!s.queue.empty()) {
      // The message is copied and removed before unlocking, because other threads may add to the
      // queue while the procedure runs. Posted messages go ahead of painting: controls are drawn
      // only once the queue is empty.
      FakeDialogMessage m = s.queue.front();
      s.queue.pop_front();
      s.log.delivered.push_back(m);
      lock.unlock();
      dialogProc(dialog, m.message, m.wParam, m.lParam);
      lock.lock();
      continue;
    }
    for (auto& w : s.windows)
      if (w->parent == dialog && w->paintPending) {
        toPaint = w.get();
        break;
      }
    // toPaint cannot be null here: the lock has been held since the wait succeeded, and the other
    // two reasons to wake are ruled out. Clearing the mark before the call means that an
    // invalidation made during drawing causes another paint.
    toPaint->paintPending = false;
    DRAWITEMSTRUCT item;
    memset(&item, 0, sizeof item);
    item.CtlType = 4; /* ODT_BUTTON */
    item.CtlID = (UINT)toPaint->controlId;
    item.hwndItem = toPaint;
    item.hDC = &fakeDc;
    item.rcItem = s.itemRect;
    // Logged with lParam 0 because item lives only for this pass and its address would be useless
    // later.
    s.log.delivered.push_back({WM_DRAWITEM, (WPARAM)toPaint->controlId, 0});
    lock.unlock();
    dialogProc(dialog, WM_DRAWITEM, (WPARAM)item.CtlID, (LPARAM)&item);
    lock.lock();
  }
  // From here on, messages posted to this dialog are logged but no longer queued.
  ui().openDialog = NULL;
  ui().queue.clear();
  ui().log.dialogResult = dialog->result;
  return dialog->result;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  Guard g(uiLock());
  ui().log.endDialogCalls++;
  // The first result stands: a second call returns FALSE and changes nothing but the call count.
  if (!dialog || !dialog->isDialog || dialog->ended) return FALSE;
  // Only marks the dialog. The loop notices once the running procedure has returned, or when the
  // signal wakes it.
  dialog->ended = true;
  dialog->result = result;
  uiChanged().notify_all();
  return TRUE;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Guard g(uiLock());
  ui().log.posted.push_back({message, wParam, lParam});
  if (!window) return FALSE;
  // Only the open dialog has a queue. A post to another window is logged and reported as
  // successful, but not delivered.
  if (window == ui().openDialog) ui().queue.push_back({message, wParam, lParam});
  uiChanged().notify_all();
  return TRUE;
}

/* ---- drawing ---- */

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Guard g(uiLock());
  drawLocked("FillRect", dc, rect, (uintptr_t)brush, 0, 0, "");
  return 1;
}

// Gives each index its own colour, so a test can tell which was used: index 13 gives 0x0010000d.
// No lock is needed because no state is touched.
DWORD WINAPI GetSysColor(int index) { return 0x00100000u | (DWORD)index; }

UINT WINAPI SetTextAlign(HDC dc, UINT align) {
  Guard g(uiLock());
  drawLocked("SetTextAlign", dc, NULL, align, 0, 0, "");
  return 0;
}

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) {
  Guard g(uiLock());
  drawLocked("SetTextColor", dc, NULL, color, 0, 0, "");
  return 0;
}

int WINAPI SetBkMode(HDC dc, int mode) {
  Guard g(uiLock());
  drawLocked("SetBkMode", dc, NULL, (uintptr_t)mode, 0, 0, "");
  return 2;
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  Guard g(uiLock());
  // The length rules, not a terminator; a negative length is recorded as empty text.
  drawLocked("TextOutA", dc, NULL, 0, x, y, std::string(text, (size_t)(length > 0 ? length : 0)));
  return TRUE;
}

/* ---- threads, processes, modules, environment ---- */

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress,
                           LPVOID parameter, DWORD, LPDWORD threadId) {
  Guard g(uiLock());
  UiState& s = ui();
  if (s.failThread) return NULL;
  // The thread starts at once, but its first call that needs uiLock() waits until this function
  // has stored and counted it. The parameter must outlive the thread's use of it.
  s.threads.emplace_back([=] { startAddress(parameter); });
  int n = ++s.log.threadsCreated;
  if (threadId) *threadId = (DWORD)n;
  return (HANDLE)(kThreadHandleBase + (uintptr_t)n);
}

LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  // The exchange is atomic by itself and happens before the lock is taken, so with several threads
  // the logged order can differ from the order of the exchanges.
  LONG old = __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
  Guard g(uiLock());
  ui().log.exchanges.push_back(value);
  return old;
}

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
  Guard g(uiLock());
  FakeProcess p;
  p.applicationNull = applicationName == NULL;
  p.commandLine = commandLine ? commandLine : "";
  p.processAttributesNull = processAttributes == NULL;
  p.threadAttributesNull = threadAttributes == NULL;
  p.inheritHandles = inheritHandles != FALSE;
  p.creationFlags = creationFlags;
  p.environmentNull = environment == NULL;
  p.currentDirectory = currentDirectory ? currentDirectory : "";
  p.startupCb = startupInfo ? startupInfo->cb : 0;
  p.startupFlags = startupInfo ? startupInfo->dwFlags : 0;
  p.showWindow = startupInfo ? startupInfo->wShowWindow : 0;
  p.started = fakeStartProcess(&p, creationFlags, processInformation);
  ui().log.processes.push_back(p);
  return p.started;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  Guard g(uiLock());
  // Without an image set by the test, the answer is a block of 64 zero bytes, so the result is
  // non-null and has readable memory behind it.
  if (!moduleName) return (HMODULE)(ui().moduleImage ? ui().moduleImage : kNoImage);
  if (strcasecmp(moduleName, "kernel32.dll") == 0 || strcasecmp(moduleName, "kernel32") == 0)
    return (HMODULE)&kKernelModule;
  return NULL;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  Guard g(uiLock());
  ui().log.procsLooked.push_back(procName);
  if (module == (HMODULE)&kKernelModule && ui().dllDirectoriesAvailable &&
      strcmp(procName, "SetDefaultDllDirectories") == 0)
    return (FARPROC)(void*)fakeSetDefaultDllDirectories;
  if (module == (HMODULE)&kKernelModule && !ui().tempPath2.empty() &&
      strcmp(procName, "GetTempPath2A") == 0)
    return (FARPROC)(void*)fakeGetTempPath2A;
  return NULL;
}

DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  Guard g(uiLock());
  UiState& s = ui();
  s.platformCalls++;
  if (s.tempFails) return 0;
  DWORD length = (DWORD)s.tempPath.size();
  // The size needed includes the terminator, the length on success does not. The default path has
  // 8 characters: a 9-byte buffer is filled and 8 returned, while an 8-byte one is left untouched
  // and 9 returned.
  if (length + 1 > bufferLength) return length + 1;
  memcpy(buffer, s.tempPath.c_str(), length + 1);
  return length;
}
