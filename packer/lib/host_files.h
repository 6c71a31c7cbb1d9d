/*
 * host_files.h - reading and writing whole files on the host, and opening a
 * file by its host path: wide names on Windows, so a name outside the ANSI
 * code page still opens; plain names elsewhere.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

inline FILE* openHostFile(const std::filesystem::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

/* A whole file, or false with *err naming it. */
bool readFile(const std::string& path, std::vector<uint8_t>* data, std::string* err);
/* Writes data to path whole (through a temporary file beside it, renamed
   into place), or false with *err naming it. */
bool writeFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err);

}  // namespace zelvo
