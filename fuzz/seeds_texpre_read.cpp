// Writes the seed inputs of fuzz_texpre_read into the folder given: each of the test title's
// texture containers, as the file it is and as the container inside it, for its first, a middle
// and its last ASTC texture and (in the gradient one) its plain RGBA8 texture.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tests/title/romfs/romfs_writer.h"
#include "tests/title/tex/tex_title.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: seeds_texpre_read TITLE_DIR DIR\n");
    return 2;
  }
  const std::string title = argv[1], out = argv[2];
  std::vector<std::string> paths;
  for (const texw::TitleTexture &t : texw::title_textures())
    if (paths.empty() || paths.back() != t.path) paths.push_back(t.path);
  for (const std::string &path : paths) {
    std::vector<uint8_t> file;
    FILE *f = fopen((title + "/romfs/" + path).c_str(), "rb");
    for (int c; f && (c = fgetc(f)) != EOF;) file.push_back((uint8_t)c);
    if (f) fclose(f);
    const std::vector<uint8_t> plain = romfsw::zstd_plain(file);
    if (file.empty() || plain.empty()) {
      fprintf(stderr, "seeds_texpre_read: cannot read %s/romfs/%s\n", title.c_str(), path.c_str());
      return 1;
    }
    const std::string stem = std::filesystem::path(path).stem().stem().string();
    for (int index : {0, 7, 13, texw::kTitlePlainIndex}) {
      if (index == texw::kTitlePlainIndex && path != texw::title_plain_path()) continue;
      for (int inner = 0; inner < 2; ++inner) {
        std::vector<uint8_t> seed = {(uint8_t)(index + 8), (uint8_t)inner};
        const std::vector<uint8_t> &body = inner ? plain : file;
        seed.insert(seed.end(), body.begin(), body.end());
        const std::string name = stem + "-" + std::to_string(index) + (inner ? "-container" : "-file");
        if (!seed_save(out, name.c_str(), seed)) {
          fprintf(stderr, "seeds_texpre_read: cannot write %s/%s\n", out.c_str(), name.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}
