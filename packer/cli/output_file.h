/*
 * output_file.h - writing a command's output file without destroying what
 * the user already has: nothing is replaced without --force, the new bytes
 * go to a temporary file of a unique name beside the output (created with
 * the output's mode), which is moved into place only when complete.
 */
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/lib/unfinished_files.h"

namespace zelvo::cli {

/* "-": the output is standard output, written as it comes. */
bool isStandardOutput(const std::filesystem::path& path);

/* How an output is named in messages and summaries. */
std::string outputName(const std::string& path);

/* Before any work: false with *err when path already exists and force is
   not given, or when its folder is missing. */
bool outputWritable(const std::filesystem::path& path, bool force, std::string* err);

/* An output file written as its bytes come: open, write piece by piece,
   then commit, which moves it into place. Without force an output that
   appeared in the meantime is still not replaced. An output that is a
   symbolic link is followed: the file it leads to is replaced, the link
   stays. An existing output that is not a regular file (a device such as
   /dev/null, a named pipe, a terminal) is written into where it is, since
   replacing it would destroy it. Dropped uncommitted, or when the run is
   interrupted, the temporary file is removed. */
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  /* False with *err when the file cannot be made. */
  bool open(const std::filesystem::path& path, bool force, std::string* err);
  /* After the first failure nothing more is written; commit reports it. */
  void write(const uint8_t* data, size_t size);
  /* False with *err when a write, the close or the move failed. */
  bool commit(std::string* err);
  /* Removes the temporary file, if any. */
  void abandon();
  /* Whether abandon takes back what was written: true for a temporary file,
     false for an output written where it is. */
  bool revocable() const { return fd_ >= 0 && !inPlace_; }

 private:
  std::filesystem::path path_, target_, temporary_; /* target_: path_ through its links */
  UnfinishedFile unfinished_;
  bool force_ = false;
  bool inPlace_ = false; /* writing into an existing non-regular file */
  int fd_ = -1;
  int error_ = 0; /* errno of the first failed write */
};

/* Writes data to path through an OutputFile. */
bool writeOutputFile(const std::filesystem::path& path, const std::vector<uint8_t>& data, bool force,
                     std::string* err);

/* True when path would lie inside folder (both taken with links and ".."
   resolved as far as they exist). */
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder);

/* A whole file, "-" for standard input; false with *err naming it. */
bool readInput(const std::string& path, std::vector<uint8_t>* data, std::string* err);

/* How an input is named in messages and summaries: "-" as "standard
   input", other names escaped for the terminal. */
std::string inputName(const std::string& path);

}  // namespace zelvo::cli
