#!/usr/bin/env python3
"""Draws the installer's icon: a blue package box with a yellow arrow into
it, as 32x32 and 16x16 images of 16 colours (4 bits per pixel), and writes
installer.ico. Run from anywhere: python3 make_icon.py [output]."""
import os
import struct
import sys

# The 16 standard colours, index -> (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
CLEAR, BLACK, DARK_BLUE, BLUE, CYAN, YELLOW, OLIVE = -1, 0, 4, 12, 14, 11, 3


def draw(size):
    """Returns rows top to bottom of palette indices, CLEAR for transparent."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    box(3, 14, 29, 30, BLACK)        # outline of the box
    box(4, 15, 28, 29, BLUE)         # its front
    box(4, 15, 28, 17, DARK_BLUE)    # its lid edge
    box(14, 15, 18, 29, CYAN)        # the tape
    box(13, 2, 19, 11, BLACK)        # arrow shaft, outlined
    box(14, 2, 18, 11, YELLOW)
    for i in range(6):               # arrow head, pointing down into the box
        box(8 + i, 10 + i, 24 - i, 11 + i, BLACK)
        box(9 + i, 10 + i, 23 - i, 11 + i, YELLOW if i < 5 else OLIVE)
    return px


def image(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 0, 0)
    palette = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    xor, mask = b'', b''
    for row in reversed(px):  # bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            value = 0 if c == CLEAR else c
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if c == CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += bytes(line)
        mask += bytes(bits)
    return header + palette + xor + mask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'installer.ico')
    images = [image(32), image(16)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    data += b''.join(images)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
