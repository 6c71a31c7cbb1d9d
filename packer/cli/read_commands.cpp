/*
 * read_commands.cpp - list, test, extract and diff, which read installers,
 * and the step commands descriptor and decompress.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "package/format.h"
#include "packer/cli/commands.h"
#include "packer/cli/console.h"
#include "packer/cli/identity_listing.h"
#include "packer/cli/output_file.h"
#include "packer/cli/sha256.h"
#include "packer/lib/host_files.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/extract.h"
#include "packer/lib/image_stream.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/payload.h"
#include "packer/lib/installer_reader.h"
#include "packer/lib/pe_file.h"
#include "packer/lib/windows_names.h"

namespace fs = std::filesystem;

namespace zelvo::cli {

namespace {

struct Installer {
  std::string name; /* as the user gave it; "-" is standard input */
  InstallerReader reader;
  std::vector<uint8_t> stdinBytes;  /* standard input, read whole */
  const uint8_t* descriptor = nullptr;
  size_t descriptorLength = 0;
  int codePage = kDefaultCodePage;  /* of the names: given, recorded, or the default */
  UnpackOutcome outcome;
};

/* Reads an installer and finds its descriptor and the code page of its
   names (codePage when given, else the one it records): 1 damaged or not an
   installer, 3 unreadable. Standard input is read whole. */
int loadInstaller(const std::string& name, int codePage, Installer* in) {
  std::string err;
  in->name = name;
  if (name == "-") {
    if (!readInput(name, &in->stdinBytes, &err)) {
      error(err);
      return kIoError;
    }
    size_t offset = 0, length = 0;
    uint32_t recorded = kDefaultCodePage;
    if (!findDescriptor(in->stdinBytes.data(), in->stdinBytes.size(), &offset, &length, &err) ||
        (!codePage && (readCodePageRecord(in->stdinBytes.data(), in->stdinBytes.size(), &recorded, &err) < 0 ||
                       !isUsableCodePage((int)recorded, &err)))) {
      error(inputName(name) + ": " + err);
      return kDamaged;
    }
    in->descriptor = in->stdinBytes.data() + offset;
    in->descriptorLength = length;
    in->codePage = codePage ? codePage : (int)recorded;
    return kOk;
  }
  switch (openInstaller(name, codePage, &in->reader, &err)) {
    case OpenStatus::kOpened:
      in->descriptor = in->reader.descriptor;
      in->descriptorLength = in->reader.descriptorLength;
      in->codePage = in->reader.codePage;
      return kOk;
    case OpenStatus::kUnreadable:
      error(err);
      return kIoError;
    case OpenStatus::kNotAnInstaller:
      break;
  }
  error(name + ": " + err);
  return kDamaged;
}

/* The whole file, for its digest. */
const uint8_t* fileData(const Installer& in) {
  return in.name == "-" ? in.stdinBytes.data() : in.reader.file.data();
}
size_t fileSize(const Installer& in) { return in.name == "-" ? in.stdinBytes.size() : in.reader.file.size(); }

/* The options an installer records for unattended runs (all off when it
   records none); 1, told, when the record is damaged. */
int loadRunOptions(const Installer& in, RunOptions* options) {
  std::vector<uint8_t> record;
  std::string err;
  *options = RunOptions();
  int found = readRunOptionsRecord(fileData(in), fileSize(in), &record, &err);
  if (found > 0 && !decodeRunOptions(record.data(), record.size(), options, &err)) found = -1;
  if (found >= 0) return kOk;
  error(inputName(in.name) + ": " + err);
  return kDamaged;
}

/* 3, told, when the installer's file lost bytes while it was read: what
   was read from it then is not the installer's. */
int changedWhileRead(const Installer& in) {
  if (in.name == "-" || !in.reader.file.changed()) return kOk;
  error(inputName(in.name) + ": " + kChangedWhileRead);
  return kIoError;
}

/* Walks the package as the engine unpacks it, never holding the image:
   on a damaged package the message names the installer and the exit code
   is 1; when one of walk's callbacks fails, its message is told and the
   exit code is 3. */
int walkPackage(Installer* in, StreamWalk walk, const char* label) {
  std::unique_ptr<ProgressLine> bar(label ? new ProgressLine(label) : nullptr);
  if (bar) walk.progress = [&](uint32_t done, uint32_t total) { bar->update(done, total); };
  if (in->name != "-") walk.payloadRead = [in](const uint8_t* unread) { in->reader.file.release(unread); };
  std::string err;
  WalkEnd end = walkDescriptor(in->descriptor, in->descriptorLength, walk, &err, in->codePage, &in->outcome);
  if (bar) bar->finish();
  if (int rc = changedWhileRead(*in)) return rc;
  if (end == WalkEnd::kIntact) return kOk;
  if (end == WalkEnd::kDamaged) error(inputName(in->name) + ": " + err);
  else if (!err.empty()) error(err); /* else told already */
  return end == WalkEnd::kDamaged ? kDamaged : kIoError;
}

/* The SHA-256 of an entry's data as it goes by. */
class DigestReceiver : public EntryReceiver {
 public:
  bool add(const uint8_t* data, size_t n, std::string*) override {
    digest.add(data, n);
    return true;
  }
  Sha256 digest;
};

/* An entry's data as it goes by, into its temporary file. */
class FileReceiver : public EntryReceiver {
 public:
  explicit FileReceiver(std::unique_ptr<PendingFile> file) : file_(std::move(file)) {}
  bool add(const uint8_t* data, size_t n, std::string* err) override { return file_->write(data, n, err); }
  bool finish(std::string* err) override { return file_->close(err); }
  PendingFile* file() const { return file_.get(); }

 private:
  std::unique_ptr<PendingFile> file_;
};

/* An entry's data beside the folder's file of that name, read in step with
   it; sizes are compared first, so a file of another size is never read. */
class ComparingReceiver : public EntryReceiver {
 public:
  ComparingReceiver(const fs::path& path, FILE* file, bool sameSize)
      : path_(path), file_(file), same_(sameSize) {}
  ~ComparingReceiver() override {
    if (file_) fclose(file_);
  }
  bool add(const uint8_t* data, size_t n, std::string* err) override {
    while (same_ && n > 0) {
      size_t want = std::min(n, sizeof buffer_);
      size_t got = fread(buffer_, 1, want, file_);
      if (got < want && ferror(file_)) return unreadable(err);
      if (got < want || memcmp(buffer_, data, want) != 0) same_ = false;
      data += want;
      n -= want;
    }
    return true;
  }
  bool finish(std::string* err) override {
    if (same_ && file_ && fgetc(file_) != EOF) same_ = false; /* it grew since */
    if (file_ && ferror(file_)) return unreadable(err);
    return true;
  }
  bool same() const { return same_; }

 private:
  bool unreadable(std::string* err) {
    *err = displayPath(path_) + ": cannot read: " + strerror(errno);
    return false;
  }
  fs::path path_;
  FILE* file_;
  bool same_;
  uint8_t buffer_[65536];
};

/* The installer's entries beside the folder as pack would read it: every
   entry that differs, is only in the installer or only in the folder is
   told on standard output, in table order, then the folder's own. */
class FolderComparison {
 public:
  FolderComparison(const Arguments& a, const Installer& in, const std::string& folder)
      : a_(a), in_(in), folder_(folder) {}

  /* Once, before any data; false, the failure told, when the folder cannot
     be read (exit 3). */
  bool scan(std::string* why) {
    if (!scanSourceFolder(folder_, scanOptions(a_, in_.codePage), &scan_, why)) {
      tellScanFailure(scan_, *why);
      why->clear();
      return false;
    }
    for (const SourceEntry& e : scan_.entries) onDisk_[e.name] = &e;
    return true;
  }

  bool receive(const EntryView& e, std::unique_ptr<EntryReceiver>* receiver, std::string* why) {
    auto found = onDisk_.find(std::string(e.name, e.nameLength));
    if (found == onDisk_.end()) return true;
    const fs::path& path = found->second->path;
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    bool sameSize = !ec && size == e.dataLength;
    FILE* f = nullptr;
    if (sameSize && e.dataLength && !(f = openHostFile(path, false))) ec.assign(errno, std::generic_category());
    if (ec) {
      *why = displayPath(path) + ": cannot read: " + ec.message();
      return false;
    }
    *receiver = std::make_unique<ComparingReceiver>(path, f, sameSize);
    return true;
  }

  void passed(const EntryView& e, EntryReceiver* receiver) {
    std::string name(e.name, e.nameLength);
    files_++;
    auto found = onDisk_.find(name);
    if (found == onDisk_.end() || !receiver) {
      tell("only in " + inputName(in_.name), name);
      return;
    }
    if (!static_cast<ComparingReceiver*>(receiver)->same()) tell("differs", name);
    onDisk_.erase(found);
  }

  /* 0 when they hold the same, kDiffers when not. */
  int finish() {
    for (const auto& [name, entry] : onDisk_) tell("only in " + displayPath(folder_), name);
    if (differences_) return kDiffers;
    if (!gVerbosity.quiet)
      say(inputName(in_.name) + ": the same as " + displayPath(folder_) + ", " + count(files_, "file", "files"));
    return kOk;
  }

  /* The walk's callbacks for this comparison alone. */
  void follow(StreamWalk* walk) {
    walk->tableRead = [this](const std::vector<EntryView>&, uint64_t, std::string* why) { return scan(why); };
    walk->receive = [this](uint32_t, const EntryView& e, std::unique_ptr<EntryReceiver>* r, std::string* why) {
      return receive(e, r, why);
    };
    walk->passed = [this](uint32_t, const EntryView& e, EntryReceiver* r, std::string*) {
      passed(e, r);
      return true;
    };
  }

 private:
  void tell(const std::string& what, const std::string& name) {
    differences_++;
    say(what + ": " + hostEntryName(name, in_.codePage));
  }

  const Arguments& a_;
  const Installer& in_;
  std::string folder_;
  ScanResult scan_;
  std::map<std::string, const SourceEntry*> onDisk_;
  uint64_t differences_ = 0, files_ = 0;
};

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

/* Decodes only as far as the entry table reaches: the data checksums are
   test's. */
int listOne(const Arguments& a, const std::string& name, bool headed) {
  Installer in;
  if (int rc = loadInstaller(name, a.codePage, &in)) return rc;
  RunOptions options;
  if (int rc = loadRunOptions(in, &options)) return rc;
  if (headed) say(terminalText(inputName(name)) + ":");
  if (gVerbosity.verbose)
    for (const std::string& line : identityLines(fileData(in), fileSize(in))) say(line);
  char line[64];
  std::string err;
  bool ok = listDescriptor(in.descriptor, in.descriptorLength,
                           [&](const EntryView& e) {
                             snprintf(line, sizeof line, "%10u  %08X  ", e.dataLength, e.dataCrc);
                             say(line + hostEntryName(std::string(e.name, e.nameLength), in.codePage));
                           },
                           &err, nullptr, in.codePage);
  if (int rc = changedWhileRead(in)) return rc;
  /* After the entries, so that each line before it is one entry. */
  if (ok && options.any()) say("options: " + terminalText(runOptionsCommandLine(options, in.codePage)));
  if (ok) return kOk;
  error(inputName(name) + ": " + err);
  return kDamaged;
}

/* One installer as a JSON object; the entries are gathered first, so a
   damaged package prints nothing but its message. */
int listOneJson(const Arguments& a, const std::string& name, std::string* json) {
  Installer in;
  if (int rc = loadInstaller(name, a.codePage, &in)) return rc;
  RunOptions options;
  if (int rc = loadRunOptions(in, &options)) return rc;
  auto flag = [](bool set) { return set ? "true" : "false"; };
  std::string optionsJson = std::string("{\"pass_arguments\": ") + flag(options.passArguments) +
                            ", \"arguments\": " + jsonString(codePageToUtf8(options.arguments, in.codePage)) +
                            ", \"wait\": " + flag(options.wait) + ", \"silent\": " + flag(options.silent) +
                            ", \"cleanup\": " + flag(options.cleanup) + "}";
  std::string entries;
  uint64_t files = 0, bytes = 0;
  char checksum[16];
  StreamWalk walk;
  walk.receive = [](uint32_t, const EntryView&, std::unique_ptr<EntryReceiver>* r, std::string*) {
    *r = std::make_unique<DigestReceiver>();
    return true;
  };
  walk.passed = [&](uint32_t, const EntryView& e, EntryReceiver* r, std::string*) {
    snprintf(checksum, sizeof checksum, "%08X", e.dataCrc);
    /* A name that is no valid text in its code page is shown escaped, and
       its bytes tell it apart. */
    std::string entryName(e.name, e.nameLength), text, bytesHex;
    bool plain = codePageToText(entryName, in.codePage, &text);
    for (unsigned char c : entryName) {
      char hex[4];
      snprintf(hex, sizeof hex, "%02x", c);
      bytesHex += hex;
    }
    entries += std::string(files ? "," : "") + "\n    {\"name\": " +
               jsonString(plain ? text : codePageToUtf8(entryName, in.codePage)) +
               (plain ? "" : ", \"name_bytes\": \"" + bytesHex + "\"") +
               ", \"path\": " + jsonString(hostEntryName(std::string(e.name, e.nameLength), in.codePage)) +
               ", \"size\": " + std::to_string(e.dataLength) + ", \"checksum\": \"" + checksum +
               "\", \"sha256\": \"" + static_cast<DigestReceiver*>(r)->digest.hex() + "\"}";
    files++;
    bytes += e.dataLength;
    return true;
  };
  if (int rc = walkPackage(&in, walk, "unpacking")) return rc;
  *json = "{\n  \"installer\": " + jsonString(name == "-" ? "-" : displayPath(name)) +
          ",\n  \"size\": " + std::to_string(fileSize(in)) +
          ",\n  \"sha256\": \"" + sha256Hex(fileData(in), fileSize(in)) + "\"" +
          ",\n  \"codepage\": " + std::to_string(in.codePage) + identityJson(fileData(in), fileSize(in), jsonString) +
          ",\n  \"options\": " + optionsJson +
          ",\n  \"files\": " + std::to_string(files) + ",\n  \"bytes\": " + std::to_string(bytes) +
          ",\n  \"entries\": [" + entries + (files ? "\n  ]" : "]") + "\n}";
  return changedWhileRead(in);
}

/* The warnings for a package whose files total far more than its
   installer, or more than the user allows: extracting it fills a disk. */
void warnAboutSize(const Arguments& a, const Installer& in, uint64_t total) {
  std::string name = inputName(in.name);
  if (total / 1000 >= fileSize(in) && total > 1000 * (uint64_t)fileSize(in))
    warning(name + ": its files total " + count(total, "byte", "bytes") + ", more than 1,000 times the installer's " +
            grouped(fileSize(in)) + "; extracting them takes that much disk space");
  if (total > a.maxSize)
    warning(name + ": its files total " + count(total, "byte", "bytes") + ", more than --max-size " +
            grouped(a.maxSize) + " allows");
}

/* What the installer makes of the entries its own checks pass: a name
   Windows cannot create stops it with its copy error (false, *why); no
   Setup.exe at the top, and paths too long for a typical temporary folder,
   are warnings, since they depend on the package or the machine. */
class StubOutlook {
 public:
  StubOutlook(const Installer& in) : in_(in) {}
  bool add(const EntryView& e, uint32_t index, std::string* why) {
    std::string entryName(e.name, e.nameLength);
    std::string shown = inputName(in_.name) + ": entry " + std::to_string(index) + " (" +
                        codePageToUtf8(entryName, in_.codePage) + ")";
    std::string problem = entryNameProblem(entryName);
    if (!problem.empty()) {
      *why = shown + ": " + problem + "; the installer cannot write it and stops there with its copy error";
      return false;
    }
    if (isSetupProgramName(e.name, e.nameLength)) setup_ = true;
    size_t below = strlen(kTypicalTargetFolder) + e.nameLength;
    std::string typical = std::string(" below a typical temporary folder (") + kTypicalTargetFolder + ")";
    if (below > kPathBufferSize - 1)
      warnings_.add("names too long for the installer's path buffer" + typical,
                    shown + ": too long for the installer's path buffer" + typical +
                        "; on such a machine the installer reports the package as damaged",
                    shown);
    else if (below > 259)
      warnings_.add("paths that pass 259 characters" + typical,
                    shown + ": its path passes 259 characters" + typical +
                        "; on such a machine the installer cannot write it",
                    shown);
    return true;
  }
  void tell() {
    if (!setup_)
      warnings_.add("installers without Setup.exe",
                    inputName(in_.name) + ": no Setup.exe at the top; the installer unpacks its files and starts nothing",
                    inputName(in_.name));
    warnings_.flush();
  }

 private:
  const Installer& in_;
  WarningFolder warnings_;
  bool setup_ = false;
};

int testOne(const Arguments& a, const std::string& name) {
  Installer in;
  if (int rc = loadInstaller(name, a.codePage, &in)) return rc;
  uint64_t files = 0, bytes = 0;
  WindowsNameClashes clashes(in.codePage);
  StubOutlook outlook(in);
  bool clash = false;
  std::unique_ptr<FolderComparison> against;
  StreamWalk walk;
  if (!a.against.empty()) {
    against = std::make_unique<FolderComparison>(a, in, a.against);
    against->follow(&walk);
  }
  walk.tableRead = [&](const std::vector<EntryView>&, uint64_t total, std::string* why) {
    warnAboutSize(a, in, total);
    return !against || against->scan(why);
  };
  walk.passed = [&](uint32_t, const EntryView& e, EntryReceiver* r, std::string* why) {
    if (!clashes.add(std::string(e.name, e.nameLength), (uint32_t)files + 1, why)) {
      *why = inputName(in.name) + ": " + *why;
      clash = true;
      return false;
    }
    if (!outlook.add(e, (uint32_t)files + 1, why)) {
      clash = true;
      return false;
    }
    files++;
    bytes += e.dataLength;
    if (against) against->passed(e, r);
    return true;
  };
  int rc = walkPackage(&in, walk, "unpacking");
  if (clash) return kDamaged; /* told as the walk's own failure */
  if (rc) return rc;
  outlook.tell();
  if (against) return against->finish();
  if (!gVerbosity.quiet)
    say(inputName(name) + ": intact, " + count(files, "file", "files") + ", " + count(bytes, "byte", "bytes"));
  return kOk;
}

}  // namespace

int cmdList(const Arguments& a) {
  int rc = kOk;
  std::vector<std::string> objects;
  for (size_t i = 0; i < a.installers.size(); i++) {
    if (a.json) {
      std::string json;
      int one = listOneJson(a, a.installers[i], &json);
      if (one == kOk) objects.push_back(json);
      rc = worse(rc, one);
    } else {
      if (i && a.installers.size() > 1) say("");
      rc = worse(rc, listOne(a, a.installers[i], a.installers.size() > 1));
    }
  }
  if (a.json && !objects.empty()) {
    /* One installer is one object; several are an array of them. */
    std::string out;
    for (size_t i = 0; i < objects.size(); i++) out += (i ? ",\n" : "") + objects[i];
    say(a.installers.size() == 1 ? out : "[\n" + out + "\n]");
  }
  return stdoutDelivered() ? rc : kIoError;
}

int cmdTest(const Arguments& a) {
  int rc = kOk;
  for (const std::string& name : a.installers) rc = worse(rc, testOne(a, name));
  return stdoutDelivered() ? rc : kIoError;
}

int cmdDiff(const Arguments& a) {
  Installer in;
  if (int rc = loadInstaller(a.input, a.codePage, &in)) return rc;
  FolderComparison comparison(a, in, a.against);
  StreamWalk walk;
  comparison.follow(&walk);
  int rc = walkPackage(&in, walk, "unpacking");
  if (rc == kOk) rc = comparison.finish();
  /* diff answers 1 for a difference, as diff(1) does */
  if (rc == kDiffers) rc = kDamaged;
  return stdoutDelivered() ? rc : kIoError;
}

/* The folder to extract into, or the nearest of the folders it would be
   made in that exists, is a file: told before anything is unpacked, in the
   words diff and pack use. */
bool outputFolderIsFile(const std::string& output) {
  std::error_code ec;
  for (fs::path p = output; !p.empty(); p = p.parent_path()) {
    fs::file_status status = fs::status(p, ec);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) return false;
      error(displayPath(p) + ": not a folder");
      return true;
    }
    if (p == p.parent_path()) break;
  }
  return false;
}

int cmdExtract(const Arguments& a) {
  auto start = std::chrono::steady_clock::now();
  if (outputFolderIsFile(a.output)) return kIoError;
  Installer in;
  if (int rc = loadInstaller(a.input, a.codePage, &in)) return rc;
  uint64_t files = 0, bytes = 0;
  ExtractFolder below(a.output, in.codePage);
  below.keepExisting(a.keepOld);
  uint64_t kept = 0;
  /* Progress counts each entry's bytes as it is written, shared data once
     per entry, out of the sum the table gives: it only moves forward and
     ends at the whole, whatever order the data lies in. */
  uint64_t totalBytes = 0, doneBytes = 0;
  ProgressLine bar("extracting");
  StreamWalk walk;
  walk.tableRead = [&](const std::vector<EntryView>&, uint64_t total, std::string* why) {
    totalBytes = total;
    uint64_t room;
    if (!freeSpaceFor(a.output, &room) || total <= room) return true;
    *why = displayPath(a.output) + ": the files take " + count(total, "byte", "bytes") +
           ", more than the " + grouped(room) + " free there; nothing written";
    return false;
  };
  walk.receive = [&](uint32_t, const EntryView& e, std::unique_ptr<EntryReceiver>* r, std::string* why) {
    std::unique_ptr<PendingFile> file;
    if (!below.begin(e, &file, why)) return false;
    *r = std::make_unique<FileReceiver>(std::move(file));
    return true;
  };
  walk.passed = [&](uint32_t, const EntryView& e, EntryReceiver* r, std::string* why) {
    doneBytes += e.dataLength;
    if (!below.place(e, static_cast<FileReceiver*>(r)->file(), why)) {
      if (!below.kept()) return false;
      /* -k, as tar's: told, and the extraction goes on */
      error(*why);
      kept++;
      bar.update(doneBytes, totalBytes);
      return true;
    }
    if (gVerbosity.verbose) say(hostEntryName(std::string(e.name, e.nameLength), in.codePage));
    files++;
    bytes += e.dataLength;
    bar.update(doneBytes, totalBytes);
    return true;
  };
  int rc = walkPackage(&in, walk, nullptr);
  bar.finish();
  if (rc) return rc;
  if (!gVerbosity.quiet) {
    char time[32];
    snprintf(time, sizeof time, "%.2f s", secondsSince(start));
    std::string left = kept ? ", " + count(kept, "file", "files") + " that existed left alone" : "";
    say(inputName(a.input) + ": " + count(files, "file", "files") + ", " + count(bytes, "byte", "bytes") +
        " written below " + displayPath(a.output) + left + ", " + time);
  }
  if (!stdoutDelivered()) return kIoError;
  return kept ? kIoError : kOk;
}

int cmdDescriptor(const Arguments& a) {
  std::string err;
  if (!outputWritable(a.output, a.force, &err)) {
    error(err);
    return kIoError;
  }
  Installer in;
  if (int rc = loadInstaller(a.input, a.codePage, &in)) return rc;
  std::vector<uint8_t> descriptor(in.descriptor, in.descriptor + in.descriptorLength);
  if (int rc = changedWhileRead(in)) return rc;
  if (!writeOutputFile(a.output, descriptor, a.force, &err)) {
    error(err);
    return kIoError;
  }
  if (!gVerbosity.quiet)
    say(outputName(a.output) + ": descriptor of " + count(descriptor.size(), "byte", "bytes") +
        (descriptor.size() >= kDescriptorPayload ? ", unpacks to " + grouped(readLe32(descriptor.data() + 4)) : ""));
  return kOk;
}

int cmdDecompress(const Arguments& a) {
  auto start = std::chrono::steady_clock::now();
  std::string err;
  if (!outputWritable(a.output, a.force, &err)) {
    error(err);
    return kIoError;
  }
  /* The descriptor is mapped and its pages handed back behind the engine;
     the image goes to the file piece by piece as the engine makes it, so
     neither is held whole. Standard input is read whole. */
  InputFile file;
  std::vector<uint8_t> stdinBytes;
  const uint8_t* descriptor;
  size_t descriptorLength;
  if (a.input == "-") {
    if (!readInput(a.input, &stdinBytes, &err)) {
      error(err);
      return kIoError;
    }
    descriptor = stdinBytes.data();
    descriptorLength = stdinBytes.size();
  } else {
    if (!file.open(a.input, &err)) {
      error(err);
      return kIoError;
    }
    descriptor = file.data();
    descriptorLength = file.size();
  }
  OutputFile out;
  if (!out.open(a.output, a.force, &err)) {
    error(err);
    return kIoError;
  }
  UnpackOutcome outcome;
  ProgressLine bar("unpacking");
  UnpackOptions options;
  options.progress = [&](uint32_t done, uint32_t total) { bar.update(done, total); };
  options.payloadRead = [&](const uint8_t* unread) { file.release(unread); };
  options.imageRead = [&](const uint8_t* piece, size_t n) { out.write(piece, n); };
  bool ok = unpackDescriptor(descriptor, descriptorLength, &outcome, &err, options);
  bar.finish();
  if (file.changed()) {
    error(inputName(a.input) + ": " + kChangedWhileRead);
    return kIoError;
  }
  if (!ok) {
    error(inputName(a.input) + ": " + err);
    return kDamaged;
  }
  if (outcome.truncated) warning(inputName(a.input) + ": shorter than its compressedSize; used the bytes it has");
  /* Bytes the engine never delivered (a last piece refused) are zero, as in
     an image that is kept whole. */
  static const uint8_t kZeros[65536] = {};
  for (uint32_t rest = outcome.unpackedSize - outcome.delivered; rest;) {
    uint32_t n = std::min<uint32_t>(rest, sizeof kZeros);
    out.write(kZeros, n);
    rest -= n;
  }
  if (!out.commit(&err)) {
    error(err);
    return kIoError;
  }
  if (outcome.stoppedByBound) {
    error(inputName(a.input) + ": the payload kept decoding to nothing and was stopped; " + a.output +
          " is incomplete");
    return kDamaged;
  }
  if (!gVerbosity.quiet) {
    char time[32];
    snprintf(time, sizeof time, "%.2f s", secondsSince(start));
    say(outputName(a.output) + ": image " + count(outcome.unpackedSize, "byte", "bytes") + " from " +
        grouped(descriptorLength) + ", not verified, " + time);
  }
  return kOk;
}

}  // namespace zelvo::cli
