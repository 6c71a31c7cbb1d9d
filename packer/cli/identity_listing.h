/*
 * identity_listing.h - what list shows of an installer's identity: its
 * version record and the images of its icon.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace zelvo::cli {

/* Lines such as "ProductName: ...", "file version: 1.0.0.0" and
   "icon: 32x32 4-bit, 16x16 4-bit" (list -v). */
std::vector<std::string> identityLines(const uint8_t* file, size_t size);

/* The JSON members "version" (null when the installer has no readable
   version record) and "icon", each on a line of its own after a comma,
   indented for the installer's object; quote makes a JSON string. */
std::string identityJson(const uint8_t* file, size_t size,
                         const std::function<std::string(const std::string&)>& quote);

}  // namespace zelvo::cli
