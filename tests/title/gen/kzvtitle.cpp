// Writes the test title: the XEM modules and main.xdsc of its exefs folder, kzvgame.id, and the
// generated sources of the game code library (title_layout.h for the guest code, title_tables.cpp
// with the RtGame tables and the lifted PLT stubs).
//
//   kzvtitle --out GAME_DIR --gen SOURCE_DIR [--programs DIR] [--waves FILE]
//            [--variant good|sha|overlap|vkq|vkq-nowait|vkmem|vktex|vkframe|vkframe-heavy|vkframe-run|vkframe-churn|shot|
//                       vkframe-nocount|vkframe-heavy-nocount|race|audio]
//
// "audio" is a whole title whose main plays a fixed sound (tests/title/audio/) for a fixed number
// of audio frames and ends; its wave data is the file kzvwaves wrote (--waves).
//
// "sha" and "overlap" are deliberately broken titles: "sha" appends one byte to main after its
// digest was taken; "overlap" links subsdk0 inside main in the game code's module table. "vkq"
// and "vkq-nowait" are whole titles whose main runs a fixed number of frames on two queues and
// ends the process (kzt_vkq_run): in "vkq" the second queue waits for an event the game signals
// after the first queue's later submission, in "vkq-nowait" every recording is empty. "vkmem" is
// "vkq-nowait" with more frames: enough for the Vulkan back end's pool census. "vktex" is
// "vkq-nowait" whose frames also write texels from the CPU and read them back (texel checks).
// "vkframe" draws the frame picture (tests/title/vkframe/) for a few small frames and ends;
// "vkframe-heavy" draws it at 1280 x 720 with its draws repeated 2,000 times over 8 passes;
// "vkframe-run" draws it at 1280 x 720 without end, as a game does (a timed run ends it).
// "vkframe-churn" is "vkframe-run" that also renders a texture in its first frame and samples it
// in every frame, and makes and frees a memory pool and a texture slot every frame, for captures.
// "vkframe-nocount" and "vkframe-heavy-nocount" are "vkframe" and "vkframe-heavy" whose frames
// count no samples passed (the same picture, its conditional square decided by reports the CPU
// wrote), for comparing the chunked replay with the serial one. All of them load the picture's
// program stages from --programs (title_spirv.py's programs folder). "shot" is "vkframe-run"
// whose frames show a fixed linear pattern with a crop, for checking screenshots. "race" draws a
// race scene in place of the picture: a moving camera, a depth pre-pass of two cars that swap
// places, a scene, a post pass and a HUD, as the motion-vector captures look for them. "prof" is
// "shot" with a burn function of known cost before every frame and one slow frame, 60 frames long
// (it ends), for profiles. "sheet" is "vkframe" that also makes a stand-in for the game's button
// sheet and copies from it every frame, so that the texture upload sees it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/sha256.h"
#include "core/boot/version.h"
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

[[noreturn]] void die(const std::string &why) {
  fprintf(stderr, "kzvtitle: %s\n", why.c_str());
  exit(1);
}

// Writes a file unless it already holds exactly these bytes.
void write_file(const std::filesystem::path &p, const std::string &bytes) {
  std::filesystem::create_directories(p.parent_path());
  {
    std::ifstream in(p, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == bytes) return;
    }
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  if (!out) die("cannot write " + p.string());
}

std::string hex(u64 v) {
  char b[32];
  snprintf(b, sizeof b, "0x%" PRIx64 "ull", v);
  return b;
}

std::string sha_hex(const std::vector<u8> &bytes) {
  u8 d[32];
  char h[65];
  sha256(bytes.data(), bytes.size(), d);
  sha256_hex(d, h);
  return h;
}

struct Entry {
  u64 addr;
  std::string fn;       // C++ function
  std::string comment;  // what it is
};

}  // namespace

int main(int argc, char **argv) {
  std::string out, gen, programs, waves, variant = "good";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--out")) {
      out = argv[i + 1];
    } else if (!strcmp(argv[i], "--gen")) {
      gen = argv[i + 1];
    } else if (!strcmp(argv[i], "--programs")) {
      programs = argv[i + 1];
    } else if (!strcmp(argv[i], "--waves")) {
      waves = argv[i + 1];
    } else if (!strcmp(argv[i], "--variant")) {
      variant = argv[i + 1];
    } else {
      die(std::string("unknown option ") + argv[i]);
    }
  }
  if (out.empty() || gen.empty() ||
      (variant != "good" && variant != "sha" && variant != "overlap" && variant != "vkq" && variant != "vkq-nowait" &&
       variant != "vkmem" && variant != "vktex" && variant != "vkframe" && variant != "vkframe-heavy" &&
       variant != "vkframe-run" && variant != "vkframe-churn" && variant != "shot" && variant != "vkframe-nocount" &&
       variant != "vkframe-heavy-nocount" && variant != "race" && variant != "prof" && variant != "audio" && variant != "sheet")) {
    die("usage: kzvtitle --out GAME_DIR --gen SOURCE_DIR [--programs DIR] [--waves FILE] "
        "[--variant good|sha|overlap|vkq|vkq-nowait|vkmem|vktex|vkframe|vkframe-heavy|vkframe-run|vkframe-churn|shot|"
        "vkframe-nocount|vkframe-heavy-nocount|race|prof|audio|sheet]");
  }

  Title t;
  t.variant = variant;
  t.programs = programs;
  t.waves = waves;
  desc_title(t);
  std::vector<TitleModule *> mods = t.modules();
  std::vector<Output> outs;
  for (TitleModule *m : mods) outs.push_back(m->b.write());

  // The exefs folder and the expected digests of its files.
  std::vector<std::pair<std::string, std::string>> hashes;
  std::filesystem::path exefs = std::filesystem::path(out) / "exefs";
  for (size_t i = 0; i < mods.size(); ++i) {
    std::vector<u8> file = outs[i].file;
    hashes.push_back({mods[i]->name(), sha_hex(file)});
    if (variant == "sha" && mods[i]->name() == "main") file.push_back(0);
    write_file(exefs / mods[i]->name(), std::string(file.begin(), file.end()));
  }
  std::vector<u8> xdsc = xdsc_write(44, 0, 0x100000);
  hashes.push_back({"main.xdsc", sha_hex(xdsc)});
  write_file(exefs / "main.xdsc", std::string(xdsc.begin(), xdsc.end()));
  write_file(std::filesystem::path(out) / RT_GAME_ID_FILE, std::string(RT_BUILD_TAG) + "\n");
  // The sequence watch's node table: an unused number, the slot's offset in main, the name.
  {
    const RtVersion *v = rt_version_row(TITLE_VERSION);
    std::ostringstream nodes;
    nodes << "# the title's sequence nodes: id, virtual-table slot in main, name\n";
    for (int k = 0; k < 16 && v->race_events[k].name; ++k)
      nodes << std::hex << 0x1000 + k << " " << v->race_events[k].name_slot << std::dec << " " << v->race_events[k].name << "\n";
    write_file(std::filesystem::path(out) / ("seq_nodes-" + std::to_string(TITLE_VERSION) + ".tsv"), nodes.str());
  }

  // Link bases as the game code states them.
  std::vector<u64> bases;
  for (TitleModule *m : mods) bases.push_back(m->base);
  if (variant == "overlap") bases[1] = bases[0] + 0x10000;

  // title_layout.h: addresses for the guest code, and its functions' declarations.
  std::ostringstream h;
  h << "// Generated by kzvtitle from the title's description: do not edit.\n#pragma once\n\n"
       "#include \"cpu/cpu.h\"\n\nnamespace title {\n";
  for (size_t i = 0; i < mods.size(); ++i) {
    TitleModule &m = *mods[i];
    h << "namespace " << m.name() << " {\n";
    h << "constexpr u64 base = " << hex(m.base) << ";\n";
    h << "constexpr u64 image_size = " << hex(outs[i].image_size) << ";\n";
    for (auto &kv : m.b.labels()) h << "constexpr u64 " << kv.first << " = " << hex(m.base + outs[i].offset(kv.second)) << ";\n";
    for (auto &kv : m.constants) h << "constexpr u64 " << kv.first << " = " << hex(kv.second) << ";\n";
    h << "}  // namespace " << m.name() << "\n";
  }
  h << "}  // namespace title\n\n// The translated functions of the guest code.\n";
  for (TitleModule *m : mods) {
    for (const Function &f : m->b.functions()) {
      if (!f.cname.empty()) h << "void " << f.cname << "(Cpu *c);\n";
    }
  }
  write_file(std::filesystem::path(gen) / "title_layout.h", h.str());

  // title_tables.cpp: the lifted PLT stubs, the function tables and the RtGame descriptor.
  std::ostringstream c;
  c << "// Generated by kzvtitle from the title's description: do not edit.\n"
       "#include \"core/boot/gamelib.h\"\n#include \"core/boot/version.h\"\n#include \"cpu/exports.h\"\n"
       "#include \"tests/title/gen/title_patches.h\"\n#include \"title_layout.h\"\n\n"
       "extern u8 title_patch_on[];\n\nnamespace {\n\n"
       "// The game library's profiling flag: while it is set, every translated function reports its\n"
       "// entry (its address, return address and first argument) to the program.\n"
       "i32 fnprof;\n\n";
  std::ostringstream tables;
  for (size_t i = 0; i < mods.size(); ++i) {
    TitleModule &m = *mods[i];
    std::vector<Entry> entries;
    for (const Function &f : m.b.functions()) {
      if (f.cname.empty()) continue;
      const u64 addr = bases[i] + outs[i].offset(f.at);
      // The entry hook the translated code carries, as a prologue in front of the body.
      const std::string w = "entry_" + f.cname;
      c << "void " << w << "(Cpu *c) {\n  if (__atomic_load_n(&fnprof, __ATOMIC_RELAXED)) fnprof_hit(" << hex(addr)
        << ", c->x[30], c->x[0]);\n  [[clang::musttail]] return " << f.cname << "(c);\n}\n\n";
      entries.push_back({addr, w, f.label});
    }
    int k = 0;
    for (const Plt &p : m.b.plts()) {
      std::string fn = "plt_" + m.name() + "_" + std::to_string(k++);
      u64 slot = m.base + outs[i].offset(p.slot);
      // A lifted stub: ADRP x16 / LDR x17, [x16] / ADD x16 / BR x17 through the GOT slot.
      c << "// PLT stub of " << p.symbol << "\nvoid " << fn << "(Cpu *c) {\n"
        << "  c->x[16] = " << hex(slot) << ";\n  c->x[17] = *reinterpret_cast<const u64 *>(c->x[16]);\n"
        << "  c->pc = c->x[17];\n  [[clang::musttail]] return rt_dispatch(c);\n}\n\n";
      entries.push_back({bases[i] + outs[i].offset(p.stub), fn, "PLT " + p.symbol});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.addr < b.addr; });
    for (size_t e = 1; e < entries.size(); ++e) {
      if (entries[e].addr == entries[e - 1].addr) die("two functions at " + hex(entries[e].addr));
    }
    tables << "const u64 " << m.name() << "_addrs[] = {\n";
    for (const Entry &e : entries) tables << "    " << hex(e.addr) << ",  // " << e.comment << "\n";
    tables << "};\nconst GuestFn " << m.name() << "_fns[] = {\n";
    for (const Entry &e : entries) tables << "    " << e.fn << ",\n";
    tables << "};\nconst u64 " << m.name() << "_count = " << entries.size() << ";\n\n";
  }
  c << tables.str();
  c << "const RtGameModule modules[] = {\n";
  for (size_t i = 0; i < mods.size(); ++i) {
    const std::string &n = mods[i]->name();
    c << "    {\"" << n << "\", " << hex(bases[i]) << ", " << hex(outs[i].image_size) << ", " << n << "_addrs, " << n
      << "_fns, &" << n << "_count},\n";
  }
  c << "};\n\nconst RtFileHash exefs_sha256[] = {\n";
  for (auto &kv : hashes) c << "    {\"" << kv.first << "\", \"" << kv.second << "\"},\n";
  c << "};\n\n"
       "#define TITLE_PATCH_ROW(id, name, env, on) {name, env, on},\n"
       "const RtPatchSet patch_sets[] = {TITLE_PATCH_SETS(TITLE_PATCH_ROW)};\n\n"
       "const RtGame game = {\n"
       "    RT_GAME_ABI, RT_BUILD_TAG, modules, "
    << mods.size() << ", exefs_sha256, " << hashes.size()
    << ",\n    patch_sets, TITLE_NPATCH_SETS, TITLE_PATCH_PAGE, " << TITLE_VERSION
    << ", &fnprof, title_patch_on, nullptr, 0,\n};\n\n}  // namespace\n\n"
       "u8 title_patch_on[RT_GAME_MAX_PATCH_SETS];\n\n"
       "extern \"C\" __attribute__((visibility(\"default\"))) const RtGame *kzvgame_tables(void) { return &game; }\n";
  write_file(std::filesystem::path(gen) / "title_tables.cpp", c.str());
  return 0;
}
