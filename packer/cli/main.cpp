/*
 * zelvo - makes installers from folders, and lists, tests and extracts them.
 *
 * Exit codes: 0 success, 1 damaged package or failed verification, 2 usage,
 * 3 input/output error.
 */
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "build_settings.h"
#include "package/format.h"
#include "packer/lib/codepage.h"
#include "packer/lib/extract.h"
#include "packer/lib/host_files.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/installer_reader.h"
#include "packer/lib/payload.h"
#include "packer/lib/pe_file.h"
#include "packer/lib/windows_names.h"

#ifndef ZELVO_STUB_INSTALL_DIR
#define ZELVO_STUB_INSTALL_DIR ""
#endif
#ifndef ZELVO_STUB_RELATIVE_DIR
#define ZELVO_STUB_RELATIVE_DIR ""
#endif

namespace fs = std::filesystem;
using namespace zelvo;

namespace {

enum ExitCode { kOk = 0, kDamaged = 1, kUsage = 2, kIoError = 3 };

bool gQuiet = false;
/* Compression threads; 0: one per logical core. The output is the same for any. */
unsigned gThreads = 0;

/* Messages carry names from packages and folders: escaped for the terminal. */
void error(const std::string& message) { fprintf(stderr, "zelvo: %s\n", terminalText(message).c_str()); }
void warning(const std::string& message) {
  fprintf(stderr, "zelvo: warning: %s\n", terminalText(message).c_str());
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr));
#else
  return isatty(2);
#endif
}

/* A one-line bar on standard error, redrawn when the percentage changes;
   silent when standard error is not a terminal or --quiet is given. */
class ProgressBar {
 public:
  explicit ProgressBar(const char* label) : label_(label), active_(!gQuiet && stderrIsTerminal()) {}
  ~ProgressBar() { finish(); }
  void update(uint64_t done, uint64_t total) {
    if (!active_) return;
    int percent = total ? (int)(done * 100 / total) : 100;
    if (percent == shown_) return;
    shown_ = percent;
    int filled = percent * 30 / 100;
    fprintf(stderr, "\r%-10s [%.*s%*s] %3d%%", label_, filled, "##############################",
            30 - filled, "", percent);
    fflush(stderr);
  }
  void finish() {
    if (active_ && shown_ >= 0) fprintf(stderr, "\n");
    shown_ = -1;
    active_ = false;
  }

 private:
  const char* label_;
  bool active_;
  int shown_ = -1;
};

std::string executablePath() {
#ifdef _WIN32
  char buffer[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(NULL, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
#endif
}

/* --stub, else zelvo-stub.exe beside this program, else the installed copy. */
bool findStub(const std::string& given, std::string* path, std::string* err) {
  if (!given.empty()) {
    *path = given;
    return true;
  }
  std::vector<fs::path> candidates;
  std::string self = executablePath();
  if (!self.empty()) {
    fs::path here = fs::path(self).parent_path();
    candidates.push_back(here / "zelvo-stub.exe");
    if (strlen(ZELVO_STUB_RELATIVE_DIR))
      candidates.push_back((here / ZELVO_STUB_RELATIVE_DIR / "zelvo-stub.exe").lexically_normal());
  }
  if (strlen(ZELVO_STUB_INSTALL_DIR)) candidates.push_back(fs::path(ZELVO_STUB_INSTALL_DIR) / "zelvo-stub.exe");
  std::string tried;
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) {
      *path = c.string(); /* the same narrow form fopen takes */
      return true;
    }
    tried += (tried.empty() ? "" : ", ") + displayPath(c);
  }
  *err = "cannot find the installer stub zelvo-stub.exe (looked at " + tried + "); give it with --stub";
  return false;
}

/* Opens an installer for reading: 0, or 1 damaged or not an installer, 3
   unreadable. A codePage of 0 takes the installer's own. */
int openInstallerFile(const std::string& installer, int codePage, InstallerReader* reader) {
  std::string err;
  switch (openInstaller(installer, codePage, reader, &err)) {
    case OpenStatus::kOpened:
      return kOk;
    case OpenStatus::kUnreadable:
      error(err);
      return kIoError;
    case OpenStatus::kNotAnInstaller:
      break;
  }
  error(installer + ": " + err);
  return kDamaged;
}

/* Unpacks an installer's package into *outcome; 0, or the exit code. */
int unpackInstallerFile(const std::string& installer, UnpackOutcome* outcome, int* codePage = nullptr) {
  InstallerReader reader;
  if (int rc = openInstallerFile(installer, codePage ? *codePage : kDefaultCodePage, &reader)) return rc;
  if (codePage) *codePage = reader.codePage;
  std::string err;
  if (!unpackInstaller(&reader, outcome, &err)) {
    error(installer + ": " + err);
    return kDamaged;
  }
  if (outcome->stoppedByBound) {
    error(installer + ": damaged: the payload decodes to nothing and was stopped");
    return kDamaged;
  }
  return kOk;
}

bool buildFromFolder(const std::string& source, int codePage, BuiltImage* image, std::string* err) {
  ScanResult scan;
  if (!scanSourceFolder(source, codePage, &scan, err)) return false;
  for (const std::string& w : scan.warnings) warning(w);
  ProgressBar bar("reading");
  return buildImage(scan.entries, image, err, [&](uint64_t done, uint64_t total) { bar.update(done, total); });
}

std::vector<uint8_t> readOrEmpty(const std::string& path, std::string* err, bool* ok) {
  std::vector<uint8_t> data;
  *ok = readFile(path, &data, err);
  return data;
}

/* The stub named by --stub, or the one found beside zelvo; false after
   telling why. */
bool loadStub(const std::string& given, std::string* path, std::vector<uint8_t>* stub) {
  std::string err;
  if (!findStub(given, path, &err) || !readFile(*path, stub, &err)) {
    error(err);
    return false;
  }
  return true;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int cmdPack(const std::string& source, const std::string& output, int level,
            const std::string& stubOption, int codePage) {
  auto start = std::chrono::steady_clock::now();
  std::string err, stubPath;
  std::vector<uint8_t> stub;
  if (!loadStub(stubOption, &stubPath, &stub)) return kIoError;
  /* An output folder that is not there, or a stub that cannot take a
     payload, is refused before any work is done. */
  fs::path outputFolder = fs::path(output).parent_path();
  std::error_code ec;
  if (!outputFolder.empty() && !fs::is_directory(outputFolder, ec)) {
    error(output + ": cannot write: its folder does not exist");
    return kIoError;
  }
  std::vector<uint8_t> trial;
  if (!embedDescriptor(stub, std::vector<uint8_t>(kDescriptorPayload, 0), &trial, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  BuiltImage image;
  if (!buildFromFolder(source, codePage, &image, &err)) {
    error(err);
    return kIoError;
  }
  /* From here on the image is known by its digest: the compressor gives its
     memory back as it goes, and it is not held beside the installer and its
     unpacked copy. */
  const uint64_t imageSize = image.bytes.size(), digest = imageDigest(image.bytes.data(), image.bytes.size());
  std::vector<uint8_t> descriptor, installer;
  ProgressBar compressing("compressing");
  if (!makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), level, image.files, &descriptor, &err,
                      [&](uint32_t done, uint32_t total) { compressing.update(done, total); }, gThreads, true)) {
    error("compressing: " + err);
    return kDamaged;
  }
  compressing.finish();
  std::vector<uint8_t>().swap(image.bytes);
  if (!embedDescriptor(stub, descriptor, &installer, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  std::vector<uint8_t>().swap(descriptor); /* the installer holds a copy */
  /* Installers without the record read as the default code page. */
  if (codePage != kDefaultCodePage && !recordCodePage(&installer, (uint32_t)codePage, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  /* The installer is checked the way it will be read: found through its
     section table, unpacked by the engine, compared with the image and
     walked as the stub walks it. */
  size_t offset, length;
  UnpackOutcome check;
  bool same = findDescriptor(installer.data(), installer.size(), &offset, &length, &err) &&
              unpackDescriptor(installer.data() + offset, length, &check, &err) &&
              !check.stoppedByBound && check.image.size() == imageSize &&
              imageDigest(check.image.data(), check.image.size()) == digest &&
              walkImage(check.image.data(), (uint32_t)check.image.size(),
                        [](const EntryView&, std::string*) { return true; }, &err);
  if (!same) {
    error("the packed installer does not unpack to the package it was made from; nothing written" +
          (err.empty() ? std::string() : " (" + err + ")"));
    return kDamaged;
  }
  if (!writeFile(output, installer, &err)) {
    error(err);
    return kIoError;
  }
  if (!gQuiet) {
    double ratio = image.inputBytes ? 100.0 * installer.size() / image.inputBytes : 0.0;
    printf("%s: %u files, %llu bytes in, installer %zu bytes (%.1f%%), names in code page %d, %.2f s\n",
           output.c_str(), image.entryCount, (unsigned long long)image.inputBytes, installer.size(), ratio,
           codePage, seconds(start));
  }
  return kOk;
}

/* Decodes only as far as the entry table reaches: the data checksums are
   test's. */
int cmdList(const std::string& installer, int codePage) {
  InstallerReader reader;
  if (int rc = openInstallerFile(installer, codePage, &reader)) return rc;
  std::string err;
  bool ok = listInstaller(&reader,
                          [&](const EntryView& e) {
                            printf("%10u  %08X  %s\n", e.dataLength, e.dataCrc,
                                   codePageToUtf8(std::string(e.name, e.nameLength), reader.codePage).c_str());
                          },
                          &err);
  if (!ok) {
    fflush(stdout);
    error(installer + ": " + err);
    return kDamaged;
  }
  return kOk;
}

int cmdTest(const std::string& installer) {
  UnpackOutcome outcome;
  int codePage = 0;
  if (int rc = unpackInstallerFile(installer, &outcome, &codePage)) return rc;
  std::string err;
  WindowsNameClashes clashes(codePage);
  uint32_t files = 0;
  uint64_t bytes = 0;
  if (!walkImage(outcome.image.data(), (uint32_t)outcome.image.size(),
                 [&](const EntryView& e, std::string* why) {
                   if (!clashes.add(std::string(e.name, e.nameLength), files + 1, why)) return false;
                   files++;
                   bytes += e.dataLength;
                   return true;
                 },
                 &err, codePage)) {
    error(installer + ": " + err);
    return kDamaged;
  }
  if (!gQuiet)
    printf("%s: intact, %u files, %llu bytes\n", terminalText(installer).c_str(), files,
           (unsigned long long)bytes);
  return kOk;
}

int cmdExtract(const std::string& installer, const std::string& output, int codePage) {
  auto start = std::chrono::steady_clock::now();
  UnpackOutcome outcome;
  if (int rc = unpackInstallerFile(installer, &outcome, &codePage)) return rc;
  std::string err;
  uint32_t files = 0;
  uint64_t bytes = 0;
  bool ioFailed = false;
  ExtractFolder below(output, codePage);
  ProgressBar bar("extracting");
  bool ok = walkImage(outcome.image.data(), (uint32_t)outcome.image.size(),
                      [&](const EntryView& e, std::string* why) {
                        if (!below.write(e, outcome.image.data(), why)) {
                          ioFailed = true;
                          return false;
                        }
                        files++;
                        bytes += e.dataLength;
                        bar.update(e.dataOffset + e.dataLength, outcome.image.size());
                        return true;
                      },
                      &err, codePage);
  bar.finish();
  if (!ok) {
    error(ioFailed ? err : installer + ": " + err);
    return ioFailed ? kIoError : kDamaged;
  }
  if (!gQuiet)
    printf("%s: %u files, %llu bytes written below %s, %.2f s\n", terminalText(installer).c_str(), files,
           (unsigned long long)bytes, displayPath(output).c_str(), seconds(start));
  return kOk;
}

int cmdImage(const std::string& source, const std::string& output, int codePage) {
  std::string err;
  BuiltImage image;
  if (!buildFromFolder(source, codePage, &image, &err)) {
    error(err);
    return kIoError;
  }
  if (!writeFile(output, image.bytes, &err)) {
    error(err);
    return kIoError;
  }
  if (!gQuiet) printf("%s: %u files, image %zu bytes\n", output.c_str(), image.entryCount, image.bytes.size());
  return kOk;
}

int cmdCompress(const std::string& input, const std::string& output, int level) {
  std::string err;
  bool ok;
  std::vector<uint8_t> image = readOrEmpty(input, &err, &ok);
  if (!ok) {
    error(err);
    return kIoError;
  }
  if (image.size() > kMaxImageSize) {
    error(input + ": larger than a 32-bit installer can unpack");
    return kDamaged;
  }
  /* File boundaries help the encoder; an image that does not verify is
     compressed all the same, as one run. */
  std::vector<FileSpan> files;
  walkImage(image.data(), (uint32_t)image.size(),
            [&](const EntryView& e, std::string*) {
              if (e.dataLength) files.push_back({e.dataOffset, e.dataLength});
              return true;
            },
            &err);
  std::vector<uint8_t> descriptor;
  if (!makeDescriptor(image.data(), (uint32_t)image.size(), level, files, &descriptor, &err, {}, gThreads)) {
    error("compressing " + input + ": " + err);
    return kDamaged;
  }
  if (!writeFile(output, descriptor, &err)) {
    error(err);
    return kIoError;
  }
  if (!gQuiet) printf("%s: %zu bytes from %zu\n", output.c_str(), descriptor.size(), image.size());
  return kOk;
}

int cmdDecompress(const std::string& input, const std::string& output) {
  std::string err;
  bool ok;
  std::vector<uint8_t> descriptor = readOrEmpty(input, &err, &ok);
  if (!ok) {
    error(err);
    return kIoError;
  }
  UnpackOutcome outcome;
  if (!unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) {
    error(input + ": " + err);
    return kDamaged;
  }
  if (outcome.truncated) warning(input + ": shorter than its compressedSize; used the bytes it has");
  if (!writeFile(output, outcome.image, &err)) {
    error(err);
    return kIoError;
  }
  if (outcome.stoppedByBound) {
    error(input + ": the payload kept decoding to nothing and was stopped; " + output + " is incomplete");
    return kDamaged;
  }
  return kOk;
}

int cmdEmbed(const std::string& input, const std::string& output, const std::string& stubOption, int codePage) {
  std::string err, stubPath;
  std::vector<uint8_t> stub;
  if (!loadStub(stubOption, &stubPath, &stub)) return kIoError;
  bool ok;
  std::vector<uint8_t> descriptor = readOrEmpty(input, &err, &ok);
  if (!ok) {
    error(err);
    return kIoError;
  }
  if (descriptor.size() < kDescriptorPayload ||
      readLe32(descriptor.data()) != descriptor.size() - kDescriptorPayload) {
    error(input + ": not a descriptor (its compressedSize does not match its length)");
    return kDamaged;
  }
  std::vector<uint8_t> installer;
  if (!embedDescriptor(stub, descriptor, &installer, &err) ||
      (codePage != kDefaultCodePage && !recordCodePage(&installer, (uint32_t)codePage, &err))) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  if (!writeFile(output, installer, &err)) {
    error(err);
    return kIoError;
  }
  return kOk;
}

int cmdDescriptor(const std::string& installer, const std::string& output) {
  InstallerReader reader;
  if (int rc = openInstallerFile(installer, kDefaultCodePage, &reader)) return rc;
  std::string err;
  if (!writeFile(output, std::vector<uint8_t>(reader.descriptor, reader.descriptor + reader.descriptorLength),
                 &err)) {
    error(err);
    return kIoError;
  }
  return kOk;
}

}  // namespace

namespace {

struct Arguments {
  std::string source, input, output, stub;
  int level = 6;
  int codePage = 0; /* not given: the default, or for list and extract the installer's own */
};

struct Commands {
  CLI::App *pack, *list, *test, *extract, *image, *compress, *decompress, *embed, *descriptor, *constants;
};

int run(const Commands& c, const Arguments& a);

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zelvo " ZELVO_VERSION_STRING ": makes self-extracting installers for 32-bit Windows, "
               "and lists, tests and extracts them"};
  app.set_version_flag("--version", "zelvo " ZELVO_VERSION_STRING);
  /* Options start with '-' everywhere, so that a path such as /tmp/x is
     never taken for one. Subcommands inherit this. */
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.add_flag("-q,--quiet", gQuiet, "No progress bar and no summary");
  app.footer("Exit codes: 0 success, 1 damaged or failed verification, 2 usage, 3 input/output error.");

  std::string source, input, output, stub;
  int level = 6, codePage = 0;
  auto addThreads = [&](CLI::App* c) {
    c->add_option("-T,--threads", gThreads, "Compression threads (default 0: one per core; the output is the same)")
        ->check(CLI::Range(0, 1024));
  };
  auto addQuiet = [&](CLI::App* c) { c->add_flag("-q,--quiet", gQuiet, "No progress bar and no summary"); };
  auto addCodePage = [&](CLI::App* c) {
    c->add_option("--codepage", codePage,
                  "Single-byte ANSI code page of the names (default 1252; list and extract: the one "
                  "the installer records)")
        ->check(CLI::Range(1, 65535));
  };

  CLI::App* pack = app.add_subcommand("pack", "Make an installer from a folder (image + compress + embed, then check it)");
  pack->add_option("SOURCE_DIR", source, "Folder to pack")->required();
  pack->add_option("-o,--output", output, "Installer to write")->required();
  pack->add_option("--level", level, "Compression level 0 (store) .. 9 (best)")->check(CLI::Range(0, 9));
  pack->add_option("--stub", stub, "Installer stub (default: zelvo-stub.exe beside zelvo)");
  addThreads(pack);
  addCodePage(pack);
  addQuiet(pack);

  CLI::App* list = app.add_subcommand("list", "One line per entry: size, checksum (hex), name");
  list->add_option("INSTALLER", input, "Installer")->required();
  addCodePage(list);

  CLI::App* test = app.add_subcommand("test", "Unpack in memory and verify everything; exit 0 intact, 1 damaged");
  test->add_option("INSTALLER", input, "Installer")->required();
  addQuiet(test);

  CLI::App* extract = app.add_subcommand("extract", "Write what the installer would write, below DIR");
  extract->add_option("INSTALLER", input, "Installer")->required();
  extract->add_option("-o,--output", output, "Folder to write below")->required();
  addCodePage(extract);
  addQuiet(extract);

  CLI::App* image = app.add_subcommand("image", "Build the package image only");
  image->add_option("SOURCE_DIR", source, "Folder to pack")->required();
  image->add_option("-o,--output", output, "Image file to write")->required();
  addCodePage(image);
  addQuiet(image);

  CLI::App* compress = app.add_subcommand("compress", "Compress and scramble an image into a descriptor file");
  compress->add_option("IMAGE", input, "Image file")->required();
  compress->add_option("-o,--output", output, "Descriptor file to write")->required();
  compress->add_option("--level", level, "Compression level 0 (store) .. 9 (best)")->check(CLI::Range(0, 9));
  addThreads(compress);
  addQuiet(compress);

  CLI::App* decompress = app.add_subcommand("decompress", "Run the engine alone on a descriptor file, no verification");
  decompress->add_option("DESCRIPTOR", input, "Descriptor file")->required();
  decompress->add_option("-o,--output", output, "Image file to write")->required();

  CLI::App* embed = app.add_subcommand("embed", "Put a descriptor file into a copy of the installer stub");
  embed->add_option("DESCRIPTOR", input, "Descriptor file")->required();
  embed->add_option("-o,--output", output, "Installer to write")->required();
  embed->add_option("--stub", stub, "Installer stub (default: zelvo-stub.exe beside zelvo)");
  addCodePage(embed);

  CLI::App* descriptor = app.add_subcommand("descriptor", "Copy the descriptor out of an installer");
  descriptor->add_option("INSTALLER", input, "Installer")->required();
  descriptor->add_option("-o,--output", output, "Descriptor file to write")->required();

  CLI::App* constants = app.add_subcommand("constants", "Print the package constants this build uses");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? kOk : kUsage;
  }

  /* The library reports failures through its results; what is left to catch
     here is running out of memory and the like. */
  try {
    return run({pack, list, test, extract, image, compress, decompress, embed, descriptor, constants},
               {source, input, output, stub, level, codePage});
  } catch (const std::bad_alloc&) {
    error("out of memory");
  } catch (const std::exception& e) {
    error(e.what());
  }
  return kIoError;
}

namespace {

int run(const Commands& c, const Arguments& a) {
  std::string err;
  if (a.codePage && !isUsableCodePage(a.codePage, &err)) {
    error(err);
    return kUsage;
  }
  int codePage = a.codePage ? a.codePage : kDefaultCodePage;
  if (c.pack->parsed()) return cmdPack(a.source, a.output, a.level, a.stub, codePage);
  if (c.list->parsed()) return cmdList(a.input, a.codePage);
  if (c.test->parsed()) return cmdTest(a.input);
  if (c.extract->parsed()) return cmdExtract(a.input, a.output, a.codePage);
  if (c.image->parsed()) return cmdImage(a.source, a.output, codePage);
  if (c.compress->parsed()) return cmdCompress(a.input, a.output, a.level);
  if (c.decompress->parsed()) return cmdDecompress(a.input, a.output);
  if (c.embed->parsed()) return cmdEmbed(a.input, a.output, a.stub, codePage);
  if (c.descriptor->parsed()) return cmdDescriptor(a.input, a.output);
  if (c.constants->parsed()) {
    printf("PackageSeed=0x%08X\nKeyAddend=0x%08X\n", PackageSeed, KeyAddend);
    return kOk;
  }
  return kUsage;
}

}  // namespace
