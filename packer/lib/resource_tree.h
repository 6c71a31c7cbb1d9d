/*
 * resource_tree.h - a Windows program's resources as a flat list (type,
 * name, language, data), read from and written as the three-level
 * directory of a resource section.
 *
 * Reading checks every offset against the section, since listed installers
 * may be hostile; writing lays the directories out in the order the
 * platform's lookup expects (named entries first, each group sorted).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace zelvo {

/* Resource types by number. */
enum : uint16_t {
  kResourceIcon = 3,
  kResourceRcData = 10,
  kResourceGroupIcon = 14,
  kResourceVersion = 16,
  kResourceManifest = 24,
};

/* A type or name: a number, or a string when name is not empty. */
struct ResourceName {
  uint16_t id = 0;
  std::u16string name;
  bool operator==(const ResourceName& o) const { return id == o.id && name == o.name; }
  bool operator<(const ResourceName& o) const;
};

struct Resource {
  ResourceName type, name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

struct ResourceTree {
  std::vector<Resource> entries;

  /* The first resource of that type and number (any language), or null. */
  Resource* find(uint16_t type, uint16_t id);
  const Resource* find(uint16_t type, uint16_t id) const;
  /* Every resource of a type. */
  std::vector<const Resource*> ofType(uint16_t type) const;
  /* Drops the resources of that type whose number is in ids. */
  void remove(uint16_t type, const std::vector<uint16_t>& ids);
};

/* Gives the bytes at an address of the loaded image, or null when
   [rva, rva + size) is not in the file. */
using RvaReader = std::function<const uint8_t*(uint32_t rva, uint32_t size)>;

/* Parses the directory at the start of section (size bytes, loaded at
   sectionRva); data is read through readAt. */
bool parseResources(const uint8_t* section, size_t size, uint32_t sectionRva, const RvaReader& readAt,
                    ResourceTree* tree, std::string* err);

/* The section's bytes for tree, to be loaded at sectionRva: directories,
   data entries, names, then each resource's data at a multiple of 8. */
std::vector<uint8_t> buildResources(const ResourceTree& tree, uint32_t sectionRva);

}  // namespace zelvo
