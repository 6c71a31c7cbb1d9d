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

namespace zelvo::cli {

/* Before any work: false with *err when path already exists and force is
   not given, or when its folder is missing. */
bool outputWritable(const std::filesystem::path& path, bool force, std::string* err);

/* Writes data to path as described above. Without force an output that
   appeared in the meantime is still not replaced. */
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
