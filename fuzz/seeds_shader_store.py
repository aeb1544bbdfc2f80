"""Seed inputs for fuzz_shader_store: each test module of the store with its reflection text,
without and with a compute control section.

usage: seeds_shader_store.py MODULE_DIR REFLECTION_DIR OUT_DIR
"""
import pathlib
import struct
import sys

LAYOUT = bytes([2, 1, 3, 2, 4])


def main():
    modules, reflections, out = (pathlib.Path(a) for a in sys.argv[1:4])
    for spv in sorted(modules.glob("*.spv")):
        name = spv.name[: -len(".spv")]
        text = (reflections / (name + ".res.json")).read_bytes()
        body = struct.pack("<I", len(text)) + text + spv.read_bytes()
        (out / (name + ".plain")).write_bytes(bytes([0]) + bytes(5) + body)
        (out / (name + ".compute")).write_bytes(bytes([1]) + LAYOUT + body)


if __name__ == "__main__":
    main()
