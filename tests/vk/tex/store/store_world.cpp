/*
 * Builds ASTC textures of known colours, the BC7 bytes expected from them and zstd files to put
 * into the store, and keeps that store in a folder per test. astc_tex colours each block with
 * colour_of, and bc7_of_4x4 asks colour_of again, so the expected bytes need no ASTC decoding. The
 * StoreWorld fixture steers the store through environment variables and resets it after each
 * change. record returns only after the wait for writes, so a test can look for the file next.
 */
#include "tests/vk/tex/store/store_world.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/support/child.h"

// Block (1, 2) with all else 0 gives r 37, g 106, b 2, a 254, so 0xFE026A25. The 0x7F mask keeps
// alpha at 128 or more.
u32 colour_of(u32 bx, u32 by, u32 z, u32 level, u32 layer, u32 seed) {
  const u32 r = (bx * 37 + z * 71 + level * 13 + seed) & 0xFF, g = (by * 53 + layer * 29 + seed * 3) & 0xFF;
  const u32 b = (bx * by + z * 17 + seed * 5) & 0xFF, a = 255 - ((level * 31 + layer * 7 + bx) & 0x7F);
  return r | g << 8 | b << 16 | a << 24;
}

qgx_texdesc desc_of(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels) {
  qgx_texdesc d{};
  d.target = target;
  d.format = format;
  d.samples = 1;
  d.width = w;
  d.height = h;
  d.depth = depth;
  d.levels = levels;
  d.swizzle_r = 2, d.swizzle_g = 3, d.swizzle_b = 4, d.swizzle_a = 5;
  return d;
}

namespace {

void void_block(u32 rgba, u8 *out) {
  const u64 lo = 0xFFFFFFFFFFFFFDFCull;  // LDR void extent, no extent given
  u64 hi = 0;
  // Void-extent colours are 16 bits a channel. Times 257 repeats the byte, 0x25 to 0x2525 and 0xFF
  // to 0xFFFF, so decoding to 8 bits gives the same colour back.
  for (int c = 0; c < 4; c++) hi |= (u64)((rgba >> (8 * c) & 0xFF) * 257) << (16 * c);
  memcpy(out, &lo, 8);
  memcpy(out + 8, &hi, 8);
}

}  // namespace

AstcTex astc_tex(const qgx_texdesc &d, u32 levels, u32 layers, u32 seed) {
  AstcTex t;
  t.d = d;
  t.levels = levels;
  t.layers = layers;
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  // Bytes that no block covers stay zero, so key(), which passes on the whole storage, sees the
  // same input on every run.
  t.storage.assign(L.size, 0);
  for (u32 l = 0; l < levels; l++)
    for (u32 layer = 0; layer < layers; layer++) {
      u64 row_bytes, base;
      u32 rows, slices, th, td, bpb;
      EXPECT_EQ(qgx_deswizzle_geom(&d, l, layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb), 0);
      // One level of one layer is built in linear order with 16-byte blocks, then swizzled into
      // its place in the storage.
      std::vector<u8> lin(row_bytes * rows * slices);
      for (u32 z = 0; z < slices; z++)
        for (u32 by = 0; by < rows; by++)
          for (u64 bx = 0; bx < row_bytes / 16; bx++)
            void_block(colour_of((u32)bx, by, z, l, layer, seed), &lin[((u64)z * rows + by) * row_bytes + bx * 16]);
      EXPECT_EQ(qgx_swizzle(&d, l, layer, lin.data(), row_bytes, t.storage.data()), 0);
    }
  // The regions are written through a plain pointer, so room for one per level and layer must
  // exist first.
  t.regions.resize((size_t)levels * layers);
  vk_texpre_regions(&d, levels, layers, t.regions.data());
  return t;
}

u64 AstcTex::key() const {
  return vk_texpre_key(d.format, regions.data(), (u32)regions.size(), storage.data(), storage.size());
}

u64 AstcTex::bc7_bytes() const {
  u64 n = 0;
  for (const VkTexpreRegion &r : regions) n += vk_texpre_region_bytes(&r);
  return n;
}

std::vector<u8> bc7_solid(u32 rgba) {
  u8 texels[64];
  for (int i = 0; i < 16; i++) memcpy(texels + i * 4, &rgba, 4);
  std::vector<u8> out(16);
  bc7enc_c_init();
  bc7enc_c_block(out.data(), texels);
  return out;
}

// Rounds partial blocks up, so a width of 10 gives 3 blocks. The seed is fixed at 0: a texture
// built with another seed does not match.
std::vector<u8> bc7_of_4x4(const AstcTex &t) {
  std::vector<u8> out;
  for (const VkTexpreRegion &r : t.regions)
    for (u32 z = 0; z < r.slices; z++)
      for (u32 by = 0; by < (r.h + 3) / 4; by++)
        for (u32 bx = 0; bx < (r.w + 3) / 4; bx++) {
          const std::vector<u8> b = bc7_solid(colour_of(bx, by, z, r.level, r.layer, 0));
          out.insert(out.end(), b.begin(), b.end());
        }
  return out;
}

// 100 bytes with pieces {30} give frames of 30 and 70; with {60, 60} the second is cut to 40 and
// no rest follows. Without pieces there is one frame, even for empty content.
std::vector<u8> zstd_frames(const std::vector<u8> &content, const std::vector<u64> &pieces, int level) {
  std::vector<u8> out;
  u64 at = 0;
  auto frame = [&](u64 n) {
    const size_t bound = ZSTD_compressBound(n);
    const size_t was = out.size();
    out.resize(was + bound);
    const size_t z = ZSTD_compress(out.data() + was, bound, content.data() + at, n, level);
    EXPECT_FALSE(ZSTD_isError(z));
    out.resize(was + (ZSTD_isError(z) ? 0 : z));
    at += n;
  };
  for (u64 p : pieces) frame(std::min<u64>(p, content.size() - at));
  if (at < content.size() || pieces.empty()) frame(content.size() - at);
  return out;
}

std::vector<u64> frame_sizes(const std::vector<u8> &file) {
  std::vector<u64> sizes;
  for (size_t at = 0; at < file.size();) {
    const size_t cs = ZSTD_findFrameCompressedSize(file.data() + at, file.size() - at);
    const unsigned long long ds = ZSTD_getFrameContentSize(file.data() + at, file.size() - at);
    // zstd's unknown-size value lies just above its error value, so one comparison turns away
    // both.
    if (ZSTD_isError(cs) || ds >= ZSTD_CONTENTSIZE_ERROR) return {};
    sizes.push_back(ds);
    at += cs;
  }
  return sizes;
}

// ZSTD_decompress takes all frames in one call. When frame_sizes gives up, the total is 0 and the
// result is empty.
std::vector<u8> unzstd(const std::vector<u8> &file) {
  u64 total = 0;
  for (u64 s : frame_sizes(file)) total += s;
  std::vector<u8> out(total);
  const size_t got = ZSTD_decompress(out.data(), out.size(), file.data(), file.size());
  if (ZSTD_isError(got) || got != total) return {};
  return out;
}

std::vector<u8> pattern_bytes(u64 n, u32 seed) {
  std::vector<u8> v(n);
  // With seed 0, byte 4097 is 7 + 3 = 10. In odd 64 KiB stretches i % 5 breaks the 16-byte period:
  // byte 65537 is 7 + 48 + 2 = 57.
  for (u64 i = 0; i < n; i++) v[i] = (u8)((i % 16) * 7 + (i / 4096) * 3 + seed + ((i / 65536) & 1 ? i % 5 : 0));
  return v;
}

void put_file(const std::string &path, const std::vector<u8> &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE((bool)f) << path;
}

bool file_there(const std::string &path) { return std::filesystem::exists(path); }

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception.
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string stderr_of(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

void StoreWorld::SetUp() {
  dir = test_dir(std::string("texpre-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  set("KZV_TEXPRE", dir.c_str());
  set("KZV_TEXPRE_RECORD", nullptr);
}

// Unsets each name that set() noted, whatever it held before the test, then resets the store so
// the next test does not inherit these settings.
void StoreWorld::TearDown() {
  for (const std::string &n : set_) unsetenv(n.c_str());
  texpre_test_reset();
}

void StoreWorld::set(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
  set_.push_back(name);
  // The reset must follow the change of the environment, or the store could go on with the old
  // setting.
  texpre_test_reset();
}

std::string StoreWorld::bc7_path(u64 key) const {
  char name[40];
  // Keys are padded to 16 hex digits: 0x1a becomes /000000000000001a.bc7.zst.
  snprintf(name, sizeof name, "/%016llx.bc7.zst", (unsigned long long)key);
  return dir + name;
}

std::string StoreWorld::src_path(u64 key) const {
  char name[40];
  snprintf(name, sizeof name, "/src/%016llx.astc.zst", (unsigned long long)key);
  return dir + name;
}

void StoreWorld::put_bc7(u64 key, const std::vector<u8> &content, const std::vector<u64> &pieces) {
  put_file(bc7_path(key), zstd_frames(content, pieces));
}

void StoreWorld::record(const AstcTex &t) {
  vk_texpre_record(t.key(), &t.d, t.regions.data(), (u32)t.regions.size(), t.storage.data(), t.storage.size());
  texpre_test_wait_writes();
}
