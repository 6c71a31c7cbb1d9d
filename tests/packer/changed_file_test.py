#!/usr/bin/env python3
"""changed_file_test.py ZELVO: an installer truncated by another program while
`zelvo test` reads it is a read error (exit 3, the file named), not a crash.

zelvo maps the installer. Its standard error is a pseudo-terminal whose output
is stopped (as Ctrl-S stops it), so zelvo waits in its first progress write,
after the installer is mapped and before the engine has read most of the
payload. The file is cut short then, and output let go.
"""
import os
import select
import subprocess
import sys
import tempfile
import termios
import time

zelvo = sys.argv[1]

with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "src")
    os.mkdir(source)
    with open(os.path.join(source, "Setup.exe"), "wb") as f:
        f.write(b"MZ" + bytes(510))
    with open(os.path.join(source, "noise.bin"), "wb") as f:
        f.write(os.urandom(8 << 20))  # a payload far longer than the engine reads before its first piece
    installer = os.path.join(work, "big.exe")
    subprocess.run([zelvo, "pack", source, "-o", installer, "-1", "-q"], check=True, stderr=subprocess.DEVNULL)

    master, slave = os.openpty()
    termios.tcflow(slave, termios.TCOOFF)
    process = subprocess.Popen([zelvo, "test", installer], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=slave)
    # Mapped before the first write, and kept mapped to the end: once the map
    # shows it, zelvo waits on the stopped terminal or has not read yet.
    maps = "/proc/%d/maps" % process.pid
    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        with open(maps) as f:
            if installer in f.read():
                break
        time.sleep(0.001)
    mapped = process.poll() is None
    os.truncate(installer, 65536)
    termios.tcflow(slave, termios.TCOON)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
        elif process.poll() is not None:
            break
    status = process.wait(timeout=120)
    text = seen.decode("utf-8", "replace")

    failures = []
    if not mapped:
        failures.append("zelvo ended before it mapped the installer: %r" % text)
    if status != 3:
        failures.append("exit %d, not 3" % status)
    if "big.exe: cannot read: the file changed while it was read" not in text:
        failures.append("no message naming the file: %r" % text)
    for message in failures:
        print("FAIL: " + message, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("ok: changed while read")
