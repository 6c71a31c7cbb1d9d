/*
 * fake_ui.cpp - the stand-in's window calls, on windows that exist only as
 * records: user data, invalidation and the reset of the whole stand-in.
 */
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "winapi/fake/fake_internal.h"

struct HWND__ {
  int controlId = 0;
  HWND parent = NULL;
  LONG userData = 0;
  int invalidations = 0;
  std::string text;
};

namespace {

struct UiState {
  std::vector<std::unique_ptr<HWND__>> windows;
};

UiState& ui() {
  static UiState s;
  return s;
}

std::recursive_mutex& uiLock() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

void fakeResetUi() {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  ui() = UiState();
}

void fakeReset() {
  fakeResetFiles();
  fakeResetUi();
}

bool fakeCloseOtherHandle(HANDLE) { return false; }

HWND fakeCreateWindow(int controlId, HWND parent) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  ui().windows.push_back(std::make_unique<HWND__>());
  HWND w = ui().windows.back().get();
  w->controlId = controlId;
  w->parent = parent;
  return w;
}

LONG fakeUserData(HWND window) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  return window ? window->userData : 0;
}

int fakeInvalidateCount(HWND window) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  return window ? window->invalidations : 0;
}

LONG WINAPI GetWindowLongA(HWND window, int index) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  return window && index == GWL_USERDATA ? window->userData : 0;
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG newLong) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  if (!window || index != GWL_USERDATA) return 0;
  LONG old = window->userData;
  window->userData = newLong;
  return old;
}

BOOL WINAPI InvalidateRect(HWND window, const RECT*, BOOL) {
  std::lock_guard<std::recursive_mutex> g(uiLock());
  if (!window) return FALSE;
  window->invalidations++;
  return TRUE;
}
