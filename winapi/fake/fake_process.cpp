/*
 * fake_process.cpp - the stand-in's window station, module name,
 * environment, child process and job calls, and the calls that remove
 * files. Child processes are records: they "run" from ResumeThread (or at
 * once when not started suspended) and end with the exit code the test
 * chose when the stub waits for them; a grandchild may outlive them.
 */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "winapi/fake/fake_internal.h"

struct HWINSTA__ {
  int unused;
};

namespace {

const uintptr_t kChildHandleBase = 0x7b000000u; /* inside the range CloseHandle takes */
const uintptr_t kJobHandleBase = 0x7b800000u;

struct Child {
  HANDLE process, thread;
  bool suspended, resumed = false, waited = false;
  HANDLE job = NULL;
};

struct ProcessState {
  bool visible = true;
  std::string moduleName = "C:\\Downloads\\installer.exe";
  bool failCreate = false, failAssign = false;
  DWORD exitCode = 0;
  std::function<void()> onWait;
  std::map<std::string, int> inUse;
  std::map<std::string, std::string> environment;
  std::vector<Child> children;
  int grandchildPolls = 0;
  int jobs = 0;
  FakeProcessLog log;
};

ProcessState& state() {
  static ProcessState s;
  return s;
}

std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

typedef std::lock_guard<std::recursive_mutex> Guard;

HWINSTA__ station;

Child* childOf(HANDLE h) {
  for (Child& c : state().children)
    if (c.process == h || c.thread == h) return &c;
  return NULL;
}

/* The handler runs once per child, outside the lock, so it may call the
   stand-in. */
void finishWait(Child* child) {
  std::function<void()> handler;
  {
    Guard g(lock());
    if (child->waited) return;
    child->waited = true;
    handler = state().onWait;
  }
  if (handler) handler();
}

void log(const std::string& call) { state().log.calls.push_back(call); }

}  // namespace

void fakeResetProcesses() {
  Guard g(lock());
  state() = ProcessState();
}

void fakeSetVisibleDesktop(bool visible) { Guard g(lock()); state().visible = visible; }
void fakeSetModuleFileName(const std::string& path) { Guard g(lock()); state().moduleName = path; }
void fakeFailCreateProcess(bool fail) { Guard g(lock()); state().failCreate = fail; }
void fakeFailAssignJob(bool fail) { Guard g(lock()); state().failAssign = fail; }
void fakeSetExitCode(DWORD code) { Guard g(lock()); state().exitCode = code; }
void fakeOnProcessWait(std::function<void()> handler) { Guard g(lock()); state().onWait = std::move(handler); }
void fakeSetGrandchildPolls(int polls) { Guard g(lock()); state().grandchildPolls = polls; }
void fakeFileInUse(const std::string& win32Path, int times) { Guard g(lock()); state().inUse[win32Path] = times; }
std::map<std::string, std::string> fakeEnvironment() { Guard g(lock()); return state().environment; }
FakeProcessLog fakeProcessLog() { Guard g(lock()); return state().log; }

bool fakeStartProcess(FakeProcess* p, DWORD creationFlags, LPPROCESS_INFORMATION info) {
  Guard g(lock());
  ProcessState& s = state();
  p->environment = s.environment;
  bool suspended = creationFlags & CREATE_SUSPENDED;
  log(suspended ? "CreateProcessA suspended" : "CreateProcessA");
  if (s.failCreate) return false;
  uintptr_t n = s.children.size() + 1;
  Child c;
  c.process = (HANDLE)(kChildHandleBase + 2 * n);
  c.thread = (HANDLE)(kChildHandleBase + 2 * n + 1);
  c.suspended = suspended;
  s.children.push_back(c);
  info->hProcess = c.process;
  info->hThread = c.thread;
  info->dwProcessId = (DWORD)(100 + n);
  info->dwThreadId = (DWORD)(200 + n);
  return true;
}

HWINSTA WINAPI GetProcessWindowStation(void) { return &station; }

BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, LPVOID info, DWORD length,
                                      LPDWORD lengthNeeded) {
  Guard g(lock());
  if (object != (HANDLE)&station || index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS)) return FALSE;
  USEROBJECTFLAGS* flags = (USEROBJECTFLAGS*)info;
  flags->fInherit = FALSE;
  flags->fReserved = FALSE;
  flags->dwFlags = state().visible ? WSF_VISIBLE : 0;
  if (lengthNeeded) *lengthNeeded = sizeof(USEROBJECTFLAGS);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  Guard g(lock());
  if (module || !size) return 0;
  const std::string& name = state().moduleName;
  /* As Windows does: a name that does not fit is cut and answers size. */
  DWORD n = name.size() < size ? (DWORD)name.size() : size - 1;
  memcpy(fileName, name.data(), n);
  fileName[n] = 0;
  return name.size() < size ? n : size;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  Guard g(lock());
  if (value)
    state().environment[name] = value;
  else
    state().environment.erase(name);
  return TRUE;
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES, LPCSTR) {
  Guard g(lock());
  return (HANDLE)(kJobHandleBase + (uintptr_t)++state().jobs);
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  Guard g(lock());
  log("AssignProcessToJobObject");
  Child* c = childOf(process);
  if (state().failAssign || !c || !job) return FALSE;
  c->job = job;
  return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  Guard g(lock());
  log("ResumeThread");
  Child* c = childOf(thread);
  if (!c) return (DWORD)-1;
  c->resumed = true;
  return 1;
}

/* Setup.exe itself has ended: what is left is the job's other processes. */
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD) {
  Child* c;
  {
    Guard g(lock());
    log("WaitForSingleObject");
    c = childOf(object);
    if (c && c->suspended && !c->resumed) log("wait blocked");
  }
  if (c && !c->job) finishWait(c);
  return 0;
}

BOOL WINAPI QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length,
                                      LPDWORD returned) {
  Child* ending = NULL;
  {
    Guard g(lock());
    ProcessState& s = state();
    if (infoClass != JobObjectBasicAccountingInformation ||
        length != sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION))
      return FALSE;
    Child* c = NULL;
    for (Child& each : s.children)
      if (each.job == job) c = &each;
    if (!c) return FALSE;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION* a = (JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*)info;
    memset(a, 0, sizeof *a);
    a->TotalProcesses = 2;
    a->ActiveProcesses = s.grandchildPolls > 0 ? 1 : 0;
    log("job has " + std::to_string(a->ActiveProcesses) + " processes");
    if (s.grandchildPolls > 0)
      s.grandchildPolls--;
    else
      ending = c;
    if (returned) *returned = sizeof *a;
  }
  if (ending) finishWait(ending);
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  Guard g(lock());
  log("GetExitCodeProcess");
  if (!childOf(process)) return FALSE;
  *exitCode = state().exitCode;
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  Guard g(lock());
  state().log.slept += milliseconds;
}

/* ---- removing files ---- */

/* GetFileAttributesA lives with the other file calls in fake_files.cpp. */

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  Guard g(lock());
  log(std::string("DeleteFileA ") + fileName);
  auto busy = state().inUse.find(fileName);
  if (busy != state().inUse.end() && busy->second != 0) {
    if (busy->second > 0) busy->second--;
    return FALSE;
  }
  std::string host = fakeHostPath(fileName);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FALSE;
  return unlink(host.c_str()) == 0;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  Guard g(lock());
  log(std::string("RemoveDirectoryA ") + pathName);
  std::string host = fakeHostPath(pathName);
  return !fakeDeletionBlocked(host) && rmdir(host.c_str()) == 0;
}
