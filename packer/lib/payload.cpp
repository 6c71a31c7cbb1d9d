#include "packer/lib/payload.h"

#include <algorithm>
#include <memory>
#include <new>

#include "package/format.h"
#include "package/progress_meter.h"
#include "packer/lib/large_pages.h"
#include "unpack/engine.h"
#include "unpack/format_tables.h"
#include "unpack/unpacker.h"

namespace zelvo {

namespace {
/* Beyond the image's size: the stored stream's header and padding, the
   descriptor's sizes, a stub of up to a few hundred KiB and the section's
   file alignment. */
const size_t kInstallerRoom = (size_t)1 << 20;
}  // namespace

bool makeDescriptor(const uint8_t* image, uint32_t size, int level,
                    const std::vector<FileSpan>& files, std::vector<uint8_t>* descriptor,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress,
                    unsigned threads, bool discardImage) {
  CompressOptions options;
  options.level = level;
  options.files = files;
  options.progress = progress;
  options.threads = threads;
  options.discardImage = discardImage;
  std::vector<uint8_t> stream;
  /* Room for the largest stream and, in front of it, the sizes, the stub
     and the section's alignment, so the installer is made in this memory
     without moving it: a copy would hold a package that does not compress
     twice. Pages never written cost nothing; a 32-bit process leaves its
     tight address space to compressImage's own reservation. */
  if (sizeof(void*) >= 8) stream.reserve((size_t)size + kInstallerRoom);
  if (!compressImage(image, size, options, &stream, err)) return false;
  uint32_t streamSize = (uint32_t)stream.size();
  if (stream.size() > 0xFFFFFFFFu - kDescriptorPayload) {
    *err = "the compressed package is too large";
    return false;
  }
  scrambleStream(stream.data(), stream.size());
  /* the two sizes go in front of the stream in place: no second copy */
  stream.insert(stream.begin(), kDescriptorPayload, 0);
  writeLe32(stream.data() + kDescriptorCompressedSize, streamSize);
  writeLe32(stream.data() + kDescriptorUnpackedSize, size);
  descriptor->swap(stream);
  return true;
}

bool makeDescriptorInPlace(std::vector<uint8_t>* image, int level, const std::vector<FileSpan>& files,
                           std::string* err, const std::function<void(uint32_t done, uint32_t total)>& progress,
                           unsigned threads, bool discardImage) {
  if (image->size() > ZELVO_DECODABLE_IMAGE_SIZE) {
    *err = "the image is larger than " ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  const uint32_t size = (uint32_t)image->size();
  if (level != 0) {
    std::vector<uint8_t> descriptor;
    if (!makeDescriptor(image->data(), size, level, files, &descriptor, err, progress, threads, discardImage))
      return false;
    image->swap(descriptor);
    return true;
  }
  if (!storeImageInPlace(image, kDescriptorPayload, err)) return false;
  const size_t streamSize = image->size() - kDescriptorPayload;
  if (streamSize > 0xFFFFFFFFu - kDescriptorPayload) {
    *err = "the compressed package is too large";
    return false;
  }
  scrambleStream(image->data() + kDescriptorPayload, streamSize);
  writeLe32(image->data() + kDescriptorCompressedSize, (uint32_t)streamSize);
  writeLe32(image->data() + kDescriptorUnpackedSize, size);
  if (progress) progress(size, size);
  return true;
}

namespace {

/* The run in progress, for the engine's sink hook; the engine serves one
   run at a time. */
const UnpackOptions* followed;
const ProgressMeter* followedMeter;
uint32_t followedTotal;

/* An image that is handed on as it is made never exists whole: the engine
   hands each piece (at most its window) to the consumer, which passes it on. */
void consumePiece(const uint8_t* piece, uint32_t count) {
  if (count) followed->imageRead(piece, count);
}

void followRun(const uint8_t* unread) {
  if (followed->payloadRead) followed->payloadRead(unread);
  if (followed->progress) followed->progress(followedMeter->done, followedTotal);
}

/* The most the engine holds back when a run ends: the bytes since its last
   flush, less than its window. A run asked for this much more than the
   prefix delivers the whole prefix even when its last piece is refused. */
const uint32_t kHeldBack = 1u << 20;

}  // namespace

bool unpackDescriptor(const uint8_t* descriptor, size_t size, UnpackOutcome* outcome,
                      std::string* err, const UnpackOptions& options) {
  if (size < kDescriptorPayload) {
    *err = "truncated: shorter than the descriptor's two sizes";
    return false;
  }
  uint32_t compressedSize = readLe32(descriptor + kDescriptorCompressedSize);
  uint32_t unpackedSize = readLe32(descriptor + kDescriptorUnpackedSize);
  uint64_t payloadBytes = std::min<uint64_t>(compressedSize, size - kDescriptorPayload);
  if (unpackedSize > mostImageBytes(payloadBytes)) {
    *err = "damaged: declares an image of " + std::to_string(unpackedSize) + " bytes, more than its " +
           std::to_string(payloadBytes) + "-byte payload can make (at most " +
           std::to_string(mostImageBytes(payloadBytes)) + ")";
    return false;
  }
  size_t available = size - kDescriptorPayload;
  outcome->truncated = available < compressedSize;
  size_t payloadLength = outcome->truncated ? available : compressedSize;
  outcome->unpackedSize = unpackedSize;
  /* A run over fewer bytes decodes the same stream and stops once it has
     produced them: the bytes of a stream do not depend on the size the run
     was given. */
  uint32_t decoded = unpackedSize;
  if (options.prefix && unpackedSize > kHeldBack && options.prefix < unpackedSize - kHeldBack)
    decoded = options.prefix + kHeldBack;
  outcome->decodedRange = decoded;
  outcome->image.clear();
  if (!options.imageRead) {
    outcome->image.shrink_to_fit();
    outcome->image.reserve(decoded);
    preferLargePages(outcome->image.data(), decoded);
    outcome->image.assign(decoded, 0);
  }
  /* The engine reports progress through the current meter; nothing shows it
     here, so it has no bar. */
  ProgressMeter meter;
  initProgressMeter(&meter, unpackedSize, NULL);
  ProgressMeter* previous = currentMeter;
  currentMeter = &meter;
  if (options.progress || options.payloadRead || options.imageRead) {
    followed = &options;
    followedMeter = &meter;
    followedTotal = unpackedSize;
    imageSinkHook = followRun;
  }
  const uint8_t* payload = descriptor + kDescriptorPayload;
  if (options.imageRead)
    unpackPayloadTo(payload, payload + payloadLength, decoded, consumePiece);
  else
    unpackPayload(payload, payload + payloadLength, outcome->image.data(), outcome->image.data() + decoded);
  imageSinkHook = nullptr;
  currentMeter = previous;
  outcome->delivered = meter.done;
  outcome->stoppedByBound = unpackStoppedByBound() != 0;
  if (unpackWindowMissing()) {
    *err = "out of memory for the engine's window";
    return false;
  }
  return true;
}

}  // namespace zelvo

namespace zelvo {

void stopUnpacking() { unpackStop(); }

}  // namespace zelvo
