// The frame dump of the vkframe title, booted as the program boots it (the software driver,
// validated), with frame 3 dumped and frame 2 logged: passes.txt holds both frames' passes,
// dispatches, draw groups, copies and clears in their order; the last pass's target picture is the
// frame vkref draws; the pipeline statistics, the images' lines and the shaders' SPIR-V files are
// there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/boot/rt_entry.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/replay/vk_backend.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/support/title_child.h"
#include "tests/vk/exec/frame/title_run.h"
#include "tests/title/gen/title_gfx.h"
#include "tests/vk/exec/frame/frame_texels.h"
#include "tests/vk/exec/frame/frame_vkref.h"

namespace {

std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> v;
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

bool starts(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// The vkframe title run to its end in a child with the settings given.
ChildResult run_title(const std::string &dir, const std::vector<std::string> &settings) {
  return run_vkframe_title(dir, settings);
}



TEST(DumpTitle, AFrameDumpedAfterOneLogged) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("dump_title");
  const std::string out = dir + "/dump";
  std::filesystem::remove_all(out);
  // The title's third frame (index 2) is the one recorded while two are presented.
  const std::vector<u8> ref = vkref_picture(2, {}, dir + "/vkref_2.rgba");
  ASSERT_EQ(ref.size(), 4ull * kFramePictureSize * kFramePictureSize);
  const ChildResult r = run_title(dir, {"KZV_DUMP=3", "KZV_DUMP_LOG=2", "KZV_DUMP_DIR=" + out});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vk_dump: frame 3 goes to " + out), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vk_dump: frame 3: 12 passes and dispatches"), std::string::npos) << r.output;

  // Each frame: its clear pass, the two dispatches with the transfers after them, the depth clear
  // and the pass on the 16 x 16 targets, the indirect dispatch that writes the volume (its group counts are the GPU's
  // to read), the pass that draws, the game's read-back.
  const std::vector<std::string> passes = lines_of(out + "/passes.txt");
  std::vector<std::string> heads;
  for (const std::string &l : passes)
    if (starts(l, "pass ") || starts(l, "copy ") || starts(l, "clear ")) heads.push_back(l.substr(0, l.find(',')));
  const std::vector<std::string> frame_heads = {
      "pass %04d: render pass",  "pass %04d: dispatch 2x2x1 cs", "pass %04d: dispatch 1x1x1 cs",
      "clear after pass %d: texture addr", "copy after pass %d: texture addr", "copy after pass %d: texture addr",
      "copy after pass %d: texture addr", "copy after pass %d: buffer 0x", "copy after pass %d: buffer->texture buffer 0x",
      "clear after pass %d: texture addr", "pass %04d: render pass", "pass %04d: dispatch 0x0x0 cs", "pass %04d: render pass",
      "copy after pass %d: texture->buffer buffer 0x"};
  ASSERT_EQ(heads.size(), 2 * frame_heads.size()) << out;
  for (size_t i = 0; i < heads.size(); i++) {
    const size_t k = i % frame_heads.size();
    const int base = i < frame_heads.size() ? 0 : 6;
    // The number each head names: its own pass, or the last pass before a copy or clear.
    const int pass = base + (k == 0 ? 0 : k == 1 ? 1 : k <= 9 ? 2 : k == 10 ? 3 : k == 11 ? 4 : 5);
    char want[128];
    snprintf(want, sizeof want, frame_heads[k].c_str(), pass);
    EXPECT_TRUE(starts(heads[i], want)) << "line " << i << ": " << heads[i] << " (want " << want << ")";
  }
  std::string text;
  for (const std::string &l : passes) text += l + "\n";
  EXPECT_NE(text.find(", frame 2\n"), std::string::npos);
  EXPECT_NE(text.find("pass 0009: render pass, draws 1, area 16x16 layers 1"), std::string::npos);
  EXPECT_NE(text.find("  td: qgx 0x34 d32f(126) 16x16 level 0 layers 0+1 samples 1 addr 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("pass 0011: render pass, draws 8, area 64x64 layers 1"), std::string::npos);
  EXPECT_NE(text.find("  pipe 3 (draws 5): vs "), std::string::npos) << "the strips' draws in one group";
  EXPECT_NE(text.find("    fs tex slot 0 decl 2D: tex "), std::string::npos);
  EXPECT_NE(text.find("    cs img slot 0 decl 2D: tex "), std::string::npos);
  EXPECT_NE(text.find("  writes img slot 0 level 0 layer 0 depth 1 -> pass_0007_img0_16x16_37_rgba8.png\n"),
            std::string::npos);
  // The volume: its dispatch's line names it, it is read back as the dispatch wrote it and, being a
  // volume the dispatch also binds, as a sampled one.
  EXPECT_NE(text.find("    cs img slot 0 decl 3D: tex "), std::string::npos);
  EXPECT_NE(text.find("  writes img slot 0 level 0 layer 0 depth 4 -> pass_0010_img0_4x4x3d_37_rgba8.png\n"),
            std::string::npos)
      << text;
  const PngDecoded vol = png_decode(out + "/pass_0010_img0_4x4x3d_37_rgba8.png", 4);
  ASSERT_EQ(vol.w, 16) << vol.fault;
  ASSERT_EQ(vol.h, 4);
  for (int z = 0; z < 4; z++)
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        const u8 *p = &vol.px[4 * (size_t)(y * 16 + z * 4 + x)];
        EXPECT_EQ(p[0], 60 * x + 10);
        EXPECT_EQ(p[1], 60 * y + 10);
        EXPECT_EQ(p[2], 60 * z + 10) << "slice " << z << " at column " << z * 4;
      }

  // The last pass's target is the finished picture.
  const PngDecoded last = png_decode(out + "/pass_0011_t0_64x64_37_rgba8.png", 4);
  ASSERT_EQ(last.px.size(), ref.size()) << last.fault;
  size_t off = 0;
  while (off < ref.size() && last.px[off] == ref[off]) off++;
  EXPECT_EQ(off, ref.size()) << "the picture differs from vkref's at texel " << off / 4;

  // Statistics of the dumped frame's three passes: the one on the 16 x 16 targets draws a 4 x 4
  // square (two triangles, 16 fragments), the last draws the picture.
  const std::vector<std::string> stats = lines_of(out + "/stats.txt");
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_EQ(stats[0], "pass prims vs_invocations clip_in clip_out fs_invocations");
  EXPECT_TRUE(starts(stats[1], "0006 "));
  EXPECT_EQ(stats[2], "0009 2 4 2 2 16");
  unsigned long long prims = 0, vs = 0, cin = 0, cout = 0, fs = 0;
  ASSERT_EQ(sscanf(stats[3].c_str(), "0011 %llu %llu %llu %llu %llu", &prims, &vs, &cin, &cout, &fs), 5) << stats[3];
  EXPECT_GT(prims, 0u);
  EXPECT_GT(fs, 0u);

  // The textures the dumped frame samples, once each: the 8 x 8 one as the game wrote it.
  EXPECT_NE(text.find("  2D tex 1 -> pass_0011_tex1_8x8x1_37_rgba8.png\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  2D tex 2 -> pass_0011_tex2_16x16x1_37_rgba8.png\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  3D tex 4 -> pass_0010_lut4_4x4x4_37_rgba8.png\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" tex 1 -> pass_0005"), std::string::npos) << "a logged frame reads no sampled textures";
  const PngDecoded tex = png_decode(out + "/pass_0011_tex1_8x8x1_37_rgba8.png", 4);
  ASSERT_EQ(tex.px.size(), 256u) << tex.fault;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      const u8 *p = &tex.px[4 * (size_t)(y * 8 + x)];
      EXPECT_EQ(p[0], 16 + 32 * x);
      EXPECT_EQ(p[1], 16 + 32 * y);
      EXPECT_EQ(p[2], 255 - 32 * ((3 * x + y) & 7));
    }

  // A line per picture (the RGBA16F target with its one NaN, the depth target cleared to 1 with the
  // square at 0.25), and every shader's SPIR-V named by its hash.
  const std::vector<std::string> images = lines_of(out + "/images.txt");
  EXPECT_EQ(images.size(), 17u);
  const std::string depth_line =
      "pass_0009_td_16x16_126_d32f 16x16x1 min 0.25 0 0 1 max 1 0 0 1 distinct 2 top-quarter 2 nan 0";
  EXPECT_NE(std::find(images.begin(), images.end(), depth_line), images.end()) << depth_line;
  char nan_line[160];
  snprintf(nan_line, sizeof nan_line,
           "pass_0009_t0_16x16_97_rgba16f 16x16x1 min 0.501953 0.501953 0.501953 1 max 0.501953 0.501953 0.501953 1 "
           "distinct 2 top-quarter 1 nan 1 in %d,%d-%d,%d",
           TITLE_VKFRAME_NAN_X, TITLE_VKFRAME_NAN_Y, TITLE_VKFRAME_NAN_X, TITLE_VKFRAME_NAN_Y);
  EXPECT_NE(std::find(images.begin(), images.end(), std::string(nan_line)), images.end()) << nan_line;
  int spv = 0;
  for (const auto &e : std::filesystem::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (!starts(name, "sh_")) continue;
    spv++;
    const std::vector<u8> b = file_bytes(e.path().string());
    u64 h = 0xcbf29ce484222325ull;
    for (u8 c : b) h = (h ^ c) * 0x100000001b3ull;
    char want[32];
    snprintf(want, sizeof want, "sh_%016llx.spv", (unsigned long long)h);
    EXPECT_EQ(name, want);
    ASSERT_GE(b.size(), 20u);
    u32 magic;
    memcpy(&magic, b.data(), 4);
    EXPECT_EQ(magic, 0x07230203u) << name;
    EXPECT_NE(text.find(name.substr(3, 16)), std::string::npos) << name << " is named in passes.txt";
  }
  EXPECT_EQ(spv, 9);
}

// The strips' fragment shader chosen by its hash: draw snapshots of a rectangle after each of
// its draws and the rest of that pass, the uniform-buffer trace of its draws, the buffer watch on
// the buffer the frame copies into, the sampled textures and the uniform buffers' rows.
TEST(DumpTitle, DrawSnapshotsBufferWatchAndTraces) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("dump_title_more");
  const std::vector<u8> ref = vkref_picture(2, {}, dir + "/vkref_2.rgba");
  ASSERT_EQ(ref.size(), 4ull * kFramePictureSize * kFramePictureSize);
  // A first dump names the strips' fragment shader and the buffer the frame copies into.
  ChildResult r = run_title(dir, {"KZV_DUMP=3", "KZV_DUMP_DIR=" + dir + "/first"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string first = file_text(dir + "/first/passes.txt");
  const size_t g = first.find("  pipe 3 (draws 5): vs ");
  ASSERT_NE(g, std::string::npos) << first;
  const std::string fs = first.substr(first.find(" fs ", g) + 4, 16);
  const size_t c = first.find(", 128 bytes\n");
  ASSERT_NE(c, std::string::npos) << first;
  const std::string bcopy = first.substr(first.rfind("-> buffer ", c) + 10, c - first.rfind("-> buffer ", c) - 10);

  // The volume's uniform buffers lie in the same pool, at their fixed places: even frames' and
  // odd frames'.
  char watch[32], watch_odd[32];
  const u64 pool = std::stoull(bcopy, nullptr, 16) - TITLE_VKFRAME_BCOPY_OFF;
  snprintf(watch, sizeof watch, "%llx", (unsigned long long)(pool + TITLE_VKFRAME_WATCH_UB_OFF));
  snprintf(watch_odd, sizeof watch_odd, "%llx",
           (unsigned long long)(pool + TITLE_VKFRAME_WATCH_UB_OFF + TITLE_VKFRAME_WATCH_UB_STEP));

  const std::string out = dir + "/dump";
  r = run_title(dir, {"KZV_DUMP=3", "KZV_DUMP_DIR=" + out, "KZV_DUMP_DRAWS=" + fs, "KZV_DUMP_DRAWS_RECT=8,8,100,4",
                      "KZV_DUMP_BUF=" + bcopy + ":128:0:4:8:4", "KZV_DUMP_UBO=1", "KZV_TRACE_UBO=" + fs + ":2",
                      "KZV_TRACE_UBO_OUT=" + dir + "/ubo.txt",
                      std::string("KZV_UBO_WATCH=") + watch + "," + watch_odd});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ubo trace: fs " + fs + ", 2 rows of each block, to " + dir + "/ubo.txt"), std::string::npos);
  const std::string passes = file_text(out + "/passes.txt");

  // From the first of the strips' draws to the end of the pass: five snapshots of the rectangle
  // clipped to the target, which the pass's own picture gives way to.
  EXPECT_EQ(count_of(passes, "    draw snapshot draw_"), 5) << passes;
  EXPECT_NE(passes.find("    draw snapshot draw_004_t0_56x4_37_rgba8.png at 8,8 of 64x64\n"), std::string::npos);
  EXPECT_NE(passes.find("_t0_64x64_37_rgba8.png skipped: draw snapshots instead\n"), std::string::npos);
  const PngDecoded last = png_decode(out + "/draw_004_t0_56x4_37_rgba8.png", 4);
  ASSERT_EQ(last.w, 56);
  ASSERT_EQ(last.h, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 56; x++)
      ASSERT_EQ(memcmp(&last.px[4 * (size_t)(y * 56 + x)], &ref[4 * (size_t)((8 + y) * 64 + 8 + x)], 4), 0)
          << x << "," << y;

  // The buffer the frame copies into holds the same words in every frame: one change.
  const std::string bufs = file_text(out + "/bufs.txt");
  EXPECT_EQ(count_of(bufs, " changed\n"), 1) << bufs;
  EXPECT_EQ(bufs.rfind("after pass 0000: bytes 0..0x80 changed\n  dword 0:\n     0 aaaaaaaa\n", 0), 0u) << bufs;
  EXPECT_EQ(file_bytes(out + "/buf_0000.bin").size(), 128u);

  // The pass the snapshots stand in for reads no sampled textures either.
  EXPECT_EQ(passes.find(" 2D tex 1 -> pass_0005"), std::string::npos);
  EXPECT_NE(passes.find("    fs ubo c3 addr 0x"), std::string::npos);
  EXPECT_NE(passes.find("\n      [0] "), std::string::npos) << "a uniform buffer's first row";

  // The watch: the uniform buffer the CPU writes for each frame, once a frame, as the frame's
  // dispatch saw it.
  // (The snapshot may be marked as differing from the guest: the game writes the next frame's value
  // while the replay may still be recording this one.)
  for (int k = 1; k < 8; k++) {
    char head[64], words[32];
    snprintf(head, sizeof head, "uw: f%d 0x%s snap", k, k % 2 ? watch_odd : watch);
    snprintf(words, sizeof words, " %08x 00000000 ", 16 * k);
    EXPECT_EQ(count_of(r.output, head), 1) << head << "\n" << r.output;
    const size_t at = r.output.find(head);
    const std::string line = at == std::string::npos ? "" : r.output.substr(at, r.output.find('\n', at) - at);
    EXPECT_NE(line.find(words), std::string::npos) << line;
  }
  EXPECT_NE(passes.find("    cs ubo c3 addr 0x" + std::string(watch) + " size 0x10\n      [0] "), std::string::npos)
      << passes;

  // The trace: each of the strips' draws in every frame, two rows at most of each block.
  const std::string trace = file_text(dir + "/ubo.txt");
  EXPECT_EQ(count_of(trace, ": draw, fence "), 5 * 8) << trace;
  EXPECT_EQ(trace.rfind("pass 1-0: draw, fence ", 0), 0u);
  EXPECT_NE(trace.find("    fs ubo c3 addr "), std::string::npos);
}

// KZV_TRACE_3D without a dump: the volume the title writes every frame is named once, at its first
// write.
TEST(DumpTitle, TheVolumeTraceNamesTheVolumeOnce) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const ChildResult r = run_title(test_dir("dump_title_3d"), {"KZV_TRACE_3D=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, ": 3D image "), 1) << r.output;
  EXPECT_NE(r.output.find("vk: frame 1: 3D image 4x4x4 fmt 37 (tex 4, view 0) written by cs "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" slot 0, dispatch 0x0x0, caller 0x"), std::string::npos) << "an indirect dispatch";
  EXPECT_EQ(r.output.find("vk_dump: frame"), std::string::npos) << "no dump";
}

// What the control socket's "dump DIR log 3" does, asked from the first present: the next
// three frames logged in text, the fourth dumped.
std::string g_rearm_dir;
u64 (*g_chained)(const PresentJob *);
u64 rearm_at_first(const PresentJob *job) {
  static bool asked;
  if (!asked) {
    asked = true;
    const u64 now = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
    printf("rearmed after %llu presents: %d\n", (unsigned long long)now, vk_dump_rearm(g_rearm_dir.c_str(), 0, 0, 3));
  }
  return g_chained(job);
}

TEST(DumpTitle, ThreeFramesLoggedThenTheFourthDumped) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("dump_title_rearm");
  const ChildResult r = run_in_child([&] {
    alarm(600);
    child_title_env(KZV_TITLE_VKFRAME_DIR, dir);
    g_rearm_dir = dir + "/dump";
    gfx_present_install();
    g_chained = vk_hooks.present_job;
    vk_hooks.present_job = rearm_at_first;
    rt_on_exit(vkframe_title_finish);
    char arg0[] = "kzv";
    char *argv[] = {arg0, nullptr};
    rt_main(1, argv);
    _exit(3);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  unsigned long long now = 0;
  int armed = 0;
  const size_t at = r.output.find("rearmed after ");
  ASSERT_NE(at, std::string::npos) << r.output;
  ASSERT_EQ(sscanf(r.output.c_str() + at, "rearmed after %llu presents: %d", &now, &armed), 2);
  ASSERT_EQ(armed, 1);
  const std::string passes = file_text(dir + "/dump/passes.txt");
  for (unsigned long long f = now + 1; f <= now + 6; f++) {
    const int passes_of_f = count_of(passes, ", frame " + std::to_string(f) + "\n");
    EXPECT_EQ(passes_of_f, f >= now + 2 && f <= now + 5 ? 3 : 0) << "render passes of frame " << f << "\n" << passes;
  }
  EXPECT_NE(r.output.find("vk_dump: frame " + std::to_string(now + 5) + ": 24 passes and dispatches"), std::string::npos)
      << r.output;
}

}  // namespace
