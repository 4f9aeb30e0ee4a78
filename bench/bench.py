#!/usr/bin/env python3
"""Times mbtrim against the generic tools a user would cut a file with.

Each round runs every command once, in an order that rotates from round to
round, so that the machine's drift falls on all of them alike. Before each run
the output is removed and the disks are synced, untimed, so that every command
writes a new file and none pays for another's writeback. The input stays in the
page cache throughout, as it would when a user cuts the same image twice.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MEGABIT = 131072
MiB = 1 << 20


def run_timed(steps, out):
    """Runs the steps one after another; returns (wall, cpu) seconds."""
    cpu = 0.0
    start = time.perf_counter()
    for argv, stdout in steps:
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as sink:
            proc = subprocess.Popen(argv, stdout=sink)
            _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"bench: {' '.join(map(str, argv))} failed")
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def commands(mbtrim, src, out, keep):
    blocks = keep // 32768
    return {
        "mbtrim": [([mbtrim, src, out, str(keep // MEGABIT)], None)],
        "head -c": [(["head", "-c", str(keep), src], out)],
        "dd bs=32k": [(["dd", f"if={src}", f"of={out}", "bs=32k", f"count={blocks}",
                        "status=none"], None)],
        "cp + truncate": [(["cp", src, out], None), (["truncate", "-s", str(keep), out], None)],
    }


def measure(title, mbtrim, src, keep, rounds):
    out = src.parent / "out"
    cmds = commands(mbtrim, src, out, keep)
    names = list(cmds)
    wall = {n: [] for n in names}
    cpu = {n: [] for n in names}
    expected = None
    for r in range(rounds + 1):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            out.unlink(missing_ok=True)
            os.sync()
            w, c = run_timed(cmds[name], out)
            if r == 0:  # a warm-up round, and a check that all agree
                got = out.read_bytes()
                expected = expected or got
                if got != expected or len(got) != keep:
                    sys.exit(f"bench: {name} wrote a different cut")
                continue
            wall[name].append(w)
            cpu[name].append(c)
    out.unlink(missing_ok=True)

    base = statistics.median(wall["mbtrim"])
    print(f"\n{title} ({rounds} rounds, medians)\n")
    print("| command | wall ms | cpu ms | wall / mbtrim |")
    print("|---|---:|---:|---:|")
    for n in names:
        w = statistics.median(wall[n])
        c = statistics.median(cpu[n])
        print(f"| {n} | {w * 1000:.1f} | {c * 1000:.1f} | {w / base:.2f} |")


def make_input(path, size):
    with open("/dev/urandom", "rb") as rnd, open(path, "wb") as f:
        for _ in range(size // MiB):
            f.write(rnd.read(MiB))


class XfsMount:
    """A loop-mounted XFS image with reflink, for the extent-sharing case."""

    def __init__(self, work):
        self.image = work / "xfs.img"
        self.mnt = work / "xfs"

    def __enter__(self):
        with open(self.image, "wb") as f:
            f.truncate(4 << 30)
        subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", str(self.image)], check=True)
        self.mnt.mkdir()
        subprocess.run(["mount", "-o", "loop", str(self.image), str(self.mnt)], check=True)
        return self.mnt

    def __exit__(self, *exc):
        subprocess.run(["umount", str(self.mnt)], check=False)


def main():
    root = Path(__file__).resolve().parent.parent
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mbtrim", default=str(root / "build/release/mbtrim"))
    ap.add_argument("--dir", default=None, help="where to put the inputs (not a tmpfs)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--reflink", action="store_true",
                    help="also cut on a loop-mounted XFS with reflink (root, xfsprogs)")
    args = ap.parse_args()
    mbtrim = str(Path(args.mbtrim).resolve())
    if not os.access(mbtrim, os.X_OK):
        sys.exit(f"bench: {mbtrim}: build it first: cmake --workflow --preset release")

    with tempfile.TemporaryDirectory(dir=args.dir or root / "build") as tmp:
        work = Path(tmp)
        big = work / "big" / "in.rom"
        small = work / "small" / "in.rom"
        big.parent.mkdir()
        small.parent.mkdir()
        make_input(big, 1024 * MiB)
        make_input(small, 8 * MiB)

        measure("512 MiB cut of a 1 GiB file", mbtrim, big, 512 * MiB, args.rounds)
        measure("4 MiB cut of an 8 MiB file", mbtrim, small, 4 * MiB, args.rounds * 5)
        if args.reflink:
            with XfsMount(work) as mnt:
                src = mnt / "in.rom"
                subprocess.run(["cp", str(big), str(src)], check=True)
                measure("512 MiB cut on XFS with reflink", mbtrim, src, 512 * MiB, args.rounds)


if __name__ == "__main__":
    main()
