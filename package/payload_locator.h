/*
 * payload_locator.h - finds the PayloadDescriptor in the program's own mapped
 * image: DOS header, PE header, section table, the payload section. The file
 * is never opened. Every header field is checked against the headers and the
 * image before it is used, and compressedSize is clamped to the bytes the
 * section really holds, so a hostile installer cannot make the stub read
 * outside its own image.
 */
#pragma once

#include <stdint.h>

struct PayloadView {
  const uint8_t* payload;  /* first byte of the scrambled stream */
  uint32_t compressedSize; /* as stored, clamped to the section */
  uint32_t unpackedSize;
};

/* The section called name (8 bytes, NUL-padded) of the mapped image at
   moduleBase: its first byte, with *holds the bytes it really has (its
   virtual size, cut to its raw data). NULL when the headers are damaged or
   there is no such section; a section that does not lie inside the image
   counts as damage. */
const uint8_t* findImageSection(const uint8_t* moduleBase, const char* name, uint32_t* holds);

/* moduleBase is the image as the loader mapped it (GetModuleHandleA(NULL)).
   Returns 1 and fills view when the payload section is there and sound; 0
   when it is missing or its headers are damaged. */
int locatePayload(const uint8_t* moduleBase, PayloadView* view);
