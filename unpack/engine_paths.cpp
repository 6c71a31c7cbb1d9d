/*
 * engine_paths.cpp - the instruction sets a test or fuzz build lets the
 * engine use (see engine.h). Compiled to nothing elsewhere.
 */
#include "unpack/engine.h"

#ifdef ZELVO_ENGINE_PATH_CHOICE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int enginePathCap(void) {
  static int cap = -1;
  if (cap < 0) {
    const char* name = getenv("ZELVO_ENGINE_SIMD");
    if (!name || !*name || strcmp(name, "avx2") == 0) {
      cap = kPathAvx2;
    } else if (strcmp(name, "sse2") == 0) {
      cap = kPathSse2;
    } else if (strcmp(name, "scalar") == 0) {
      cap = kPathScalar;
    } else {
      /* a misspelt name would quietly test the default path */
      fprintf(stderr, "ZELVO_ENGINE_SIMD=%s: expected scalar, sse2 or avx2\n", name);
      abort();
    }
  }
  return cap;
}
#endif
