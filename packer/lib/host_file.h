/*
 * host_file.h - opening a file by its host path: wide names on Windows, so a
 * name outside the ANSI code page still opens; plain names elsewhere.
 */
#pragma once

#include <stdio.h>

#include <filesystem>

namespace zelvo {

inline FILE* openHostFile(const std::filesystem::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

}  // namespace zelvo
