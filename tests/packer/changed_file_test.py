#!/usr/bin/env python3
"""changed_file_test.py ZELVO: files that another program changes while zelvo
reads them.

An installer truncated while `zelvo test` reads it is a read error (exit 3, the
file named), not a crash. zelvo maps the installer. Its standard error is a
pseudo-terminal whose output is stopped (as Ctrl-S stops it), so zelvo waits in
its first progress write, after the installer is mapped and before the engine
has read most of the payload. The file is cut short then, and output let go.

A source file that is cut short while `pack` reads it, or that is swapped after
the scan for a link to a file outside the folder or for a named pipe, fails the
pack with tar's "file changed as we read it" (exit 1): nothing written, no torn
copy, nothing read through the link, no wait on the pipe. pack is held the same
way, in its first progress write, once it reads the first file.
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

    def held_pack(source, installer, first, change):
        """pack held in its first progress write while it reads first; change()
        runs then. The exit status, and what zelvo said."""
        master, slave = os.openpty()
        termios.tcflow(slave, termios.TCOOFF)
        process = subprocess.Popen([zelvo, "pack", source, "-o", installer, "-1"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave)
        fds = "/proc/%d/fd" % process.pid
        deadline = time.monotonic() + 120
        opened = False
        while not opened and process.poll() is None and time.monotonic() < deadline:
            try:
                opened = any(os.readlink(os.path.join(fds, n)) == first for n in os.listdir(fds))
            except OSError:
                pass
        change()
        termios.tcflow(slave, termios.TCOON)
        said = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    said += os.read(master, 65536)
                except OSError:
                    break
            elif process.poll() is not None:
                break
        if process.poll() is None:
            process.kill()
            failures.append("pack still running two minutes after the change")
        os.close(master)
        os.close(slave)
        return process.wait(), opened, said.decode("utf-8", "replace")

    outside = os.path.join(work, "secret.txt")
    with open(outside, "wb") as f:
        f.write(b"private: never to be packed")
    os.chmod(outside, 0o600)

    def swap_for_link(path):
        os.remove(path)
        os.symlink(outside, path)

    def swap_for_pipe(path):
        os.remove(path)
        os.mkfifo(path)

    # The first file read is big, so that pack is held inside it; data.txt is
    # read after it.
    for case, changed, change in [
            ("cut short while read", "0big.bin", lambda p: os.truncate(p, 65536)),
            ("swapped for a link to a file outside", "data.txt", swap_for_link),
            ("swapped for a named pipe", "data.txt", swap_for_pipe)]:
        source = os.path.join(work, "pack-src")
        subprocess.run(["rm", "-rf", source], check=True)
        os.mkdir(source)
        with open(os.path.join(source, "Setup.exe"), "wb") as f:
            f.write(b"MZ" + bytes(58) + b"\x40\0\0\0PE\0\0")
        big = os.path.join(source, "0big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(16 << 20))
        with open(os.path.join(source, "data.txt"), "wb") as f:
            f.write(b"scanned bytes")
        installer = os.path.join(work, "packed.exe")
        if os.path.exists(installer):
            os.remove(installer)
        status, opened, said = held_pack(source, installer, big,
                                         lambda: change(os.path.join(source, changed)))
        if not opened:
            failures.append("%s: pack did not open the first file: %r" % (case, said))
        if status != 1:
            failures.append("%s: exit %d, not 1: %r" % (case, status, said))
        if "%s: file changed as we read it" % changed not in said:
            failures.append("%s: no message naming %s: %r" % (case, changed, said))
        if os.path.exists(installer):
            failures.append("%s: an installer was written" % case)

    for message in failures:
        print("FAIL: " + message, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("ok: changed while read")
