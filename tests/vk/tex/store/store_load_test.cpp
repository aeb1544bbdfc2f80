// Loading BC7 files: frames walked against the size the texture needs, decoded on up to eight
// threads, and every damaged file refused with its cause while it stays where it is.
#include <zstd.h>

#include <filesystem>

#include "tests/vk/tex/store/store_world.h"

namespace {

constexpr u64 MiB = 1ull << 20;

// The search resumes one character after each hit, so overlapping matches count too.
int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// One frame of the content with the given frame parameters.
std::vector<u8> frame_with(const std::vector<u8> &content, int size_flag, int checksum) {
  ZSTD_CCtx *c = ZSTD_createCCtx();
  // With the flag at 0 the frame header leaves out the content size. With 1 it is written, as
  // ZSTD_compress2 gets the whole content at once and knows its size.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, size_flag);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum);
  std::vector<u8> out(ZSTD_compressBound(content.size()));
  const size_t z = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(c);
  // An error code is a size_t too, so it has to be ruled out before it is used as a size. A failed
  // compression gives an empty vector.
  out.resize(ZSTD_isError(z) ? 0 : z);
  return out;
}

// The first vector is taken by value, so the caller's frames stay as they are for the other cases.
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(StoreWorld, FramesLoadInOrderOnUpToEightThreads) {
  struct Case {
    u64 bytes;
    std::vector<u64> pieces;
    u32 threads;
  } cases[] = {
      {20 * MiB, {}, 1},                              // one old large frame
      {9 * MiB, {4 * MiB, 4 * MiB}, 3},               // 4, 4 and 1 MiB
      {40 * MiB, std::vector<u64>(9, 4 * MiB), 8},    // ten frames: seven threads and the caller
      {100, {}, 1},
  };
  u64 key = 1;
  // The files go in before KZV_TEXPRE is set, because a file written after the start is not in the
  // index. Both loops count keys from 1 in the same order, which pairs each load with its file.
  for (const Case &c : cases) put_bc7(key++, pattern_bytes(c.bytes, (u32)c.bytes), c.pieces);
  set("KZV_TEXPRE", dir.c_str());
  key = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    // Sixteen guard bytes follow the texture, and the last check of the loop finds a decode that
    // runs past its end.
    std::vector<u8> dst(c.bytes + 16, 0xEE);
    ASSERT_EQ(vk_texpre_load(key++, dst.data(), c.bytes), 1);
    EXPECT_EQ(texpre_test_load_threads(), c.threads);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + c.bytes, pattern_bytes(c.bytes, (u32)c.bytes).begin()));
    EXPECT_EQ(std::vector<u8>(dst.begin() + c.bytes, dst.end()), std::vector<u8>(16, 0xEE));
  }
}

// Five loads of the same 1 MiB file count as five, and the MiB figure is their running total.
// Lines come at loads 1, 2 and 4; loads 3 and 5 print nothing.
TEST_F(StoreWorld, LoadsAreCountedAtPowersOfTwo) {
  put_bc7(7, std::vector<u8>(MiB, 3));
  set("KZV_TEXPRE", dir.c_str());
  std::vector<u8> dst(MiB);
  const std::string log = stderr_of([&] {
    for (int i = 0; i < 5; i++) EXPECT_EQ(vk_texpre_load(7, dst.data(), dst.size()), 1);
  });
  EXPECT_NE(log.find("vk: 1 precomputed BC7 textures loaded (1 MiB)"), std::string::npos) << log;
  EXPECT_NE(log.find("vk: 2 precomputed BC7 textures loaded (2 MiB)"), std::string::npos) << log;
  EXPECT_NE(log.find("vk: 4 precomputed BC7 textures loaded (4 MiB)"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "precomputed BC7 textures loaded"), 3) << log;
}

TEST_F(StoreWorld, AKeyNotInTheIndexIsNotRead) {
  // This call makes the store start and take its index while key 9 has no file. Moving it below
  // put_bc7 would defeat the test.
  ASSERT_EQ(vk_texpre_on(), 1);
  put_bc7(9, std::vector<u8>(64, 1));  // written after the start
  std::vector<u8> dst(64, 0xEE);
  const std::string log = stderr_of([&] { EXPECT_EQ(vk_texpre_load(9, dst.data(), 64), 0); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(dst, std::vector<u8>(64, 0xEE));
}

TEST_F(StoreWorld, DamagedFilesAreNotUsedAndStay) {
  const std::vector<u8> content = pattern_bytes(64, 5);
  const std::vector<u8> good = zstd_frames(content, {});
  // The checksum is the last four bytes of the frame. Damaging it leaves the header and the
  // declared 64 bytes intact, so the frame passes the walk and fails only when decoded.
  std::vector<u8> bad_sum = frame_with(content, 1, 1);
  bad_sum.back() ^= 0xFF;
  // Each file is meant to fail for one cause alone. Pieces of 20, 20 and 20 leave a fourth frame
  // of 4 bytes, so the sum is the right 64 and only the number of frames is wrong. The frame of no
  // content is valid zstd but declares 0 bytes.
  struct Case {
    const char *name;
    std::vector<u8> file;
    const char *cause;
  } cases[] = {
      {"one byte short", zstd_frames(pattern_bytes(63, 5), {}), "its frames hold fewer bytes than the texture"},
      {"one byte more", zstd_frames(pattern_bytes(65, 5), {}), "its frames hold more bytes than the texture"},
      {"empty", {}, "it is empty"},
      {"not zstd", std::vector<u8>(64, 'x'), "a frame is damaged or cut short"},
      {"cut short", std::vector<u8>(good.begin(), good.end() - 1), "a frame is damaged or cut short"},
      {"bytes after the last frame", cat(good, {1, 2, 3}), "a frame is damaged or cut short"},
      {"a frame without its size", frame_with(content, 0, 0), "a frame does not declare its size"},
      {"more frames than the size allows", zstd_frames(content, {20, 20, 20}), "it has more frames than its size allows"},
      {"a frame that does not decode", bad_sum, "a frame does not decode to its declared size"},
      {"no frame of bytes", frame_with({}, 1, 0), "its frames hold fewer bytes than the texture"},
  };
  // The ten cases take keys 0x100 to 0x109, which leaves 0x10A for the folder. The second loop
  // counts the same way, so key names the folder again after it.
  u64 key = 0x100;
  for (const Case &c : cases) put_file(bc7_path(key++), c.file);
  std::filesystem::create_directories(bc7_path(key));  // a folder where the file should be
  set("KZV_TEXPRE", dir.c_str());
  key = 0x100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const u64 k = key++;
    std::vector<u8> dst(64 + 16, 0xEE);
    // The index lists damaged files as well; the damage shows only on loading.
    ASSERT_EQ(vk_texpre_has(k), 1);
    const std::string log = stderr_of([&] { EXPECT_EQ(vk_texpre_load(k, dst.data(), 64), 0); });
    EXPECT_NE(log.find("vk: " + bc7_path(k) + " does not hold 64 bytes of BC7; not used"), std::string::npos) << log;
    EXPECT_NE(log.find("vk: " + bc7_path(k) + ": " + c.cause), std::string::npos) << log;
    // Only the guard bytes are checked, since a failed decode may already have written to the
    // first 64.
    EXPECT_EQ(std::vector<u8>(dst.begin() + 64, dst.end()), std::vector<u8>(16, 0xEE));
    EXPECT_EQ(file_bytes(bc7_path(k)), c.file);
  }
  std::vector<u8> dst(64);
  const std::string log = stderr_of([&] { EXPECT_EQ(vk_texpre_load(key, dst.data(), 64), 0); });
  EXPECT_NE(log.find(bc7_path(key) + ": it is a folder"), std::string::npos) << log;
}

TEST_F(StoreWorld, AFileOneByteShortIsRecordedAgain) {
  // Levels of 64x32, 32x16 and 16x8 take 128, 32 and 8 blocks, 2688 bytes in all, so the file
  // written below holds 2687.
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 32, 1, 3), 3, 1);
  const std::vector<u8> bc7 = bc7_of_4x4(t);
  put_bc7(t.key(), std::vector<u8>(bc7.begin(), bc7.end() - 1));
  set("KZV_TEXPRE", dir.c_str());
  std::vector<u8> dst(t.bc7_bytes());
  ASSERT_EQ(dst.size(), bc7.size());
  // The refused load comes before record, which is then expected to write the source although a
  // BC7 file for the key is still in place.
  EXPECT_EQ(vk_texpre_load(t.key(), dst.data(), dst.size()), 0);
  record(t);
  EXPECT_TRUE(file_there(src_path(t.key())));
  EXPECT_TRUE(file_there(bc7_path(t.key())));
}

TEST_F(StoreWorld, AtMostSixteenLinesForFilesNotUsed) {
  put_bc7(5, std::vector<u8>(10, 0));
  set("KZV_TEXPRE", dir.c_str());
  std::vector<u8> dst(16);
  const std::string log = stderr_of([&] {
    // All twenty loads must return 0, including the last four, which no longer print the line.
    for (int i = 0; i < 20; i++) EXPECT_EQ(vk_texpre_load(5, dst.data(), 16), 0);
  });
  EXPECT_EQ(count_of(log, "does not hold 16 bytes of BC7; not used"), 16) << log;
}

}  // namespace
