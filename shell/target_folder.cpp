/*
 * target_folder.cpp - the folder the files go to.
 *
 * The temporary folder may be one where every user can create folders: the
 * system's own, for a process running as SYSTEM where the private one is
 * not offered, or "\temp\" at a drive's root. Whoever made the product
 * folder there would control what is written into it and what Setup.exe
 * loads from it. So the product folder is used only when it is a real
 * folder (not a link) owned by this user, or by Administrators or SYSTEM for
 * a process that has their rights, and its access list lets nobody else
 * change it, as read from the handle that then holds it, also when this
 * process has just made it. Otherwise the files go to a new
 * folder beside it with a random name. Both are made with an access list of
 * their own: full control for the user, SYSTEM and Administrators, nothing
 * inherited from the folder above.
 */
#include "shell/target_folder.h"

#include <string.h>

#include "package/extract_worker.h"

namespace {

const char kFallbackTemp[] = "\\temp\\";
const char kRandomNameCharacters[] = "abcdefghijklmnopqrstuvwxyz012345";
enum {
  kRandomLength = 8,
  /* "Zelvo.40\", '.' and the random characters */
  kLongestFolderName = sizeof ZELVO_PRODUCT_FOLDER - 1 + 1 + kRandomLength,
  kFreshAttempts = 16,
};

/* SYSTEM, Administrators and CREATOR OWNER in the platform's SID layout. */
struct WellKnownSid {
  BYTE revision, subAuthorityCount, authority[6];
  DWORD subAuthority[2];
};
const WellKnownSid kSystemSid = {1, 1, {0, 0, 0, 0, 0, 5}, {18, 0}};
const WellKnownSid kAdministratorsSid = {1, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};
const WellKnownSid kCreatorOwnerSid = {1, 1, {0, 0, 0, 0, 0, 3}, {0, 0}};
/* The SIDs trusted with the folder, in Access::trusted. CREATOR OWNER
   stands for whoever creates below the folder: this process, since nobody
   else may. */
enum { kUser, kSystem, kAdministrators, kCreatorOwner, kTrustedCount };

/* Rights that change the folder, what it holds, or who may do so. */
const DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                            FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                            WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct Access {
  union {
    TOKEN_USER token;
    BYTE tokenSpace[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  };
  PSID trusted[kTrustedCount];
  /* Administrators is enabled in the token: elevated, or SYSTEM. */
  BOOL elevated;
  DWORD aclSpace[(sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)) / 4];
};

Access access;

/* What every folder made here gets: the access list built in access,
   protected from inheritance. The absolute form, as
   InitializeSecurityDescriptor and SetSecurityDescriptorDacl leave it. */
const SECURITY_DESCRIPTOR kDescriptor = {SECURITY_DESCRIPTOR_REVISION, 0,
                                         SE_DACL_PRESENT | SE_DACL_PROTECTED, NULL, NULL, NULL,
                                         (PACL)access.aclSpace};
const SECURITY_ATTRIBUTES kAttributes = {sizeof kAttributes, (LPVOID)&kDescriptor, FALSE};
/* The platform only reads them. */
#define FOLDER_ATTRIBUTES ((LPSECURITY_ATTRIBUTES)&kAttributes)

/* The temporary folder, or "\temp\" when there is none or when it would not
   leave room for the longest product folder name within the 255
   characters. The private temporary folder of newer systems where kernel32
   offers it, looked up at run time. Returns the length. */
size_t readTempFolder() {
  typedef DWORD(WINAPI * GetTempPathFn)(DWORD, LPSTR);
  /* kernel32 is in every process: its handle is never NULL. */
  GetTempPathFn getTempPath =
      (GetTempPathFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTempPath2A");
  if (!getTempPath) getTempPath = GetTempPathA;
  DWORD length = getTempPath(kTargetFolderSize, targetFolder);
  if (length != 0 && length < kTargetFolderSize) {
    size_t used = strlen(targetFolder);
    size_t needed = used + (used && targetFolder[used - 1] == '\\' ? 0 : 1) + kLongestFolderName;
    if (used == length && needed <= kTargetFolderSize - 1) return used;
  }
  strcpy(targetFolder, kFallbackTemp);
  return sizeof kFallbackTemp - 1;
}

/* The user's SID, and the access list that every folder made here gets. Without the token's user the list names only
   SYSTEM and Administrators, and nothing can be written. */
void buildAccess() {
  HANDLE token;
  DWORD size;
  /* The current process's pseudo-handle, the documented constant that
     GetCurrentProcess returns: one import less. */
  HANDLE const currentProcess = (HANDLE)(intptr_t)-1;
  if (OpenProcessToken(currentProcess, TOKEN_QUERY, &token)) {
    GetTokenInformation(token, TokenUser, access.tokenSpace, sizeof access.tokenSpace, &size);
    CloseHandle(token);
  }
  access.trusted[kUser] = access.token.User.Sid ? access.token.User.Sid : (PSID)&kSystemSid;
  access.trusted[kSystem] = (PSID)&kSystemSid;
  access.trusted[kAdministrators] = (PSID)&kAdministratorsSid;
  access.trusted[kCreatorOwner] = (PSID)&kCreatorOwnerSid;
  CheckTokenMembership(NULL, access.trusted[kAdministrators], &access.elevated);

  PACL acl = (PACL)access.aclSpace;
  InitializeAcl(acl, sizeof access.aclSpace, ACL_REVISION);
  for (int i = kUser; i <= kAdministrators; i++)
    AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                          FILE_ALL_ACCESS, access.trusted[i]);
}

/* Which of the trusted SIDs sid is; kTrustedCount for anyone else. */
int trustedIndex(PSID sid) {
  int i = 0;
  while (i < kTrustedCount && !EqualSid(sid, access.trusted[i])) i++;
  return i;
}

/* Held with the right to list it and without sharing deletion, the folder
   cannot be renamed or removed, nor a folder above it renamed. The link
   itself where the name is one. */
HANDLE openFolder() {
  return CreateFileA(targetFolder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     NULL);
}

/* A real folder owned by this user (or by Administrators or SYSTEM when
   the process has their rights) that grants nobody else a right to change
   it. Entries that only pass on to what is created below count too. */
int isOwnFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info;
  PSID owner;
  PACL dacl;
  PSECURITY_DESCRIPTOR descriptor;
  if (!GetFileInformationByHandle(folder, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          FILE_ATTRIBUTE_DIRECTORY ||
      GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, NULL, &dacl, NULL, &descriptor) != ERROR_SUCCESS)
    return 0;
  /* No access list at all lets everyone do anything. */
  int ownerIndex = trustedIndex(owner);
  int own = dacl && (ownerIndex == kUser || (access.elevated && ownerIndex < kCreatorOwner));
  for (DWORD i = 0; own && i < dacl->AceCount; i++) {
    ACCESS_ALLOWED_ACE* ace;
    /* A denial grants nothing; any other entry is read as a grant. */
    own = GetAce(dacl, i, (LPVOID*)&ace) &&
          (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE || !(ace->Mask & kChangeRights) ||
           trustedIndex(&ace->SidStart) < kTrustedCount);
  }
  LocalFree(descriptor);
  return own;
}

/* A new folder named after the product folder, a '.' and random characters
   at name, one that did not exist before: the creation must succeed. */
HANDLE createFreshFolder(char* name) {
  for (int attempt = 0; attempt < kFreshAttempts; attempt++) {
    BYTE random[kRandomLength];
    /* Were the generator to fail, the name would only be easier to guess:
       it is still used only if this process creates it (see below). */
    RtlGenRandom(random, sizeof random);
    name[0] = '.';
    for (int i = 0; i < kRandomLength; i++) name[1 + i] = kRandomNameCharacters[random[i] & 31];
    name[1 + kRandomLength] = '\0';
    if (CreateDirectoryA(targetFolder, FOLDER_ATTRIBUTES)) {
      HANDLE folder = openFolder();
      if (isOwnFolder(folder)) {
        targetFolderMade = 1;
        return folder;
      }
      CloseHandle(folder);
    }
  }
  /* None could be made: a name the platform refuses, so that every file
     fails to be written rather than going into a drawn name that exists,
     whoever made it. */
  memset(name + 1, '?', kRandomLength);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void prepareTargetFolder() {
  size_t length = readTempFolder();
  /* The temporary folder itself may be missing (a new profile, "\temp\"). */
  CreateDirectoryA(targetFolder, NULL);
  if (targetFolder[length - 1] != '\\') targetFolder[length++] = '\\';
  strcpy(targetFolder + length, ZELVO_PRODUCT_FOLDER);
  char* nameEnd = targetFolder + length + sizeof ZELVO_PRODUCT_FOLDER - 2;
  *nameEnd = '\0';

  buildAccess();
  targetFolderMade = CreateDirectoryA(targetFolder, FOLDER_ATTRIBUTES);
  targetFolderHandle = openFolder();
  /* Also a folder just made: where others may delete in the folder above,
     it may have been replaced before it was opened. */
  if (!isOwnFolder(targetFolderHandle)) {
    /* INVALID_HANDLE_VALUE is the process's pseudo-handle, on which
       CloseHandle has no effect. */
    CloseHandle(targetFolderHandle);
    targetFolderMade = 0;
    targetFolderHandle = createFreshFolder(nameEnd);
    nameEnd += 1 + kRandomLength;
  }
  nameEnd[0] = '\\';
  nameEnd[1] = '\0';
}
