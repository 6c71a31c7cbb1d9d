/*
 * version_record.h - a program's version record (the version resource):
 * its numeric file and product versions and, in each of its string
 * tables (one per language and code page), texts such as ProductName.
 */
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

/* A four-part version A.B.C.D, each part 0 to 65535. */
using VersionNumber = std::array<uint16_t, 4>;

/* "A.B.C.D" (one to four parts; missing ones are 0). False for anything
   else. */
bool parseVersionNumber(const std::string& text, VersionNumber* out);
std::string versionNumberText(const VersionNumber& v);

struct VersionChanges {
  std::optional<VersionNumber> fileVersion, productVersion;
  /* Texts set in every string table: added when the key is new there,
     replaced when it is not. */
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

/* Applies changes to the record's bytes in place. False with *err when the
   record is damaged or the result would not fit a version record. */
bool changeVersionRecord(std::vector<uint8_t>* record, const VersionChanges& changes, std::string* err);

/* What a record says: the numeric versions and the texts of its first
   string table, in its order, as UTF-8. */
struct VersionSummary {
  VersionNumber fileVersion{}, productVersion{};
  std::string language; /* the string table's key, such as 040704E4 */
  std::vector<std::pair<std::string, std::string>> strings;
};
bool readVersionRecord(const std::vector<uint8_t>& record, VersionSummary* out, std::string* err);

/* UTF-8 to UTF-16 and back; the first fails on bytes that are not UTF-8,
   the second writes U+FFFD for a lone surrogate. */
bool utf8ToUtf16(const std::string& text, std::u16string* out);
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace zelvo
