// Recording textures the store lacks: one source file per key and run, in the record format,
// written by threads of their own within a budget of waiting bytes.
#include <cstring>
#include <filesystem>

#include "tests/vk/tex/store/store_world.h"

namespace {

template <typename T>
T at(const std::vector<u8> &b, size_t off) {
  T v{};
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

TEST_F(StoreWorld, TheSourceFileIsOneFrameOfTheRecord) {
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_8x8, 40, 24, 3, 2), 2, 3);
  record(t);
  const std::vector<u8> file = file_bytes(src_path(t.key()));
  ASSERT_EQ(frame_sizes(file).size(), 1u);
  const std::vector<u8> rec = unzstd(file);
  const u32 n = 6;
  ASSERT_EQ(rec.size(), 64 + 20 * n + t.storage.size());
  EXPECT_EQ(std::string((const char *)rec.data(), 8), "KZVTXPR1");
  EXPECT_EQ(at<u64>(rec, 8), t.storage.size());
  EXPECT_EQ(memcmp(rec.data() + 16, &t.d, 40), 0);
  EXPECT_EQ(at<u32>(rec, 56), n);
  EXPECT_EQ(at<u32>(rec, 60), 0u);
  // w, h, slices, level, layer: level by level, layer by layer.
  const u32 want[6][5] = {{40, 24, 1, 0, 0}, {40, 24, 1, 0, 1}, {40, 24, 1, 0, 2},
                          {20, 12, 1, 1, 0}, {20, 12, 1, 1, 1}, {20, 12, 1, 1, 2}};
  for (u32 i = 0; i < n; i++)
    for (u32 f = 0; f < 5; f++) EXPECT_EQ(at<u32>(rec, 64 + 20 * i + 4 * f), want[i][f]) << i << " " << f;
  EXPECT_EQ(memcmp(rec.data() + 64 + 20 * n, t.storage.data(), t.storage.size()), 0);
}

TEST_F(StoreWorld, ATextureIsRecordedOncePerRun) {
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 32, 32), 1, 1);
  record(t);
  std::filesystem::remove(src_path(t.key()));
  record(t);
  EXPECT_FALSE(file_there(src_path(t.key())));
  set("KZV_TEXPRE", dir.c_str());  // the next run
  record(t);
  EXPECT_TRUE(file_there(src_path(t.key())));
}

TEST_F(StoreWorld, BeyondTheBudgetTexturesWaitForTheNextRun) {
  const AstcTex a = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 64), 1, 1, 1);
  const AstcTex b = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 64, 64), 1, 1, 2);
  // Each record is 64 + 20 + storage bytes: one byte short of room for either.
  texpre_test_budget(a.storage.size() + 20 + 64 - 1);
  const std::string log = stderr_of([&] {
    record(a);
    record(b);
  });
  EXPECT_FALSE(file_there(src_path(a.key())));
  EXPECT_NE(log.find("vk: 1 textures not recorded: 0 MiB already wait for the disk (next run records them)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("vk: 2 textures not recorded"), std::string::npos) << log;
  set("KZV_TEXPRE", dir.c_str());
  record(a);
  EXPECT_TRUE(file_there(src_path(a.key())));
}

TEST_F(StoreWorld, AFailedWriteIsLoggedAndFreesItsBytes) {
  put_file(dir + "/src", {1});  // a file where the source folder should be
  const AstcTex t = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 32, 32), 1, 1);
  const std::string log = stderr_of([&] { record(t); });
  EXPECT_NE(log.find("vk: cannot write " + src_path(t.key())), std::string::npos) << log;
  texpre_test_budget(t.storage.size() + 20 + 64);  // all of it free again
  const AstcTex u = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 32, 32), 1, 1, 9);
  const std::string again = stderr_of([&] { record(u); });
  EXPECT_NE(again.find("vk: cannot write " + src_path(u.key())), std::string::npos) << again;
}

}  // namespace
