/*
 * Derives the 70 ASTC textures by formula, class by class, so the writer and its readers get the
 * same list. Within a class, index and footprint are the same number.
 */
#include "tests/title/tex/tex_title.h"

#include "tests/title/tex/tex_pictures.h"

namespace texw {

namespace {
std::string container_path(int cls) { return std::string("Tex/") + picture_class_name(cls) + ".tex.zs"; }
}  // namespace

std::vector<TitleTexture> title_textures() {
  std::vector<TitleTexture> out;
  for (int k = 0; k < PIC_CLASSES; ++k)
    for (int i = 0; i < 14; ++i) {
      TitleTexture t;
      t.cls = k, t.footprint = i, t.srgb = (i + k) % 2 != 0;
      // Widths run from 37 to 97 and heights from 29 to 89; k = 0, i = 1 gives 55 x 79.
      t.width = 37 + 6 * (u32)((3 * i + k) % 11);
      t.height = 29 + 10 * (u32)((5 * i + 2 * k) % 7);
      t.seed = (u32)(k * 100 + i);
      t.path = container_path(k);
      t.index = i;
      out.push_back(t);
    }
  return out;
}

std::string title_plain_path() { return container_path(PIC_GRADIENT); }

std::string title_list_line(const std::string &path, int index) { return path + "\t" + std::to_string(index) + "\n"; }

}  // namespace texw
