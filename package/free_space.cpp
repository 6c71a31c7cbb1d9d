#include "package/free_space.h"

#include <string.h>

#include "package/format.h"
#include "winapi/winapi.h"

int targetHasRoom(const char* folder, uint64_t bytes) {
  char path[kTargetFolderSize];
  strcpy(path, folder);
  for (;;) {
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(path, &available, NULL, NULL)) return available.QuadPart >= bytes;
    /* the folder above: "C:\a\b\" becomes "C:\a\" */
    size_t n = strlen(path);
    if (n) path[n - 1] = '\0';
    char* cut = strrchr(path, '\\');
    if (!cut) return 1; /* nothing to ask: the writes will tell */
    cut[1] = '\0';
  }
}
