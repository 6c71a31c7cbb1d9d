#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/unpack/engine_fixture.h"
#include "tests/unpack/stream_builder.h"

namespace {

/* Address space in use now, in bytes. */
size_t addressSpaceInUse() {
  FILE* f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * (size_t)sysconf(_SC_PAGESIZE);
}

/* In a child process: limits the address space so that the window cannot
   be allocated, unpacks, and exits 0 when the engine behaved. */
void unpackWithoutRoomForTheWindow(const std::vector<uint8_t>& payload, std::vector<uint8_t>& image,
                                   ProgressMeter* meter) {
  currentMeter = meter;
  unpackReleaseWindow(); /* an earlier test's window would be used again */
  size_t inUse = addressSpaceInUse();
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = inUse + 256 * 1024;
  if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  // Take up what the heap still has free (earlier tests freed large
  // blocks), so that no 1 MiB block is left anywhere.
  static void* volatile taken; /* volatile: the calls must really happen */
  do {
    taken = malloc(64 * 1024);
  } while (taken != NULL);
  int32_t result = unpackPayload(payload.data(), payload.data() + payload.size(), image.data(),
                                 image.data() + image.size());
  bool cleared = true;
  for (int i = 0; i < 52; i++) cleared = cleared && image[i] == 0;
  bool restUntouched = image[52] == 0xEE && image[99] == 0xEE;
  _exit(result == 1 && unpackWindowMissing() && cleared && restUntouched ? 0 : 1);
}

TEST(WindowAllocation, FailureLeavesAnImageThatFailsVerification) {
  // The image may hold an earlier, valid image (the heap hands freed blocks
  // out again): without a window the engine clears its header, so the
  // signature check rejects it.
  std::vector<uint8_t> stream = StreamBuilder().literals(std::vector<uint8_t>(100, 'z')).bytes();
  std::vector<uint8_t> payload = scramble(stream);
  std::vector<uint8_t> image(100, 0xEE);
  ProgressMeter meter;
  initProgressMeter(&meter, 100, NULL);
  EXPECT_EXIT(unpackWithoutRoomForTheWindow(payload, image, &meter), ::testing::ExitedWithCode(0), "");
}

}  // namespace
