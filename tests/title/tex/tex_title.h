// The title's textures: which picture, footprint, profile and size each one has, where it lies
// in the romfs and at which index of its container. kzvtexgen writes them; tests read them back.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

namespace texw {

struct TitleTexture {
  int cls;         // picture class (tex_pictures.h)
  int footprint;   // 0..13, in the order of kFootprints
  bool srgb;
  u32 width, height;  // odd, so never a multiple of 4 and most often not of the footprint
  u32 seed;           // of the picture
  std::string path;   // in the romfs
  int index;          // in its container
};
// The ASTC textures, in the list's order: every class in every footprint, sRGB and linear in turn.
std::vector<TitleTexture> title_textures();

// The texture that is not ASTC (plain RGBA8, the last of the gradient container), listed too.
constexpr u32 kTitlePlainWidth = 33, kTitlePlainHeight = 17, kTitlePlainSeed = 7;
std::string title_plain_path();
constexpr int kTitlePlainIndex = 14;

// The list file in the title folder, and its line for a texture.
constexpr char kTitleListName[] = "texpre-list.tsv";
std::string title_list_line(const std::string &path, int index);

}  // namespace texw
