#!/usr/bin/env python3
"""Writes the zstd test data into a folder: contents like game data, frames of them made by the
zstd tool, and a dictionary the tool trained on small records.

    zstd_data.py ZSTD_PROGRAM OUT_DIR

Files (NAME.bin is a content, NAME.zst its frame):
  text        22 KiB of records; a frame of several small blocks (for splits at every offset)
  text_dict   the same with the dictionary, several small blocks
  record      one 4 KiB record; record_dict.zst with the dictionary
  big         640 KiB of records and noise: a frame of 64 KiB or more, several full blocks
  bench       8 MiB of records and noise, for the benchmarks
  nosize      the text without its content size in the header (made from a pipe)
  two.zst     text.zst followed by big.zst (two frames; two.bin is both contents)
  dict        the trained dictionary; samples/ holds what it was trained on
"""
import os
import random
import subprocess
import sys

WORDS = ("track lap kart boost drift coin shell banana cup grand prix rival engine wheel glider "
         "course ghost time trial item box ramp tunnel bridge desert castle rainbow road").split()


def record(r, n):
    """A text record of about n bytes, like a line of the game's parameter files."""
    out = []
    size = 0
    while size < n:
        field = '"%s_%d": %d, "%s": "%s %s"; ' % (r.choice(WORDS), r.randrange(64), r.randrange(100000),
                                              r.choice(WORDS), r.choice(WORDS), r.choice(WORDS))
        out.append(field)
        size += len(field)
    return "".join(out).encode()[:n]


def mixed(r, n):
    """Records with stretches of noise, so frames hold raw and compressed blocks."""
    parts = []
    size = 0
    while size < n:
        part = r.randbytes(r.randrange(512, 4096)) if r.random() < 0.2 else record(r, r.randrange(1024, 16384))
        parts.append(part)
        size += len(part)
    return b"".join(parts)[:n]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def zstd(tool, *args, stdin=None):
    subprocess.run([tool, "-q", "-f", *args], check=True, input=stdin, stdout=subprocess.PIPE if stdin else None)


def main():
    tool, out = sys.argv[1], sys.argv[2]
    r = random.Random(18)
    samples = os.path.join(out, "samples")
    os.makedirs(samples, exist_ok=True)
    for i in range(300):
        write(os.path.join(samples, "s%03d" % i), record(r, r.randrange(600, 2000)))
    dictionary = os.path.join(out, "dict")
    zstd(tool, "--train", *sorted(os.path.join(samples, s) for s in os.listdir(samples)), "--maxdict=16384",
         "-o", dictionary)

    def path(name):
        return os.path.join(out, name)

    write(path("text.bin"), record(r, 22 << 10))
    write(path("record.bin"), record(r, 4096))
    write(path("big.bin"), mixed(r, 640 << 10))
    write(path("bench.bin"), mixed(r, 8 << 20))
    small_blocks = "--target-compressed-block-size=1340"
    zstd(tool, small_blocks, path("text.bin"), "-o", path("text.zst"))
    zstd(tool, small_blocks, "-D", dictionary, path("text.bin"), "-o", path("text_dict.zst"))
    write(path("text_dict.bin"), open(path("text.bin"), "rb").read())
    zstd(tool, "-D", dictionary, path("record.bin"), "-o", path("record_dict.zst"))
    zstd(tool, path("big.bin"), "-o", path("big.zst"))
    zstd(tool, path("bench.bin"), "-o", path("bench.zst"))
    # From a pipe the tool cannot know the size, so the header has none.
    piped = subprocess.run([tool, "-q", "-c"], check=True, input=open(path("text.bin"), "rb").read(),
                           stdout=subprocess.PIPE).stdout
    write(path("nosize.zst"), piped)
    write(path("nosize.bin"), open(path("text.bin"), "rb").read())
    write(path("two.zst"), open(path("text.zst"), "rb").read() + open(path("big.zst"), "rb").read())
    write(path("two.bin"), open(path("text.bin"), "rb").read() + open(path("big.bin"), "rb").read())
    write(path("stamp"), b"")


if __name__ == "__main__":
    main()
