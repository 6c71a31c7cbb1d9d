/*
 * fake_security.cpp - the stand-in's owners, access lists, process token and
 * random bytes.
 *
 * Access lists and SIDs are built and read in the platform's own binary
 * layout, so the stub's code walks them as it walks the real ones. Files and
 * folders keep their owner and access list in a table keyed by the host
 * inode: what CreateDirectoryA was given, or what a test set. Anything else
 * belongs to the process's user and grants full control to that user,
 * SYSTEM and Administrators, as a folder of the user's own profile does.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "winapi/fake/fake_internal.h"

namespace {

/* OpenProcessToken's one handle; CloseHandle knows it. */
HANDLE const kTokenHandle = (HANDLE)(uintptr_t)0x7c000000u;

struct Stored {
  std::vector<uint8_t> owner;
  std::vector<uint8_t> dacl; /* empty with a null access list */
  WORD control;
};

struct SecurityState {
  std::string user = "S-1-5-21-1-2-3-1000";
  bool elevated = false;
  std::map<std::pair<dev_t, ino_t>, Stored> stored;
  std::deque<uint8_t> random;
  std::mt19937 generator{12345};
};

SecurityState& state() {
  static SecurityState s;
  return s;
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

uint32_t sidLength(const void* sid) { return 8 + 4 * ((const uint8_t*)sid)[1]; }

/* The ACEs are DWORD-aligned records after the 8-byte header. */
uint8_t* aceAt(PACL acl, DWORD index) {
  uint8_t* p = (uint8_t*)acl + sizeof(ACL);
  for (DWORD i = 0; i < index; i++) p += ((ACE_HEADER*)p)->AceSize;
  return p;
}

void addAce(std::vector<uint8_t>* acl, BYTE type, BYTE flags, DWORD mask,
            const std::vector<uint8_t>& sid) {
  size_t at = acl->size();
  WORD size = (WORD)(8 + sid.size());
  acl->resize(at + size);
  ACE_HEADER header = {type, flags, size};
  memcpy(acl->data() + at, &header, sizeof header);
  memcpy(acl->data() + at + 4, &mask, 4);
  memcpy(acl->data() + at + 8, sid.data(), sid.size());
  ACL* head = (ACL*)acl->data();
  head->AclSize = (WORD)acl->size();
  head->AceCount++;
}

std::vector<uint8_t> emptyAcl() {
  std::vector<uint8_t> acl(sizeof(ACL), 0);
  ((ACL*)acl.data())->AclRevision = ACL_REVISION;
  ((ACL*)acl.data())->AclSize = sizeof(ACL);
  return acl;
}

Stored defaultSecurityLocked() {
  Stored s;
  s.owner = fakeSidBytes(state().user);
  s.dacl = emptyAcl();
  for (const char* sid : {state().user.c_str(), kFakeSystemSid, kFakeAdministratorsSid})
    addAce(&s.dacl, ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
           FILE_ALL_ACCESS, fakeSidBytes(sid));
  s.control = SE_DACL_PRESENT;
  return s;
}

Stored securityOfLocked(const struct stat& st) {
  auto found = state().stored.find({st.st_dev, st.st_ino});
  return found != state().stored.end() ? found->second : defaultSecurityLocked();
}

}  // namespace

const char kFakeSystemSid[] = "S-1-5-18";
const char kFakeAdministratorsSid[] = "S-1-5-32-544";
const char kFakeEveryoneSid[] = "S-1-1-0";
const char kFakeCreatorOwnerSid[] = "S-1-3-0";

std::vector<uint8_t> fakeSidBytes(const std::string& text) {
  std::vector<uint64_t> parts;
  const char* p = text.c_str() + 2; /* after "S-" */
  while (*p) {
    char* end;
    parts.push_back(strtoull(p, &end, 10));
    p = *end ? end + 1 : end;
  }
  std::vector<uint8_t> sid(8 + 4 * (parts.size() - 2), 0);
  sid[0] = (uint8_t)parts[0];
  sid[1] = (uint8_t)(parts.size() - 2);
  for (int i = 0; i < 6; i++) sid[2 + i] = (uint8_t)(parts[1] >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); i++) {
    uint32_t sub = (uint32_t)parts[i];
    memcpy(sid.data() + 8 + 4 * (i - 2), &sub, 4);
  }
  return sid;
}

std::string fakeSidText(const void* sid) {
  const uint8_t* b = (const uint8_t*)sid;
  uint64_t authority = 0;
  for (int i = 0; i < 6; i++) authority = authority << 8 | b[2 + i];
  std::string text = "S-" + std::to_string(b[0]) + "-" + std::to_string(authority);
  for (int i = 0; i < b[1]; i++) {
    uint32_t sub;
    memcpy(&sub, b + 8 + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

void fakeResetSecurity() {
  std::lock_guard<std::mutex> g(lock());
  state() = SecurityState();
}

bool fakeCloseSecurityHandle(HANDLE handle) { return handle == kTokenHandle; }

void fakeSetToken(const std::string& userSid, bool elevated) {
  std::lock_guard<std::mutex> g(lock());
  state().user = userSid;
  state().elevated = elevated;
}

void fakeSetSecurity(const std::string& win32Path, const std::string& owner,
                     const std::vector<FakeAce>& aces, WORD control) {
  struct stat st;
  if (lstat(fakeHostPath(win32Path).c_str(), &st) != 0) abort();
  std::lock_guard<std::mutex> g(lock());
  Stored s;
  s.owner = fakeSidBytes(owner);
  s.control = control;
  if (control & SE_DACL_PRESENT) {
    s.dacl = emptyAcl();
    for (const FakeAce& a : aces) addAce(&s.dacl, a.type, a.flags, a.mask, fakeSidBytes(a.sid));
  }
  state().stored[{st.st_dev, st.st_ino}] = s;
}

FakeSecurity fakeSecurity(const std::string& win32Path) {
  FakeSecurity out;
  struct stat st;
  if (lstat(fakeHostPath(win32Path).c_str(), &st) != 0) return out;
  std::lock_guard<std::mutex> g(lock());
  Stored s = securityOfLocked(st);
  out.exists = true;
  out.owner = fakeSidText(s.owner.data());
  out.control = s.control;
  if (!s.dacl.empty()) {
    PACL acl = (PACL)s.dacl.data();
    for (DWORD i = 0; i < acl->AceCount; i++) {
      ACCESS_ALLOWED_ACE* ace = (ACCESS_ALLOWED_ACE*)aceAt(acl, i);
      out.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                          fakeSidText(&ace->SidStart)});
    }
  }
  return out;
}

void fakeQueueRandom(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(lock());
  state().random.insert(state().random.end(), bytes.begin(), bytes.end());
}

void fakeRecordCreatedFolder(const std::string& hostPath, LPSECURITY_ATTRIBUTES security) {
  if (!security || !security->lpSecurityDescriptor) return;
  const SECURITY_DESCRIPTOR* sd = (const SECURITY_DESCRIPTOR*)security->lpSecurityDescriptor;
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return;
  std::lock_guard<std::mutex> g(lock());
  Stored s;
  s.owner = fakeSidBytes(state().user);
  s.control = sd->Control;
  if ((sd->Control & SE_DACL_PRESENT) && sd->Dacl)
    s.dacl.assign((const uint8_t*)sd->Dacl, (const uint8_t*)sd->Dacl + sd->Dacl->AclSize);
  state().stored[{st.st_dev, st.st_ino}] = s;
}

DWORD fakeSecurityOfHost(const struct stat& st, PSID* owner, PACL* dacl,
                         PSECURITY_DESCRIPTOR* descriptor) {
  std::lock_guard<std::mutex> g(lock());
  Stored s = securityOfLocked(st);
  /* One block, freed with LocalFree, as the platform hands it out. */
  uint8_t* block = (uint8_t*)malloc(s.owner.size() + s.dacl.size() + 8);
  memcpy(block, s.owner.data(), s.owner.size());
  size_t aclAt = (s.owner.size() + 3) & ~(size_t)3;
  if (!s.dacl.empty()) memcpy(block + aclAt, s.dacl.data(), s.dacl.size());
  if (owner) *owner = block;
  if (dacl) *dacl = s.dacl.empty() ? NULL : (PACL)(block + aclAt);
  *descriptor = block;
  return ERROR_SUCCESS;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return NULL;
}

/* Only the current process's token, by its pseudo-handle. */
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (process != (HANDLE)(intptr_t)-1) return FALSE;
  *token = kTokenHandle;
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                LPVOID information, DWORD length, LPDWORD returnLength) {
  std::lock_guard<std::mutex> g(lock());
  if (token != kTokenHandle || informationClass != TokenUser) return FALSE;
  std::vector<uint8_t> sid = fakeSidBytes(state().user);
  DWORD needed = (DWORD)(sizeof(TOKEN_USER) + sid.size());
  *returnLength = needed;
  if (length < needed) return FALSE;
  TOKEN_USER* user = (TOKEN_USER*)information;
  uint8_t* at = (uint8_t*)information + sizeof(TOKEN_USER);
  memcpy(at, sid.data(), sid.size());
  user->User.Sid = at;
  user->User.Attributes = 0;
  return TRUE;
}

/* The enabled groups: the user, and Administrators when elevated. */
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
  std::lock_guard<std::mutex> g(lock());
  if (token) return FALSE;
  std::string text = fakeSidText(sid);
  *isMember = text == state().user || (state().elevated && text == kFakeAdministratorsSid);
  return TRUE;
}

BOOL WINAPI EqualSid(PSID sid1, PSID sid2) {
  return sidLength(sid1) == sidLength(sid2) && memcmp(sid1, sid2, sidLength(sid1)) == 0;
}

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (length < sizeof(ACL) || (length & 3)) return FALSE;
  memset(acl, 0, sizeof(ACL));
  acl->AclRevision = (BYTE)revision;
  acl->AclSize = (WORD)length;
  return TRUE;
}

BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD, DWORD aceFlags, DWORD accessMask, PSID sid) {
  uint8_t* end = aceAt(acl, acl->AceCount);
  WORD size = (WORD)(8 + sidLength(sid));
  if (end + size > (uint8_t*)acl + acl->AclSize) return FALSE;
  ACE_HEADER header = {ACCESS_ALLOWED_ACE_TYPE, (BYTE)aceFlags, size};
  memcpy(end, &header, sizeof header);
  memcpy(end + 4, &accessMask, 4);
  memcpy(end + 8, sid, sidLength(sid));
  acl->AceCount++;
  return TRUE;
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (index >= acl->AceCount) return FALSE;
  *ace = aceAt(acl, index);
  return TRUE;
}

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length) {
  std::lock_guard<std::mutex> g(lock());
  SecurityState& s = state();
  for (ULONG i = 0; i < length; i++) {
    if (s.random.empty()) {
      ((uint8_t*)buffer)[i] = (uint8_t)s.generator();
    } else {
      ((uint8_t*)buffer)[i] = s.random.front();
      s.random.pop_front();
    }
  }
  return TRUE;
}
