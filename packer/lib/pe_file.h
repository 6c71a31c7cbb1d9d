/*
 * pe_file.h - the installer file: a copy of the prebuilt stub with one more
 * section that holds the PayloadDescriptor.
 *
 * Only the few PE32 fields that appending a section needs are read and
 * written. Every offset taken from a file is checked against its size, since
 * the files given to list, test and extract may be hostile.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "packer/lib/resource_tree.h"

/* The section that records the code page of an installer's names. The stub
   never reads it; list and extract take their code page from it. */
#define ZELVO_CODEPAGE_SECTION ".zelvocp"

namespace zelvo {

/* The record's bytes: the code page as a 32-bit little-endian number. */
constexpr uint32_t kCodePageRecordSize = 4;

/* The PE checksum of file, taken with the CheckSum field at checksumOffset
   counted as zero. */
uint32_t peChecksum(const uint8_t* file, size_t size, size_t checksumOffset);

/* Appends the payload section (ZELVO_PAYLOAD_SECTION) holding descriptor to
   a copy of stub. Refuses a stub that is not PE32, that is signed, that
   already carries a payload, or that has no room for another section header.
   A descriptor passed moved becomes the installer in its own memory. */
bool embedDescriptor(const std::vector<uint8_t>& stub, std::vector<uint8_t> descriptor,
                     std::vector<uint8_t>* installer, std::string* err);

/* Finds the payload section through the section table and gives the
   descriptor bytes inside file (offset and length, the section's virtual
   size). Refuses files that are not PE32, have no such section or more than
   one, whose section does not fit the file or its descriptor, or whose
   section starts where Windows would not map it from (a raw data pointer
   that is not a multiple of 512). */
bool findDescriptor(const uint8_t* file, size_t size, size_t* offset, size_t* length,
                    std::string* err);

/* Appends the code page record to an installer made by embedDescriptor.
   Refuses a file that is not an installer or already has the record. */
bool recordCodePage(std::vector<uint8_t>* installer, uint32_t codePage, std::string* err);

/* The code page an installer records: 1 with *codePage, 0 when it has no
   record (installers made before the record, or with the default code
   page), -1 with *err when the file is not PE32 or the record is damaged. */
int readCodePageRecord(const uint8_t* file, size_t size, uint32_t* codePage, std::string* err);

/* The resources of a PE32 file, read through its resource directory. False
   with *err when the file is not PE32, has no resources, or they are
   damaged. */
bool readResources(const uint8_t* file, size_t size, ResourceTree* tree, std::string* err);

/* A copy of stub whose resource section holds tree instead. The section
   keeps its place, name and flags and takes the size the new resources
   need; only the base relocations may follow it, and they move along.
   Refuses a stub that is not PE32, is signed, carries a package already or
   has anything else after its resources. */
bool replaceResources(const std::vector<uint8_t>& stub, const ResourceTree& tree, std::vector<uint8_t>* out,
                      std::string* err);
/* Appends the options record (package/options_record.h) to an installer
   made by embedDescriptor. Refuses a file that is not an installer or
   already has one. */
bool recordRunOptions(std::vector<uint8_t>* installer, const std::vector<uint8_t>& record, std::string* err);

/* The options record an installer carries: 1 with *record (the section's
   bytes, its virtual size), 0 when it has none (packed without options),
   -1 with *err when the file is not PE32 or the section is damaged. */
int readRunOptionsRecord(const uint8_t* file, size_t size, std::vector<uint8_t>* record, std::string* err);

}  // namespace zelvo
