"""Seed inputs for fuzz_shader_variants: each SPIR-V module of the given folders behind a few sets
of parameters (unsigned and signed masks, specialisation flags and value bytes).

usage: seeds_shader_variants.py MODULE_DIR... OUT_DIR
"""
import pathlib
import struct
import sys

PARAMS = [
    (0xFFFFFFFFFFFFFFFF, 0, 0x00, b"\x00\x00\x00"),
    (0, 0xFFFFFFFFFFFFFFFF, 0x03, b"\x01\x00\x00"),
    (0x5555555555555555, 0xAAAAAAAAAAAAAAAA, 0x0F, b"\x3f\x80\x07"),
    (0x000000000000003E, 0x0000000000000010, 0xFF, b"\x00\x10\x00"),
]


def main():
    *dirs, out = (pathlib.Path(a) for a in sys.argv[1:])
    for d in dirs:
        for spv in sorted(d.glob("*.spv")):
            body = spv.read_bytes()
            for i, (um, sm, flags, vals) in enumerate(PARAMS):
                head = struct.pack("<QQB", um, sm, flags) + vals
                (out / f"{spv.stem}.{i}").write_bytes(head + body)


if __name__ == "__main__":
    main()
