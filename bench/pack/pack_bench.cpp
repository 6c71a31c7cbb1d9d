/*
 * pack_bench - packs one folder with `zelvo pack` at every level and with the
 * peers an installer author would reach for, all in the same run on the same
 * machine, and prints sizes and speeds side by side:
 *
 *   - zelvo levels 0..9 on every core (installer size, and payload =
 *     installer - stub), and the default level and level 9 on one thread;
 *   - gzip -1, gzip -9, zopfli, xz -9, zstd -19 of a tar of the same folder,
 *     xz and zstd on one thread and on every core, pigz -9 on every core, and
 *     7z -mx0 (store, level 0's peer), 7z -mx9 and 7zz -mx9 (on every core
 *     and on one) of the folder;
 *   - NSIS installers of the same folder (SetCompressor zlib and /SOLID lzma);
 *   - the same comparison for the folder's WAV files alone, and for its
 *     bitmaps alone;
 *   - 32 MiB of random bytes (data that does not compress) beside gzip -6;
 *   - the size of our bare stub beside NSIS's stubs.
 *
 * It only measures: the goals are printed as figures beside each other, never
 * checked. Every tool runs alone (one after another); the thread column says
 * how many threads each was allowed. --threads N gives every tool that runs
 * on "every core" N threads instead (zelvo -T N, pigz -p N, xz and zstd
 * -T N, 7-Zip -mmtN), for runs pinned to N cores with taskset; --median
 * takes the median of the runs instead of the best, which a machine shared
 * with other work makes the steadier figure. --store measures level 0 beside
 * 7z -mx0 and gzip -1 alone.
 */
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Packs a folder, and optionally its WAV files, its bitmaps and a block of generated bytes, with
// zelvo and with peer tools run as child processes, then prints sizes, times and memory as tables
// and ratios. benchMain settles the options and hands each folder to measureSet, which tars it and
// turns tool runs into rows through measure and run. The printing functions find rows again by
// name, level or default mark, so the names used in measureSet and printGoals must stay equal.
// Rows that failed or whose installer proved unsound stay in the tables but are kept out of the
// ratios.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Settings {
  fs::path folder;
  fs::path zelvo;
  fs::path stub;
  std::vector<int> levels;
  int repeat = 3;
  int defaultHint = 6;        // which level to call the default when several give its bytes
  double repeatBelow = 10.0;  // runs faster than this many seconds are repeated
  bool zopfli = true;
  bool nsis = true;
  bool wav = true;
  bool bitmaps = true;
  bool random = true;
  int randomMiB = 32;
  bool keep = false;
  bool median = false;
  int threads = 0;            // 0: every core
  bool storeOnly = false;     // level 0 beside 7z -mx0 and gzip -1 alone
  fs::path work;

  /* The thread column of a tool allowed every core, and the argument that
     allows it that many. */
  std::string many() const { return threads ? std::to_string(threads) : "all"; }
};

/* One measured row of the table. */
struct Row {
  // Serves as the lookup key of findRow, so changing a name in measureSet silently turns its
  // ratios into n/a.
  std::string name;
  // Says that the tool ran and gave its result. The ratios ask for sound as well, which starts
  // true and is cleared by the installer checks.
  bool ok = false;
  std::string note;            // why there is no figure, or a remark
  uint64_t size = 0;
  uint64_t payload = 0;        // zelvo rows: installer minus stub, else 0
  double seconds = 0;          // best wall time
  uint64_t peakKiB = 0;        // largest peak resident set of its runs
  int runs = 0;
  // Stays -1 for peers, for the one-thread runs and for a default row that matches no level, which
  // keeps all of these out of bestLevelRow.
  int level = -1;              // zelvo rows
  std::string threads = "1";   // threads the tool was allowed: a number or "all"
  bool isDefault = false;      // zelvo row equal to `zelvo pack` without --level
  double checkSeconds = 0;     // zelvo rows: best time of `zelvo test` on the installer
  bool sound = true;           // false: the installer fails its test or does not give the folder back
};

/* One folder to compare: the whole sample, or one kind of its files alone. */
struct Set {
  std::string title;
  fs::path dir;
  uint64_t fileBytes = 0;
  size_t fileCount = 0;
  // The base of both the percentages and the MB/s of every row. It stays 0 when the tar could not
  // be made.
  uint64_t tarBytes = 0;
  bool gzip6 = false;          // the random-data set: gzip -6 as the speed peer, no zopfli
  std::vector<Row> rows;
};

// Puts a comma before a digit when the number of digits from it to the end is a multiple of 3. For
// 40960 that is true at index 2, where three digits remain, giving 40,960; the test i > 0 prevents
// a leading comma in 123.
std::string grouped(uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A name with a slash is tested as a path of its own; any other name is looked for in the PATH
// folders in order, and the first match wins. Callers use an empty result to tell a tool that is
// not installed from one that fails.
std::optional<fs::path> findInPath(const std::string& tool) {
  if (tool.find('/') != std::string::npos) {
    if (access(tool.c_str(), X_OK) == 0) return fs::path(tool);
    return std::nullopt;
  }
  const char* path = getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / tool;
    // The execute permission alone is not enough, because on a folder it means that the folder may
    // be searched.
    if (access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p;
  }
  return std::nullopt;
}

struct Exec {
  bool started = false;
  int exitCode = -1;
  double seconds = 0;
  uint64_t peakKiB = 0;        // the process's peak resident set
};

/* Runs argv with stdin from /dev/null and stdout/stderr into files; times the
   whole life of the process (wall clock). */
Exec run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  Exec r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Appends instead of truncating, because toolVersion gives the same file for both streams and
  // stderr must not start over at offset 0. The price is that old text stays in a log, so measure
  // deletes the log before each run.
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. The other pointers lead into the strings of
  // argv, which outlive the call.
  args.push_back(nullptr);
  pid_t pid;
  auto t0 = std::chrono::steady_clock::now();
  // posix_spawnp returns the error number instead of setting errno. On failure there is no child
  // to wait for, so the result goes back with started still false. The child gets this process's
  // environment through environ.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  struct rusage usage {};
  // wait4 gives the resource usage of this one child along with its status, which getrusage over
  // all children could not separate. A signal may interrupt the wait, so EINTR leads to another
  // try.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  auto t1 = std::chrono::steady_clock::now();
  r.started = true;
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  // Linux reports ru_maxrss in KiB, so the value needs no conversion.
  r.peakKiB = static_cast<uint64_t>(usage.ru_maxrss);
  // A child ended by a signal has no exit status, so it gets 128 plus the signal number as in a
  // shell: signal 9 becomes 137, which callers treat as a failure like any other nonzero code.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Gives the first line that is not empty, cut to 100 bytes to fit a table note. A missing or blank
// file gives an empty string.
std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) return line.substr(0, 100);
  }
  return {};
}

// Any error counts as size 0, so a missing file and an empty one look alike: measure reports both
// as no output, and printStubs passes over stubs that are not there.
uint64_t fileSize(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

// Compares the sizes first, so files of different length are told apart without reading them. Then
// it goes through both in blocks of 64 KiB; the last short read ends the loop only after its bytes
// have been compared. A file of exactly 65,536 bytes causes one more read of 0 bytes, which
// compares as equal.
bool sameBytes(const fs::path& a, const fs::path& b) {
  if (fileSize(a) != fileSize(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
  }
  return true;
}

/* Every regular file below a is below b with the same bytes, and b has no
   other files. */
bool sameTree(const fs::path& a, const fs::path& b, std::string* why) {
  if (!fs::is_directory(b)) {
    *why = "no folder written";
    return false;
  }
  size_t count = 0;
  // Only regular files are checked and counted, so an empty folder missing from b is not a
  // difference.
  for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    fs::path rel = fs::relative(it->path(), a);
    if (!fs::is_regular_file(b / rel) || !sameBytes(it->path(), b / rel)) {
      *why = "differs: " + rel.string();
      return false;
    }
    count++;
  }
  size_t other = 0;
  for (auto it = fs::recursive_directory_iterator(b); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) other++;
  // By now each counted file of a has been found in b, so a different total means surplus files:
  // 12 in b against 10 in a gives "extra files: 2".
  if (other != count) {
    *why = "extra files: " + std::to_string(other - count);
    return false;
  }
  return true;
}

/* Runs one measurement: once, and again (up to repeat runs in all) while a run
   takes less than repeatBelow seconds; keeps the best time (or the median,
   the upper one of an even count). The output must
   come out the same size every time (every tool here is deterministic). An
   empty resultFile means the tool writes nothing to measure. */
Row measure(const Settings& s, const std::string& name, const std::vector<std::string>& argv,
            const fs::path& stdoutFile, const fs::path& resultFile, const fs::path& log) {
  Row row;
  row.name = name;
  if (!findInPath(argv[0])) {
    row.note = "not installed";
    return row;
  }
  std::vector<double> times;
  for (int i = 0; i < s.repeat; ++i) {
    std::error_code ec;
    if (!resultFile.empty()) fs::remove(resultFile, ec);
    fs::remove(log, ec);
    Exec e = run(argv, stdoutFile, log);
    if (!e.started || e.exitCode != 0) {
      std::string why = firstLine(log);
      row.ok = false;
      row.note = (e.started ? "failed, exit " + std::to_string(e.exitCode) : "could not start") +
                 (why.empty() ? "" : ": " + why);
      return row;
    }
    uint64_t size = resultFile.empty() ? 0 : fileSize(resultFile);
    if (row.runs > 0 && size != row.size) row.note = "size differs between runs";
    row.size = size;
    times.push_back(e.seconds);
    std::sort(times.begin(), times.end());
    row.seconds = s.median ? times[times.size() / 2] : times.front();
    row.peakKiB = std::max(row.peakKiB, e.peakKiB);
    row.runs++;
    row.ok = true;
    if (e.seconds >= s.repeatBelow) break;
  }
  if (row.ok && !resultFile.empty() && row.size == 0) {
    row.ok = false;
    row.note = "no output";
  }
  return row;
}

/* The tar that the stream compressors get: names sorted, owners and times
   fixed, so every run sees the same bytes. */
bool makeTar(const fs::path& dir, const fs::path& tar, const fs::path& log) {
  // Changing into dir and packing "." stores relative names, so the tar does not depend on where
  // the folder lies.
  Exec e = run({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "--mtime=@0",
                "--format=gnu", "-C", dir.string(), "-cf", tar.string(), "."},
               "/dev/null", log);
  return e.started && e.exitCode == 0;
}

// Inside a quoted NSIS string a dollar sign starts a variable and a quote ends the string. The
// first is doubled and the second becomes $\", so a$b"c is written as a$$b$\"c.
std::string nsisQuote(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '$') r += "$$";
    else if (c == '"') r += "$\\\"";
    else r += c;
  }
  return r;
}

/* An NSIS script that installs every file of dir (File /r); an empty dir path
   gives an installer with nothing in it (the bare stub plus its header). */
void writeNsi(const fs::path& nsi, const fs::path& exe, const std::string& compressor, const fs::path& dir) {
  std::ofstream o(nsi);
  o << "Unicode true\n"
    << "SetCompressor " << compressor << "\n"
    << "OutFile \"" << nsisQuote(exe.string()) << "\"\n"
    << "InstallDir \"$TEMP\\Bench\"\n"
    << "RequestExecutionLevel user\n"
    << "Section\n"
    << "SetOutPath \"$INSTDIR\"\n";
  if (!dir.empty()) o << "File /r \"" << nsisQuote(dir.string()) << "/*\"\n";
  o << "SectionEnd\n";
}

// Only the file's extension is turned to lower case, so want must be given in lower case with its
// dot: ".wav" matches both a.wav and A.WAV. The unsigned char parameter keeps bytes above 127 from
// reaching tolower as negative values.
bool hasExtension(const fs::path& p, const char* want) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == want;
}

// Adds to the counters without resetting them, so it must run once per Set; measureSet makes that
// one call.
void scan(Set& set) {
  for (auto it = fs::recursive_directory_iterator(set.dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) {
      set.fileCount++;
      set.fileBytes += it->file_size();
    }
  }
}

void measureSet(const Settings& s, Set& set, const std::string& tag, uint64_t stubBytes) {
  fs::path w = s.work / tag;
  fs::create_directories(w);
  fs::path log = w / "log.txt";
  fs::path tar = w / "folder.tar";
  scan(set);
  if (!makeTar(set.dir, tar, log)) {
    std::fprintf(stderr, "pack_bench: tar of %s failed: %s\n", set.dir.c_str(), firstLine(log).c_str());
    return;
  }
  set.tarBytes = fileSize(tar);
  auto progress = [&](const std::string& what) {
    std::fprintf(stderr, "  [%s] %s ...\n", tag.c_str(), what.c_str());
  };

  // zelvo at every level, then once without --level to see which level is the default.
  if (!s.zelvo.empty()) {
    std::vector<std::pair<int, fs::path>> outputs;
    for (int level : s.levels) {
      if (set.gzip6 && level != 0 && level != s.defaultHint && level != 9) continue;
      std::string name = "zelvo level " + std::to_string(level);
      progress(name);
      fs::path exe = w / ("zelvo-" + std::to_string(level) + ".exe");
      std::vector<std::string> argv = {s.zelvo.string(), "pack", set.dir.string(), "-o", exe.string(),
                                       "--level", std::to_string(level), "--quiet", "-f"};
      if (s.threads) argv.insert(argv.end(), {"-T", std::to_string(s.threads)});
      if (!s.stub.empty()) argv.insert(argv.end(), {"--stub", s.stub.string()});
      Row r = measure(s, name, argv, "/dev/null", exe, log);
      r.level = level;
      r.threads = s.many();
      if (r.ok) {
        r.payload = r.size > stubBytes ? r.size - stubBytes : 0;
        outputs.push_back({level, exe});
        // `zelvo pack` checks its result by unpacking it; timing `zelvo test`
        // alone shows how much of the packing time that check is.
        Row t = measure(s, "check", {s.zelvo.string(), "test", exe.string()}, "/dev/null", {}, log);
        if (t.ok) r.checkSeconds = t.seconds;
        else r.note = "zelvo test " + t.note, r.sound = false;
        // The sizes count only if the installer really gives the folder back.
        fs::path x = w / "extracted";
        std::error_code ec;
        fs::remove_all(x, ec);
        Exec e = run({s.zelvo.string(), "extract", exe.string(), "-o", x.string()}, "/dev/null", log);
        std::string why;
        if (!e.started || e.exitCode != 0) why = "extract failed";
        else if (!sameTree(set.dir, x, &why)) why = "EXTRACTED " + why;
        if (!why.empty()) r.note += (r.note.empty() ? "" : "; ") + why, r.sound = false;
        fs::remove_all(x, ec);
      }
      set.rows.push_back(r);
    }
    // the default level and level 9 again on one thread
    for (int level : {s.defaultHint, 9}) {
      if (set.gzip6) break;
      if (std::find(s.levels.begin(), s.levels.end(), level) == s.levels.end()) continue;
      std::string name = "zelvo level " + std::to_string(level) + " -T 1";
      progress(name);
      fs::path exe = w / "zelvo-t1.exe";
      std::vector<std::string> argv = {s.zelvo.string(), "pack", set.dir.string(), "-o", exe.string(),
                                       "--level", std::to_string(level), "--quiet", "-T", "1", "-f"};
      if (!s.stub.empty()) argv.insert(argv.end(), {"--stub", s.stub.string()});
      Row r = measure(s, name, argv, "/dev/null", exe, log);
      r.payload = r.size > stubBytes ? r.size - stubBytes : 0;
      for (auto& [l, path] : outputs)
        if (l == level && r.ok && !sameBytes(path, exe))
          r.note = "DIFFERS from the run on " + s.many() + " threads", r.sound = false;
      set.rows.push_back(r);
    }
    // which level is the default (not in a --store run)
    if (!s.storeOnly) {
      progress("zelvo default level");
      fs::path exe = w / "zelvo-default.exe";
      std::vector<std::string> argv = {s.zelvo.string(), "pack", set.dir.string(), "-o", exe.string(), "--quiet", "-f"};
      if (s.threads) argv.insert(argv.end(), {"-T", std::to_string(s.threads)});
      if (!s.stub.empty()) argv.insert(argv.end(), {"--stub", s.stub.string()});
      Settings once = s;
      once.repeat = 1;
      Row d = measure(once, "zelvo default", argv, "/dev/null", exe, log);
      d.threads = s.many();
      if (d.ok) {
        // Several levels may give the same bytes (while some are not written
        // yet); then the hint picks among them.
        std::vector<int> matches;
        for (auto& [level, path] : outputs)
          if (sameBytes(path, exe)) matches.push_back(level);
        if (!matches.empty()) {
          int pick = std::find(matches.begin(), matches.end(), s.defaultHint) != matches.end() ? s.defaultHint
                                                                                               : matches.front();
          for (Row& r : set.rows)
            if (r.level == pick) r.isDefault = true;
        } else {
          d.payload = d.size > stubBytes ? d.size - stubBytes : 0;
          d.note = "matches none of the levels measured";
          d.isDefault = true;
          set.rows.push_back(d);
        }
      }
    }
  }

  /* the peers' names say "all" for every core, or the thread count given */
  const std::string n = std::to_string(s.threads);
  const std::string tAll = s.threads ? "-T" + n : "-T0";
  struct Peer {
    std::string name;
    std::vector<std::string> argv;
    bool enabled;
    bool many; /* on every core (or --threads) */
  };
  std::vector<std::string> pigz = {"pigz", "-9", "-n", "-c", tar.string()};
  if (s.threads) pigz.insert(pigz.begin() + 1, {"-p", n});
  const std::vector<Peer> peers = {
      {"gzip -1", {"gzip", "-1", "-n", "-c", tar.string()}, true, false},
      {"gzip -6", {"gzip", "-6", "-n", "-c", tar.string()}, set.gzip6 && !s.storeOnly, false},
      {"gzip -9", {"gzip", "-9", "-n", "-c", tar.string()}, !s.storeOnly, false},
      {s.threads ? "pigz -9 -p" + n : "pigz -9", pigz, !set.gzip6 && !s.storeOnly, true},
      {"zopfli", {"zopfli", "-c", tar.string()}, s.zopfli && !set.gzip6 && !s.storeOnly, false},
      {"xz -9", {"xz", "-9", "-T1", "-c", tar.string()}, !s.storeOnly, false},
      {"xz -9 " + tAll, {"xz", "-9", tAll, "-c", tar.string()}, !s.storeOnly, true},
      {"zstd -19", {"zstd", "-19", "-T1", "-q", "-c", tar.string()}, !s.storeOnly, false},
      {"zstd -19 " + tAll, {"zstd", "-19", tAll, "-q", "-c", tar.string()}, !s.storeOnly, true},
  };
  for (const Peer& p : peers) {
    if (!p.enabled) continue;
    progress(p.name);
    fs::path out = w / "peer.out";
    Row r = measure(s, p.name, p.argv, out, out, log);
    if (p.many) r.threads = s.many();
    set.rows.push_back(r);
  }
  /* 7-Zip reads the folder itself (its filters see each file): p7zip's 7z
     and 7-Zip's own 7zz, on every core (or --threads), and 7zz on one; 7z
     -mx0 stores, the peer of level 0 */
  std::vector<std::string> sevenMany = {"a", "-t7z", "-mx9"}, sevenStore = {"a", "-t7z", "-mx0"};
  if (s.threads) sevenMany.push_back("-mmt" + n), sevenStore.push_back("-mmt" + n);
  auto with = [](std::string tool, std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    return args;
  };
  const std::vector<Peer> sevens = {
      {s.threads ? "7z -mx0 -mmt" + n : "7z -mx0", with("7z", sevenStore), true, true},
      {"7z -mx9", with("7z", sevenMany), !s.storeOnly, true},
      {s.threads ? "7zz -mx9 -mmt" + n : "7zz -mx9", with("7zz", sevenMany), !set.gzip6 && !s.storeOnly, true},
      {"7zz -mx9 -mmt1", {"7zz", "a", "-t7z", "-mx9", "-mmt1"}, !set.gzip6 && !s.storeOnly, false},
  };
  for (const Peer& p : sevens) {
    if (!p.enabled) continue;
    progress(p.name);
    fs::path out = w / "peer.7z";
    std::vector<std::string> argv = p.argv;
    argv.insert(argv.end(), {"-bd", "-bso0", "-bsp0", out.string(), set.dir.string()});
    Row r = measure(s, p.name, argv, "/dev/null", out, log);
    if (p.many) r.threads = s.many();
    set.rows.push_back(r);
  }

  if (s.nsis && !set.gzip6 && !s.storeOnly) {
    const std::pair<std::string, std::string> nsis[] = {{"NSIS zlib", "zlib"}, {"NSIS lzma solid", "/SOLID lzma"}};
    for (const auto& [name, compressor] : nsis) {
      progress(name);
      fs::path exe = w / "nsis.exe";
      fs::path nsi = w / "bench.nsi";
      writeNsi(nsi, exe, compressor, set.dir);
      set.rows.push_back(measure(s, name, {"makensis", "-V1", nsi.string()}, "/dev/null", exe, log));
      set.rows.back().threads = "own";
    }
  }
}

// Returns a pointer into set.rows, which holds only while no row is added. That is why the lookups
// belong to the printing, after all measuring has ended.
const Row* findRow(const Set& set, const std::string& name) {
  for (const Row& r : set.rows)
    if (r.ok && r.sound && r.name == name) return &r;
  return nullptr;
}

const Row* defaultRow(const Set& set) {
  for (const Row& r : set.rows)
    if (r.ok && r.sound && r.isDefault) return &r;
  return nullptr;
}

// "Best" means the highest level number, not the smallest size. If the installer of level 9 is
// unsound, the row of level 8 takes its place.
const Row* bestLevelRow(const Set& set) {
  const Row* best = nullptr;
  for (const Row& r : set.rows)
    if (r.ok && r.sound && r.level >= 0 && (!best || r.level > best->level)) best = &r;
  return best;
}

// Every tool is rated by the size of the tar, even zelvo, 7z and NSIS, which read the folder
// itself, so within a set the rates differ by time alone.
double mbps(const Set& set, const Row& r) {
  return r.seconds > 0 ? static_cast<double>(set.tarBytes) / 1e6 / r.seconds : 0;
}

void printSet(const Settings& s, const Set& set) {
  std::printf("\n%s: %s\n", set.title.c_str(), set.dir.c_str());
  std::printf("  %zu files, %s bytes; tar %s bytes (= 100 %%)\n", set.fileCount, grouped(set.fileBytes).c_str(),
              grouped(set.tarBytes).c_str());
  std::printf("  %-24s %4s %14s %9s %14s %9s %9s %8s %5s %8s\n", "tool", "thr", "size (bytes)", "% of tar", "payload",
              "MB/s", s.median ? "median s" : "best s", "peak MB", "runs", "check s");
  for (const Row& r : set.rows) {
    std::string name = r.name + (r.isDefault && r.level >= 0 ? " (default)" : "");
    if (!r.ok) {
      std::printf("  %-24s %4s %14s  %s\n", name.c_str(), r.threads.c_str(), "-", r.note.c_str());
      continue;
    }
    double pct = set.tarBytes ? 100.0 * static_cast<double>(r.size) / static_cast<double>(set.tarBytes) : 0;
    std::printf("  %-24s %4s %14s %8s%% %14s %9s %9s %8s %5d %8s%s%s\n", name.c_str(), r.threads.c_str(),
                grouped(r.size).c_str(),
                fixed(pct, 2).c_str(), r.payload ? grouped(r.payload).c_str() : "", fixed(mbps(set, r), 2).c_str(),
                fixed(r.seconds, 3).c_str(), fixed(static_cast<double>(r.peakKiB) / 1024.0, 1).c_str(), r.runs,
                r.checkSeconds > 0 ? fixed(r.checkSeconds, 3).c_str() : "", r.note.empty() ? "" : "  ", r.note.c_str());
  }
}

/* "0.87 of gzip -9 size" - a figure, or the reason there is none. Against a
   bare compressed stream the payload (installer minus stub) is shown too. */
std::string sizeRatio(const Row* ours, const Row* peer, const std::string& peerName, bool stream) {
  // Either row may be null when a tool is absent, failed or was skipped. Dividing by the peer's
  // size is fine afterwards, because measure turns an empty result into a failed row, which
  // findRow does not return.
  if (!ours || !peer) return "n/a of " + peerName + " size";
  std::string r = fixed(static_cast<double>(ours->size) / static_cast<double>(peer->size), 3);
  // An installer of 900,000 bytes with a stub of 40,000 against a peer of 1,000,000 gives 0.900
  // (payload 0.860). Against NSIS stream is false, since both sides then carry a stub.
  if (stream && ours->payload)
    r += " (payload " + fixed(static_cast<double>(ours->payload) / static_cast<double>(peer->size), 3) + ")";
  return r + " of " + peerName + " size";
}

// The peer's time is divided by ours, so more than 1 means zelvo is faster: 6 s for the peer and 3
// s for zelvo give 2.00.
std::string speedRatio(const Row* ours, const Row* peer, const std::string& peerName) {
  if (!ours || !peer || ours->seconds <= 0) return "n/a of " + peerName + " speed";
  return fixed(peer->seconds / ours->seconds, 2) + " of its speed";
}

std::string levelName(const Row* r) {
  if (!r) return "zelvo (no intact installer measured)";
  return r->level >= 0 ? "level " + std::to_string(r->level) : "default level";
}

std::string ratio(double a, double b) { return b > 0 ? fixed(a / b, 2) : "n/a"; }

/* The per-kind line: the best level against xz -9 and 7z -mx9, and the
   default level against xz -9. */
void printKindGoal(const char* kind, const Set& set) {
  const Row* kxz = findRow(set, "xz -9");
  const Row* kbest = bestLevelRow(set);
  const Row* kdef = defaultRow(set);
  std::printf("  %s, %s: %s, %s; default (%s): %s   [goal: < 1]\n", kind, levelName(kbest).c_str(),
              sizeRatio(kbest, kxz, "xz -9", true).c_str(), sizeRatio(kbest, findRow(set, "7z -mx9"), "7z -mx9", true).c_str(),
              levelName(kdef).c_str(), sizeRatio(kdef, kxz, "xz -9", true).c_str());
}

void printGoals(const Settings& s, const Set& all, const Set* wav, const Set* bitmaps, const Set* random) {
  std::printf("\nGoals, as figures (installer size against the peer's output; ratio < 1 means smaller;\n"
              " speed = the peer's time / zelvo pack's time, whole processes, zelvo on %s threads):\n",
              s.many().c_str());
  const Row* stored = nullptr;
  for (const Row& r : all.rows)
    if (r.ok && r.sound && r.level == 0 && r.name == "zelvo level 0") stored = &r;
  const std::string mx0Name = s.threads ? "7z -mx0 -mmt" + std::to_string(s.threads) : "7z -mx0";
  const Row* mx0 = findRow(all, mx0Name);
  const Row* gz1 = findRow(all, "gzip -1");
  std::printf("  level 0 (store): %s, %s; %s of %s's speed, %s of gzip -1's   [aim: ~1, >= 1 speed]\n",
              sizeRatio(stored, mx0, mx0Name, false).c_str(), sizeRatio(stored, gz1, "gzip -1", true).c_str(),
              stored && mx0 ? ratio(mx0->seconds, stored->seconds).c_str() : "n/a", mx0Name.c_str(),
              stored && gz1 ? ratio(gz1->seconds, stored->seconds).c_str() : "n/a");
  if (s.storeOnly) return;
  const Row* def = defaultRow(all);
  const Row* gz = findRow(all, "gzip -9");
  std::printf("  default (%s): %s, %s   [goal: <= 0.90 size, >= 1 speed]\n", levelName(def).c_str(),
              sizeRatio(def, gz, "gzip -9", true).c_str(), speedRatio(def, gz, "gzip -9").c_str());
  const Row* best = bestLevelRow(all);
  const Row* xz = findRow(all, "xz -9");
  std::printf("  %s: %s, %s, %s   [goal: < 1, < 1, aim ~1]\n", levelName(best).c_str(),
              sizeRatio(best, findRow(all, "zstd -19"), "zstd -19", true).c_str(),
              sizeRatio(best, findRow(all, "NSIS zlib"), "NSIS zlib", false).c_str(),
              sizeRatio(best, findRow(all, "NSIS lzma solid"), "NSIS lzma solid", false).c_str());
  std::printf("  %s: %s, %s, %s   [aim: 7z -mx9 ~1]\n", levelName(best).c_str(),
              sizeRatio(best, gz, "gzip -9", true).c_str(), sizeRatio(best, xz, "xz -9", true).c_str(),
              sizeRatio(best, findRow(all, "7z -mx9"), "7z -mx9", true).c_str());
  if (best && xz)
    std::printf("  %s: %s of xz -9's speed (xz on one thread), %s of its peak memory   [goal: >= 1, <= 1]\n",
                levelName(best).c_str(), ratio(xz->seconds, best->seconds).c_str(),
                ratio((double)best->peakKiB, (double)xz->peakKiB).c_str());
  /* the speed goals on as many threads as the peers, and on one */
  auto speedOf = [](const Row* ours, const Row* peer, const std::string& peerName) {
    if (!ours || !peer || ours->seconds <= 0) return "n/a of " + peerName + "'s speed";
    return fixed(peer->seconds / ours->seconds, 2) + " of " + peerName + "'s speed";
  };
  const std::string n = s.threads ? std::to_string(s.threads) : "";
  const std::string pigzName = s.threads ? "pigz -9 -p" + n : "pigz -9";
  const std::string sevenName = s.threads ? "7zz -mx9 -mmt" + n : "7zz -mx9";
  const Row* seven = findRow(all, sevenName);
  std::printf("  default (%s) on %s threads: %s   [goal: >= 1]\n", levelName(def).c_str(), s.many().c_str(),
              speedOf(def, findRow(all, pigzName), pigzName).c_str());
  std::printf("  %s on %s threads: %s; %s   [goal: >= 1; <= 1]\n", levelName(best).c_str(), s.many().c_str(),
              speedOf(best, seven, sevenName).c_str(), sizeRatio(best, seven, sevenName, true).c_str());
  if (best) {
    const Row* one = findRow(all, "zelvo level " + std::to_string(best->level) + " -T 1");
    std::printf("  %s on one thread: %s, %s   [goal: >= 1 of xz -9's]\n", levelName(best).c_str(),
                speedOf(one, xz, "xz -9").c_str(), speedOf(one, findRow(all, "7zz -mx9 -mmt1"), "7zz -mx9 -mmt1").c_str());
  }
  double inputMiB = (double)all.fileBytes / 1048576.0;
  if (def)
    std::printf("  pack peak memory: default %.1f MiB, %s %.1f MiB; input %.1f MiB, 1.25 x input + 128 MiB = %.1f MiB"
                "   [goal: default <= that]\n",
                (double)def->peakKiB / 1024.0, levelName(best).c_str(), best ? (double)best->peakKiB / 1024.0 : 0.0,
                inputMiB, 1.25 * inputMiB + 128);
  if (wav) printKindGoal("WAV files", *wav);
  if (bitmaps) printKindGoal("bitmaps", *bitmaps);
  if (random) {
    const Row* rdef = defaultRow(*random);
    const Row* r0 = nullptr;
    for (const Row& r : random->rows)
      if (r.ok && r.sound && r.level == 0) r0 = &r;
    const Row* g6 = findRow(*random, "gzip -6");
    std::printf("  random data, default (%s): %s of level 0's size, %s x the time of gzip -6   [goal: <= 1, <= 2]\n",
                levelName(rdef).c_str(), rdef && r0 ? fixed((double)rdef->size / (double)r0->size, 4).c_str() : "n/a",
                rdef && g6 ? ratio(rdef->seconds, g6->seconds).c_str() : "n/a");
  }
}

void printStubs(const Settings& s, uint64_t stubBytes) {
  std::printf("\nStub without a package:\n");
  if (stubBytes)
    std::printf("  %-34s %9s bytes (%s KiB)   [aim: <= 40 KiB = 40,960 bytes]\n", "zelvo-stub.exe",
                grouped(stubBytes).c_str(), fixed(static_cast<double>(stubBytes) / 1024.0, 1).c_str());
  else
    std::printf("  %-34s not found (give --stub)\n", "zelvo-stub.exe");
  const char* stubs[] = {"zlib-x86-unicode", "lzma_solid-x86-unicode", "zlib-x86-ansi"};
  auto nsisBase = findInPath("makensis");
  for (const char* name : stubs) {
    fs::path p = fs::path("/usr/share/nsis/Stubs") / name;
    uint64_t n = fileSize(p);
    // A size of 0 means that the stub is not at this path, so it gets no line.
    if (n) std::printf("  %-34s %9s bytes (%s KiB)\n", ("NSIS stub " + std::string(name)).c_str(), grouped(n).c_str(),
                       fixed(static_cast<double>(n) / 1024.0, 1).c_str());
  }
  if (s.nsis && nsisBase) {
    fs::path w = s.work / "stub";
    fs::create_directories(w);
    for (const char* comp : {"zlib", "/SOLID lzma"}) {
      fs::path exe = w / "empty.exe", nsi = w / "empty.nsi", log = w / "log.txt";
      // The empty dir makes writeNsi leave out the File line.
      writeNsi(nsi, exe, comp, {});
      Exec e = run({"makensis", "-V1", nsi.string()}, "/dev/null", log);
      std::string label = std::string("NSIS installer, empty, ") + comp;
      if (e.started && e.exitCode == 0)
        std::printf("  %-34s %9s bytes (%s KiB)\n", label.c_str(), grouped(fileSize(exe)).c_str(),
                    fixed(static_cast<double>(fileSize(exe)) / 1024.0, 1).c_str());
      else
        std::printf("  %-34s failed: %s\n", label.c_str(), firstLine(log).c_str());
    }
  }
}

// Both streams go to one file, so the version text is found whichever stream a tool prints it to.
// The exit code is ignored, because only the text matters here.
std::string toolVersion(const std::vector<std::string>& argv, const fs::path& work) {
  if (!findInPath(argv[0])) return "not installed";
  fs::path out = work / "version.txt";
  Exec e = run(argv, out, out);
  std::string v = firstLine(out);
  return e.started ? v : "?";
}

// Takes the first three fields, the averages over 1, 5 and 15 minutes. It is read at the start and
// at the end, so that a reader can tell whether other work disturbed the times.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a.empty() ? "?" : a + " " + b + " " + c;
}

// Reads a comma-separated list of levels and ranges: "0-2,9" gives 0, 1, 2, 9, in the order
// written and with duplicates kept. It returns false for an empty list, and on failure levels may
// already hold the parts read before the bad one.
bool parseLevels(const std::string& text, std::vector<int>* levels) {
  levels->clear();
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    int a, b;
    char dash;
    std::stringstream ps(part);
    // For "0-9" the number read stops before the dash, the next read takes the dash and the last
    // one the 9. A leading minus is read as part of the number, so "-3" gives a = -3 and fails the
    // range test below.
    if (ps >> a) {
      if (ps >> dash) {
        if (dash != '-' || !(ps >> b) || b < a) return false;
      } else {
        b = a;
      }
      if (a < 0 || b > 9) return false;
      for (int l = a; l <= b; ++l) levels->push_back(l);
    } else {
      return false;
    }
  }
  return !levels->empty();
}

int benchMain(int argc, char** argv) {
  Settings s;
  CLI::App app{"Packs a folder with zelvo at every level and with gzip, zopfli, xz, zstd and NSIS, "
               "and prints sizes and speeds side by side."};
  std::string folder, zelvo, stub, levels = "0-9", work;
  app.add_option("folder", folder, "Folder to pack (default: $ZELVO_CORPUS)");
  app.add_option("--zelvo", zelvo, "The zelvo packer (default: zelvo on PATH)");
  app.add_option("--stub", stub, "The bare stub (default: zelvo-stub.exe beside zelvo)");
  app.add_option("--levels", levels, "Levels to measure, e.g. 0-9 or 0,6,9")->capture_default_str();
  app.add_option("--default-level", s.defaultHint,
                 "Level to call the default when several levels give the same bytes as `zelvo pack` "
                 "without --level")
      ->capture_default_str()->check(CLI::Range(0, 9));
  app.add_option("--repeat", s.repeat, "Most runs per measurement (best time counts)")
      ->capture_default_str()->check(CLI::Range(1, 100));
  app.add_option("--repeat-below", s.repeatBelow, "Repeat only runs shorter than this many seconds")
      ->capture_default_str();
  app.add_flag("!--no-zopfli", s.zopfli, "Skip zopfli (the slowest peer)");
  app.add_flag("!--no-nsis", s.nsis, "Skip the NSIS installers");
  app.add_flag("!--no-wav", s.wav, "Skip the WAV-only comparison");
  app.add_flag("!--no-bmp", s.bitmaps, "Skip the bitmap-only comparison");
  app.add_flag("!--no-random", s.random, "Skip the random data");
  app.add_option("--random-mib", s.randomMiB, "MiB of random data")->capture_default_str()->check(CLI::Range(1, 1024));
  app.add_option("--threads", s.threads,
                 "Threads for the tools that run on every core (zelvo -T, pigz -p, xz/zstd -T, 7-Zip -mmt); "
                 "0: every core")
      ->capture_default_str()->check(CLI::Range(0, 1024));
  app.add_flag("--median", s.median, "The median of the runs instead of the best");
  app.add_flag("--store", s.storeOnly,
               "Level 0 beside its peers alone (7z a -mx0, gzip -1), quick on a large folder: "
               "no other levels, peers, kinds of file, random data or stubs");
  app.add_option("--work", work, "Scratch folder (default: a new folder under $TMPDIR, removed at the end)");
  app.add_flag("--keep", s.keep, "Keep the scratch folder");
  CLI11_PARSE(app, argc, argv);
  if (s.storeOnly) {
    levels = "0";
    s.wav = s.bitmaps = s.random = s.nsis = s.zopfli = false;
  }

  if (folder.empty()) {
    const char* env = getenv("ZELVO_CORPUS");
    if (env) folder = env;
  }
  if (folder.empty() || !fs::is_directory(folder)) {
    std::fprintf(stderr, "pack_bench: no folder to pack (give one, or set ZELVO_CORPUS)%s%s\n",
                 folder.empty() ? "" : ": not a folder: ", folder.c_str());
    return 2;
  }
  s.folder = fs::absolute(folder);
  if (!parseLevels(levels, &s.levels)) {
    std::fprintf(stderr, "pack_bench: bad --levels '%s' (want e.g. 0-9 or 0,6,9)\n", levels.c_str());
    return 2;
  }
  if (zelvo.empty()) {
    if (auto p = findInPath("zelvo")) zelvo = p->string();
  }
  if (!zelvo.empty()) {
    if (!findInPath(zelvo)) {
      std::fprintf(stderr, "pack_bench: zelvo not found or not executable: %s\n", zelvo.c_str());
      return 2;
    }
    s.zelvo = fs::absolute(zelvo);
    if (stub.empty()) {
      fs::path beside = s.zelvo.parent_path() / "zelvo-stub.exe";
      if (fs::exists(beside)) stub = beside.string();
    }
  }
  if (!stub.empty()) {
    if (!fs::is_regular_file(stub)) {
      std::fprintf(stderr, "pack_bench: stub not found: %s\n", stub.c_str());
      return 2;
    }
    s.stub = fs::absolute(stub);
  }
  uint64_t stubBytes = s.stub.empty() ? 0 : fileSize(s.stub);

  bool madeWork = false;
  if (work.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pack_bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "pack_bench: cannot make a scratch folder: %s\n", std::strerror(errno));
      return 3;
    }
    s.work = tmpl;
    madeWork = true;
  } else {
    s.work = fs::absolute(work);
    fs::create_directories(s.work);
  }

  std::printf("pack_bench: %u logical cores, load average %s at start\n", std::thread::hardware_concurrency(),
              loadAverage().c_str());
  std::printf("  zelvo    %s%s%s\n", s.zelvo.empty() ? "not given (no zelvo rows)" : s.zelvo.c_str(),
              s.zelvo.empty() ? "" : ", ", s.zelvo.empty() ? "" : toolVersion({s.zelvo.string(), "--version"}, s.work).c_str());
  std::printf("  stub     %s\n", s.stub.empty() ? "zelvo's own choice" : s.stub.c_str());
  std::printf("  gzip     %s\n", toolVersion({"gzip", "--version"}, s.work).c_str());
  std::printf("  zopfli   %s\n", s.zopfli ? (findInPath("zopfli") ? "installed" : "not installed") : "skipped");
  std::printf("  xz       %s\n", toolVersion({"xz", "--version"}, s.work).c_str());
  std::printf("  zstd     %s\n", toolVersion({"zstd", "--version"}, s.work).c_str());
  std::string sevenZip = toolVersion({"7z", "i"}, s.work);
  std::printf("  7z       %s\n", sevenZip.substr(0, sevenZip.find(" : ")).c_str());
  std::string sevenZz = toolVersion({"7zz", "i"}, s.work);
  std::printf("  7zz      %s\n", sevenZz.substr(0, sevenZz.find(" : ")).c_str());
  std::printf("  pigz     %s\n", toolVersion({"pigz", "--version"}, s.work).c_str());
  std::printf("  threads  %s\n", s.threads ? (std::to_string(s.threads) + " for every tool that runs on several")
                                                 .c_str()
                                           : "every core for every tool that runs on several");
  std::printf("  makensis %s\n", s.nsis ? toolVersion({"makensis", "-VERSION"}, s.work).c_str() : "skipped");
  std::printf("Sizes in bytes; %% of the folder's tar; MB/s = tar MB (10^6 bytes) / wall seconds of the whole "
              "tool run; %s of up to %d runs, runs of %.1f s or more are not repeated; peak MB = largest resident set (MiB). zelvo times are whole "
              "`zelvo pack` runs (image, compression, installer, self-check); check s = `zelvo test` of that installer "
              "alone; every zelvo installer is also extracted and compared with the folder, a note says if it "
              "differs.\n",
              s.median ? "median" : "best", s.repeat, s.repeatBelow);
  std::fflush(stdout);

  auto t0 = std::chrono::steady_clock::now();
  Set all;
  all.title = "Sample package";
  all.dir = s.folder;
  std::fprintf(stderr, "pack_bench: measuring %s\n", s.folder.c_str());
  measureSet(s, all, "all", stubBytes);

  /* One kind of file alone, copied with its folders; false when there is none. */
  auto kindSet = [&](Set& set, const char* title, const char* ext, const char* name) {
    set.title = title;
    set.dir = s.work / (std::string(name) + "-folder");
    bool any = false;
    for (auto it = fs::recursive_directory_iterator(s.folder); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && hasExtension(it->path(), ext)) {
        fs::path rel = fs::relative(it->path(), s.folder);
        fs::create_directories((set.dir / rel).parent_path());
        fs::copy_file(it->path(), set.dir / rel, fs::copy_options::overwrite_existing);
        any = true;
      }
    }
    if (any) measureSet(s, set, name, stubBytes);
    return any;
  };
  Set wavSet, bitmapSet;
  bool haveWav = s.wav && kindSet(wavSet, "WAV files alone", ".wav", "wav");
  bool haveBitmaps = s.bitmaps && kindSet(bitmapSet, "Bitmaps alone", ".bmp", "bmp");
  Set randomSet;
  if (s.random) {
    randomSet.title = "Random data";
    randomSet.dir = s.work / "random-folder";
    randomSet.gzip6 = true;
    fs::create_directories(randomSet.dir);
    std::ofstream out(randomSet.dir / "random.bin", std::ios::binary);
    uint64_t x = 0x9E3779B97F4A7C15ull;  // the same bytes every run
    std::vector<char> block(1 << 20);
    for (int m = 0; m < s.randomMiB; m++) {
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    measureSet(s, randomSet, "random", stubBytes);
  }
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  printSet(s, all);
  if (haveWav) printSet(s, wavSet);
  else if (s.wav) std::printf("\nWAV files alone: none in this folder\n");
  if (haveBitmaps) printSet(s, bitmapSet);
  else if (s.bitmaps) std::printf("\nBitmaps alone: none in this folder\n");
  if (s.random) printSet(s, randomSet);
  printGoals(s, all, haveWav ? &wavSet : nullptr, haveBitmaps ? &bitmapSet : nullptr, s.random ? &randomSet : nullptr);
  if (!s.storeOnly) printStubs(s, stubBytes);
  std::printf("\nMeasured in %.0f s; load average %s at the end.\n", total, loadAverage().c_str());

  if (madeWork && !s.keep) {
    std::error_code ec;
    fs::remove_all(s.work, ec);
  } else {
    std::printf("Scratch folder kept: %s\n", s.work.c_str());
  }
  return 0;
}

}  // namespace

// The filesystem calls made without an error_code throw on failure. Catching here turns that into
// a message and exit code 3 instead of an abort.
int main(int argc, char** argv) {
  try {
    return benchMain(argc, argv);
  } catch (const std::exception& e) {  // a folder that cannot be read, a full disk
    std::fprintf(stderr, "pack_bench: %s\n", e.what());
    return 3;
  }
}
