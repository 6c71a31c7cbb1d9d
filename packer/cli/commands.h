/*
 * commands.h - zelvo's commands, each returning its exit code. main.cpp
 * reads the command line into Arguments and calls one of them.
 */
#pragma once

#include <string>
#include <vector>

#include "packer/cli/branding_options.h"
#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/run_options.h"

namespace zelvo::cli {

struct Arguments {
  std::string source, input, output, stub, against;
  std::vector<std::string> installers;
  int level = 6;
  int codePage = 0;       /* not given: the default, or for reading commands the installer's own */
  unsigned threads = 0;   /* compression threads; 0: one per logical core, the output is the same */
  bool force = false;     /* replace an existing output file */
  bool keepOld = false;   /* extract: leave existing files alone */
  bool json = false;      /* list: machine-readable */
  uint64_t maxSize = 16ull << 30; /* test: warn when the files total more */
  std::vector<std::string> excludes; /* pack, image, diff, test --against: patterns left out */
  bool skipBrokenLinks = false;      /* pack, image: a link that leads nowhere is left out, told */
  BrandingOptions branding; /* pack, embed: the installer's icon and version record */
  std::string depfile;               /* pack: where to write what the installer was made from */
  RunOptions run;         /* pack: recorded for unattended runs; arguments as typed */
};

/* The code page names are made in: the one given, else the default. */
inline int makingCodePage(const Arguments& a) { return a.codePage ? a.codePage : kDefaultCodePage; }

/* How the source folder is read: the code page names are made in and what
   is left out. */
ScanOptions scanOptions(const Arguments& a, int codePage);

/* Every problem of a scan, or its one failure, told; for the commands that
   read a folder. */
void tellScanFailure(const ScanResult& scan, const std::string& err);

/* Making installers: make_commands.cpp */
int cmdPack(const Arguments& a);
int cmdImage(const Arguments& a);
int cmdCompress(const Arguments& a);
int cmdEmbed(const Arguments& a);

/* Reading installers: read_commands.cpp */
int cmdList(const Arguments& a);
int cmdTest(const Arguments& a);
int cmdExtract(const Arguments& a);
int cmdDiff(const Arguments& a);
int cmdDescriptor(const Arguments& a);
int cmdDecompress(const Arguments& a);

}  // namespace zelvo::cli
