#!/usr/bin/env python3
"""Times mbtrim against the generic tools a user would cut a file with.

Every case runs each command once a round, in an order that rotates from round
to round, so that the machine's drift falls on all of them alike. Before each
run, untimed, the output is removed or laid down again as the case says (so
that every command meets the same output), and the disks are synced, so that
none pays for another's writeback. Each command runs directly, without a shell;
a pipe is fed by the same cat for all. The input stays in the page cache, as it
would when a user cuts the same image twice. Prints median wall and CPU times,
peak memory, and each command's ratio to head -c and to dd.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

KiB = 1 << 10
MiB = 1 << 20
MEGABIT = 131072


def run_steps(steps, feed=None):
    """Runs the steps one after another; returns (wall s, cpu s).

    A step is (argv, stdin path or None, stdout path or None). With feed, the
    first step reads from a pipe that cat fills from that file."""
    cpu = 0.0
    start = time.perf_counter()
    for argv, stdin, stdout in steps:
        cat = None
        src = open(stdin, "rb") if stdin else subprocess.DEVNULL
        if feed:
            cat = subprocess.Popen(["cat", feed], stdout=subprocess.PIPE)
            src, feed = cat.stdout, None
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as sink:
            proc = subprocess.Popen(argv, stdin=src, stdout=sink)
            _, status, usage = os.wait4(proc.pid, 0)
        if cat:
            cat.stdout.close()
            cat.wait()
        elif stdin:
            src.close()
        # A DAT run that matched nothing exits 1, as grep does.
        matching = any(str(a).startswith("--dat=") for a in argv)
        if os.waitstatus_to_exitcode(status) not in ((0, 1) if matching else (0,)):
            sys.exit(f"bench: {' '.join(map(str, argv))} failed")
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def peak_memory(steps, feed=None):
    """The largest resident set of any step, in KiB, from an untimed run under
    GNU time: a child of Python would count Python's own pages."""
    if not shutil.which("time", path="/usr/bin"):
        return None
    with tempfile.NamedTemporaryFile() as report:
        wrapped = [(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], i, o)
                   for argv, i, o in steps]
        peak = 0
        for step in wrapped:
            run_steps([step], feed)
            feed = None
            peak = max(peak, int(Path(report.name).read_text().split()[-1]))
    return peak


def cut_commands(mbtrim, src, out, keep, piped):
    """The peers for a cut of keep bytes from src (or a pipe) to out."""
    inp = "-" if piped else str(src)
    dd_in = [] if piped else [f"if={src}"]
    dd = lambda bs: [(["dd", *dd_in, f"of={out}", f"bs={bs}", f"count={keep}",
                       "iflag=count_bytes,fullblock", "status=none"], None, None)]
    return {
        "mbtrim": [([mbtrim, inp, str(out), str(keep // MEGABIT)], None, None)],
        "head -c": [(["head", "-c", str(keep)] + ([] if piped else [str(src)]), None, out)],
        "dd bs=32k": dd("32k"),
        "dd bs=1M": dd("1M"),
    }


def trim_commands(mbtrim, f, keep):
    """The peers for trimming f itself to keep bytes."""
    t = f.with_name("t")
    return {
        "mbtrim": [([mbtrim, str(f), str(f), str(keep // MEGABIT)], None, None)],
        "head -c + mv": [(["head", "-c", str(keep), str(f)], None, t), (["mv", str(t), str(f)], None, None)],
        "truncate -s": [(["truncate", "-s", str(keep), str(f)], None, None)],
    }


PEERS = ("head -c", "head -c + mv", "dd bs=32k", "dd bs=1M", "cmp", "two dd runs", "deal2.c",
         "dd conv=swab", "cat A B", "sha1sum", "rhash", "xmllint --stream", "mbtrim --info --sums",
         "mbtrim --info --sums, each", "unzip -t", "mbtrim --swap=2", "objcopy -O ihex", "objcopy -O srec",
         "objcopy -I ihex", "objcopy -I srec")


def measure(title, cmds, prepare, check, rounds, feed=None, goals=None):
    """Prints the table of cmds and each goal, {peer: most} of the first
    command or {(command, peer): most}; returns each command's peak KiB."""
    names = list(cmds)
    wall = {n: [] for n in names}
    cpu = {n: [] for n in names}
    peak = {}
    for r in range(rounds + 1):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            prepare()
            os.sync()
            w, c = run_steps(cmds[name], feed)
            if r == 0:  # a warm-up round, and a check that all agree
                if not check():
                    sys.exit(f"bench: {name} wrote a different cut in: {title}")
                prepare()
                peak[name] = peak_memory(cmds[name], feed)
                continue
            wall[name].append(w)
            cpu[name].append(c)

    med = {n: statistics.median(wall[n]) for n in names}
    peers = [n for n in PEERS if n in names]
    print(f"\n{title} ({rounds} rounds, medians)\n")
    print("| command | wall ms | cpu ms | peak KiB | " + " | ".join(f"/ {p}" for p in peers) + " |")
    print("|---|---:|---:|---:|" + "---:|" * len(peers))
    for n in names:
        ratios = " | ".join(f"{med[n] / med[p]:.2f}" for p in peers)
        print(f"| {n} | {med[n] * 1000:.1f} | {statistics.median(cpu[n]) * 1000:.1f} | "
              f"{peak[n] or '-'} | {ratios} |")
    for peer, most in (goals or {}).items():
        name, peer = peer if isinstance(peer, tuple) else (names[0], peer)
        ratio = med[name] / med[peer]
        print(f"\n{name} / {peer}: {ratio:.2f}, goal at most {most:.2f}: "
              f"{'met' if ratio <= most else 'missed'}")
    sys.stdout.flush()
    return peak


def make_input(path, size):
    with open("/dev/urandom", "rb") as rnd, open(path, "wb") as f:
        while size > 0:
            f.write(rnd.read(min(size, MiB)))
            size -= MiB


def copy_prefix(src, dst, n):
    with open(src, "rb") as i, open(dst, "wb") as o:
        while n > 0:
            got = os.copy_file_range(i.fileno(), o.fileno(), n)
            if got == 0:
                break
            n -= got


def cut_case(title, mbtrim, src, out, keep, rounds, existing=False, piped=False, goals=None):
    want = src.with_name("want")
    copy_prefix(src, want, keep)

    def prepare():
        out.unlink(missing_ok=True)
        if existing:  # the last cut, as when a user runs the same cut again
            copy_prefix(want, out, keep)

    def check():
        return out.stat().st_size == keep and subprocess.run(["cmp", "-s", want, out]).returncode == 0

    cmds = cut_commands(mbtrim, src, out, keep, piped)
    measure(title, cmds, prepare, check, rounds, feed=str(src) if piped else None, goals=goals)
    out.unlink(missing_ok=True)
    want.unlink()


def trim_case(title, mbtrim, src, keep, rounds):
    f = src.with_name("trimmed")
    want = src.with_name("want")
    copy_prefix(src, want, keep)

    def prepare():
        copy_prefix(src, f, src.stat().st_size)

    def check():
        return f.stat().st_size == keep and subprocess.run(["cmp", "-s", want, f]).returncode == 0

    measure(title, trim_commands(mbtrim, f, keep), prepare, check, rounds)
    f.unlink(missing_ok=True)
    want.unlink()


def make_overdump(path):
    """512 MiB: 64 MiB of random data and 64 MiB of 0xFF, four times."""
    half = 64 * MiB
    with open(path, "wb") as f:
        block = os.urandom(half)
        for _ in range(4):
            f.write(block)
            f.write(b"\xff" * half)


def info_case(mbtrim, work, rounds):
    """--info on an overdump of (64 MiB random + 64 MiB 0xFF) four times,
    against a plain read of it and the cmp of its halves that users do by
    hand; then from a pipe, for its memory."""
    img = work / "overdump.rom"
    make_overdump(img)
    line = subprocess.run([mbtrim, "--info", str(img)], capture_output=True, text=True).stdout
    if "4 copies of 1024 Mbit, data ends at 67108864 (512 Mbit), then 0xFF" not in line:
        sys.exit(f"bench: mbtrim --info read the image wrong: {line}")
    size = img.stat().st_size
    cmds = {
        "mbtrim --info": [([mbtrim, "--info", str(img)], None, None)],
        "dd bs=1M": [(["dd", f"if={img}", "of=/dev/null", "bs=1M", "status=none"], None, None)],
        "cmp": [(["cmp", "-n", str(size // 2), "-i", f"0:{size // 2}", str(img), str(img)],
                 None, None)],
    }
    measure("--info on a 512 MiB overdump in the page cache", cmds, lambda: None, lambda: True,
            rounds, goals={"dd bs=1M": 1.2})
    sums = {
        "mbtrim --info --sums": [([mbtrim, "--info", "--sums", str(img)], None, None)],
        "sha1sum": [(["sha1sum", str(img)], None, None)],
    }
    goals = {"sha1sum": 0.4}
    if shutil.which("rhash"):
        sums["rhash"] = [(["rhash", "--crc32", "--sha1", str(img)], None, None)]
        goals["rhash"] = 0.6
    measure("--info --sums on the same overdump", sums, lambda: None, lambda: True, rounds,
            goals=goals)
    piped = {"mbtrim --info -": [([mbtrim, "--info", "-"], None, None)]}
    print(f"\nPeak memory of cat IMG | mbtrim --info -: {peak_memory(piped['mbtrim --info -'], str(img))} KiB")
    img.unlink()


def write_dat(path, roms, extra=""):
    """A Logiqx DAT of roms, (game, rom name, size, crc, md5, sha1) each, a
    game apiece, as a DAT group publishes them; extra goes in before its end."""
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management '
                'Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">\n<datafile>\n'
                '\t<header>\n\t\t<name>Bench</name>\n\t</header>\n')
        for game, rom, size, crc, md5, sha1 in roms:
            f.write(f'\t<game name="{game}">\n\t\t<description>{game}</description>\n'
                    f'\t\t<rom name="{rom}" size="{size}" crc="{crc}" md5="{md5}" '
                    f'sha1="{sha1}"/>\n\t</game>\n')
        f.write(extra + "</datafile>\n")


def make_dat(path, entries, extra=""):
    """A Logiqx DAT of entries random roms, with names, sizes, CRC32, SHA-1 and
    MD5; extra goes in before its end."""
    def roms():
        for i in range(entries):
            r = os.urandom(40)
            name = f"Game Number {i} (Europe) (En,Fr,De)"
            yield (name, f"{name}.bin", int.from_bytes(r[:3], "big"), r[3:7].hex(),
                   r[7:23].hex(), r[20:40].hex())
    write_dat(path, roms(), extra)


def dat_case(mbtrim, work, rounds):
    """Loading a DAT of 60,000 entries, against libxml2's streaming reader;
    --info --dat on the overdump against --info --sums; and 10,000 small
    files in one run against one run per file."""
    big = work / "big.dat"
    make_dat(big, 60000)
    tiny = work / "tiny.rom"
    tiny.write_bytes(os.urandom(16 * KiB))
    cmds = {"mbtrim --info --dat": [([mbtrim, "--info", f"--dat={big}", str(tiny)], None, None)]}
    if shutil.which("xmllint"):
        cmds["xmllint --stream"] = [(["xmllint", "--stream", "--noout", str(big)], None, None)]
    measure("Loading a Logiqx DAT of 60,000 entries (and --info of a 16 KiB file)", cmds,
            lambda: None, lambda: True, rounds,
            goals={"xmllint --stream": 1.0} if "xmllint --stream" in cmds else None)

    img = work / "overdump.rom"
    make_overdump(img)
    measure("--info --dat on the 512 MiB overdump, against --info --sums", {
        "mbtrim --info --dat": [([mbtrim, "--info", f"--dat={big}", str(img)], None, None)],
        "mbtrim --info --sums": [([mbtrim, "--info", "--sums", str(img)], None, None)],
    }, lambda: None, lambda: True, rounds, goals={"mbtrim --info --sums": 1.1})
    img.unlink()

    files = work / "files"
    files.mkdir()
    names = []
    for i in range(10000):
        p = files / f"{i:05}.rom"
        p.write_bytes(os.urandom(16 * KiB))
        names.append(str(p))
    each = [([mbtrim, "--info", "--sums", n], None, None) for n in names]
    measure("10,000 files of 16 KiB against the DAT, one run, against a run per file", {
        "mbtrim --info --dat FILE...": [([mbtrim, "--info", f"--dat={big}", *names], None, None)],
        "mbtrim --info --sums, each": each,
    }, lambda: None, lambda: True, max(1, rounds // 3),
        goals={"mbtrim --info --sums, each": 0.2})
    shutil.rmtree(files)
    big.unlink()
    tiny.unlink()


def make_collection(work):
    """10,000 files of 16 KiB, one in ten of 256 KiB, in a folder and, deflated,
    in one zip archive, and a DAT that lists every one of them; returns the
    folder, the archive, the DAT and the files' SHA-1s. Each file is random
    bytes of sixteen values (which deflate to a little over half), then a
    quarter of 0xFF, as a ROM's data before its fill."""
    folder, archive, dat = work / "collection", work / "collection.zip", work / "collection.dat"
    folder.mkdir()
    rng = random.Random(2027)
    sixteen = bytes(i % 16 * 16 + 3 for i in range(256))
    roms = []
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(10000):
            size = 256 * KiB if i % 10 == 9 else 16 * KiB
            data = rng.randbytes(size * 3 // 4).translate(sixteen) + b"\xff" * (size // 4)
            name = f"Game {i:05} (Europe).bin"
            (folder / name).write_bytes(data)
            z.writestr(name, data)
            roms.append((f"Game {i:05} (Europe)", name, size, f"{zlib.crc32(data):08x}",
                         hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest()))
    write_dat(dat, roms)
    return folder, archive, dat, sorted(r[5] for r in roms)


def check_collection(argv, sha1s, matched):
    """Whether a run of mbtrim, untimed, told every file: the SHA-1s it printed,
    or the number of files it matched against the DAT."""
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    if matched:
        return out.count("\n  matches ") == len(sha1s)
    return sorted(re.findall(r"^  file: .*, sha1 ([0-9a-f]{40}),", out, re.M)) == sha1s


def collections_case(mbtrim, work, rounds):
    """--info of a folder of 10,000 files with --sums, against rhash, and of the
    same files in a zip archive against a DAT of them, read and --quick, against
    unzip -t, each on two processors and on eight."""
    folder, archive, dat, sha1s = make_collection(work)
    files = sorted(map(str, folder.iterdir()))
    peaks = []
    for cpus, jobs in (("0,1", ["--jobs=2"]), ("0-7", [])):
        on = ["taskset", "-c", cpus]
        sums = [*on, mbtrim, "--info", "--sums", *jobs, str(folder)]
        read = [*on, mbtrim, "--info", f"--dat={dat}", *jobs, str(archive)]
        quick = [*on, mbtrim, "--info", "--quick", f"--dat={dat}", *jobs, str(archive)]
        if not (check_collection(sums, sha1s, False) and check_collection(read, sha1s, True)
                and check_collection(quick, sha1s, True)):
            sys.exit(f"bench: mbtrim --info told the collection wrong on processors {cpus}")
        where = f"on processors {cpus}" + (f", {jobs[0]}" if jobs else ", the default jobs")
        if shutil.which("rhash"):
            peer = ("rhash", [*on, "rhash", "--crc32", "--sha1", "-r", str(folder)])
        else:
            peer = ("sha1sum", [*on, "sha1sum", *files])
        peak = measure(f"--info --sums of a folder of 10,000 files, {where}", {
            "mbtrim --info --sums": [(sums, None, None)],
            peer[0]: [(peer[1], None, None)],
        }, lambda: None, lambda: True, rounds, goals={peer[0]: 1.0 if jobs else 0.4})
        goals = {("mbtrim --info --dat", "unzip -t"): 1.0,
                 ("mbtrim --info --quick --dat", "unzip -t"): 0.1} if jobs else None
        peak.update(measure(f"--info --dat of the same files in one zip archive, {where}", {
            "mbtrim --info --dat": [(read, None, None)],
            "mbtrim --info --quick --dat": [(quick, None, None)],
            "unzip -t": [([*on, "unzip", "-t", str(archive)], None, None)],
        }, lambda: None, lambda: True, rounds, goals=goals))
        peaks += [k or 0 for n, k in peak.items() if n.startswith("mbtrim")]
    peak = max(peaks)
    print(f"\nPeak memory of the mbtrim batches of the collection: {peak} KiB, goal at most "
          f"65536: {'met' if peak and peak <= 65536 else 'missed'}")
    shutil.rmtree(folder)
    archive.unlink()
    dat.unlink()


def records_case(mbtrim, work, rounds):
    """A 64 MiB image written as Intel HEX and as S-record, against objcopy."""
    img = work / "image.rom"
    make_input(img, 64 * MiB)
    out = work / "out.rec"
    for fmt, peer in (("ihex", "objcopy -O ihex"), ("srec", "objcopy -O srec")):
        measure(f"A 64 MiB image written as {fmt}", {
            f"mbtrim --to={fmt}": [([mbtrim, f"--to={fmt}", str(img), str(out), "512"], None, None)],
            peer: [(["objcopy", "-I", "binary", "-O", fmt, str(img), str(out)], None, None)],
        }, lambda: out.unlink(missing_ok=True), lambda: out.stat().st_size > 64 * MiB, rounds,
            goals={peer: 0.7})
    back = work / "back.rom"
    for fmt, peer in (("ihex", "objcopy -I ihex"), ("srec", "objcopy -I srec")):
        run_steps([([mbtrim, f"--to={fmt}", str(img), str(out), "512"], None, None)])
        measure(f"The same image read back from {fmt}", {
            f"mbtrim --from={fmt}": [([mbtrim, f"--from={fmt}", str(out), str(back), "data"], None, None)],
            peer: [(["objcopy", "-I", fmt, "-O", "binary", str(out), str(back)], None, None)],
        }, lambda: back.unlink(missing_ok=True), lambda: same_files([(back, img)]), rounds,
            goals={peer: 0.3})
    back.unlink(missing_ok=True)
    out.unlink(missing_ok=True)
    img.unlink()


def same_files(pairs):
    return all(subprocess.run(["cmp", "-s", a, b]).returncode == 0 for a, b in pairs)


def sets_case(mbtrim, work, rounds):
    """A 512 MiB image in the page cache split into two 256 MiB chips, by
    address and by lane; swapped; two chips joined by lane; and the memory of a
    four-chip interleaved split from a pipe."""
    img = work / "image.rom"
    make_input(img, 512 * MiB)
    half = str(256 * MiB // MEGABIT)
    a, b, ref_a, ref_b, out, want = (work / n for n in ("a", "b", "ref_a", "ref_b", "out", "want"))

    def clean():
        for f in (a, b, out):
            f.unlink(missing_ok=True)

    dd = lambda o, skip: (["dd", f"if={img}", f"of={o}", "bs=1M", f"skip={skip}", "count=256",
                           "status=none"], None, None)
    run_steps([dd(ref_a, 0), dd(ref_b, 256)])
    measure("Split of a 512 MiB image into two 256 MiB chips by address, new outputs", {
        "mbtrim --split": [([mbtrim, "--split", str(img), str(a), str(b), half], None, None)],
        "two dd runs": [dd(a, 0), dd(b, 256)],
    }, clean, lambda: same_files([(a, ref_a), (b, ref_b)]), rounds, goals={"two dd runs": 1.0})

    peer = work / "deal2"
    subprocess.run(["cc", "-O2", "-o", str(peer), str(Path(__file__).with_name("deal2.c"))],
                   check=True)
    run_steps([([str(peer), str(img), str(ref_a), str(ref_b)], None, None)])
    measure("Split of a 512 MiB image into two 256 MiB chips by lane, new outputs", {
        "mbtrim --split -w2": [([mbtrim, "--split", "-w2", str(img), str(a), str(b), half],
                                None, None)],
        "deal2.c": [([str(peer), str(img), str(a), str(b)], None, None)],
    }, clean, lambda: same_files([(a, ref_a), (b, ref_b)]), rounds, goals={"deal2.c": 0.5})

    run_steps([(["dd", f"if={img}", f"of={want}", "bs=1M", "conv=swab", "status=none"], None,
                None)])
    measure("A 512 MiB cut with its words swapped, new output", {
        "mbtrim --swap": [([mbtrim, "--swap", str(img), str(out), "4096"], None, None)],
        "dd conv=swab": [(["dd", f"if={img}", f"of={out}", "bs=1M", "conv=swab", "status=none"],
                          None, None)],
    }, clean, lambda: same_files([(out, want)]), rounds, goals={"dd conv=swab": 1.5})

    measure("A 512 MiB cut with its 32-bit words reversed, against 16-bit words swapped", {
        "mbtrim --swap=4": [([mbtrim, "--swap=4", str(img), str(out), "4096"], None, None)],
        "mbtrim --swap=2": [([mbtrim, "--swap=2", str(img), str(out), "4096"], None, None)],
    }, clean, lambda: out.stat().st_size == 512 * MiB, rounds, goals={"mbtrim --swap=2": 1.0})

    measure("Join of two 256 MiB chips by lane, new output", {
        "mbtrim --join -w2": [([mbtrim, "--join", "-w2", str(ref_a), str(ref_b), str(out), half],
                               None, None)],
        "cat A B": [(["cat", str(ref_a), str(ref_b)], None, out)],
    }, clean, lambda: out.stat().st_size == 512 * MiB, rounds, goals={"cat A B": 1.5})

    four = [str(work / f"chip{i}") for i in range(4)]
    split = [([mbtrim, "--split", "-w2", "-", *four, str(128 * MiB // MEGABIT)], None, None)]
    peak = peak_memory(split, str(img))
    print(f"\nPeak memory of cat IMG | mbtrim --split -w2 - (four chips): {peak} KiB, "
          f"goal below 8192: {'met' if peak and peak < 8192 else 'missed'}")
    for f in (img, ref_a, ref_b, want, *map(Path, four)):
        f.unlink(missing_ok=True)
    clean()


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
    ap.add_argument("--dir", default=None, help="where to put the files (not a tmpfs)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--reflink", action="store_true",
                    help="also cut on a loop-mounted XFS with reflink (root, xfsprogs)")
    ap.add_argument("--info-only", action="store_true", help="only the --info case")
    ap.add_argument("--small-only", action="store_true", help="only the 128 KiB and 1 MiB cuts")
    ap.add_argument("--sets-only", action="store_true", help="only the chip sets")
    ap.add_argument("--dat-only", action="store_true", help="only the DAT cases")
    ap.add_argument("--records-only", action="store_true", help="only the record formats")
    ap.add_argument("--collections-only", action="store_true",
                    help="only the folder and the zip archive of 10,000 files")
    args = ap.parse_args()
    mbtrim = str(Path(args.mbtrim).resolve())
    if not os.access(mbtrim, os.X_OK):
        sys.exit(f"bench: {mbtrim}: build it first: cmake --workflow --preset release")
    n = args.rounds

    with tempfile.TemporaryDirectory(dir=args.dir or root / "build") as tmp:
        work = Path(tmp)
        if args.dat_only:
            dat_case(mbtrim, work, n)
            return
        if args.records_only:
            records_case(mbtrim, work, n)
            return
        if args.collections_only:
            collections_case(mbtrim, work, n)
            return
        if not args.small_only and not args.info_only:
            sets_case(mbtrim, work, n)
        if args.sets_only:
            return
        if not args.small_only:
            info_case(mbtrim, work, n * 2)
        if args.info_only:
            return
        small = work / "small.rom"
        big = work / "big.rom"
        make_input(small, 8 * MiB)
        out = work / "out.rom"

        # What starting any program costs here, which no small cut goes below.
        floor = statistics.median(run_steps([(["true"], None, None)])[0] for _ in range(n * 10))
        print(f"\nStart of /bin/true, the floor of any cut: {floor * 1000:.1f} ms")
        # head -c's output is opened and closed within its timing, as a
        # shell's > would be.
        cut_case("128 KiB cut of an 8 MiB file, new output", mbtrim, small, out, 128 * KiB, n * 10,
                 goals={"head -c": 0.7})
        cut_case("1 MiB cut of an 8 MiB file, new output", mbtrim, small, out, MiB, n * 10,
                 goals={"head -c": 0.5})
        if args.small_only:
            return
        make_input(big, 1024 * MiB)
        cut_case("4 MiB cut of an 8 MiB file, output exists", mbtrim, small, out, 4 * MiB, n * 5,
                 existing=True)
        cut_case("512 MiB cut of a 1 GiB file, output exists", mbtrim, big, out, 512 * MiB, n,
                 existing=True, goals={"dd bs=1M": 1.0})
        cut_case("512 MiB cut of a 1 GiB file from a pipe, new output", mbtrim, big, out,
                 512 * MiB, n, piped=True, goals={"dd bs=32k": 0.9})
        shm = Path(tempfile.mkdtemp(dir="/dev/shm"))
        try:
            src = shm / "big.rom"
            shutil.copyfile(big, src)
            cut_case("512 MiB cut, input on tmpfs, new output on the build's disk", mbtrim, src,
                     out, 512 * MiB, n, goals={"dd bs=32k": 0.8})
        finally:
            shutil.rmtree(shm)
        trim_case("In-place trim of a 1 GiB file to 512 MiB", mbtrim, big, 512 * MiB, n)
        if args.reflink:
            with XfsMount(work) as mnt:
                src = mnt / "in.rom"
                shutil.copyfile(big, src)
                cut_case("512 MiB cut on XFS with reflink, new output", mbtrim, src, mnt / "out",
                         512 * MiB, n)


if __name__ == "__main__":
    main()
