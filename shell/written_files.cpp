#include "shell/written_files.h"

#include <stdlib.h>
#include <string.h>

#include "package/extract_worker.h"
#include "shell/install_options.h"

namespace {

const int kRemovePasses = 10;
const DWORD kRemovePause = 200; /* ms between passes: 2 s in all at most */

/* Entries one after another: a kind byte, the path, a NUL. The kind byte is
   never 0, so the list can be walked backwards from NUL to NUL. */
const char kFile = 'f', kFolder = 'd', kRemoved = 'x';
char* paths;
uint32_t used, capacity;

/* A path that cannot be noted (no memory) is only left behind. */
void note(char kind, const char* path, size_t length) {
  uint32_t need = used + (uint32_t)length + 2;
  if (need > capacity) {
    char* grown = (char*)realloc(paths, need * 2);
    if (!grown) return;
    paths = grown;
    capacity = need * 2;
  }
  paths[used] = kind;
  memcpy(paths + used + 1, path, length);
  paths[need - 1] = 0;
  used = need;
}

}  // namespace

/* Removing files Setup.exe may still use is only done after the wait. */
static int cleansUp() {
  const uint32_t kBoth = kOptionCleanup | kOptionWait;
  return (installOptions.flags & kBoth) == kBoth;
}

void noteNewPath(char* path) {
  if (!cleansUp() || GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return;
  /* Each folder from the target folder (whose last character, the
     backslash at top, ends it) down to the file's own. */
  size_t length = strlen(path);
  for (size_t i = strlen(targetFolder) - 1; i < length; i++) {
    if (path[i] != '\\') continue;
    path[i] = 0;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) note(kFolder, path, i);
    path[i] = '\\';
  }
  note(kFile, path, length);
}

void removeNewPaths(void) {
  for (int pass = 0; pass < kRemovePasses; pass++) {
    int busy = 0;
    for (uint32_t end = used; end;) {
      uint32_t start = end - 1;
      while (start && paths[start - 1]) start--;
      char* entry = paths + start;
      end = start;
      if (*entry == kFile) {
        /* Noted before it was written, so a failed write may have left
           nothing to remove. */
        if (DeleteFileA(entry + 1) || GetFileAttributesA(entry + 1) == INVALID_FILE_ATTRIBUTES)
          *entry = kRemoved;
        else
          busy = 1;
      } else if (*entry == kFolder && RemoveDirectoryA(entry + 1)) {
        *entry = kRemoved;
      }
    }
    if (!busy) break;
    Sleep(kRemovePause);
  }
  /* Start-up made the target folder, and holds it open so that nobody can
     swap it while files are removed from it: it goes last, if empty. */
  if (cleansUp() && targetFolderMade) {
    CloseHandle(targetFolderHandle);
    RemoveDirectoryA(targetFolder);
  }
}

void forgetNewPaths(void) {
  free(paths);
  paths = NULL;
  used = capacity = 0;
}
