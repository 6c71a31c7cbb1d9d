#include "packer/lib/image_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/checksum.h"
#include "package/format.h"
#include "packer/lib/checksum_carryless.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/payload.h"

using namespace zelvo;

namespace {

/* One entry of a hand-made image: its data at offset within the body. */
struct Record {
  std::string name;
  uint32_t offset, length;
  bool wrongChecksum = false;
};

uint32_t packageCrc(const uint8_t* p, size_t n) {
  CrcTable t;
  initCrcTable(&t);
  return crcBlock(&t, p, (uint32_t)n, PackageSeed);
}

/* The header, then the table and the body in the order asked for; offsets
   in the records count from the body's start. */
std::vector<uint8_t> makeImage(const std::vector<uint8_t>& body, const std::vector<Record>& records,
                               bool tableFirst) {
  std::vector<uint8_t> table;
  for (const Record& r : records) table.resize(table.size() + kEntryFixedSize + r.name.size() + 1);
  table.resize(table.size() + 4);
  const uint32_t header = kImageHeaderSize;
  uint32_t tableAt = tableFirst ? header : header + (uint32_t)body.size();
  uint32_t bodyAt = tableFirst ? header + (uint32_t)table.size() : header;
  size_t at = 0;
  for (const Record& r : records) {
    uint8_t* p = table.data() + at;
    writeLe32(p + kEntryNameAreaLength, (uint32_t)r.name.size() + 1);
    writeLe32(p + kEntryDataCrc, packageCrc(body.data() + r.offset, r.length) ^ (r.wrongChecksum ? 1 : 0));
    writeLe32(p + kEntryDataLength, r.length);
    writeLe32(p + kEntryDataOffset, bodyAt + r.offset);
    memcpy(p + kEntryFixedSize, r.name.data(), r.name.size());
    at += kEntryFixedSize + r.name.size() + 1;
  }
  std::vector<uint8_t> image(kImageHeaderSize);
  if (tableFirst) {
    image.insert(image.end(), table.begin(), table.end());
    image.insert(image.end(), body.begin(), body.end());
  } else {
    image.insert(image.end(), body.begin(), body.end());
    image.insert(image.end(), table.begin(), table.end());
  }
  uint8_t* h = image.data();
  memcpy(h + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
  writeLe32(h + kHeaderTableLength, (uint32_t)table.size());
  writeLe32(h + kHeaderTableOffset, tableAt);
  writeLe32(h + kHeaderTableCrc, packageCrc(table.data(), table.size()));
  writeLe32(h + kHeaderDataLimit, (uint32_t)image.size());
  writeLe32(h + kHeaderCrc, packageCrc(h + kHeaderCrcStart, kHeaderCrcLength));
  return image;
}

std::vector<uint8_t> descriptorOf(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> descriptor;
  std::string err;
  EXPECT_TRUE(makeDescriptor(image.data(), (uint32_t)image.size(), 1, {}, &descriptor, &err)) << err;
  return descriptor;
}

std::vector<uint8_t> bodyOf(size_t n, uint32_t seed) {
  std::vector<uint8_t> body(n);
  for (uint8_t& b : body) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 23);
  return body;
}

/* What a walk reported: each entry that passed with its data, then how it
   ended. */
struct Walked {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  bool intact;
  std::string message;
  bool operator==(const Walked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walked& w) {
  out << (w.intact ? "intact" : w.message) << ";";
  for (const auto& e : w.entries) out << " " << e.first << "(" << e.second.size() << ")";
  return out;
}

Walked walkedInMemory(const std::vector<uint8_t>& image) {
  Walked w;
  w.intact = walkImage(image.data(), (uint32_t)image.size(),
                       [&](const EntryView& e, std::string*) {
                         w.entries.push_back({std::string(e.name, e.nameLength),
                                              {image.begin() + e.dataOffset, image.begin() + e.dataOffset + e.dataLength}});
                         return true;
                       },
                       &w.message);
  if (w.intact) w.message.clear();
  return w;
}

class Collect : public EntryReceiver {
 public:
  bool add(const uint8_t* data, size_t n, std::string*) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  bool finish(std::string*) override {
    finished = true;
    return true;
  }
  std::vector<uint8_t> bytes;
  bool finished = false;
};

Walked walkedStreamed(const std::vector<uint8_t>& descriptor) {
  Walked w;
  StreamWalk walk;
  walk.receive = [](uint32_t, const EntryView&, std::unique_ptr<EntryReceiver>* r, std::string*) {
    *r = std::make_unique<Collect>();
    return true;
  };
  walk.passed = [&](uint32_t, const EntryView& e, EntryReceiver* r, std::string*) {
    Collect* c = static_cast<Collect*>(r);
    EXPECT_TRUE(c->finished);
    w.entries.push_back({std::string(e.name, e.nameLength), c->bytes});
    return true;
  };
  w.intact = walkDescriptor(descriptor.data(), descriptor.size(), walk, &w.message) == WalkEnd::kIntact;
  return w;
}

}  // namespace

// Every layout the format allows, each with a damaged entry in the middle:
// the entries that pass, their data and the message are those of the walk
// over the whole image in memory.
TEST(StreamWalk, EveryLayoutReportsWhatTheWalkInMemoryReports) {
  const std::vector<uint8_t> body = bodyOf(3 << 20, 7); /* past a few of the engine's pieces */
  const uint32_t M = 1 << 20;
  struct Case {
    const char* layout;
    bool tableFirst;
    std::vector<Record> records;
  };
  const Case cases[] = {
      {"as pack writes it", true,
       {{"Setup.exe", 0, 1000}, {"a.bin", 1000, M}, {"b.bin", 1000 + M, M, true}, {"c.bin", 1000 + 2 * M, 5000}}},
      {"table after the data", false,
       {{"Setup.exe", 0, 1000}, {"a.bin", 1000, M}, {"b.bin", 1000 + M, M, true}, {"c.bin", 1000 + 2 * M, 5000}}},
      {"data in reverse table order", true,
       {{"c.bin", 2 * M + 7, 300000}, {"b.bin", M + 3, M}, {"a.bin", 5, 9000, true}, {"Setup.exe", 0, 5}}},
      {"shared and overlapping data", true,
       {{"Setup.exe", 0, 2 * M}, {"copy.bin", 0, 2 * M}, {"inner.bin", M / 2, M}, {"tail.bin", M, 2 * M},
        {"bad.bin", M / 2, M, true}, {"after.bin", 10, 20}}},
      {"empty files and a damaged one among them", true,
       {{"empty1", 0, 0}, {"Setup.exe", 0, 64}, {"empty2", 3 * M - 1, 0}, {"bad.txt", 0, 0, true}, {"x", 1, 1}}},
      {"an unsafe name in the middle", false, {{"Setup.exe", 0, 100}, {"..\\up.txt", 100, 100}, {"z", 5, 5}}},
      {"an empty table", true, {}},
      {"everything intact, table after the data", false,
       {{"Setup.exe", 0, 100}, {"a", M, M}, {"a-again", M, M}, {"b", 5, 3 * M - 5}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = makeImage(body, c.records, c.tableFirst);
    Walked expected = walkedInMemory(image), streamed = walkedStreamed(descriptorOf(image));
    EXPECT_EQ(streamed, expected) << c.layout;
  }
}

// Entries that point at one block are checksummed once, not once each: the
// bytes through the checksum stay near the block's size.
TEST(StreamWalk, ABlockSharedByManyEntriesIsCheckedOnce) {
  static uint64_t fed;
  static CrcTable table;
  initCrcTable(&table);
  useFastChecksum();
  CrcLongRuns previous = crcLongRuns;
  crcLongRuns = [](uint32_t r, const uint8_t* data, uint32_t count) {
    fed += count;
    CrcLongRuns self = crcLongRuns;
    crcLongRuns = nullptr;
    r = crcBlock(&table, data, count, r);
    crcLongRuns = self;
    return r;
  };
  const uint32_t block = 1 << 20;
  std::vector<Record> records;
  for (int i = 0; i < 300; i++) records.push_back({"f" + std::to_string(i), 0, block});
  std::vector<uint8_t> descriptor = descriptorOf(makeImage(bodyOf(block, 3), records, true));
  fed = 0;
  uint64_t total = 0;
  StreamWalk walk;
  walk.tableRead = [&](const std::vector<EntryView>&, uint64_t sum, std::string*) {
    total = sum;
    return true;
  };
  std::string err;
  EXPECT_EQ(walkDescriptor(descriptor.data(), descriptor.size(), walk, &err), WalkEnd::kIntact) << err;
  crcLongRuns = previous;
  EXPECT_EQ(total, 300ull * block);
  EXPECT_LT(fed, 2ull * block);
}

// A payload of a few bytes that declares a huge image is refused before the
// engine runs: no stream of its size can make that many bytes.
TEST(StreamWalk, TinyPayloadDeclaringAHugeImageIsRefusedAtOnce) {
  std::vector<uint8_t> descriptor(8 + 44, 0x5A);
  writeLe32(descriptor.data(), 44);
  writeLe32(descriptor.data() + 4, 1u << 30);
  std::string err;
  EXPECT_EQ(walkDescriptor(descriptor.data(), descriptor.size(), StreamWalk(), &err), WalkEnd::kDamaged);
  EXPECT_NE(err.find("more than its 44-byte payload can make"), std::string::npos) << err;
  /* the bound itself lets through what a real stream makes at its densest */
  EXPECT_GE(mostImageBytes(44), 260u * 8 * 44);
}

// Whatever a receiver or the caller refuses ends the walk there with the
// caller's message, and nothing after it is reported.
TEST(StreamWalk, ACallersFailureEndsTheWalk) {
  std::vector<uint8_t> image = makeImage(bodyOf(4000, 9), {{"Setup.exe", 0, 10}, {"a", 10, 10}, {"b", 20, 10}}, true);
  std::vector<uint8_t> descriptor = descriptorOf(image);
  std::vector<std::string> passed;
  StreamWalk walk;
  walk.passed = [&](uint32_t index, const EntryView& e, EntryReceiver*, std::string* why) {
    passed.push_back(std::string(e.name, e.nameLength));
    *why = "stop at " + std::to_string(index);
    return index < 2;
  };
  std::string err;
  EXPECT_EQ(walkDescriptor(descriptor.data(), descriptor.size(), walk, &err), WalkEnd::kFailed);
  EXPECT_EQ(err, "stop at 2");
  EXPECT_EQ(passed, (std::vector<std::string>{"Setup.exe", "a"}));
  walk.passed = nullptr;
  walk.tableRead = [](const std::vector<EntryView>& entries, uint64_t total, std::string* why) {
    *why = std::to_string(entries.size()) + " entries, " + std::to_string(total) + " bytes";
    return false;
  };
  EXPECT_EQ(walkDescriptor(descriptor.data(), descriptor.size(), walk, &err), WalkEnd::kFailed);
  EXPECT_EQ(err, "3 entries, 30 bytes");
}
