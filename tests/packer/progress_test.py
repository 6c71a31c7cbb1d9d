#!/usr/bin/env python3
"""progress_test.py ZELVO: zelvo's progress line, seen through a pseudo-terminal.

On a terminal 40 columns wide the line never passes 39 columns, shows each
phase that takes time, and leaves a blank line behind when done or when
Ctrl-C ends the command. With -q, or with standard error not a terminal,
there is no progress line at all.
"""
import fcntl
import os
import random
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

zelvo = sys.argv[1]
failures = []
WIDTH = 40


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run_on_terminal(args, interrupt_when=None, timeout=120):
    """Runs args with standard error on a pseudo-terminal of WIDTH columns and
    standard output on a pipe; returns (exit status, terminal bytes, stdout).
    interrupt_when: bytes that, once seen on the terminal, trigger Ctrl-C."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, WIDTH, 0, 0))
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
    # The slave stays open here too, so that reading never meets the hang-up
    # that can drop what the program wrote just before it ended.
    seen = b""
    interrupted = False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            seen += chunk
        if interrupt_when is not None and not interrupted and interrupt_when in seen:
            process.send_signal(signal.SIGINT)
            interrupted = True
        if not ready and process.poll() is not None:
            break
    out = process.stdout.read()
    status = process.wait(timeout=30)
    while select.select([master], [], [], 0.2)[0]:
        seen += os.read(master, 65536)
    os.close(slave)
    os.close(master)
    return status, seen, out


def screen(data):
    """The lines a terminal shows after data: '\\r' returns to the start of
    the line and overwrites, '\\n' starts a new one."""
    lines, line, column = [], [], 0
    for ch in data.decode("utf-8", "replace").replace("\r\n", "\n"):
        if ch == "\r":
            column = 0
        elif ch == "\n":
            lines.append("".join(line))
            line, column = [], 0
        else:
            if column < len(line):
                line[column] = ch
            else:
                line.append(ch)
            column += 1
    return lines, "".join(line)


def widest_draw(data):
    return max((len(part) for part in data.decode("utf-8", "replace").replace("\n", "\r").split("\r")), default=0)


def check_clean(name, status, data, labels):
    lines, last = screen(data)
    if status != 0:
        fail(f"{name}: exit {status}")
    if last.strip():
        fail(f"{name}: the progress line is left on the screen: {last!r}")
    if any(line.strip() for line in lines):
        fail(f"{name}: lines left on the terminal: {lines!r}")
    if widest_draw(data) > WIDTH - 1:
        fail(f"{name}: a line of {widest_draw(data)} columns on a terminal of {WIDTH}")
    for label in labels:
        if label.encode() not in data:
            fail(f"{name}: no '{label}' phase in {data[-300:]!r}")


with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "src")
    os.mkdir(source)
    with open(os.path.join(source, "Setup.exe"), "wb") as f:
        f.write(b"MZ" + bytes(58) + b"\x40\0\0\0PE\0\0")
    # One large file of text the compressor takes a while over, so progress
    # must advance inside it.
    rng = random.Random(9)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
    with open(os.path.join(source, "large.txt"), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(1_500_000)))
    installer = os.path.join(work, "setup.exe")

    status, data, out = run_on_terminal([zelvo, "pack", source, "-o", installer, "-1"])
    check_clean("pack", status, data, ["reading", "compressing", "checking"])
    if b"100%" not in data and b" 99%" not in data:
        fail(f"pack: the bar never came near the end: {data[-200:]!r}")
    if b"2 files" not in out:
        fail(f"pack: summary {out!r}")

    for command, labels in (("test", ["unpacking"]), ("list", []), ("extract", ["extracting"])):
        args = [zelvo, command, installer] + (["-o", os.path.join(work, "out")] if command == "extract" else [])
        status, data, out = run_on_terminal(args)
        check_clean(command, status, data, labels)

    # extract counts the bytes it writes: with a file whose data an earlier
    # one shares, and the shared data before a smaller file's, the bar still
    # only moves forward and ends at 100 %.
    twins = os.path.join(work, "twins")
    os.mkdir(twins)
    big = bytes(rng.getrandbits(8) for _ in range(3 << 20))
    for name, content in (("a.bin", big), ("b.txt", b"x" * (1 << 20)), ("c.bin", big)):
        with open(os.path.join(twins, name), "wb") as f:
            f.write(content)
    twins_exe = os.path.join(work, "twins.exe")
    subprocess.run([zelvo, "pack", twins, "-o", twins_exe, "-0", "-q"], check=True, stderr=subprocess.DEVNULL)
    status, data, out = run_on_terminal([zelvo, "extract", twins_exe, "-o", os.path.join(work, "twins-out")])
    check_clean("extract of shared data", status, data, ["extracting"])
    shown = [int(p) for p in re.findall(rb"extracting[^\r]*?(\d+)%", data)]
    if not shown or shown != sorted(shown) or shown[-1] != 100:
        fail(f"extract of shared data: the bar showed {shown}, not rising to 100")

    # -o - with standard output on a terminal: refused, as the compressors
    # refuse to write binary data there; nothing reaches the terminal.
    master, slave = os.openpty()
    result = subprocess.run([zelvo, "pack", source, "-o", "-", "-1"], stdout=slave, stderr=subprocess.PIPE, timeout=120)
    os.close(slave)
    shown = b""
    while select.select([master], [], [], 0.2)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    if result.returncode != 2 or b"standard output is a terminal" not in result.stderr or shown:
        fail(f"pack -o - to a terminal: exit {result.returncode}, {result.stderr[:200]!r}, terminal {shown[:100]!r}")

    descriptor = os.path.join(work, "descriptor")
    subprocess.run([zelvo, "descriptor", installer, "-o", descriptor], check=True)
    status, data, out = run_on_terminal([zelvo, "decompress", descriptor, "-o", os.path.join(work, "image")])
    check_clean("decompress", status, data, ["unpacking"])

    # -q, before or after the command: not a byte on the terminal.
    for args in ([zelvo, "-q", "pack", source, "-o", installer, "-f", "-1"],
                 [zelvo, "test", installer, "-q"]):
        status, data, out = run_on_terminal(args)
        if status != 0 or data or out:
            fail(f"{' '.join(args[1:3])} -q: exit {status}, terminal {data[:100]!r}, output {out[:100]!r}")

    # Standard error not a terminal: no progress line.
    result = subprocess.run([zelvo, "pack", source, "-o", installer, "-f", "-1"], capture_output=True)
    if result.returncode != 0 or b"\r" in result.stderr or result.stderr:
        fail(f"pack to a pipe: exit {result.returncode}, standard error {result.stderr[:200]!r}")

    # Ctrl-C while compressing: a blank line is left, and the signal ends it.
    status, data, out = run_on_terminal([zelvo, "pack", source, "-o", os.path.join(work, "cut.exe"), "-9"],
                                        interrupt_when=b"compressing")
    lines, last = screen(data)
    if status != -signal.SIGINT:
        fail(f"Ctrl-C: exit {status}, expected the signal to end it")
    if last.strip() or any(line.strip() for line in lines):
        fail(f"Ctrl-C: left on the terminal: {lines!r} {last!r} (the terminal got {data[-300:]!r})")
    if any(name.endswith(".tmp") or name == "cut.exe" for name in os.listdir(work)):
        fail(f"Ctrl-C: files left behind: {os.listdir(work)!r}")

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok: progress")
