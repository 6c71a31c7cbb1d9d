/*
 * make_commands.cpp - pack, and the steps it is made of: image, compress,
 * embed.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "package/format.h"
#include "packer/cli/commands.h"
#include "packer/cli/console.h"
#include "packer/cli/depfile.h"
#include "packer/cli/output_file.h"
#include "packer/cli/stub_file.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/extract.h"
#include "packer/lib/host_files.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/compress/ordered_jobs.h"
#include "packer/lib/installer_reader.h"
#include "packer/lib/payload.h"
#include "packer/lib/pe_file.h"

namespace fs = std::filesystem;

namespace zelvo::cli {

namespace {

/* Refuses (exit 3 in *rc) an output that would replace a file the user has
   or lie inside the folder being read. */
bool outputAllowed(const Arguments& a, bool fromFolder, int* rc) {
  std::string err;
  if (fromFolder && isInside(a.output, a.source)) {
    error(a.output + ": inside the folder being packed (" + a.source +
          "); it would replace or pack a file of its own; write it elsewhere");
    *rc = kIoError;
    return false;
  }
  if (!outputWritable(a.output, a.force, &err)) {
    error(err);
    *rc = kIoError;
    return false;
  }
  return true;
}

std::vector<uint8_t> stringBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool write(const Arguments& a, const std::vector<uint8_t>& data) {
  std::string err;
  if (writeOutputFile(a.output, data, a.force, &err)) return true;
  error(err);
  return false;
}

/* Scans and reads the source folder; warnings are told folded by kind, and
   with --strict they fail the command. */
bool buildFromFolder(const Arguments& a, BuiltImage* image, ScanResult* scanned = nullptr) {
  ScanResult local;
  ScanResult& scan = scanned ? *scanned : local;
  std::string err;
  if (!scanSourceFolder(a.source, scanOptions(a, makingCodePage(a)), &scan, &err)) {
    tellScanFailure(scan, err);
    return false;
  }
  WarningFolder folder;
  size_t told = 0;
  for (const ScanWarning& w : scan.warnings) {
    if (!w.kind.empty()) folder.add(w.kind, w.message, w.subject);
    else warning(w.message), told++;
  }
  if (folder.flush() + told && gVerbosity.strict) {
    error("warnings count as errors with --strict; nothing written");
    return false;
  }
  ProgressLine bar("reading");
  bool ok = buildImage(
      scan.entries, image, &err, [&](uint64_t done, uint64_t total) { bar.update(done, total); },
      [&](const SourceEntry& e) {
        if (gVerbosity.verbose) say(hostEntryName(e.name, makingCodePage(a)));
      });
  bar.finish();
  if (!ok) error(err);
  return ok;
}

/* Installers without the record read as the default code page, so only
   another page is recorded. */
bool recordCodePageIfNeeded(int codePage, const std::string& stubPath, std::vector<uint8_t>* installer) {
  std::string err;
  if (codePage == kDefaultCodePage || recordCodePage(installer, (uint32_t)codePage, &err)) return true;
  error(stubPath + ": " + err);
  return false;
}

/* The options record for the installer, empty when no option is given
   (such an installer carries none). The fixed arguments go in the code page
   of the names, as Setup.exe reads them. Told and false (a usage error)
   when they cannot. */
bool runOptionsRecord(const Arguments& a, std::vector<uint8_t>* record) {
  record->clear();
  if (!a.run.any()) return true;
  RunOptions options = a.run;
  std::string err;
  if (!componentToCodePage(fs::path(a.run.arguments), makingCodePage(a), &options.arguments, &err)) {
    error("--arguments " + err);
    return false;
  }
  if (options.arguments.size() > kMaxFixedArguments) {
    error("--arguments: " + std::to_string(options.arguments.size()) + " bytes; a Windows command line leaves room for " +
          std::to_string(kMaxFixedArguments) + " beside Setup.exe's path");
    return false;
  }
  *record = encodeRunOptions(options);
  return true;
}

std::string notTheSame(const std::string& why) {
  return "the packed installer does not unpack to the package it was made from; nothing written" +
         (why.empty() ? std::string() : " (" + why + ")");
}

std::vector<uint8_t> readOrEmpty(const std::string& path, bool* ok) {
  std::vector<uint8_t> data;
  std::string err;
  *ok = readInput(path, &data, &err);
  if (!*ok) error(err);
  return data;
}

}  // namespace

ScanOptions scanOptions(const Arguments& a, int codePage) {
  ScanOptions options;
  options.codePage = codePage;
  for (const std::string& pattern : a.excludes) options.excludes.emplace_back(pattern);
  options.skipBrokenLinks = a.skipBrokenLinks;
  return options;
}

void tellScanFailure(const ScanResult& scan, const std::string& err) {
  if (scan.problems.empty()) return error(err);
  for (const std::string& problem : scan.problems) error(problem);
  if (scan.problems.size() > 1) error(count(scan.problems.size(), "file", "files") + " cannot be packed as they are");
}

int cmdPack(const Arguments& a) {
  auto start = std::chrono::steady_clock::now();
  int rc = kOk;
  std::string err, stubPath;
  std::vector<uint8_t> stub;
  Branding branding;
  if (!loadStub(a.stub, &stubPath, &stub, &rc) || !loadBranding(a.branding, &branding, &rc)) return rc;
  /* An output that may not be written, or a stub that cannot take a payload
     or the maker's identity, is refused before any work is done. */
  if (!outputAllowed(a, true, &rc)) return rc;
  if (!applyBranding(branding, stubPath, &stub)) return kDamaged;
  std::vector<uint8_t> options;
  if (!runOptionsRecord(a, &options)) return kUsage;
  std::vector<uint8_t> trial;
  if (!embedDescriptor(stub, std::vector<uint8_t>(kDescriptorPayload, 0), &trial, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  BuiltImage image;
  ScanResult scan;
  if (!buildFromFolder(a, &image, &scan)) return image.fileChanged ? kDamaged : kIoError; /* 1 for a changed file, as tar */
  /* The image is walked as the stub walks it now, while it is whole; from
     here on it is known by its digest: the compressor gives its memory back
     as it goes, and the check digests the unpacked copy as it is made, so
     neither image is held beside the installer. Equal digests prove the
     installer unpacks to this walked image, which makes the check as strong
     as walking the unpacked copy. */
  std::string walkErr;
  if (!walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                 [](const EntryView&, std::string*) { return true; }, &walkErr)) {
    error(notTheSame(walkErr));
    return kDamaged;
  }
  const uint64_t imageSize = image.bytes.size(), digest = imageDigest(image.bytes.data(), image.bytes.size());
  std::vector<uint8_t> descriptor, installer;
  descriptor.swap(image.bytes);
  ProgressLine compressing("compressing");
  if (!makeDescriptorInPlace(&descriptor, a.level, image.files, &err,
                             [&](uint32_t done, uint32_t total) { compressing.update(done, total); }, a.threads,
                             true)) {
    error("compressing: " + err);
    return kDamaged;
  }
  compressing.finish();
  if (!embedDescriptor(stub, std::move(descriptor), &installer, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  if (!recordCodePageIfNeeded(makingCodePage(a), stubPath, &installer)) return kDamaged;
  if (!options.empty() && !recordRunOptions(&installer, options, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  /* The installer is checked the way it will be read: found through its
     section table, unpacked by the engine and compared with the walked
     image. Meanwhile it is written to the output's temporary file, which
     only a checked installer is moved from; an output written where it is
     (standard output, a device) gets it only once it is checked. */
  OutputFile output;
  if (!output.open(a.output, a.force, &err)) {
    error(err);
    return kIoError;
  }
  std::unique_ptr<BackgroundTask> writing;
  if (output.revocable())
    writing.reset(new BackgroundTask([&] { output.write(installer.data(), installer.size()); }, true));
  ProgressLine checking("checking");
  bool same = unpacksToImage(installer.data(), installer.size(), imageSize, digest, &err,
                             [&](uint32_t done, uint32_t total) { checking.update(done, total); });
  checking.finish();
  if (writing) writing->join();
  if (!same) {
    output.abandon();
    error(notTheSame(err));
    return kDamaged;
  }
  if (!output.revocable()) output.write(installer.data(), installer.size());
  if (!output.commit(&err)) {
    error(err);
    return kIoError;
  }
  /* written after the installer, so that a build never holds a depfile
     newer than what it describes */
  if (!a.depfile.empty() && !writeOutputFile(a.depfile, stringBytes(makeDepfile(a.output, scan)), true, &err)) {
    error(err);
    return kIoError;
  }
  if (!gVerbosity.quiet) {
    char time[32];
    snprintf(time, sizeof time, "%.2f s", secondsSince(start));
    say(outputName(a.output) + ": " + count(image.entryCount, "file", "files") + ", " +
        count(installer.size(), "byte", "bytes") + ", " + shareOf(installer.size(), image.inputBytes) +
        ", names in code page " + std::to_string(makingCodePage(a)) + ", " + time);
  }
  return kOk;
}

int cmdImage(const Arguments& a) {
  int rc = kOk;
  if (!outputAllowed(a, true, &rc)) return rc;
  BuiltImage image;
  if (!buildFromFolder(a, &image)) return image.fileChanged ? kDamaged : kIoError; /* 1 for a changed file, as tar */
  if (!write(a, image.bytes)) return kIoError;
  if (!gVerbosity.quiet)
    say(outputName(a.output) + ": " + count(image.entryCount, "file", "files") + ", image " +
        count(image.bytes.size(), "byte", "bytes"));
  return kOk;
}

int cmdCompress(const Arguments& a) {
  int rc = kOk;
  if (!outputAllowed(a, false, &rc)) return rc;
  bool ok;
  std::vector<uint8_t> image = readOrEmpty(a.input, &ok);
  if (!ok) return kIoError;
  if (image.size() > ZELVO_DECODABLE_IMAGE_SIZE) {
    error(inputName(a.input) + ": larger than " ZELVO_DECODABLE_IMAGE_TEXT);
    return kDamaged;
  }
  /* File boundaries help the encoder; an image that does not verify is
     compressed all the same, as one run. */
  std::vector<FileSpan> files;
  std::string err;
  /* The table alone gives them: no data checksum, so entries that share a
     block cost nothing each. */
  walkTable(image.data(), (uint32_t)image.size(), (uint32_t)image.size(),
            [&](const EntryView& e, std::string*) {
              if (e.dataLength) files.push_back({e.dataOffset, e.dataLength});
              return true;
            },
            &err);
  std::sort(files.begin(), files.end(),
            [](const FileSpan& x, const FileSpan& y) { return x.offset < y.offset || (x.offset == y.offset && x.length < y.length); });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const FileSpan& x, const FileSpan& y) { return x.offset == y.offset && x.length == y.length; }),
              files.end());
  const uint64_t imageSize = image.size();
  std::vector<uint8_t> descriptor;
  descriptor.swap(image);
  ProgressLine compressing("compressing");
  if (!makeDescriptorInPlace(&descriptor, a.level, files, &err,
                             [&](uint32_t done, uint32_t total) { compressing.update(done, total); }, a.threads,
                             false)) {
    error("compressing " + inputName(a.input) + ": " + err);
    return kDamaged;
  }
  compressing.finish();
  if (!write(a, descriptor)) return kIoError;
  if (!gVerbosity.quiet)
    say(outputName(a.output) + ": " + count(descriptor.size(), "byte", "bytes") + ", " +
        shareOf(descriptor.size(), imageSize));
  return kOk;
}

int cmdEmbed(const Arguments& a) {
  int rc = kOk;
  std::string err, stubPath;
  std::vector<uint8_t> stub;
  Branding branding;
  if (!loadStub(a.stub, &stubPath, &stub, &rc) || !loadBranding(a.branding, &branding, &rc)) return rc;
  if (!outputAllowed(a, false, &rc)) return rc;
  if (!applyBranding(branding, stubPath, &stub)) return kDamaged;
  bool ok;
  std::vector<uint8_t> descriptor = readOrEmpty(a.input, &ok);
  if (!ok) return kIoError;
  if (descriptor.size() < kDescriptorPayload ||
      readLe32(descriptor.data()) != descriptor.size() - kDescriptorPayload) {
    error(inputName(a.input) + ": not a descriptor (its compressedSize does not match its length)");
    return kDamaged;
  }
  std::vector<uint8_t> installer;
  const uint64_t descriptorSize = descriptor.size();
  if (!embedDescriptor(stub, std::move(descriptor), &installer, &err)) {
    error(stubPath + ": " + err);
    return kDamaged;
  }
  if (!recordCodePageIfNeeded(makingCodePage(a), stubPath, &installer)) return kDamaged;
  if (!write(a, installer)) return kIoError;
  if (!gVerbosity.quiet)
    say(outputName(a.output) + ": " + count(installer.size(), "byte", "bytes") + ", the stub's " +
        grouped(stub.size()) + " and a descriptor of " + grouped(descriptorSize) + ", names in code page " +
        std::to_string(makingCodePage(a)));
  return kOk;
}

}  // namespace zelvo::cli
