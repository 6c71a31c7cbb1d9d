/*
 * security_probe.c - prints what the platform reports of a folder: the
 * process's user, the folder's owner, its security descriptor's control
 * bits and each entry of its access list, one a line:
 *
 *   user S-1-5-21-...
 *   owner S-1-5-21-...
 *   control 0x9004
 *   ace TYPE FLAGS MASK SID      (numbers in hexadecimal)
 *
 * Exit 0 when all of it could be read, 1 otherwise.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>

/* Ends the line that label began with the SID's text. */
static void printSid(const char* label, PSID sid) {
  char* text = NULL;
  ConvertSidToStringSidA(sid, &text);
  printf("%s%s\n", label, text ? text : "?");
  LocalFree(text);
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  HANDLE token;
  BYTE user[256];
  DWORD size;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !GetTokenInformation(token, TokenUser, user, sizeof user, &size))
    return 1;
  printSid("user ", ((TOKEN_USER*)user)->User.Sid);
  PSID owner;
  PACL dacl;
  PSECURITY_DESCRIPTOR sd;
  if (GetNamedSecurityInfoA(argv[1], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, NULL, &dacl, NULL, &sd) != ERROR_SUCCESS)
    return 1;
  printSid("owner ", owner);
  SECURITY_DESCRIPTOR_CONTROL control;
  DWORD revision;
  GetSecurityDescriptorControl(sd, &control, &revision);
  printf("control 0x%x\n", control);
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    ACCESS_ALLOWED_ACE* ace;
    if (!GetAce(dacl, i, (void**)&ace)) return 1;
    char label[64];
    sprintf(label, "ace %x %x %lx ", ace->Header.AceType, ace->Header.AceFlags, ace->Mask);
    printSid(label, &ace->SidStart);
  }
  return 0;
}
