/*
 * stub_file.h - finding and loading the installer stub that pack and embed
 * put the package into.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zelvo::cli {

/* True when file carries the stub's own marker resource (not its version
   record, which the maker may change): any other program would take the
   package and never unpack it. */
bool isZelvoStub(const std::vector<uint8_t>& file);

/* The stub named by --stub (given), or the one found beside zelvo; false
   after telling why, with the exit code in *rc. */
bool loadStub(const std::string& given, std::string* path, std::vector<uint8_t>* stub, int* rc);

}  // namespace zelvo::cli
