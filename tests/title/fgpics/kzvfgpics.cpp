// Writes the frame generator's test pictures into the folder given: a.rgba (a textured scene),
// b.rgba (the same with a textured square 8 px further right) and half.rgba (the square 4 px
// right: the true picture half-way between them), and in tiny/ a 2 x 2 pair, smaller than the
// 16-pixel grid of the flow, and in mixed/ two valid pictures of different sizes. Each file: 32-bit little-endian width and height, then width x height
// RGBA bytes, row by row.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 360;
constexpr int kSqX = 256, kSqY = 116, kSq = 128;  // the square in a

// Smooth, non-repeating value noise in [0, 1]: bilinear between hashed values on a grid of `cell`.
double hash(int x, int y, int seed) {
  uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFFFF) / (double)0xFFFFFF;
}

double noise(double x, double y, double cell, int seed) {
  const double fx = x / cell, fy = y / cell;
  const int ix = (int)std::floor(fx), iy = (int)std::floor(fy);
  const double tx = fx - ix, ty = fy - iy;
  const double a = hash(ix, iy, seed), b = hash(ix + 1, iy, seed), c = hash(ix, iy + 1, seed),
               d = hash(ix + 1, iy + 1, seed);
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

uint8_t level(double v) { return (uint8_t)std::lround(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<uint8_t> picture(int shift) {
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t *p = &px[((size_t)y * kW + x) * 4];
      const int sx = x - kSqX - shift, sy = y - kSqY;
      if (sx >= 0 && sx < kSq && sy >= 0 && sy < kSq) {
        // The square's own texture moves with it.
        const double n = noise(sx, sy, 5, 2), m = noise(sx, sy, 11, 3);
        p[0] = level(40 + 200 * n);
        p[1] = level(60 + 160 * m);
        p[2] = level(230 - 180 * n);
      } else {
        const double n = noise(x, y, 14, 1), m = noise(x, y, 31, 4);
        p[0] = level(70 + 90 * n);
        p[1] = level(90 + 80 * m);
        p[2] = level(60 + 70 * (n + m) / 2);
      }
      p[3] = 255;
    }
  return px;
}

bool write(const std::string &path, const std::vector<uint8_t> &px, int w = kW, int h = kH) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint8_t head[8] = {(uint8_t)w, (uint8_t)(w >> 8), 0, 0, (uint8_t)h, (uint8_t)(h >> 8), 0, 0};
  const bool ok = fwrite(head, 1, 8, f) == 8 && fwrite(px.data(), 1, px.size(), f) == px.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kzvfgpics <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!write(dir + "/a.rgba", picture(0)) || !write(dir + "/b.rgba", picture(8)) ||
      !write(dir + "/half.rgba", picture(4)) || (mkdir((dir + "/tiny").c_str(), 0755) != 0 && errno != EEXIST) ||
      !write(dir + "/tiny/a.rgba", std::vector<uint8_t>(16, 40), 2, 2) ||
      !write(dir + "/tiny/b.rgba", std::vector<uint8_t>(16, 200), 2, 2) ||
      (mkdir((dir + "/mixed").c_str(), 0755) != 0 && errno != EEXIST) ||
      !write(dir + "/mixed/a.rgba", std::vector<uint8_t>(16, 40), 2, 2) ||
      !write(dir + "/mixed/b.rgba", std::vector<uint8_t>(24, 200), 3, 2)) {
    fprintf(stderr, "kzvfgpics: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
