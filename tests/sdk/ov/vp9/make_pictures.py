"""Writes raw pictures (planar I420 or I444) of a moving pattern for the movie decoder's test
streams: gradients that shift each frame, a bright block that moves and chroma that varies along
rows and columns, so that a swapped plane, a wrong row or a wrong column shows.

usage: make_pictures.py WIDTH HEIGHT FRAMES i420|i444 OUT"""
import sys


def main():
    w, h, n, fmt, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    cw, ch = ((w + 1) // 2, (h + 1) // 2) if fmt == "i420" else (w, h)
    span = w + 3 * h + 7 * n
    # Luma row r of frame k is the window of this ramp that starts at 3 r + 7 k.
    ramp = bytes((i * 255 // span) & 255 for i in range(w + 3 * h + 7 * n))
    with open(out, "wb") as f:
        for k in range(n):
            y = bytearray(w * h)
            for r in range(h):
                y[r * w:(r + 1) * w] = ramp[3 * r + 7 * k:3 * r + 7 * k + w]
            bx, by = (k * 8) % max(1, w - 16), (k * 4) % max(1, h - 16)
            for r in range(by, min(h, by + 16)):
                y[r * w + bx:r * w + min(w, bx + 16)] = b"\xf0" * (min(w, bx + 16) - bx)
            u = bytes(((c * 2 + k * 5) & 127) + 64 for c in range(cw)) * ch
            v = b"".join(bytes([((r * 3 + k * 9) & 127) + 64]) * cw for r in range(ch))
            f.write(y)
            f.write(u)
            f.write(v)

main()
