/*
 * image_walk.h - walking an unpacked image with the same checks, in the same
 * order, as the stub.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "package/image_check.h"

namespace zelvo {

/* Walks the image as the stub does: header checks, then each entry in table
   order (record inside the image, safe name that fits the path buffer below
   the shortest TargetFolder, data inside dataLimit, data checksum). onEntry
   is called for each entry that passed, before the next is looked at; when
   it returns false the walk stops with its *err. False with *err at the
   first check that fails. */
bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err);

}  // namespace zelvo
