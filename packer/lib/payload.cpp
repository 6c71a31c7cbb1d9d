#include "packer/lib/payload.h"

#include <algorithm>
#include <memory>
#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "package/format.h"
#include "package/progress_meter.h"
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

namespace {

/* An image that is handed on as it is made never exists whole: the engine
   appends each piece to a buffer of one window's size (no piece is larger;
   a smaller image takes its own size), the piece is handed on, and the sink
   is wound back to the buffer's start for the next one. The sink's end always lies where the whole image's end
   would be, or the buffer's end before that, so a piece is refused exactly
   when it would have passed the end of a whole image. The buffer's pages are
   touched once and stay in the cache for the one who takes the piece. */
class PieceBuffer {
 public:
  explicit PieceBuffer(uint32_t size)
      : size_(size), bytes_(new (std::nothrow) uint8_t[std::max<uint32_t>(1, std::min<uint32_t>(size, kWindowSize))]) {}
  uint8_t* data() const { return bytes_.get(); }
  /* Where the sink ends for the piece after handedOn image bytes. */
  uint8_t* endAfter(uint32_t handedOn) const {
    return bytes_.get() + std::min<uint32_t>(kWindowSize, size_ - handedOn);
  }

 private:
  uint32_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

/* Asks for large pages where the system gives them only on request
   (transparent huge pages in "madvise" mode): a whole image of many MiB then
   faults in a few hundred times fewer pieces. Only a hint; nothing changes
   when it is not taken. */
void preferLargePages(uint8_t* data, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t kLarge = (uintptr_t)2 << 20;
  uintptr_t begin = ((uintptr_t)data + kLarge - 1) & ~(kLarge - 1);
  uintptr_t end = ((uintptr_t)data + size) & ~(kLarge - 1);
  if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

/* The run in progress, for the engine's sink hook; the engine serves one
   run at a time. */
const UnpackOptions* followed;
const ProgressMeter* followedMeter;
uint32_t followedTotal;
PieceBuffer* followedPieces;
uint32_t handedOn;

void followRun(const uint8_t* unread) {
  if (followed->payloadRead) followed->payloadRead(unread);
  if (followedPieces) {
    ImageSink* sink = &unpacker.sink;
    size_t n = (size_t)(sink->cursor - followedPieces->data());
    if (n) followed->imageRead(followedPieces->data(), n);
    handedOn += (uint32_t)n;
    sink->cursor = followedPieces->data();
    sink->end = followedPieces->endAfter(handedOn);
  }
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
  if (unpackedSize > ZELVO_DECODABLE_IMAGE_SIZE) {
    *err = "unpacked size " + std::to_string(unpackedSize) + " is more than this decoder takes (2 GiB - 1)";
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
  std::unique_ptr<PieceBuffer> pieces;
  uint8_t* image;
  uint8_t* imageEnd;
  if (options.imageRead) {
    outcome->image.clear();
    pieces = std::make_unique<PieceBuffer>(decoded);
    if (!pieces->data()) {
      *err = "out of memory for the unpacked image";
      return false;
    }
    /* The engine counts the bytes it is to make from the range it is
       given, so the range is the whole image's; nothing is written past
       the buffer, since the first piece fits it and the sink is wound back
       before the next. */
    image = pieces->data();
    imageEnd = (uint8_t*)((uintptr_t)image + decoded);
  } else {
    outcome->image.clear();
    outcome->image.shrink_to_fit();
    outcome->image.reserve(decoded);
    preferLargePages(outcome->image.data(), decoded);
    outcome->image.assign(decoded, 0);
    image = outcome->image.data();
    imageEnd = image + decoded;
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
    followedPieces = pieces.get();
    handedOn = 0;
    imageSinkHook = followRun;
  }
  const uint8_t* payload = descriptor + kDescriptorPayload;
  unpackPayload(payload, payload + payloadLength, image, imageEnd);
  imageSinkHook = nullptr;
  followedPieces = nullptr;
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
