#!/usr/bin/env python3
"""rename_entries.py IMAGE SEED OLD=NEW... - renames entries of a package
image in place, each to a name of the same length (both given with Python
escapes such as \\x81), and reseals the table and header checksums with the
package seed (hex). Makes names the packer would refuse to pack."""
import struct
import sys
import zlib


def package_checksum(data, seed):
    # CRC-32 from the seed, without the standard inversions
    return ~zlib.crc32(data, ~seed & 0xFFFFFFFF) & 0xFFFFFFFF


def escaped(text):
    return text.encode('latin-1').decode('unicode_escape').encode('latin-1')


path, seed = sys.argv[1], int(sys.argv[2], 16)
image = bytearray(open(path, 'rb').read())
for pair in sys.argv[3:]:
    old, new = (escaped(p) for p in pair.split('=', 1))
    if len(old) != len(new):
        sys.exit('names of different lengths: ' + pair)
    at = image.find(b'\0' + old + b'\0', 52)
    if at < 0:
        sys.exit('no entry named %r' % old)
    image[at + 1:at + 1 + len(old)] = new
length, offset = struct.unpack_from('<II', image, 32)
struct.pack_into('<I', image, 40, package_checksum(bytes(image[offset:offset + length]), seed))
struct.pack_into('<I', image, 0, package_checksum(bytes(image[4:52]), seed))
open(path, 'wb').write(image)
