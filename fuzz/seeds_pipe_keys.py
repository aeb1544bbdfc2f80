"""Seed inputs for fuzz_pipe_keys: the key and cache files a test run of the pipeline start
leaves behind, as they are and in a few damaged forms.

usage: seeds_pipe_keys.py TEST_BINARY TEST_TMP OUT_DIR
"""
import os
import pathlib
import subprocess
import sys

TEST = "KeysTest.OneStartNotesAndTheNextBuildsBeforeTheGame"


def newest(tmp, pattern):
    found = sorted(tmp.glob(pattern), key=lambda p: p.stat().st_mtime)
    if not found:
        sys.exit("seeds_pipe_keys: the test run left no " + pattern)
    return found[-1].read_bytes()


def main():
    test, tmp, out = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    # The test's folders are read below: they must outlive its run.
    run = subprocess.run([test, "--gtest_filter=" + TEST], capture_output=True, text=True,
                         env=dict(os.environ, KZV_TEST_KEEP="1"))
    if run.returncode != 0:
        sys.exit("seeds_pipe_keys: " + TEST + " failed\n" + run.stdout + run.stderr)
    keys = newest(tmp, "keys_KeysTest_OneStart*/pipeline-keys.bin")
    cache = newest(tmp, "keys_KeysTest_OneStart*/pipeline-cache.bin")
    seeds = {
        "keys": b"\x00" + keys,
        "keys_feedback": b"\x08" + keys,
        "keys_device": b"\x10" + keys,
        "keys_cut": b"\x00" + keys[: len(keys) - 100],
        "keys_v4": b"\x00" + keys[:8] + b"\x04" + keys[9:],
        "cache": b"\x01" + cache,
        "cache_own": b"\x03" + cache,
        "cache_flipped": b"\x03" + cache[:3] + bytes([cache[3] ^ 1]) + cache[4:],
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
