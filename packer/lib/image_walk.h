/*
 * image_walk.h - walking an unpacked image with the same checks, in the same
 * order, as the stub.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "package/image_check.h"
#include "packer/lib/codepage.h"

namespace zelvo {

/* How the walks word what they find. */
inline const char* const kHeaderDamaged = "damaged: the package header or its entry table fails its checks";
std::string entryError(uint32_t index, const EntryView& entry, int codePage);
std::string pastTheEnd(uint32_t index);

/* verifyEntry's checks up to its data checksum: a safe name, also as the
   platform converts it from codePage, that fits the path buffer below the
   shortest TargetFolder, data inside dataLimit. */
bool entryRecordSound(const EntryView& entry, uint32_t dataLimit, int codePage);

/* Walks the image as the stub does: header checks, then each entry in table
   order (record inside the image, safe name that fits the path buffer below
   the shortest TargetFolder, data inside dataLimit, data checksum). onEntry
   is called for each entry that passed, before the next is looked at; when
   it returns false the walk stops with its *err. False with *err at the
   first check that fails; a name in *err is shown from codePage, escaped. */
bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err,
               int codePage = kDefaultCodePage);

/* The walk that listing needs, over the first `available` bytes of an image
   of `size` bytes: the header checks, then each record as walkImage checks
   it (inside the image, safe name that fits, data inside dataLimit) but
   without the data checksums, which would need the data. 1 when the table
   passed, 0 with *err at the first check that fails, -1 when a check needs
   bytes past `available` (entries are then reported again by a walk over
   more). onEntry as for walkImage. */
int walkTable(const uint8_t* image, uint32_t available, uint32_t size,
              const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err,
              int codePage = kDefaultCodePage);

}  // namespace zelvo
