#include "packer/lib/image_stream.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "package/format.h"
#include "packer/lib/checksum_carryless.h"
#include "packer/lib/image_walk.h"

namespace zelvo {

TableCapture::TableCapture(uint32_t imageSize) : size_(imageSize) {
  useFastChecksum();
  initCrcTable(&crc_);
}

void TableCapture::add(const uint8_t* data, size_t n) {
  uint64_t at = position_;
  position_ += n;
  if (failed_ || complete_) return;
  if (at < kImageHeaderSize) {
    size_t take = (size_t)std::min<uint64_t>(n, kImageHeaderSize - at);
    memcpy(header_ + at, data, take);
    data += take;
    n -= take;
    at += take;
    if (at == kImageHeaderSize) headerIn();
  }
  if (headerPassed_ && n) recordsIn(data, n, at);
  checkComplete();
}

void TableCapture::headerIn() {
  if (memcmp(header_ + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength) != 0 ||
      crcBlock(&crc_, header_ + kHeaderCrcStart, kHeaderCrcLength, PackageSeed) != readLe32(header_ + kHeaderCrc)) {
    failed_ = true;
    return;
  }
  tableLength_ = readLe32(header_ + kHeaderTableLength);
  tableOffset_ = readLe32(header_ + kHeaderTableOffset);
  tableCrc_ = readLe32(header_ + kHeaderTableCrc);
  dataLimit_ = readLe32(header_ + kHeaderDataLimit);
  if (tableOffset_ > size_ || tableLength_ > size_ - tableOffset_ || dataLimit_ > size_) {
    failed_ = true;
    return;
  }
  headerPassed_ = true;
  tableRegister_ = PackageSeed;
  /* a table that starts inside the header */
  if (tableOffset_ < kImageHeaderSize)
    recordsIn(header_ + tableOffset_, kImageHeaderSize - tableOffset_, tableOffset_);
}

void TableCapture::recordsIn(const uint8_t* data, size_t n, uint64_t at) {
  uint64_t end = at + n;
  uint64_t tableEnd = (uint64_t)tableOffset_ + tableLength_;
  uint64_t from = std::max<uint64_t>(at, tableOffset_ + crcFed_);
  uint64_t to = std::min(end, tableEnd);
  if (from < to) {
    tableRegister_ = crcBlock(&crc_, data + (from - at), (uint32_t)(to - from), tableRegister_);
    crcFed_ += to - from;
  }
  if (recordsDone_) return;
  from = std::max<uint64_t>(at, tableOffset_ + records_.size());
  if (from < end) records_.insert(records_.end(), data + (from - at), data + n);
  /* Past the records seen so far to the terminating word; what is known to
     run past the image ends the capture there. */
  for (;;) {
    if ((uint64_t)tableOffset_ + cursor_ + 4 > size_) {
      recordsDone_ = true;
      break;
    }
    if (records_.size() < cursor_ + 4) break;
    uint32_t area = readLe32(records_.data() + cursor_);
    if (area == 0) {
      records_.resize(cursor_ + 4);
      recordsDone_ = true;
      break;
    }
    uint64_t next = cursor_ + kEntryFixedSize + (uint64_t)area;
    if (tableOffset_ + next > size_) {
      recordsDone_ = true;
      break;
    }
    if (records_.size() < next) break;
    cursor_ = next;
  }
  if (recordsDone_) records_.shrink_to_fit();
}

void TableCapture::checkComplete() {
  if (!headerPassed_ || failed_ || complete_ || crcFed_ < tableLength_ || !recordsDone_) return;
  if (tableRegister_ != tableCrc_) {
    failed_ = true;
    return;
  }
  complete_ = true;
  completedAt_ = std::max<uint64_t>({kImageHeaderSize, (uint64_t)tableOffset_ + tableLength_,
                                     (uint64_t)tableOffset_ + records_.size()});
  uint32_t offset = 0;
  for (uint32_t index = 1;; index++) {
    EntryView e;
    int r = readEntryRecord(records_.data(), (uint32_t)records_.size(), offset, &e);
    if (r == 0) break;
    if (r < 0) {
      pastEnd_ = index;
      break;
    }
    offset = e.next;
    e.next += tableOffset_;
    entries_.push_back(e);
  }
}

namespace {

const char kStoppedByBound[] = "damaged: the payload decodes to nothing and was stopped";

/* The walk over the pieces of one or two runs of the engine. */
class Walker {
 public:
  Walker(const StreamWalk& walk, uint32_t imageSize, int codePage)
      : walk_(walk), capture_(imageSize), codePage_(codePage) {
    initCrcTable(&crc_);
  }

  bool ended() const { return ended_; }
  WalkEnd result() const { return result_; }
  const std::string& message() const { return message_; }
  bool tableComplete() const { return capture_.complete(); }
  bool secondPassNeeded() const { return capture_.complete() && !onePass_; }
  uint64_t lastDataEnd() const { return lastDataEnd_; }
  uint64_t position() const { return position_; }

  /* The next piece of the first run. */
  void firstPass(const uint8_t* data, size_t n) {
    uint64_t at = position_;
    position_ += n;
    if (ended_) return;
    if (!capture_.complete()) {
      capture_.add(data, n);
      if (capture_.failed()) return end(WalkEnd::kDamaged, kHeaderDamaged);
      if (!capture_.complete() || !tableKnown()) return;
      uint64_t from = capture_.completedAt();
      if (onePass_ && from < position_) feed(data + (from - at), (size_t)(position_ - from), from);
      return;
    }
    if (onePass_) feed(data, n, at);
  }

  /* The next piece of the second run, which serves all data. */
  void secondPass(const uint8_t* data, size_t n) {
    uint64_t at = position_;
    position_ += n;
    if (!ended_) feed(data, n, at);
  }

  void restart() { position_ = 0; }
  void running(bool on) { running_ = on; }

  /* Whether bytes the engine did not deliver still matter to this run. */
  bool wants(bool first) const {
    if (ended_) return false;
    if (first && !capture_.complete()) return true;
    return (first ? onePass_ : true) && (nextGroup_ < groups_.size() || !active_.empty());
  }

  void end(WalkEnd result, const std::string& message) {
    if (ended_) return;
    ended_ = true;
    if (running_) stopUnpacking(); /* nothing more to hear */
    result_ = result;
    message_ = message;
    receivers_.clear(); /* what they made is discarded */
  }

 private:
  struct Group {
    uint64_t start, end;
    uint32_t crc;
    std::vector<uint32_t> members; /* entry positions in table order */
  };
  struct State {
    bool complete = false, sound = false;
  };

  /* Sets up the data's groups once the table passed; false when the walk
     ended there. */
  bool tableKnown() {
    const std::vector<EntryView>& all = capture_.entries();
    reachable_ = 0;
    while (reachable_ < all.size() && entryRecordSound(all[reachable_], capture_.dataLimit(), codePage_)) reachable_++;
    entries_.assign(all.begin(), all.begin() + reachable_);
    uint64_t total = 0;
    for (const EntryView& e : entries_) total += e.dataLength;
    std::string why;
    if (walk_.tableRead && !walk_.tableRead(entries_, total, &why)) {
      end(WalkEnd::kFailed, why);
      return false;
    }
    state_.assign(entries_.size(), State());
    receivers_.resize(entries_.size());
    std::map<std::pair<uint32_t, uint32_t>, size_t> byData;
    for (uint32_t i = 0; i < entries_.size(); i++) {
      const EntryView& e = entries_[i];
      if (e.dataLength == 0) {
        state_[i] = {true, e.dataCrc == PackageSeed};
        continue;
      }
      auto [it, fresh] = byData.emplace(std::make_pair(e.dataOffset, e.dataLength), groups_.size());
      if (fresh) groups_.push_back({e.dataOffset, (uint64_t)e.dataOffset + e.dataLength, PackageSeed, {}});
      groups_[it->second].members.push_back(i);
    }
    std::sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.start < b.start; });
    onePass_ = groups_.empty() || groups_.front().start >= capture_.completedAt();
    for (const Group& g : groups_) lastDataEnd_ = std::max(lastDataEnd_, g.end);
    commit();
    return !ended_;
  }

  void feed(const uint8_t* data, size_t n, uint64_t at) {
    uint64_t end = at + n;
    std::string why;
    while (nextGroup_ < groups_.size() && groups_[nextGroup_].start < end) {
      for (uint32_t m : groups_[nextGroup_].members) {
        if (walk_.receive && !walk_.receive(m + 1, entries_[m], &receivers_[m], &why))
          return this->end(WalkEnd::kFailed, why);
      }
      active_.push_back(nextGroup_++);
    }
    for (size_t k = 0; k < active_.size();) {
      Group& g = groups_[active_[k]];
      uint64_t from = std::max(at, g.start), to = std::min(end, g.end);
      if (from < to) {
        const uint8_t* p = data + (from - at);
        uint32_t length = (uint32_t)(to - from);
        g.crc = crcBlock(&crc_, p, length, g.crc);
        for (uint32_t m : g.members) {
          if (receivers_[m] && !receivers_[m]->add(p, length, &why)) return this->end(WalkEnd::kFailed, why);
        }
      }
      if (to < g.end) {
        k++;
        continue;
      }
      for (uint32_t m : g.members) {
        if (receivers_[m] && !receivers_[m]->finish(&why)) return this->end(WalkEnd::kFailed, why);
        state_[m] = {true, g.crc == entries_[m].dataCrc};
      }
      active_[k] = active_.back();
      active_.pop_back();
    }
    commit();
  }

  /* Reports, in table order, what is complete. */
  void commit() {
    std::string why;
    while (!ended_) {
      if (next_ == entries_.size()) {
        const std::vector<EntryView>& all = capture_.entries();
        if (reachable_ < all.size())
          end(WalkEnd::kDamaged, entryError((uint32_t)reachable_ + 1, all[reachable_], codePage_));
        else if (capture_.pastTheEndIndex())
          end(WalkEnd::kDamaged, pastTheEnd(capture_.pastTheEndIndex()));
        else
          end(WalkEnd::kIntact, "");
        return;
      }
      const State& s = state_[next_];
      if (!s.complete) return;
      const EntryView& e = entries_[next_];
      uint32_t index = (uint32_t)next_ + 1;
      if (!s.sound) return end(WalkEnd::kDamaged, entryError(index, e, codePage_));
      std::unique_ptr<EntryReceiver>& receiver = receivers_[next_];
      if (e.dataLength == 0 && walk_.receive &&
          (!walk_.receive(index, e, &receiver, &why) || (receiver && !receiver->finish(&why))))
        return end(WalkEnd::kFailed, why);
      if (walk_.passed && !walk_.passed(index, e, receiver.get(), &why)) return end(WalkEnd::kFailed, why);
      receiver.reset();
      next_++;
    }
  }

  const StreamWalk& walk_;
  TableCapture capture_;
  int codePage_;
  CrcTable crc_;
  uint64_t position_ = 0;
  bool ended_ = false, running_ = false;
  WalkEnd result_ = WalkEnd::kIntact;
  std::string message_;

  size_t reachable_ = 0;
  std::vector<EntryView> entries_;
  std::vector<State> state_;
  std::vector<std::unique_ptr<EntryReceiver>> receivers_;
  std::vector<Group> groups_;
  size_t nextGroup_ = 0;
  std::vector<size_t> active_;
  bool onePass_ = true;
  uint64_t lastDataEnd_ = 0;
  size_t next_ = 0;
};

/* Bytes the engine never delivered are zero, as in an image kept whole. */
void padWithZeros(Walker* walker, uint64_t upTo, bool first) {
  static const uint8_t kZeros[65536] = {};
  while (walker->position() < upTo && walker->wants(first)) {
    size_t n = (size_t)std::min<uint64_t>(sizeof kZeros, upTo - walker->position());
    if (first) walker->firstPass(kZeros, n);
    else walker->secondPass(kZeros, n);
  }
}

}  // namespace

WalkEnd walkDescriptor(const uint8_t* descriptor, size_t size, const StreamWalk& walk, std::string* err,
                       int codePage, UnpackOutcome* outcome) {
  UnpackOutcome local;
  UnpackOutcome* run = outcome ? outcome : &local;
  Walker walker(walk, size >= kDescriptorPayload ? readLe32(descriptor + kDescriptorUnpackedSize) : 0, codePage);
  UnpackOptions options;
  options.progress = walk.progress;
  options.payloadRead = walk.payloadRead;
  options.imageRead = [&](const uint8_t* data, size_t n) { walker.firstPass(data, n); };
  walker.running(true);
  bool unpacked = unpackDescriptor(descriptor, size, run, err, options);
  walker.running(false);
  if (!unpacked) return WalkEnd::kDamaged;
  padWithZeros(&walker, run->unpackedSize, true);
  if (!walker.ended() && !walker.tableComplete()) walker.end(WalkEnd::kDamaged, kHeaderDamaged);
  if (!walker.ended() && walker.secondPassNeeded()) {
    walker.restart();
    UnpackOptions again;
    again.payloadRead = walk.payloadRead;
    again.prefix = walker.lastDataEnd() < run->unpackedSize ? (uint32_t)walker.lastDataEnd() : 0;
    again.imageRead = [&](const uint8_t* data, size_t n) { walker.secondPass(data, n); };
    UnpackOutcome second;
    walker.running(true);
    unpacked = unpackDescriptor(descriptor, size, &second, err, again);
    walker.running(false);
    if (!unpacked) return WalkEnd::kFailed;
    padWithZeros(&walker, walker.lastDataEnd(), false);
  }
  /* told before whatever the walk found, as when the image was kept whole */
  if (run->stoppedByBound && !(walker.ended() && walker.result() == WalkEnd::kFailed)) {
    walker.end(WalkEnd::kDamaged, "");
    *err = kStoppedByBound;
    return WalkEnd::kDamaged;
  }
  if (!walker.ended()) walker.end(WalkEnd::kDamaged, kHeaderDamaged);
  *err = walker.message();
  return walker.result();
}

}  // namespace zelvo
