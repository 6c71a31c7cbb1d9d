/*
 * sample_image.h - a small image of three entries (a program, an empty file
 * and 70,000 bytes of text in a folder) for the payload and walk tests.
 */
#pragma once

#include <gtest/gtest.h>

#include "packer/lib/image_builder.h"

namespace zelvo {

inline BuiltImage sampleImage() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      {"Setup.exe", std::vector<uint8_t>(3000, 'M')},
      {"data\\table.bin", {}},
      {"data\\text.txt", std::vector<uint8_t>(70000)},
  };
  for (size_t i = 0; i < entries[2].second.size(); i++) entries[2].second[i] = (uint8_t)("zelvo"[i % 5] + i / 5000);
  BuiltImage image;
  std::string err;
  EXPECT_TRUE(layoutImage(entries, &image, &err)) << err;
  return image;
}

}  // namespace zelvo
