/*
 * test_stub.h - the cross-built stub beside zelvo (ZELVO_TEST_STUB), for the
 * tests that put something into it; empty when the build has none.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/lib/host_files.h"

namespace zelvo {

inline std::vector<uint8_t> loadTestStub() {
  std::vector<uint8_t> stub;
  std::string err;
  if (!readFile(ZELVO_TEST_STUB, &stub, &err)) stub.clear();
  return stub;
}

}  // namespace zelvo
