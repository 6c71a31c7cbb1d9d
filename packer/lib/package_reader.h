/*
 * package_reader.h - the packer's side of a package: making a
 * PayloadDescriptor from an image, running the engine on one, and walking an
 * unpacked image with the same checks, in the same order, as the stub.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/image_check.h"
#include "packer/lib/compressor.h"

namespace zelvo {

/* Compresses and scrambles image into a PayloadDescriptor; progress, when
   given, hears how far the compressor has come. */
bool makeDescriptor(const uint8_t* image, uint32_t size, int level,
                    const std::vector<FileSpan>& files, std::vector<uint8_t>* descriptor,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress = {});

struct UnpackOutcome {
  std::vector<uint8_t> image; /* unpackedSize bytes; bytes the engine never wrote are zero */
  bool stoppedByBound = false;
  bool truncated = false;     /* the descriptor held fewer payload bytes than compressedSize */
};

/* Runs the engine on a descriptor of size bytes: the payload is the bytes
   it has, up to compressedSize. Refuses (false, *err) a descriptor shorter
   than its two sizes or whose unpackedSize passes kMaxImageSize. */
bool unpackDescriptor(const uint8_t* descriptor, size_t size, UnpackOutcome* outcome,
                      std::string* err);

/* Walks the image as the stub does: header checks, then each entry in table
   order (record inside the image, safe name that fits the path buffer below
   the shortest TargetFolder, data inside dataLimit, data checksum). onEntry
   is called for each entry that passed, before the next is looked at; when
   it returns false the walk stops with its *err. False with *err at the
   first check that fails. */
bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err);

/* A whole file, or false with *err naming it. */
bool readFile(const std::string& path, std::vector<uint8_t>* data, std::string* err);
/* Writes data to path whole (through a temporary file beside it, renamed
   into place), or false with *err naming it. */
bool writeFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err);

}  // namespace zelvo

namespace zelvo {

/* Writes one verified entry below folder, as the stub writes it below its
   TargetFolder: the name's components (split at '\' and '/') converted from
   codePage to host names, missing folders created, an existing file
   replaced. False with *err naming the file. */
bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err);

}  // namespace zelvo
