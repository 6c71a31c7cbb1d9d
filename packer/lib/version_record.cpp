#include "packer/lib/version_record.h"

#include <stdlib.h>

#include "package/format.h"

namespace zelvo {

namespace {

/* Every block of the record: a 6-byte head (its length, the length of its
   value, whether the value is text), its key as UTF-16 with a NUL, the
   value and the child blocks, each starting at a multiple of four. */
enum : uint32_t {
  kHeadSize = 6,
  kTypeText = 1,
  kFixedInfoSize = 52,
  kFixedSignature = 0xFEEF04BD,
  kFixedFileVersion = 8,    /* two words: A.B, then C.D */
  kFixedProductVersion = 16,
  kMaxDepth = 3,
};

struct Block {
  std::u16string key;
  uint16_t type = 0;
  std::vector<uint8_t> value;
  std::vector<Block> children;
};

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
size_t align4(size_t v) { return (v + 3) & ~(size_t)3; }

bool parseBlock(const uint8_t* data, size_t start, size_t end, int depth, Block* out, size_t* next) {
  if (end - start < kHeadSize) return false;
  size_t length = le16(data + start), valueLength = le16(data + start + 2);
  out->type = le16(data + start + 4);
  if (length < kHeadSize || length > end - start) return false;
  size_t blockEnd = start + length, at = start + kHeadSize;
  for (;; at += 2) {
    if (blockEnd - at < 2) return false;
    char16_t c = le16(data + at);
    if (!c) break;
    out->key += c;
  }
  at = align4(at + 2);
  size_t valueBytes = out->type == kTypeText ? valueLength * 2 : valueLength;
  if (at > blockEnd) at = blockEnd;
  /* Some writers count a text's length in bytes: the value ends at the
     block's end at the latest. */
  if (valueBytes > blockEnd - at) valueBytes = blockEnd - at;
  out->value.assign(data + at, data + at + valueBytes);
  at = align4(at + valueBytes);
  while (at < blockEnd && depth < (int)kMaxDepth) {
    Block child;
    size_t after;
    if (!parseBlock(data, at, blockEnd, depth + 1, &child, &after)) return false;
    out->children.push_back(std::move(child));
    at = align4(after);
  }
  *next = blockEnd;
  return true;
}

void putLe16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back((uint8_t)x);
  v->push_back((uint8_t)(x >> 8));
}

/* Appends block at the end of out (which is at a multiple of four); false
   when a length passes 16 bits. */
bool buildBlock(const Block& block, std::vector<uint8_t>* out) {
  size_t start = out->size();
  putLe16(out, 0);
  size_t valueLength = block.type == kTypeText ? block.value.size() / 2 : block.value.size();
  putLe16(out, (uint16_t)valueLength);
  putLe16(out, block.type);
  for (char16_t c : block.key) putLe16(out, (uint16_t)c);
  putLe16(out, 0);
  out->resize(align4(out->size()), 0);
  out->insert(out->end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) {
    out->resize(align4(out->size()), 0);
    if (!buildBlock(child, out)) return false;
  }
  size_t length = out->size() - start;
  if (length > 0xFFFF || valueLength > 0xFFFF) return false;
  (*out)[start] = (uint8_t)length;
  (*out)[start + 1] = (uint8_t)(length >> 8);
  return true;
}

std::vector<uint8_t> textValue(const std::u16string& text) {
  std::vector<uint8_t> v;
  for (char16_t c : text) putLe16(&v, (uint16_t)c);
  putLe16(&v, 0);
  return v;
}

std::u16string textOf(const std::vector<uint8_t>& value) {
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    char16_t c = le16(value.data() + i);
    if (!c) break;
    text += c;
  }
  return text;
}

bool parseRecord(const std::vector<uint8_t>& record, Block* root, std::string* err) {
  size_t next;
  if (record.empty() || !parseBlock(record.data(), 0, record.size(), 0, root, &next) ||
      root->value.size() < kFixedInfoSize || readLe32(root->value.data()) != kFixedSignature) {
    *err = "damaged version record";
    return false;
  }
  return true;
}

std::vector<Block*> stringTables(Block* root) {
  std::vector<Block*> tables;
  for (Block& b : root->children)
    if (b.key == u"StringFileInfo")
      for (Block& t : b.children) tables.push_back(&t);
  return tables;
}

void setVersion(uint8_t* fixed, const VersionNumber& v) {
  writeLe32(fixed, (uint32_t)v[0] << 16 | v[1]);
  writeLe32(fixed + 4, (uint32_t)v[2] << 16 | v[3]);
}

VersionNumber getVersion(const uint8_t* fixed) {
  uint32_t high = readLe32(fixed), low = readLe32(fixed + 4);
  return {(uint16_t)(high >> 16), (uint16_t)high, (uint16_t)(low >> 16), (uint16_t)low};
}

}  // namespace

bool parseVersionNumber(const std::string& text, VersionNumber* out) {
  VersionNumber v{};
  size_t part = 0, at = 0;
  while (true) {
    size_t digits = 0;
    unsigned long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      value = value * 10 + (unsigned long)(text[at++] - '0');
      digits++;
    }
    if (!digits || value > 0xFFFF || part == 4) return false;
    v[part++] = (uint16_t)value;
    if (at == text.size()) break;
    if (text[at++] != '.') return false;
  }
  *out = v;
  return true;
}

std::string versionNumberText(const VersionNumber& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

bool changeVersionRecord(std::vector<uint8_t>* record, const VersionChanges& changes, std::string* err) {
  Block root;
  if (!parseRecord(*record, &root, err)) return false;
  if (changes.fileVersion) setVersion(root.value.data() + kFixedFileVersion, *changes.fileVersion);
  if (changes.productVersion) setVersion(root.value.data() + kFixedProductVersion, *changes.productVersion);
  for (Block* table : stringTables(&root)) {
    for (const auto& [key, text] : changes.strings) {
      Block* found = nullptr;
      for (Block& s : table->children)
        if (s.key == key) found = &s;
      if (!found) {
        table->children.emplace_back();
        found = &table->children.back();
        found->key = key;
        found->type = kTypeText;
      }
      found->value = textValue(text);
    }
  }
  std::vector<uint8_t> out;
  if (!buildBlock(root, &out)) {
    *err = "the version texts are too long for a version record (64 KiB in all)";
    return false;
  }
  record->swap(out);
  return true;
}

bool readVersionRecord(const std::vector<uint8_t>& record, VersionSummary* out, std::string* err) {
  Block root;
  if (!parseRecord(record, &root, err)) return false;
  *out = VersionSummary();
  out->fileVersion = getVersion(root.value.data() + kFixedFileVersion);
  out->productVersion = getVersion(root.value.data() + kFixedProductVersion);
  std::vector<Block*> tables = stringTables(&root);
  if (!tables.empty()) {
    out->language = utf16ToUtf8(tables[0]->key);
    for (const Block& s : tables[0]->children)
      out->strings.push_back({utf16ToUtf8(s.key), utf16ToUtf8(textOf(s.value))});
  }
  return true;
}

bool utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (text.size() - i < n) return false;
    for (size_t k = 1; k < n; k++) {
      unsigned char d = (unsigned char)text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out += (char16_t)(0xD800 + (cp >> 10));
      *out += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      *out += (char16_t)cp;
    }
    i += n;
  }
  return true;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += (char)cp;
    } else if (cp < 0x800) {
      out += (char)(0xC0 | cp >> 6);
      out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += (char)(0xE0 | cp >> 12);
      out += (char)(0x80 | ((cp >> 6) & 0x3F));
      out += (char)(0x80 | (cp & 0x3F));
    } else {
      out += (char)(0xF0 | cp >> 18);
      out += (char)(0x80 | ((cp >> 12) & 0x3F));
      out += (char)(0x80 | ((cp >> 6) & 0x3F));
      out += (char)(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace zelvo
