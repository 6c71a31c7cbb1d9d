/*
 * image_stream.h - walking the image that a descriptor unpacks to while the
 * engine makes it, never holding the image whole.
 *
 * The header and the entry table are kept as they go by (the table only
 * once the header has passed its checks); then each entry's data is
 * checksummed as it goes by, once for entries that share the same bytes,
 * and handed to a receiver the caller gives for that entry. The checks, their
 * order and their words are walkImage's: entries are reported in table order,
 * and the walk stops at the first that fails.
 *
 * Layouts: in the one the packer writes (header, table, then the data) and in
 * every other that has all data behind the table, the image is decoded once.
 * Where some data lies before the end of the table, the payload is decoded a
 * second time, up to the last data byte, for the data. Entries whose data
 * overlaps, or comes in another order than the table's, are fed side by side
 * and reported in table order.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "package/image_check.h"
#include "packer/lib/codepage.h"
#include "packer/lib/payload.h"

namespace zelvo {

/* Takes one entry's data, in order, as it goes by. */
class EntryReceiver {
 public:
  virtual ~EntryReceiver() = default;
  /* False with *err stops the walk: the receiver's own failure. */
  virtual bool add(const uint8_t* data, size_t n, std::string* err) = 0;
  /* All of the entry's data has been given. */
  virtual bool finish(std::string* err) {
    (void)err;
    return true;
  }
};

struct StreamWalk {
  /* Once the header and the table have passed their checks, before any
     data: the entries the walk can reach (in table order, up to a record
     that fails) and the sum of their sizes. False with *err stops the walk. */
  std::function<bool(const std::vector<EntryView>& entries, uint64_t total, std::string* err)> tableRead;
  /* When the walk reaches an entry's data: its receiver, or none. False with
     *err stops the walk. Entry numbers count from 1 in table order. */
  std::function<bool(uint32_t index, const EntryView& entry, std::unique_ptr<EntryReceiver>* receiver,
                     std::string* err)>
      receive;
  /* In table order, each entry that passed every check, after its receiver
     had all its data. False with *err stops the walk. */
  std::function<bool(uint32_t index, const EntryView& entry, EntryReceiver* receiver, std::string* err)> passed;
  /* Image bytes decoded so far, of unpackedSize (the first pass's). */
  std::function<void(uint32_t done, uint32_t total)> progress;
  /* As UnpackOptions::payloadRead, for each pass. */
  std::function<void(const uint8_t* unread)> payloadRead;
};

enum class WalkEnd {
  kIntact,   /* every entry passed */
  kDamaged,  /* *err says what failed, as walkImage words it */
  kFailed,   /* a callback of the caller's failed or the engine could not run; *err */
};

/* Walks the image of the descriptor of size bytes. *outcome gets the sizes
   and how the run ended (its image stays empty). A name in *err is shown from
   codePage. */
WalkEnd walkDescriptor(const uint8_t* descriptor, size_t size, const StreamWalk& walk, std::string* err,
                       int codePage = kDefaultCodePage, UnpackOutcome* outcome = nullptr);

/* Keeps the header and the entry table of an image as its bytes go by,
   front to back, and checks them as verifyImageHeader and readEntryRecord
   do. Nothing beyond the 52 header bytes is kept before the header has
   passed. */
class TableCapture {
 public:
  explicit TableCapture(uint32_t imageSize);

  /* The next n image bytes. */
  void add(const uint8_t* data, size_t n);
  /* Image bytes taken so far. */
  uint64_t position() const { return position_; }
  /* The header or the table failed (the walk's kHeaderDamaged). */
  bool failed() const { return failed_; }
  /* The header and the table are known and passed: entries() is final. */
  bool complete() const { return complete_; }
  /* The image position at which the capture became complete. */
  uint64_t completedAt() const { return completedAt_; }
  /* The records in table order, up to the terminating one or to the first
     that runs past the image (then pastTheEnd() is that record's number). */
  const std::vector<EntryView>& entries() const { return entries_; }
  uint32_t pastTheEndIndex() const { return pastEnd_; }
  uint32_t dataLimit() const { return dataLimit_; }

 private:
  void headerIn();
  void recordsIn(const uint8_t* data, size_t n, uint64_t at);
  void checkComplete();

  uint32_t size_;
  CrcTable crc_;
  uint64_t position_ = 0;
  uint8_t header_[kImageHeaderSize] = {};
  bool headerPassed_ = false, failed_ = false, complete_ = false;
  uint64_t completedAt_ = 0;
  uint32_t tableOffset_ = 0, tableLength_ = 0, tableCrc_ = 0, dataLimit_ = 0;
  uint32_t tableRegister_ = 0;
  uint64_t crcFed_ = 0;              /* table bytes checksummed */
  std::vector<uint8_t> records_;     /* from tableOffset on */
  uint64_t cursor_ = 0;              /* next record, within records_ */
  bool recordsDone_ = false;
  std::vector<EntryView> entries_;
  uint32_t pastEnd_ = 0;
};

}  // namespace zelvo
