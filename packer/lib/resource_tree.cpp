#include "packer/lib/resource_tree.h"

#include <algorithm>
#include <map>

#include "package/format.h"

namespace zelvo {

namespace {

enum : uint32_t {
  kDirectorySize = 16,
  kDirNamedCount = 12,
  kDirIdCount = 14,
  kEntrySize = 8,
  kDataEntrySize = 16,
  kHighBit = 0x80000000u,
  /* Far more than any program carries; bounds the work a hostile
     directory whose entries share subdirectories can cause. */
  kMaxResources = 65536,
};

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

struct Reader {
  const uint8_t* section;
  size_t size;
  uint32_t sectionRva;
  const RvaReader& readAt;
  ResourceTree* tree;
  std::string* err;

  bool fail(const char* why) {
    *err = std::string("damaged resources: ") + why;
    return false;
  }

  bool readName(uint32_t field, ResourceName* out) {
    if (!(field & kHighBit)) {
      out->id = (uint16_t)field;
      return true;
    }
    uint32_t at = field & ~kHighBit;
    if (at > size || size - at < 2) return fail("a name lies outside the section");
    uint16_t length = le16(section + at);
    if (length == 0 || (size - at - 2) / 2 < length) return fail("a name lies outside the section");
    for (uint16_t i = 0; i < length; i++) out->name += (char16_t)le16(section + at + 2 + 2 * i);
    return true;
  }

  /* The directory at offset, at level 0 (types), 1 (names) or 2
     (languages); path holds the levels above. */
  bool readDirectory(uint32_t offset, int level, Resource path) {
    if (offset > size || size - offset < kDirectorySize) return fail("a directory lies outside the section");
    const uint8_t* dir = section + offset;
    uint32_t count = (uint32_t)le16(dir + kDirNamedCount) + le16(dir + kDirIdCount);
    if ((size - offset - kDirectorySize) / kEntrySize < count) return fail("a directory's entries pass the section");
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* entry = dir + kDirectorySize + i * kEntrySize;
      uint32_t nameField = readLe32(entry), target = readLe32(entry + 4);
      Resource here = path;
      ResourceName name;
      if (!readName(nameField, &name)) return false;
      if (level == 0) here.type = name;
      if (level == 1) here.name = name;
      if (level == 2) {
        if (!name.name.empty()) return fail("a language given by name");
        here.language = name.id;
      }
      bool isDirectory = (target & kHighBit) != 0;
      if (isDirectory != (level < 2)) return fail("the directory is not three levels deep");
      if (isDirectory) {
        if (!readDirectory(target & ~kHighBit, level + 1, here)) return false;
        continue;
      }
      if (tree->entries.size() >= kMaxResources) return fail("too many resources");
      if (target > size || size - target < kDataEntrySize) return fail("a data entry lies outside the section");
      const uint8_t* data = section + target;
      uint32_t rva = readLe32(data), length = readLe32(data + 4);
      here.codePage = readLe32(data + 8);
      const uint8_t* bytes = readAt(rva, length);
      if (!bytes && length) return fail("a resource's data lies outside the file");
      here.data.assign(bytes, bytes + length);
      tree->entries.push_back(std::move(here));
    }
    return true;
  }
};

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

/* One directory of the output: its entries by key, each a subdirectory
   or (at the last level) a resource. */
struct Node {
  std::map<ResourceName, Node> children;
  const Resource* resource = nullptr;
  uint32_t offset = 0;
};

}  // namespace

bool ResourceName::operator<(const ResourceName& o) const {
  /* Named entries come before numbered ones. */
  if (name.empty() != o.name.empty()) return !name.empty();
  if (!name.empty()) return name < o.name;
  return id < o.id;
}

Resource* ResourceTree::find(uint16_t type, uint16_t id) {
  for (Resource& r : entries)
    if (r.type.name.empty() && r.type.id == type && r.name.name.empty() && r.name.id == id) return &r;
  return nullptr;
}

const Resource* ResourceTree::find(uint16_t type, uint16_t id) const {
  return const_cast<ResourceTree*>(this)->find(type, id);
}

std::vector<const Resource*> ResourceTree::ofType(uint16_t type) const {
  std::vector<const Resource*> found;
  for (const Resource& r : entries)
    if (r.type.name.empty() && r.type.id == type) found.push_back(&r);
  return found;
}

void ResourceTree::remove(uint16_t type, const std::vector<uint16_t>& ids) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Resource& r) {
                                 return r.type.name.empty() && r.type.id == type && r.name.name.empty() &&
                                        std::find(ids.begin(), ids.end(), r.name.id) != ids.end();
                               }),
                entries.end());
}

bool parseResources(const uint8_t* section, size_t size, uint32_t sectionRva, const RvaReader& readAt,
                    ResourceTree* tree, std::string* err) {
  tree->entries.clear();
  Reader reader{section, size, sectionRva, readAt, tree, err};
  return reader.readDirectory(0, 0, Resource());
}

std::vector<uint8_t> buildResources(const ResourceTree& tree, uint32_t sectionRva) {
  Node root;
  for (const Resource& r : tree.entries) {
    ResourceName language;
    language.id = r.language;
    root.children[r.type].children[r.name].children[language].resource = &r;
  }

  /* Directories level by level, then the data entries, the names and the
     data. */
  std::vector<Node*> levels[3] = {{&root}, {}, {}};
  for (int level = 0; level < 2; level++)
    for (Node* n : levels[level])
      for (auto& [key, child] : n->children) levels[level + 1].push_back(&child);
  uint32_t at = 0;
  for (auto& level : levels)
    for (Node* n : level) {
      n->offset = at;
      at += kDirectorySize + kEntrySize * (uint32_t)n->children.size();
    }
  std::vector<Node*> leaves;
  for (Node* n : levels[2])
    for (auto& [key, child] : n->children) {
      child.offset = at;
      at += kDataEntrySize;
      leaves.push_back(&child);
    }
  std::map<std::u16string, uint32_t> names;
  for (const auto& level : levels)
    for (Node* n : level)
      for (const auto& [key, child] : n->children)
        if (!key.name.empty() && !names.count(key.name)) {
          names[key.name] = at;
          at += 2 + 2 * (uint32_t)key.name.size();
        }

  std::vector<uint8_t> out(alignUp(at, 8), 0);
  for (const auto& level : levels)
    for (Node* n : level) {
      uint8_t* dir = out.data() + n->offset;
      uint16_t named = 0, numbered = 0;
      uint8_t* entry = dir + kDirectorySize;
      for (const auto& [key, child] : n->children) {
        if (key.name.empty()) {
          numbered++;
          writeLe32(entry, key.id);
        } else {
          named++;
          writeLe32(entry, names[key.name] | kHighBit);
        }
        writeLe32(entry + 4, child.resource ? child.offset : child.offset | kHighBit);
        entry += kEntrySize;
      }
      putLe16(dir + kDirNamedCount, named);
      putLe16(dir + kDirIdCount, numbered);
    }
  for (const auto& [name, offset] : names) {
    putLe16(out.data() + offset, (uint16_t)name.size());
    for (size_t i = 0; i < name.size(); i++) putLe16(out.data() + offset + 2 + 2 * i, (uint16_t)name[i]);
  }
  for (Node* leaf : leaves) {
    const Resource& r = *leaf->resource;
    uint8_t* entry = out.data() + leaf->offset;
    writeLe32(entry, sectionRva + (uint32_t)out.size());
    writeLe32(entry + 4, (uint32_t)r.data.size());
    writeLe32(entry + 8, r.codePage);
    out.insert(out.end(), r.data.begin(), r.data.end());
    out.resize(alignUp(out.size(), 8), 0);
  }
  return out;
}

}  // namespace zelvo
