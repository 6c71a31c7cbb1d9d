/*
 * large_pages.h - asking for large pages for a buffer of many MiB.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zelvo {

/* Asks for large pages where the system gives them only on request
   (transparent huge pages in "madvise" mode): a whole image of many MiB then
   faults in a few hundred times fewer pieces. Only a hint; nothing changes
   when it is not taken. */
void preferLargePages(uint8_t* data, size_t size);

}  // namespace zelvo
