/*
 * compressor.h - the packer's encoder: turns a PackageImage into the
 * compressed stream that the engine (unpack/) decodes, and scrambles it.
 */
#pragma once

/* The largest image the packer makes and reads: what the format's 32-bit
   sizes hold (kMaxImageSize), which the decoding engine takes whole. */
#define ZELVO_DECODABLE_IMAGE_SIZE 0xFFFFFFFFu
#define ZELVO_DECODABLE_IMAGE_TEXT "4 GiB - 1 bytes, the most an installer's 32-bit sizes hold"

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

/* One file's data inside the image; the encoder may use these as block
   boundaries and to recognise data that suits audio blocks. */
struct FileSpan {
  uint32_t offset;
  uint32_t length;
};

/* Levels: 0 stores (every byte an 8-bit literal code); 1-3 greedy and 4-6
   lazy matching over hash chains; 7-9 a price-driven shortest-path parse
   over binary trees, 9 in two passes. Every level past 0 codes sound and
   bitmap data in audio blocks where that is estimated smaller (from level 7
   on, any file is tried), codes stretches that do not compress as plain
   literals without searching them, and splits blocks where the statistics
   change. The image is parsed in segments of fixed size, in parallel; the
   stream depends only on the image, the file spans and the level, never on
   the number of threads, and is the same on every platform. It is never
   larger than level 0's. */
struct CompressOptions {
  int level = 6;                 /* 0 stores (literals only) ... 9 best */
  std::vector<FileSpan> files;   /* may be empty */
  unsigned threads = 0;          /* 0: one per logical core */
  /* The image's memory may be given back to the system as compression
     passes it: its bytes are undefined afterwards. For a caller that keeps
     no use for the image, so that image and stream need not both be held
     whole. */
  bool discardImage = false;
  /* Called now and then with the image bytes coded so far, which only grow,
     and the image size; may be empty. It does not change the stream. */
  std::function<void(uint32_t done, uint32_t total)> progress;
};

/* Compresses size bytes of image into *stream (not scrambled). Returns true,
   or false with *err set. */
bool compressImage(const uint8_t* image, uint32_t size, const CompressOptions& options,
                   std::vector<uint8_t>* stream, std::string* err);

/* Level 0 without a second copy of the image: *data holds the image on
   entry and, on return, `lead` bytes for the caller (undefined) followed by
   the stream compressImage makes at level 0. It grows by lead and about 50
   bytes, in place where its capacity allows. */
bool storeImageInPlace(std::vector<uint8_t>* data, size_t lead, std::string* err);

/* Scrambles a compressed stream in place: the XOR chain over 32-bit
   little-endian words keyed from PackageSeed and KeyAddend, the last word
   possibly incomplete. */
void scrambleStream(uint8_t* data, size_t size);
