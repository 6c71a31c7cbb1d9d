/* version_probe FILE: what the platform reads of a program's identity, one
   line each: the numeric file and product versions, the texts of the first
   translation's string table, and the sizes of icon group 103's images. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void text(const char* block, const char* key, void* info) {
  char path[128];
  char* value;
  UINT length;
  snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", block, key);
  if (VerQueryValueA(info, path, (void**)&value, &length) && length) printf("%s: %s\n", key, value);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DWORD ignored, size = GetFileVersionInfoSizeA(argv[1], &ignored);
  void* info = size ? malloc(size) : NULL;
  if (!info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    printf("no version record\n");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed;
  UINT length;
  if (VerQueryValueA(info, "\\", (void**)&fixed, &length))
    printf("file version: %lu.%lu.%lu.%lu\nproduct version: %lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
           HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS));
  WORD* translation;
  if (VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translation, &length) && length >= 4) {
    char block[16];
    snprintf(block, sizeof block, "%04X%04X", translation[0], translation[1]);
    const char* keys[] = {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                          "OriginalFilename", "ProductName", "ProductVersion", "Comments"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) text(block, keys[i], info);
  }
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC group = module ? FindResourceA(module, MAKEINTRESOURCEA(103), (LPCSTR)RT_GROUP_ICON) : NULL;
  const BYTE* dir = group ? (const BYTE*)LockResource(LoadResource(module, group)) : NULL;
  if (!dir) {
    printf("no icon group\n");
    return 1;
  }
  WORD count = *(const WORD*)(dir + 4);
  printf("icon:");
  for (WORD i = 0; i < count; i++) {
    const BYTE* e = dir + 6 + 14 * i;
    printf(" %dx%d", e[0] ? e[0] : 256, e[1] ? e[1] : 256);
  }
  printf("\n");
  /* The image the platform picks for a 48-pixel icon exists. */
  int id = LookupIconIdFromDirectoryEx((PBYTE)dir, TRUE, 48, 48, LR_DEFAULTCOLOR);
  HRSRC image = id ? FindResourceA(module, MAKEINTRESOURCEA(id), (LPCSTR)RT_ICON) : NULL;
  HICON icon = image ? CreateIconFromResourceEx((PBYTE)LockResource(LoadResource(module, image)),
                                                SizeofResource(module, image), TRUE, 0x00030000, 48, 48,
                                                LR_DEFAULTCOLOR)
                     : NULL;
  printf("48-pixel icon: %s\n", icon ? "made" : "not made");
  return 0;
}
