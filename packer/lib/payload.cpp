#include "packer/lib/payload.h"

#include "package/format.h"
#include "package/progress_meter.h"
#include "unpack/unpacker.h"

namespace zelvo {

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

namespace {

/* The run in progress, for the engine's sink hook; the engine serves one
   run at a time. */
const UnpackOptions* followed;
const ProgressMeter* followedMeter;
uint32_t followedTotal;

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
  if (unpackedSize > kMaxImageSize) {
    *err = "damaged: unpacked size " + std::to_string(unpackedSize) +
           " is more than a 32-bit installer could ever allocate";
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
  outcome->image.assign(decoded, 0);
  /* The engine reports progress through the current meter; nothing shows it
     here, so it has no bar. */
  ProgressMeter meter;
  initProgressMeter(&meter, unpackedSize, NULL);
  ProgressMeter* previous = currentMeter;
  currentMeter = &meter;
  if (options.progress || options.payloadRead) {
    followed = &options;
    followedMeter = &meter;
    followedTotal = unpackedSize;
    imageSinkHook = followRun;
  }
  const uint8_t* payload = descriptor + kDescriptorPayload;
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
