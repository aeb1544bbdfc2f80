#!/usr/bin/env python3
"""Writes the packages of the .zj adapter tests into a folder, with the independent writer:
which snapshot the adapter chooses, a snapshot without romfs, and a file that only looks like
a package."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "zj"))
import zjwrite as w  # noqa: E402

APP = 0x0100000000001000


def tree(tag, romfs=True):
    t = {"exefs": {"main": ("main " + tag).encode(), "sdk": b"sdk"}}
    if romfs:
        t["romfs"] = {"tag.txt": tag.encode(), "Data": {"big.bin": w.File(bytes(range(256)) * 4096, codec="zstd")}}
    return t


def package(snapshots):
    pkg = w.Package()
    a = pkg.app(APP)
    p = a.program(APP)
    for s in snapshots:
        a.snapshot(s["tree"], program=None if s["type"] == 2 else p, type=s["type"], version=s["version"],
                   **({"addon_title_id": APP + 0x1001} if s["type"] == 2 else {}))
    return pkg.build()


CASES = {
    # A base of version 0 and an update of a higher version: the update.
    "update": [dict(tree=tree("base"), type=0, version=0), dict(tree=tree("update"), type=1, version=65536)],
    # A DLC of the highest version is never the game.
    "dlc_highest": [dict(tree=tree("base"), type=0, version=0), dict(tree=tree("dlc"), type=2, version=9 << 16)],
    # Equal versions: the later one in table order.
    "equal": [dict(tree=tree("first"), type=0, version=7), dict(tree=tree("second"), type=1, version=7)],
    # No romfs folder: no romfs rows.
    "no_romfs": [dict(tree=tree("bare", romfs=False), type=0, version=0)],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, snaps in CASES.items():
        package(snaps).write(os.path.join(out, "adapter-" + name + ".zj"))
    with open(os.path.join(out, "adapter-fake.zj"), "wb") as f:
        f.write(b"ZJAR" + bytes(8188))


if __name__ == "__main__":
    main()
