// Writes the test title's textures into its game folder (tex_title.h): pictures of every class
// (tex_pictures.h) compressed by astcenc in every two-dimensional footprint, sRGB and linear, at
// odd sizes, packed into texture containers (tex_container.h) of one zstd frame each, and the
// list of them that the texture probe reads ("<romfs path>\t<index>" lines).
//
//   kzvtexgen --out GAME_DIR --work DIR --font TTF --astcenc PROGRAM
//
// GAME_DIR/romfs/Tex/<class>.tex.zs    one container per picture class, 14 ASTC textures each
//                                      (footprint i at index i); the gradient one holds a 15th,
//                                      plain RGBA8 texture, which the list names too
// GAME_DIR/texpre-list.tsv            the list
// The pictures (.tga) and astcenc's files (.astc) stay in the work folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/gfx/astc/astc_files.h"
#include "tests/title/romfs/romfs_writer.h"
#include "tests/title/tex/tex_container.h"
#include "tests/title/tex/tex_pictures.h"
#include "tests/title/tex/tex_title.h"

extern char **environ;

namespace {

// Runs the encoder; true when it exited with 0. Its banner stays out of the build's output.
bool run(const std::string &program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  args.push_back("-silent");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  return rc == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

const char *arg(int argc, char **argv, const char *name) {
  for (int i = 1; i + 1 < argc; i += 2)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  const char *out = arg(argc, argv, "--out"), *work = arg(argc, argv, "--work");
  const char *font = arg(argc, argv, "--font"), *astcenc = arg(argc, argv, "--astcenc");
  if (argc != 9 || !out || !work || !font || !astcenc) {
    fprintf(stderr, "usage: kzvtexgen --out GAME_DIR --work DIR --font TTF --astcenc PROGRAM\n");
    return 2;
  }
  if (!texw::picture_font_load(font)) {
    fprintf(stderr, "kzvtexgen: cannot read the font %s (tools/deps.sh installs fonts-dejavu-core)\n", font);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  std::map<std::string, std::vector<texw::Texture>> files;
  std::string list;
  for (const texw::TitleTexture &tt : texw::title_textures()) {
    const int bw = texw::kFootprints[tt.footprint][0], bh = texw::kFootprints[tt.footprint][1];
    const std::string fp = std::to_string(bw) + "x" + std::to_string(bh);
    const std::string base = std::string(work) + "/" + texw::picture_class_name(tt.cls) + "-" + fp +
                             (tt.srgb ? "-srgb" : "-linear");
    AstcImage img;
    if (!astc_write_tga(base + ".tga", (int)tt.width, (int)tt.height,
                        texw::picture(tt.cls, (int)tt.width, (int)tt.height, tt.seed)) ||
        !run(astcenc, {tt.srgb ? "-cs" : "-cl", base + ".tga", base + ".astc", fp, "-medium", "-j", "1"}) ||
        !astc_read_file(base + ".astc", &img) || img.width != (int)tt.width || img.height != (int)tt.height) {
      fprintf(stderr, "kzvtexgen: %s did not compress %s.tga in %s\n", astcenc, base.c_str(), fp.c_str());
      return 1;
    }
    texw::Texture t;
    t.format = texw::astc_format(tt.footprint, tt.srgb);
    t.width = tt.width, t.height = tt.height, t.bw = (u32)bw, t.bh = (u32)bh;
    t.blocks = std::move(img.blocks);
    std::vector<texw::Texture> &in = files[tt.path];
    if ((int)in.size() != tt.index) {
      fprintf(stderr, "kzvtexgen: %s index %d out of order\n", tt.path.c_str(), tt.index);
      return 1;
    }
    in.push_back(std::move(t));
    list += texw::title_list_line(tt.path, tt.index);
  }
  // A texture the probe does not take: plain RGBA8.
  texw::Texture plain;
  plain.format = texw::kFormatRgba8;
  plain.width = texw::kTitlePlainWidth, plain.height = texw::kTitlePlainHeight, plain.bw = plain.bh = 1, plain.bpb = 4;
  plain.blocks = texw::picture(texw::PIC_GRADIENT, (int)plain.width, (int)plain.height, texw::kTitlePlainSeed);
  std::vector<texw::Texture> &holder = files[texw::title_plain_path()];
  if ((int)holder.size() != texw::kTitlePlainIndex) {
    fprintf(stderr, "kzvtexgen: the plain texture is not at index %d\n", texw::kTitlePlainIndex);
    return 1;
  }
  holder.push_back(std::move(plain));
  list += texw::title_list_line(texw::title_plain_path(), texw::kTitlePlainIndex);

  for (const auto &f : files) {
    const romfsw::Bytes file = romfsw::zstd_frame(texw::container(f.second), 9);
    const std::string path = std::string(out) + "/romfs/" + f.first;
    if (file.empty() || !romfsw::write_file(path, file)) {
      fprintf(stderr, "kzvtexgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::string list_path = std::string(out) + "/" + texw::kTitleListName;
  if (!romfsw::write_file(list_path, romfsw::text_bytes(list))) {
    fprintf(stderr, "kzvtexgen: cannot write %s\n", list_path.c_str());
    return 1;
  }
  return 0;
}
