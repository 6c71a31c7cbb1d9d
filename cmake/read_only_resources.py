#!/usr/bin/env python3
"""read_only_resources.py FILE: makes the resource section of the PE32 program
FILE read-only, as its other constant data is, and sets the header's checksum
for the changed file. The linker marks resources writable whatever the input
says. A file without resources, or with read-only ones, is left as it is."""
import struct
import sys

MEM_WRITE = 0x80000000

path = sys.argv[1]
with open(path, "rb") as f:
    data = bytearray(f.read())

pe = struct.unpack_from("<I", data, 0x3C)[0]
if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x10B:
    sys.exit("%s: not a PE32 program" % path)
sections = struct.unpack_from("<H", data, pe + 6)[0]
optional = pe + 24
table = optional + struct.unpack_from("<H", data, pe + 20)[0]
changed = False
for i in range(sections):
    header = table + 40 * i
    if data[header:header + 8].rstrip(b"\0") != b".rsrc":
        continue
    flags = struct.unpack_from("<I", data, header + 36)[0]
    if flags & MEM_WRITE:
        struct.pack_into("<I", data, header + 36, flags & ~MEM_WRITE)
        changed = True
if not changed:
    sys.exit(0)

# The PE checksum: 16-bit words summed with the carries folded back in, the
# checksum field counted as zero, plus the file's length.
at = optional + 64
struct.pack_into("<I", data, at, 0)
padded = data + b"\0" * (len(data) & 1)
total = sum(struct.unpack("<%dH" % (len(padded) // 2), padded))
while total >> 16:
    total = (total & 0xFFFF) + (total >> 16)
struct.pack_into("<I", data, at, total + len(data))
with open(path, "wb") as f:
    f.write(data)
