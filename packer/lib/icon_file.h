/*
 * icon_file.h - an icon file (.ico) as the images it holds, and putting
 * them into a program's resources as one icon group.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/lib/resource_tree.h"

namespace zelvo {

struct IconImage {
  uint16_t width = 0, height = 0; /* pixels; 256 is stored as 0 in the file */
  uint8_t colorCount = 0;         /* palette entries, 0 for 256 or more */
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;      /* a bitmap without its file header, or a PNG file */
};

/* The images of an icon file. False with *err when file is no icon file: a
   wrong header, no image, an image outside the file, or image data that is
   neither a device-independent bitmap nor a PNG. */
bool parseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* err);

/* Makes icon group `group` of tree hold images: the group's former images
   are dropped, the new ones take the lowest free icon numbers, all in the
   group's language (German when the tree has no such group yet). */
void replaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<IconImage>& images);

/* The images that icon group `group` of tree lists (their data included
   when the tree holds them); false when there is no such group or it is
   damaged. */
bool readIconGroup(const ResourceTree& tree, uint16_t group, std::vector<IconImage>* images);

}  // namespace zelvo
