#!/usr/bin/env python3
"""interrupt_test.py ZELVO [ZELVO_EXE]: a command interrupted (SIGINT, as Ctrl-C
sends it; SIGTERM and SIGHUP alike) while it writes its output leaves no
temporary file behind, and ends by the signal as before (a shell shows exit
130 for SIGINT).

With ZELVO_EXE, zelvo.exe runs the same commands under Wine in a fresh prefix
instead (ZELVO packs the fixture): Wine turns SIGINT into the console's Ctrl-C
event, which zelvo.exe must answer the same way, ending with Windows's exit
code for Ctrl-C (STATUS_CONTROL_C_EXIT, of which the host sees the low byte).

Each case runs the command in a folder of its own and watches that folder for
the temporary file; the moment it shows, the signal goes out. A run that ends
before its temporary file is seen must have succeeded, and is tried again (it
replaces its output, -f).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

zelvo = sys.argv[1]
zelvo_exe = sys.argv[2] if len(sys.argv) > 2 else None
failures = []
# Only the console's Ctrl-C reaches a Windows program; SIGTERM and SIGHUP
# have no console event.
CTRL_C_EXIT = 0xC000013A & 0xFF


def signals_as_in_a_terminal():
    """zelvo keeps a signal ignored that was ignored when it started (as a
    background job's SIGINT is); the runs here must get them."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def command(args):
    """args as run: zelvo's, or zelvo.exe's under Wine with host paths."""
    if not zelvo_exe:
        return [zelvo] + args
    return ["wine", os.path.join(work, "zelvo.exe")] + ["Z:" + a.replace("/", "\\") if a.startswith("/") else a
                                                       for a in args]


def interrupted(args, folder, hidden, sig, start=signals_as_in_a_terminal):
    """Runs the command args until a file starting with hidden shows in
    folder, then sends sig. Whether it was sent, the exit status and what is
    new in folder."""
    before = set(os.listdir(folder))
    process = subprocess.Popen(command(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=start)
    seen = False
    while process.poll() is None:
        if any(n.startswith(hidden) for n in os.listdir(folder)):
            seen = True
            process.send_signal(sig)
            break
    _, said = process.communicate(timeout=120)
    left = sorted(set(os.listdir(folder)) - before)
    return seen, process.returncode, left, said.decode("utf-8", "replace")


def check(name, args, folder, hidden, sig=signal.SIGINT, tries=40):
    for _ in range(tries):
        seen, status, left, said = interrupted(args, folder, hidden, sig)
        if not seen:
            # Done before it could be interrupted: it must have succeeded, so
            # that the next try runs as this one did.
            if status != 0:
                failures.append("%s: exit %d without an interrupt: %s" % (name, status, said))
                return
            continue
        if zelvo_exe and status != CTRL_C_EXIT:
            failures.append("%s: ended with %d, not with the exit code of Ctrl-C" % (name, status))
        elif not zelvo_exe and status != -sig:
            failures.append("%s: ended with %d, not by signal %d" % (name, status, sig))
        stray = [n for n in left if n.startswith(hidden)]
        if stray:
            failures.append("%s: left %s" % (name, stray))
        return
    failures.append("%s: the temporary file was never seen in %d runs" % (name, tries))


def report():
    for message in failures:
        print("FAIL: " + message, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("ok: interrupted runs leave nothing behind" + (" (zelvo.exe under Wine)" if zelvo_exe else ""))
    sys.exit(0)


with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "src")
    os.mkdir(source)
    with open(os.path.join(source, "Setup.exe"), "wb") as f:
        f.write(b"MZ" + bytes(58) + b"\x40\0\0\0PE\0\0")
    with open(os.path.join(source, "0zeros.bin"), "wb") as f:
        f.truncate(96 << 20)  # quick to pack and to unpack, long to write; extracted first
    with open(os.path.join(source, "1random.bin"), "wb") as f:
        f.write(os.urandom(8 << 20))
    installer = os.path.join(work, "setup.exe")
    subprocess.run([zelvo, "pack", source, "-o", installer, "-1", "-q"], check=True)
    descriptor = os.path.join(work, "setup.descriptor")
    subprocess.run([zelvo, "descriptor", installer, "-o", descriptor, "-q"], check=True)
    if zelvo_exe:
        shutil.copy(zelvo_exe, os.path.join(work, "zelvo.exe"))
        shutil.copy(os.path.join(os.path.dirname(zelvo_exe), "zelvo-stub.exe"), work)
        os.environ.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", DISPLAY="",
                          WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "wine_map_ports.sh")],
                       check=True)

    for folder in ("decompressed", "extracted", "packed", "terminated", "hung-up"):
        os.mkdir(os.path.join(work, folder))
    check("decompress", ["decompress", descriptor, "-o", os.path.join(work, "decompressed", "setup.img"), "-f"],
          os.path.join(work, "decompressed"), ".setup.img.")
    check("extract", ["extract", installer, "-o", os.path.join(work, "extracted"), "-q"],
          os.path.join(work, "extracted"), ".zelvo-")
    check("pack", ["pack", source, "-o", os.path.join(work, "packed", "setup.exe"), "-0", "-q", "-f"],
          os.path.join(work, "packed"), ".setup.exe.")
    if zelvo_exe:
        subprocess.run(["wineserver", "-k"])
        report()
    check("decompress, SIGTERM",
          ["decompress", descriptor, "-o", os.path.join(work, "terminated", "setup.img"), "-f"],
          os.path.join(work, "terminated"), ".setup.img.", signal.SIGTERM)
    check("decompress, SIGHUP",
          ["decompress", descriptor, "-o", os.path.join(work, "hung-up", "setup.img"), "-f"],
          os.path.join(work, "hung-up"), ".setup.img.", signal.SIGHUP)

    # Started with SIGINT ignored (nohup, a background job): it stays ignored
    # and the run completes.
    os.mkdir(os.path.join(work, "ignoring"))
    output = os.path.join(work, "ignoring", "setup.img")
    seen, status, _, said = interrupted(["decompress", descriptor, "-o", output, "-f"],
                                        os.path.join(work, "ignoring"), ".setup.img.", signal.SIGINT,
                                        lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    if status != 0 or not os.path.exists(output):
        failures.append("decompress with SIGINT ignored: exit %d: %s" % (status, said))

report()
