/*
 * read_bench - how `zelvo list`, `test` and `extract` scale to a large
 * package, beside xz and 7z on archives of the same folder, all in the same
 * run on the same machine:
 *
 *   - the folder: a given one (the sample package) topped up with filler that
 *     does not compress to the size asked for (96 MiB by default), so that the
 *     installer is about as large as the image it unpacks to;
 *   - zelvo list / test / extract on the installer that `zelvo pack` makes
 *     of it (and the same for a second zelvo, --baseline, to compare builds);
 *   - xz -l / xz -t on a tar.xz of the folder, 7z l / 7z t / 7z x on a .7z.
 *
 * Each command runs alone, --repeat times; the table shows its best wall
 * time and the largest peak resident set of its runs. The goals are printed
 * as figures beside each other, never checked.
 */
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  uint64_t peakKiB = 0;
};

/* Runs argv with standard output and error sent to /dev/null and takes its
   wall time and peak resident set. */
Run spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  pid_t pid;
  auto start = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = (uint64_t)usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool onPath(const std::string& tool) {
  return spawn({"sh", "-c", "command -v " + tool}).ok;
}

struct Row {
  std::string name;
  Run best;
  std::string note;
};

/* Best time and largest peak of `repeat` runs; before each run `prepare`. */
Row measure(const std::string& name, const std::vector<std::string>& argv, int repeat,
            const std::function<void()>& prepare = {}) {
  Row row{name, {}, {}};
  for (int i = 0; i < repeat; i++) {
    if (prepare) prepare();
    Run r = spawn(argv);
    if (!r.ok) {
      row.best.ok = false;
      row.note = "failed";
      return row;
    }
    if (!row.best.ok || r.seconds < row.best.seconds) row.best.seconds = r.seconds;
    row.best.peakKiB = std::max(row.best.peakKiB, r.peakKiB);
    row.best.ok = true;
  }
  return row;
}

uint64_t folderBytes(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

/* Files of 4 MiB (the last one shorter) of bytes that do not compress,
   written in small pieces: the peak resident set of every measured command
   starts at this program's own, which a spawned process inherits. */
void writeFiller(const fs::path& dir, uint64_t bytes) {
  fs::create_directories(dir);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  char piece[65536];
  for (int n = 0; bytes > 0; n++) {
    char name[32];
    snprintf(name, sizeof name, "part-%03d.bin", n);
    std::ofstream file(dir / name, std::ios::binary);
    uint64_t size = std::min<uint64_t>(bytes, 4 << 20);
    bytes -= size;
    while (size > 0) {
      size_t chunk = (size_t)std::min<uint64_t>(size, sizeof piece);
      for (size_t i = 0; i < chunk; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        piece[i] = (char)(x >> 24);
      }
      file.write(piece, (std::streamsize)chunk);
      size -= chunk;
    }
  }
}

double mib(uint64_t bytes) { return bytes / 1048576.0; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"read_bench: zelvo list/test/extract on a large package beside xz and 7z"};
  std::string folder, zelvo, baseline, work;
  double sizeMiB = 96;
  int repeat = 3;
  bool keep = false;
  app.add_option("--folder", folder, "Folder to start from (the sample package)")->required();
  app.add_option("--zelvo", zelvo, "The zelvo to measure")->required();
  app.add_option("--baseline", baseline, "Another zelvo to measure beside it (an older build)");
  app.add_option("--size-mib", sizeMiB, "Size of the package's files, topped up with filler (default 96)");
  app.add_option("--repeat", repeat, "Runs of each command (default 3)");
  app.add_option("--work", work, "Scratch folder (default: a new one below the temporary folder)");
  app.add_flag("--keep", keep, "Keep the scratch folder");
  CLI11_PARSE(app, argc, argv);

  fs::path scratch = work.empty() ? fs::temp_directory_path() / ("zelvo-read-bench-" + std::to_string(getpid()))
                                  : fs::path(work);
  fs::path package = scratch / "package";
  fs::remove_all(package);
  fs::create_directories(package);
  fs::copy(folder, package, fs::copy_options::recursive);
  uint64_t sample = folderBytes(package);
  uint64_t wanted = (uint64_t)(sizeMiB * 1048576);
  if (wanted > sample) writeFiller(package / "filler", wanted - sample);
  uint64_t files = folderBytes(package);

  fs::path installer = scratch / "package.exe", image = scratch / "package.image";
  fs::path tarXz = scratch / "package.tar.xz", sevenZip = scratch / "package.7z", out = scratch / "out";
  if (!spawn({zelvo, "pack", package.string(), "-o", installer.string(), "-q", "-f"}).ok ||
      !spawn({zelvo, "image", package.string(), "-o", image.string(), "-q", "-f"}).ok) {
    fprintf(stderr, "read_bench: zelvo could not pack %s\n", package.c_str());
    return 1;
  }
  uint64_t imageSize = fs::file_size(image);
  fs::remove(image);
  bool xz = onPath("xz") && onPath("tar");
  bool sz = onPath("7z");
  if (xz) xz = spawn({"sh", "-c", "tar -cf - -C '" + scratch.string() + "' package | xz -6 -T1 > '" +
                                      tarXz.string() + "'"}).ok;
  if (sz) {
    fs::remove(sevenZip);
    sz = spawn({"7z", "a", "-mmt=1", sevenZip.string(), package.string()}).ok;
  }

  auto clearOut = [&] { fs::remove_all(out); };
  std::vector<Row> rows;
  auto zelvoRows = [&](const std::string& label, const std::string& program) {
    rows.push_back(measure(label + " list", {program, "list", installer.string()}, repeat));
    rows.push_back(measure(label + " test", {program, "test", installer.string(), "-q"}, repeat));
    rows.push_back(measure(label + " extract", {program, "extract", installer.string(), "-o", out.string(), "-q"},
                           repeat, clearOut));
  };
  zelvoRows("zelvo", zelvo);
  if (!baseline.empty()) zelvoRows("baseline", baseline);
  if (xz) {
    rows.push_back(measure("xz -l", {"xz", "-l", tarXz.string()}, repeat));
    rows.push_back(measure("xz -t", {"xz", "-t", "-T1", tarXz.string()}, repeat));
  }
  if (sz) {
    rows.push_back(measure("7z l", {"7z", "l", sevenZip.string()}, repeat));
    rows.push_back(measure("7z t", {"7z", "t", "-mmt=1", sevenZip.string()}, repeat));
    rows.push_back(measure("7z x", {"7z", "x", "-mmt=1", "-o" + out.string(), sevenZip.string()}, repeat, clearOut));
  }
  clearOut();

  printf("Package: %s topped up with incompressible filler to %.1f MiB of files; image %.1f MiB\n",
         folder.c_str(), mib(files), mib(imageSize));
  printf("Archives: installer %.1f MiB", mib(fs::file_size(installer)));
  if (xz) printf(", tar.xz (-6) %.1f MiB", mib(fs::file_size(tarXz)));
  if (sz) printf(", 7z %.1f MiB", mib(fs::file_size(sevenZip)));
  printf("\nBest of %d runs each, peak resident set the largest of them.\n\n", repeat);
  printf("| command | time (s) | peak memory (MiB) |\n|---|---:|---:|\n");
  auto find = [&](const std::string& name) -> const Row* {
    for (const Row& r : rows)
      if (r.name == name && r.best.ok) return &r;
    return nullptr;
  };
  for (const Row& r : rows) {
    if (r.best.ok) printf("| %s | %.3f | %.1f |\n", r.name.c_str(), r.best.seconds, r.best.peakKiB / 1024.0);
    else printf("| %s | %s | |\n", r.name.c_str(), r.note.c_str());
  }
  /* test and extract hold neither the image nor a whole file, whatever the
     package's size. */
  const double limit = 64;
  for (const char* label : {"zelvo", "baseline"}) {
    std::string l = label;
    const Row *list = find(l + " list"), *test = find(l + " test"), *extract = find(l + " extract");
    if (!list || !test || !extract) continue;
    printf("\n%s: list takes %.3f x the time of test (goal 0.25 at most); peak memory of test %.1f MiB and of "
           "extract %.1f MiB (goal %.0f MiB at most, whatever the image's size)\n",
           label, list->best.seconds / test->best.seconds, test->best.peakKiB / 1024.0,
           extract->best.peakKiB / 1024.0, limit);
  }
  if (!keep && work.empty()) fs::remove_all(scratch);
  return 0;
}
