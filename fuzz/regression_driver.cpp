/*
 * regression_driver.cpp - replays fuzz inputs without libFuzzer: every file
 * named on the command line, or found directly inside a named folder, goes
 * through LLVMFuzzerTestOneInput once.
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool replay(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  // An empty file arrives as size 0, possibly with a null data pointer; the target returns before
  // reading when it gets fewer than 4 bytes.
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; i++) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "cannot find %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!replay(argv[i])) return 1;
      count++;
      continue;
    }
    DIR* dir = opendir(argv[i]);
    if (!dir) return 1;
    while (struct dirent* e = readdir(dir)) {
      std::string path = std::string(argv[i]) + "/" + e->d_name;
      // This stat overwrites st, which is free for reuse because the folder test on the argument
      // is already done. Skipping names with a leading dot drops "." and ".."; requiring a regular
      // file keeps subfolders from being entered.
      if (e->d_name[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!replay(path)) return 1;
      count++;
    }
    closedir(dir);
  }
  printf("replayed %d inputs\n", count);
  // Replaying nothing counts as failure, so an empty folder or a missing argument cannot pass as a
  // successful run.
  return count > 0 ? 0 : 1;
}
