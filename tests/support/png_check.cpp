/*
 * Judges PNG files with pngcheck, run as a child process, and with stb_image, and reads whole
 * files as bytes or text. stb_image is compiled in here with static linkage, so its symbols cannot
 * clash with another copy.
 */
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "tests/support/png_check.h"

#include <cstdio>

#include "tests/support/child.h"

PngChecked png_check(const std::string &path) {
  const ChildResult r = run_program(KZV_PNGCHECK, {"-v", path});
  return PngChecked{r.exit_code, r.output};
}

PngDecoded png_decode(const std::string &path, int channels) {
  PngDecoded d;
  int n = 0;
  stbi_uc *p = stbi_load(path.c_str(), &d.w, &d.h, &n, channels);
  if (!p) {
    const char *why = stbi_failure_reason();
    d.fault = why ? why : "does not decode";
    return d;
  }
  // stb_image returns channels bytes a pixel whatever the file holds, provided channels is 1 to 4;
  // n receives the file's own count.
  d.px.assign(p, p + (size_t)d.w * d.h * channels);
  stbi_image_free(p);
  return d;
}

std::vector<u8> file_bytes(const std::string &path) {
  std::vector<u8> v;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return v;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

std::string file_text(const std::string &path) {
  const std::vector<u8> b = file_bytes(path);
  return std::string(b.begin(), b.end());
}
