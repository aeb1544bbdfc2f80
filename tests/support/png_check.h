// Pictures judged by outside tools rather than by the writers' own reader: the pngcheck program
// (every chunk, CRC, zlib stream and filter) and stb_image's decoder.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

struct PngChecked {
  int exit_code = -1;  // 0 when pngcheck found no fault
  std::string output;
};
// pngcheck's verdict on a file.
PngChecked png_check(const std::string &path);

struct PngDecoded {
  int w = 0, h = 0;
  std::vector<u8> px;  // channels bytes a pixel; empty when the file did not decode
  std::string fault;
};
// The file decoded by stb_image into channels (3 RGB, 4 RGBA) bytes a pixel.
PngDecoded png_decode(const std::string &path, int channels);
// A file's bytes; empty when unreadable.
std::vector<u8> file_bytes(const std::string &path);
// The file's bytes as text; empty when missing.
std::string file_text(const std::string &path);
