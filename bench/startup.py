#!/usr/bin/env python3
"""The finder's start-up to its first screen: the real program started STARTS
times in a pseudo-terminal of 80x25 in DIR (which holds tunedeck.csv), each
time from just before it starts until the last line of its first screen is
written, then 'q'. Its cursor-position question is answered at once, as a
terminal would. Prints every time, the median and the slowest.
    bench/startup.py TUNEDECK DIR [STARTS]     STARTS: 20 by default"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time

FIRST_SCREEN_END = "[q]:".encode()  # the hints' last line, drawn last
QUESTION = b"\x1b[6n"
OUTLIER_MS = 600


def start_once(program, directory):
    began = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ.update(TERM="xterm", LANG="C.UTF-8")
        os.execv(program, [program])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    seen = b""
    shown = None
    while shown is None:
        ready, _, _ = select.select([fd], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if QUESTION in seen[-8:] + chunk:
            os.write(fd, b"\x1b[1;2R")
        seen = seen[-64:] + chunk
        if FIRST_SCREEN_END in seen:
            shown = time.perf_counter() - began
    os.write(fd, b"q")
    # Whatever it writes while it ends is read, so that it never blocks.
    while select.select([fd], [], [], 5)[0]:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)
    os.close(fd)
    if shown is None:
        sys.exit(f"{program}: no first screen within 10 s")
    return shown * 1e3


def main(args):
    if len(args) < 2:
        sys.exit(__doc__)
    program, directory = os.path.abspath(args[0]), args[1]
    starts = int(args[2]) if len(args) > 2 else 20
    times = [start_once(program, directory) for _ in range(starts)]
    size = os.path.getsize(os.path.join(directory, "tunedeck.csv")) / 2**20
    print(f"start-up to the first screen, {size:.0f} MiB catalogue, {starts} starts (ms): "
          + " ".join(f"{t:.0f}" for t in times))
    over = sum(t > OUTLIER_MS for t in times)
    print(f"  median {statistics.median(times):.0f} ms, fastest {min(times):.0f}, "
          f"slowest {max(times):.0f}; over {OUTLIER_MS} ms: {over}")


main(sys.argv[1:])
