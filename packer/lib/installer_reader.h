/*
 * installer_reader.h - reading an installer file for list, test, extract
 * and descriptor: the file mapped rather than read where the host allows,
 * the descriptor found through the section table, the code page of the
 * names taken from the installer's record, and the package unpacked whole
 * or only as far as its entry table reaches.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "package/image_check.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"
#include "packer/lib/payload.h"

namespace zelvo {

struct InstallerReader {
  InputFile file;
  const uint8_t* descriptor = nullptr; /* inside file */
  size_t descriptorLength = 0;
  int codePage = 0; /* of the names: --codepage, else the recorded one, else 1252 */
};

/* The cause, after the installer's name, when the file lost bytes while it
   was read (reader.file.changed()): a read error, not a damaged package. */
inline const char* const kChangedWhileRead = "cannot read: the file changed while it was read";

enum class OpenStatus { kOpened, kUnreadable, kNotAnInstaller };

/* Opens path and finds its descriptor. codePage 0 takes the installer's
   record (the default when it has none); any other value wins over it.
   kNotAnInstaller also for a damaged record or a recorded code page this
   host cannot convert. *err names the cause, not the file; for kUnreadable
   it names the file too. */
OpenStatus openInstaller(const std::string& path, int codePage, InstallerReader* reader,
                         std::string* err);

/* The whole image. The payload's pages are handed back as the engine passes
   them, so the installer and the image are not both held whole. False with
   kChangedWhileRead when the file changed under the run. */
bool unpackInstaller(InstallerReader* reader, UnpackOutcome* outcome, std::string* err,
                     const std::function<void(uint32_t done, uint32_t total)>& progress = {});

/* The entries as walkTable checks them, from only as much of the image as
   the header and the entry table need. onEntry hears each entry that passed,
   in table order, before the walk stops at a damaged one (false, *err).
   *decoded, when given, says how many image bytes the engine produced. A
   name in *err is shown from codePage. */
bool listDescriptor(const uint8_t* descriptor, size_t size,
                    const std::function<void(const EntryView&)>& onEntry, std::string* err,
                    uint64_t* decoded = nullptr, int codePage = kDefaultCodePage);

/* listDescriptor on the installer's descriptor. */
inline bool listInstaller(InstallerReader* reader, const std::function<void(const EntryView&)>& onEntry,
                          std::string* err) {
  bool ok = listDescriptor(reader->descriptor, reader->descriptorLength, onEntry, err, nullptr, reader->codePage);
  if (reader->file.changed()) {
    *err = kChangedWhileRead;
    return false;
  }
  return ok;
}

/* Whether the installer in memory unpacks, found through its section table
   and run through the engine as the stub runs it, to exactly an image of
   imageSize bytes whose imageDigest is digest. The unpacked copy is never
   held whole: its pieces are digested as the engine makes them and their
   memory is given back. False with *err when the installer cannot be read
   or run; false with *err empty when it unpacks to anything else. */
bool unpacksToImage(const uint8_t* installer, size_t size, uint64_t imageSize, uint64_t digest,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress = {});

}  // namespace zelvo
