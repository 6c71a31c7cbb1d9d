#include "packer/lib/large_pages.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace zelvo {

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

}  // namespace zelvo
