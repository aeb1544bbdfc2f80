// Writes the test title's game data into a game folder, and the fuzz seeds of the resolution
// overlay's archive walk:
//
//   kzvromfs --out GAME_DIR       romfs/, mods/demo/romfs/, lang/ca/
//   kzvromfs --seeds DIR          the title's archive, uncompressed, and smaller variants
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/title/romfs/romfs_writer.h"

using namespace romfsw;

namespace {

bool seeds(const std::string &dir) {
  bool ok = write_file(dir + "/title_archive", title_archive());
  ok = ok && write_file(dir + "/pdoc_only", vbdl_archive({{kPdocName, title_pdoc()}}));
  ok = ok && write_file(dir + "/flat", vbdl_archive({{kPdocName, yb_doc({yb_uint("ScreenHeight", 720),
                                                                            yb_float("LODDistanceRatio", 1.0f)})}}));
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "--out") != 0 && strcmp(argv[1], "--seeds") != 0)) {
    fprintf(stderr, "usage: kzvromfs --out GAME_DIR | --seeds DIR\n");
    return 2;
  }
  bool ok = strcmp(argv[1], "--out") == 0 ? write_title(argv[2]) : seeds(argv[2]);
  if (!ok) fprintf(stderr, "kzvromfs: cannot write under %s\n", argv[2]);
  return ok ? 0 : 1;
}
