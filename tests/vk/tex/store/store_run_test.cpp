// The --texpre run in this process: sources encoded into BC7 files and deleted, damaged sources
// kept with their cause, large one-frame BC7 files cut into 4 MiB frames.
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/vk/tex/store/store_world.h"

namespace {

// Runs vk_texpre_encode inside the test process over a folder that each test fills itself, and
// judges it by its return value, its captured standard output and the files it leaves. Sources
// come from record() or are written by hand as damaged files, and BC7 files come from put_bc7 or
// put_file. Before loading results back, a test sets KZV_TEXPRE again, because the store indexes
// its folder once and does not see files that appear later.
constexpr u64 MiB = 1ull << 20;

// Adds to StoreWorld a captured run and the file names the run prints, which carry no folder.
class TexpreRun : public StoreWorld {
 protected:
  // vk_texpre_encode's result and what it printed.
  int run(std::string *out) {
    // googletest allows one capture of standard output at a time, so the capture ends before run
    // returns and any assertion is made on the copy.
    testing::internal::CaptureStdout();
    const int r = vk_texpre_encode();
    *out = testing::internal::GetCapturedStdout();
    return r;
  }
  // The key is zero-filled to 16 lower-case digits, the form the store accepts: 0x10 with
  // ".astc.zst" gives 0000000000000010.astc.zst.
  std::string name_of(u64 key, const char *ext) {
    char n[48];
    snprintf(n, sizeof n, "%016llx%s", (unsigned long long)key, ext);
    return n;
  }
};

// An empty folder is a success: both the opening line and the summary are still printed, with zero
// counts, and the result is 0.
TEST_F(TexpreRun, NoFilesIsNothingToDo) {
  set("KZV_TEXPRE_JOBS", "3");
  std::string out;
  EXPECT_EQ(run(&out), 0);
  EXPECT_NE(out.find("texpre: 0 files in " + dir + "/src (to encode) and " + dir + " (to check for frames) with 3 threads\n"),
            std::string::npos)
      << out;
  // The elapsed seconds differ from run to run, so the summary is matched in two parts, one on
  // each side of them.
  EXPECT_NE(out.find("texpre: 0 encoded, 0 failed, 0.0 M texels in "), std::string::npos) << out;
  EXPECT_NE(out.find(" s; 0.0 MiB of ASTC (zstd) -> 0.0 MiB of BC7 (zstd)\n"), std::string::npos) << out;
}

TEST_F(TexpreRun, OffSaysHowToTurnItOn) {
  set("KZV_TEXPRE", nullptr);
  std::string out;
  EXPECT_EQ(run(&out), 1);
  // Compared whole, not searched: when the store is off nothing else may be printed, neither a
  // file count nor a summary.
  EXPECT_EQ(out, "texpre: off (set KZV_TEXPRE=1 or KZV_TEXPRE=<dir>)\n");
}

TEST_F(TexpreRun, SourcesBecomeBc7FilesThatLoad) {
  // The levels of the first texture are 36x20, 18x10, 9x5 and 4x2, so some end in the middle of a
  // 4x4 block; the others add layers and slices.
  const AstcTex tex[] = {
      astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 36, 20, 1, 4), 4, 1),
      astc_tex(desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 16, 16, 3, 2), 2, 3),
      astc_tex(desc_of(QGX_TEXTURE_TARGET_3D, ASTC_4x4, 8, 8, 4), 1, 1),
  };
  // 953 texels for the 2D texture, 960 for the array and 256 for the 3D one make 2169, which the
  // summary prints in millions as 0.0.
  u64 texels = 0;
  for (const AstcTex &t : tex) {
    record(t);
    for (const VkTexpreRegion &r : t.regions) texels += (u64)r.w * r.h * r.slices;
  }
  set("KZV_TEXPRE_JOBS", "2");
  std::string out;
  EXPECT_EQ(run(&out), 0) << out;
  EXPECT_NE(out.find("texpre: 3 files in"), std::string::npos) << out;
  char done[64];
  snprintf(done, sizeof done, "texpre: 3 encoded, 0 failed, %.1f M texels in ", texels / 1e6);
  EXPECT_NE(out.find(done), std::string::npos) << out;
  // A source is deleted once its BC7 file is made, so the folder ends empty.
  EXPECT_EQ(names_in(dir + "/src"), std::vector<std::string>{});
  set("KZV_TEXPRE", dir.c_str());  // the next run
  for (const AstcTex &t : tex) {
    std::vector<u8> dst(t.bc7_bytes());
    ASSERT_EQ(vk_texpre_load(t.key(), dst.data(), dst.size()), 1);
    EXPECT_EQ(dst, bc7_of_4x4(t));
  }
}

TEST_F(TexpreRun, DamagedSourcesFailAndStay) {
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 16, 16), 1, 1);
  const AstcTex other = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 16, 16), 1, 1, 7);
  u64 len = 0;
  // The record comes from malloc: it is copied into a vector and freed at once.
  u8 *p = texpre_src_build(&t.d, t.regions.data(), 1, t.storage.data(), t.storage.size(), &len);
  const std::vector<u8> rec(p, p + len);
  free(p);
  std::vector<u8> longer = rec, foreign = rec;
  // The header still gives the old length, so the record is one byte longer than its own account
  // of itself.
  longer.push_back(0);
  // Region 0 twice as wide as the description, under the key of what it holds.
  const VkTexpreRegion wide{32, 16, 1, 0, 0};
  memcpy(&foreign[64], &wide, sizeof wide);
  // The key is taken over the altered region, so the file name agrees with the content and only
  // the check against the description can refuse it.
  const u64 foreign_key = vk_texpre_key(t.d.format, &wide, 1, t.storage.data(), t.storage.size());
  ZSTD_CCtx *c = ZSTD_createCCtx();
  // Without this flag the frame is valid zstd but its header carries no content size, which the
  // reader needs before it decompresses.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  std::vector<u8> unsized(ZSTD_compressBound(rec.size()));
  unsized.resize(ZSTD_compress2(c, unsized.data(), unsized.size(), rec.data(), rec.size()));
  ZSTD_freeCCtx(c);
  // A file name, the bytes put under it and the start of the cause expected. Two sizes sit at the
  // 64-byte record header: a frame of 63 bytes is too short to hold one, and a record cut at 64
  // has a first frame that declares 64 bytes while the file decompresses to more.
  struct Case {
    std::string name;
    std::vector<u8> file;
    std::string cause;
  } cases[] = {
      {name_of(0x10, ".astc.zst"), zstd_frames(longer, {}, 3),
       "the record is " + std::to_string(len + 1) + " bytes, its header gives 64 + 20 x 1 regions"},
      {name_of(foreign_key, ".astc.zst"), zstd_frames(foreign, {}, 3), "region 0 is 32x16x1 level 0 layer 0"},
      {name_of(0x12, ".astc.zst"), std::vector<u8>(100, 'x'), "it is not a zstd frame that declares its size"},
      {name_of(0x13, ".astc.zst"), unsized, "it is not a zstd frame that declares its size"},
      {name_of(0x14, ".astc.zst"), zstd_frames(std::vector<u8>(63, 0), {}), "its frame declares 63 bytes"},
      {name_of(0x15, ".astc.zst"), zstd_frames(rec, {64}), "it does not decompress to the 64 bytes its frame declares"},
      {name_of(other.key(), ".astc.zst"), zstd_frames(rec, {}), "its name is not the key of what it holds"},
      {"texture.astc.zst", zstd_frames(rec, {}), "its name is not 16 hexadecimal digits and .astc.zst"},
      {name_of(0x16, ".astc.zst"), {}, "it cannot be read: it is empty"},
  };
  for (const Case &k : cases) put_file(dir + "/src/" + k.name, k.file);
  std::string out;
  EXPECT_EQ(run(&out), 1);
  for (const Case &k : cases) {
    // Each file gets two lines, first the cause and then the verdict; both are needed, since the
    // verdict alone does not say what was wrong.
    EXPECT_NE(out.find("texpre: " + k.name + ": " + k.cause), std::string::npos) << k.name << "\n" << out;
    EXPECT_NE(out.find("texpre: " + k.name + " could not be encoded\n"), std::string::npos) << k.name;
    EXPECT_EQ(file_bytes(dir + "/src/" + k.name), k.file) << k.name;
  }
  EXPECT_NE(out.find("texpre: 0 encoded, 9 failed"), std::string::npos) << out;
  // No BC7 file and no temporary file may remain from a source that failed.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"src"});
}

TEST_F(TexpreRun, OneLargeFrameIsCutIntoFramesOfFourMiB) {
  // Only a file of one frame that is larger than 4 MiB is cut: 9 MiB becomes 4 + 4 + 1, while 3
  // MiB stays whole. In these cases a load uses as many threads as the file has frames.
  struct Case {
    u64 bytes;
    std::vector<u64> pieces;    // as written
    std::vector<u64> after;     // frame sizes after the run
    u32 threads_before, threads_after;
  } cases[] = {
      {3 * MiB, {}, {3 * MiB}, 1, 1},
      {9 * MiB, {}, {4 * MiB, 4 * MiB, MiB}, 1, 3},
      {20 * MiB, {}, {4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB}, 1, 5},
      {6 * MiB, {5 * MiB}, {5 * MiB, MiB}, 2, 2},  // more than one frame: written so, left alone
  };
  std::vector<std::vector<u8>> written;
  u64 key = 0x40;
  for (const Case &c : cases) {
    // The key is also the seed, so each file differs and its content can be made again after the
    // run instead of being kept.
    const std::vector<u8> content = pattern_bytes(c.bytes, (u32)key);
    put_bc7(key, content, c.pieces);
    written.push_back(file_bytes(bc7_path(key++)));
  }
  set("KZV_TEXPRE", dir.c_str());
  key = 0x40;
  for (const Case &c : cases) {
    std::vector<u8> dst(c.bytes);
    ASSERT_EQ(vk_texpre_load(key++, dst.data(), c.bytes), 1);
    EXPECT_EQ(texpre_test_load_threads(), c.threads_before) << c.bytes;
  }
  std::string out;
  EXPECT_EQ(run(&out), 0) << out;
  EXPECT_NE(out.find("texpre: 4 files in"), std::string::npos) << out;
  // Files that were only checked count as encoded, the two left alone included, but add no texels:
  // 38 MiB of BC7 would otherwise show as about 39.8 M.
  EXPECT_NE(out.find("texpre: 4 encoded, 0 failed, 0.0 M texels"), std::string::npos) << out;
  set("KZV_TEXPRE", dir.c_str());
  key = 0x40;
  for (size_t i = 0; i < std::size(cases); i++, key++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.bytes);
    const std::vector<u8> file = file_bytes(bc7_path(key));
    EXPECT_EQ(frame_sizes(file), c.after);
    EXPECT_EQ(unzstd(file), pattern_bytes(c.bytes, (u32)key));
    // Equal content is not enough here: a file that needs no cutting must keep its very bytes, so
    // compressing it again would fail this check.
    if (c.after.size() == 1 || !c.pieces.empty()) EXPECT_EQ(file, written[i]) << "left alone";
    std::vector<u8> dst(c.bytes);
    ASSERT_EQ(vk_texpre_load(key, dst.data(), c.bytes), 1);
    EXPECT_EQ(texpre_test_load_threads(), c.threads_after);
  }
}

TEST_F(TexpreRun, ABc7FileThatCannotBeCheckedFails) {
  put_file(bc7_path(0x50), std::vector<u8>(100, 'x'));
  // A sound file beside the bad one, counted as encoded: one failure does not stop the run, yet it
  // makes the result 1.
  put_file(bc7_path(0x51), zstd_frames(std::vector<u8>(100, 1), {}));
  std::string out;
  EXPECT_EQ(run(&out), 1);
  const std::string name = "0000000000000050.bc7.zst";
  EXPECT_NE(out.find("texpre: " + name + ": its first frame does not declare its size\n"), std::string::npos) << out;
  EXPECT_NE(out.find("texpre: " + name + " could not be split into frames\n"), std::string::npos) << out;
  EXPECT_NE(out.find("texpre: 1 encoded, 1 failed"), std::string::npos) << out;
}

TEST_F(TexpreRun, ProgressEveryHundredFiles) {
  for (u64 k = 1; k <= 250; k++) put_bc7(k, std::vector<u8>(16, (u8)k));
  set("KZV_TEXPRE_JOBS", "1");
  std::string out;
  EXPECT_EQ(run(&out), 0);
  EXPECT_NE(out.find("texpre: 100 of 250\n"), std::string::npos) << out;
  EXPECT_NE(out.find("texpre: 200 of 250\n"), std::string::npos) << out;
  // Progress is printed at multiples of 100, so the last of 250 files has no line of its own.
  EXPECT_EQ(out.find("texpre: 250 of 250"), std::string::npos) << out;
}

}  // namespace
