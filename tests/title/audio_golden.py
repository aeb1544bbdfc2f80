#!/usr/bin/env python3
"""Writes the audio title's golden output, tests/audio/golden/title_audio.kzag.

Runs the audio title (<build>/title-audio) without a device (KZV_AUDIO=none, stereo), takes the
first 2 s of its raw output dump and stores them compactly: each sample rounded to a multiple of
2^-16, per channel the second difference of those integers (the prediction from the two samples
before), split into three byte planes (low, middle, high byte of 24-bit two's complement) and
compressed with the zstd tool. The test that compares a run with it (tests/audio/) reads it back
to within 2^-17 of the dump, well inside the 2^-15 it allows.

File: "KZAG", u32 version 1, u32 frames, u16 channels, u16 step bits (16), then one zstd frame
of channels x frames x 3 bytes.

Usage: tests/title/audio_golden.py [BUILD_DIR]   (default: build)
The golden changes only by running this script.
"""
import os
import struct
import subprocess
import sys
import tempfile

FRAMES = 96000  # 2 s at 48 kHz
CHANNELS = 2
STEP_BITS = 16


def run_title(build, tmp):
    raw = os.path.join(tmp, "out.f32")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KZV_", "SDL_"))}
    env.update({
        "KZV_GAME_DIR": os.path.join(build, "title-audio"),
        "KZV_PROFILE_DIR": tmp,
        "KZV_NO_LAUNCHER": "1",
        "KZV_GPU": "null",
        "KZV_AUDIO": "none",
        "KZV_AUDIO_CHANNELS": str(CHANNELS),
        "KZV_AUDIO_RAW": raw,
    })
    r = subprocess.run([os.path.join(build, "kzv")], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    if r.returncode != 0 or "kzt audio: 420 audio frames played" not in r.stdout:
        sys.exit("audio_golden: the title did not play its frames:\n" + r.stdout)
    with open(raw, "rb") as f:
        data = f.read()
    need = FRAMES * CHANNELS * 4
    if len(data) < need:
        sys.exit("audio_golden: the dump holds %d bytes, fewer than 2 s" % len(data))
    return struct.unpack("<%df" % (FRAMES * CHANNELS), data[:need])


def pack(samples):
    scale = 1 << STEP_BITS
    planes = [bytearray(), bytearray(), bytearray()]
    for ch in range(CHANNELS):
        q1 = q2 = 0
        for n in range(FRAMES):
            q = int(round(samples[n * CHANNELS + ch] * scale))
            r = q - 2 * q1 + q2
            if not -(1 << 23) <= r < (1 << 23):
                sys.exit("audio_golden: sample %d of channel %d out of range" % (n, ch))
            u = r & 0xFFFFFF
            planes[0].append(u & 0xFF)
            planes[1].append((u >> 8) & 0xFF)
            planes[2].append(u >> 16)
            q2, q1 = q1, q
    return bytes(planes[0] + planes[1] + planes[2])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(root, "tests", "audio", "golden", "title_audio.kzag")
    with tempfile.TemporaryDirectory() as tmp:
        payload = os.path.join(tmp, "payload")
        with open(payload, "wb") as f:
            f.write(pack(run_title(build, tmp)))
        subprocess.run(["zstd", "-19", "-q", "-f", payload, "-o", payload + ".zst"], check=True)
        with open(payload + ".zst", "rb") as f:
            compressed = f.read()
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(b"KZAG" + struct.pack("<IIHH", 1, FRAMES, CHANNELS, STEP_BITS) + compressed)
    print("audio_golden: wrote %s (%d bytes)" % (out, 16 + len(compressed)))


if __name__ == "__main__":
    main()
