#include "packer/lib/icon_file.h"

#include <string.h>

#include <algorithm>

#include "package/format.h"

namespace zelvo {

namespace {

enum : uint32_t {
  kIconDirSize = 6,        /* reserved, type (1 for icons), count */
  kFileEntrySize = 16,     /* ... size of the image, its offset in the file */
  kGroupEntrySize = 14,    /* ... size of the image, its icon number */
  kBitmapHeaderSize = 40,
  kLanguageGerman = 1031,
};

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
void putLe16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back((uint8_t)x);
  v->push_back((uint8_t)(x >> 8));
}
void putLe32(std::vector<uint8_t>* v, uint32_t x) {
  putLe16(v, (uint16_t)x);
  putLe16(v, (uint16_t)(x >> 16));
}

/* Image data as the platform takes it: a PNG file, or a bitmap header
   whose height counts the image and its mask (twice the icon's). */
bool plausibleImage(const std::vector<uint8_t>& data) {
  if (data.size() >= sizeof kPngSignature + 25 && memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0)
    return true;
  if (data.size() < kBitmapHeaderSize || readLe32(data.data()) != kBitmapHeaderSize) return false;
  int32_t width = (int32_t)readLe32(data.data() + 4), height = (int32_t)readLe32(data.data() + 8);
  uint16_t planes = le16(data.data() + 12), bits = le16(data.data() + 14);
  return width > 0 && width <= 1024 && height > 0 && height <= 2048 && planes == 1 &&
         (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

/* The fields that an icon file's and an icon group's entries share. */
IconImage readEntryHead(const uint8_t* e) {
  IconImage image;
  image.width = e[0] ? e[0] : 256;
  image.height = e[1] ? e[1] : 256;
  image.colorCount = e[2];
  image.planes = le16(e + 4);
  image.bitCount = le16(e + 6);
  return image;
}

void putEntryHead(std::vector<uint8_t>* out, const IconImage& image) {
  out->push_back((uint8_t)(image.width >= 256 ? 0 : image.width));
  out->push_back((uint8_t)(image.height >= 256 ? 0 : image.height));
  out->push_back(image.colorCount);
  out->push_back(0);
  putLe16(out, image.planes);
  putLe16(out, image.bitCount);
  putLe32(out, (uint32_t)image.data.size());
}

}  // namespace

bool parseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* err) {
  images->clear();
  if (file.size() < kIconDirSize || le16(file.data()) != 0 || le16(file.data() + 2) != 1) {
    *err = "not an icon file (no icon header)";
    return false;
  }
  uint16_t count = le16(file.data() + 4);
  if (count == 0) {
    *err = "not an icon file (it holds no image)";
    return false;
  }
  if ((file.size() - kIconDirSize) / kFileEntrySize < count) {
    *err = "damaged icon file (its image table passes the end of the file)";
    return false;
  }
  for (uint16_t i = 0; i < count; i++) {
    const uint8_t* e = file.data() + kIconDirSize + i * kFileEntrySize;
    uint32_t size = readLe32(e + 8), offset = readLe32(e + 12);
    std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
    if (size == 0 || offset > file.size() || file.size() - offset < size) {
      *err = "damaged icon file (" + which + " lies outside the file)";
      return false;
    }
    IconImage image = readEntryHead(e);
    image.data.assign(file.begin() + offset, file.begin() + offset + size);
    if (!plausibleImage(image.data)) {
      *err = "damaged icon file (" + which + " is neither a bitmap nor a PNG image)";
      return false;
    }
    images->push_back(std::move(image));
  }
  return true;
}

bool readIconGroup(const ResourceTree& tree, uint16_t group, std::vector<IconImage>* images) {
  images->clear();
  const Resource* g = tree.find(kResourceGroupIcon, group);
  if (!g || g->data.size() < kIconDirSize || le16(g->data.data() + 2) != 1) return false;
  uint16_t count = le16(g->data.data() + 4);
  if ((g->data.size() - kIconDirSize) / kGroupEntrySize < count) return false;
  for (uint16_t i = 0; i < count; i++) {
    const uint8_t* e = g->data.data() + kIconDirSize + i * kGroupEntrySize;
    IconImage image = readEntryHead(e);
    if (const Resource* icon = tree.find(kResourceIcon, le16(e + 12))) image.data = icon->data;
    images->push_back(std::move(image));
  }
  return true;
}

void replaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<IconImage>& images) {
  uint16_t language = kLanguageGerman;
  if (Resource* old = tree->find(kResourceGroupIcon, group)) {
    language = old->language;
    std::vector<uint16_t> formerImages;
    const std::vector<uint8_t>& d = old->data;
    for (size_t at = kIconDirSize; at + kGroupEntrySize <= d.size(); at += kGroupEntrySize)
      formerImages.push_back(le16(d.data() + at + 12));
    tree->remove(kResourceIcon, formerImages);
    tree->remove(kResourceGroupIcon, {group});
  }

  Resource groupResource;
  groupResource.type.id = kResourceGroupIcon;
  groupResource.name.id = group;
  groupResource.language = language;
  std::vector<uint8_t>& g = groupResource.data;
  putLe16(&g, 0);
  putLe16(&g, 1);
  putLe16(&g, (uint16_t)images.size());
  uint16_t next = 1;
  for (const IconImage& image : images) {
    while (tree->find(kResourceIcon, next)) next++;
    Resource icon;
    icon.type.id = kResourceIcon;
    icon.name.id = next;
    icon.language = language;
    icon.data = image.data;
    tree->entries.push_back(std::move(icon));
    putEntryHead(&g, image);
    putLe16(&g, next);
  }
  tree->entries.push_back(std::move(groupResource));
}

}  // namespace zelvo
