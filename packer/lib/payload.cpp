#include "packer/lib/payload.h"

#include <memory>

#ifdef _WIN32
#include "packer/lib/windows_header.h"
#else
#include <sys/mman.h>
#endif

#include "package/format.h"
#include "package/progress_meter.h"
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

/* An image that is handed on as it is made: zeroed memory straight from the
   system, untouched until the engine writes it, whose pages are given back
   behind the bytes handed on. The engine only ever writes the image. */
class PassingImage {
 public:
  explicit PassingImage(size_t size) : size_(size ? size : 1) {
#ifdef _WIN32
    data_ = (uint8_t*)VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : (uint8_t*)p;
#endif
  }
  ~PassingImage() {
    if (!data_) return;
#ifdef _WIN32
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, size_);
#endif
  }
  PassingImage(const PassingImage&) = delete;
  PassingImage& operator=(const PassingImage&) = delete;
  uint8_t* data() const { return data_; }
  /* Gives back the whole pages below data() + upTo. */
  void release(size_t upTo) {
    const size_t kPage = 4096;
    size_t end = upTo / kPage * kPage;
    if (end <= released_) return;
#ifdef _WIN32
    VirtualFree(data_ + released_, end - released_, MEM_DECOMMIT);
#else
    madvise(data_ + released_, end - released_, MADV_DONTNEED);
#endif
    released_ = end;
  }

 private:
  size_t size_, released_ = 0;
  uint8_t* data_;
};

/* The run in progress, for the engine's sink hook; the engine serves one
   run at a time. */
const UnpackOptions* followed;
const ProgressMeter* followedMeter;
uint32_t followedTotal;
PassingImage* followedImage;
uint32_t handedOn;

void followRun(const uint8_t* unread) {
  if (followed->payloadRead) followed->payloadRead(unread);
  if (followed->imageRead && followedMeter->done > handedOn) {
    followed->imageRead(followedImage->data() + handedOn, followedMeter->done - handedOn);
    handedOn = followedMeter->done;
    followedImage->release(handedOn);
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
  std::unique_ptr<PassingImage> passing;
  uint8_t* image;
  if (options.imageRead) {
    outcome->image.clear();
    passing = std::make_unique<PassingImage>(decoded);
    if (!passing->data()) {
      *err = "out of memory for the unpacked image";
      return false;
    }
    image = passing->data();
  } else {
    outcome->image.assign(decoded, 0);
    image = outcome->image.data();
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
    followedImage = passing.get();
    handedOn = 0;
    imageSinkHook = followRun;
  }
  const uint8_t* payload = descriptor + kDescriptorPayload;
  unpackPayload(payload, payload + payloadLength, image, image + decoded);
  imageSinkHook = nullptr;
  followedImage = nullptr;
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
