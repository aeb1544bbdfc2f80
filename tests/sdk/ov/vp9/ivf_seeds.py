"""Writes the seeds of the movie decoder's fuzz target: the frames of each IVF stream given, as
4-byte little-endian sizes each followed by its packet.

usage: ivf_seeds.py STREAM.ivf... DIR"""
import os
import struct
import sys


def main():
    *streams, out = sys.argv[1:]
    for path in streams:
        b = open(path, "rb").read()
        if b[:4] != b"DKIF":
            sys.exit(f"{path}: not an IVF file")
        at, seed = struct.unpack_from("<H", b, 6)[0], bytearray()
        while at + 12 <= len(b):
            size = struct.unpack_from("<I", b, at)[0]
            at += 12
            seed += struct.pack("<I", size) + b[at:at + size]
            at += size
        with open(os.path.join(out, os.path.basename(path) + ".seed"), "wb") as f:
            f.write(seed)


main()
