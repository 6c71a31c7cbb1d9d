/*
 * extract.h - writing the entries of a verified image below a host folder,
 * as the stub writes them below its TargetFolder.
 */
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

#include "package/image_check.h"

namespace zelvo {

/* Writes one verified entry below folder, as the stub writes it below its
   TargetFolder: the name's components (split at '\' and '/') converted from
   codePage to host names, missing folders created, an existing file
   replaced. False with *err naming the file. */
bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err);

}  // namespace zelvo
