#!/usr/bin/env python3
"""make_input.py FOLDER MEGABYTES [KIND] - a folder of compressible files
totalling about MEGABYTES x 10^6 bytes, the same for the same arguments.

KIND text (default): text of words drawn from a small vocabulary, each file
its own arrangement of a few lines, so the packer finds long and short
matches and little is literal. KIND numbers: counting lines, as seq prints
them, whose matches are short (a slower, harder stream).
Files of 4 MB in folders of 64, so the tables stay ordinary."""
import os
import random
import sys

folder, megabytes = sys.argv[1], int(sys.argv[2])
kind = sys.argv[3] if len(sys.argv) > 3 else "text"
total = megabytes * 1000 * 1000
piece = 4 * 1000 * 1000
rng = random.Random(20)
words = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 9))) for _ in range(800)]
line = b" ".join(rng.choice(words) for _ in range(60000))
written = index = 0
while written < total:
    sub = os.path.join(folder, "part%03d" % (index // 64))
    os.makedirs(sub, exist_ok=True)
    size = min(piece, total - written)
    with open(os.path.join(sub, "file%05d.dat" % index), "wb") as f:
        if kind == "numbers":
            first = index * 500000
            data = b"".join(b"%d\n" % n for n in range(first, first + 500000))
            while len(data) < size:
                data += data
            f.write(data[:size])
        else:
            left = size
            r = 0
            while left > 0:
                turn = (index * 7919 + r * 997) % len(line)
                chunk = line[turn:] + line[:turn] + b"%d\n" % (index * 1000 + r)
                f.write(chunk[:left])
                left -= len(chunk)
                r += 1
    written += size
    index += 1
