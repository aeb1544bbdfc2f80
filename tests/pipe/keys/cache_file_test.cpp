// The pipeline cache file: its checksum trailer, the device check, and saves.
#include <unistd.h>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/keys/keys_world.h"

namespace {

// Builds cache files byte by byte, some good and some damaged in one place, and checks how each is
// judged. Every table row goes first straight to cache_check and then, written to disk, through
// open_run, so both the verdict and the logged line are covered. The remaining tests save a cache
// and read it back, look for leftover temporary files, and save before the registry is ready.
bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A cache of the device's own header and some driver bytes.
std::vector<u8> own_data(size_t extra) {
  const VkPhysicalDeviceProperties &p = vk_ctx()->props;
  std::vector<u8> d(32 + extra, 0);
  // Four words fill bytes 0 to 15 and the UUID bytes 16 to 31, which makes the 32-byte header. The
  // table's edits rely on these offsets: byte 4 is in the version, byte 8 in the vendor id, byte
  // 31 the last of the UUID.
  u32 w[4] = {32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, p.vendorID, p.deviceID};
  memcpy(d.data(), w, 16);
  memcpy(d.data() + 16, p.pipelineCacheUUID, VK_UUID_SIZE);
  for (size_t i = 0; i < extra; ++i) d[32 + i] = (u8)(i * 31 + 7);
  return d;
}

std::vector<u8> wrapped(const std::vector<u8> &d) {
  size_t n = 0;
  u8 *w = cache_wrap(d.data(), d.size(), &n);
  std::vector<u8> out(w, w + n);
  // cache_wrap's buffer belongs to the caller, so it is copied into the vector and then freed.
  free(w);
  return out;
}

struct CacheCase {
  const char *name;
  // A function, not ready bytes: the table is initialised before main, when own_data would have no
  // device to ask.
  std::vector<u8> (*bytes)();
  const char *cause;  // null: accepted; "": ignored without a line
};

const CacheCase kCaches[] = {
    {"own", [] { return wrapped(own_data(64)); }, nullptr},
    {"header_only", [] { return wrapped(own_data(0)); }, ""},
    {"thirty_two_bytes", [] { return own_data(0); }, ""},
    {"empty", [] { return std::vector<u8>(); }, ""},
    {"no_trailer", [] { return own_data(64); }, "it has no checksum trailer"},
    {"short_of_a_trailer", [] { return std::vector<u8>(40, 1); }, "it is too short to hold its checksum"},
    {"trailer_length",
     [] {
       // Changes the recorded length only; the data and its size stay as they were.
       std::vector<u8> b = wrapped(own_data(64));
       b[b.size() - 16] ^= 1;
       return b;
     },
     "its length differs from the one its trailer records"},
    {"flipped_data_byte",
     [] {
       // Byte 40 is payload byte 8, 8 * 31 + 7 = 255, and becomes 239. The length still matches,
       // so only the checksum can tell.
       std::vector<u8> b = wrapped(own_data(64));
       b[40] ^= 0x10;
       return b;
     },
     "its checksum does not match its data"},
    {"cut_short",
     [] {
       // Takes one byte out of the data and leaves the trailer whole: 95 bytes remain where it
       // records 96.
       std::vector<u8> b = wrapped(own_data(64));
       b.erase(b.begin() + 50);
       return b;
     },
     "its length differs from the one its trailer records"},
    {"other_vendor",
     [] {
       // Edited before wrapping, so length and checksum agree and only the device check can refuse
       // it.
       std::vector<u8> d = own_data(64);
       d[8] ^= 0xFF;
       return wrapped(d);
     },
     "it was written by another device or driver"},
    {"other_uuid",
     [] {
       std::vector<u8> d = own_data(64);
       d[31] ^= 0x01;
       return wrapped(d);
     },
     "it was written by another device or driver"},
    {"header_version_two",
     [] {
       std::vector<u8> d = own_data(64);
       d[4] = 2;
       return wrapped(d);
     },
     "it was written by another device or driver"},
};

void PrintTo(const CacheCase &c, std::ostream *os) { *os << c.name; }

class CacheFile : public KeysTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheFile, IsCheckedBeforeTheDriverSeesIt) {
  const CacheCase &c = GetParam();
  std::vector<u8> b = c.bytes();
  const u8 *data = nullptr;
  // Starts at a value no case expects, so a refusal has to set it to zero.
  size_t n = 7;
  const char *why = cache_check(b.data(), b.size(), &vk_ctx()->props, &data, &n);
  if (!c.cause) {
    EXPECT_EQ(why, nullptr);
    // Accepted data points into the caller's buffer, which must outlive it.
    EXPECT_EQ(data, b.data());
    EXPECT_EQ(n, b.size() - sizeof(CacheTrailer));
  } else {
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, c.cause);
    EXPECT_EQ(n, 0u);
  }
  // The same file at start: the line names the file and the cause, and a cache is made anyway.
  write_bytes(cache, b);
  testing::internal::CaptureStderr();
  open_run(false);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(g_pipe.cache, VK_NULL_HANDLE);
  // Null and empty causes both expect silence; the null test must come first.
  if (c.cause && c.cause[0])
    EXPECT_TRUE(has(log, "vk_pipeline: " + cache + ": " + c.cause + "; starting empty\n")) << log;
  else
    EXPECT_FALSE(has(log, cache + ": ")) << log;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, CacheFile, ::testing::ValuesIn(kCaches),
                         [](const ::testing::TestParamInfo<CacheCase> &i) { return std::string(i.param.name); });

TEST_F(KeysTest, ASaveWritesTheDriversBytesWithTheirTrailer) {
  open_run(false);
  testing::internal::CaptureStderr();
  vk_pipeline_save();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: cache saved, ")) << log;
  std::vector<u8> b = read_bytes(cache);
  size_t n = 0;
  ASSERT_NE(g_pipe.cache, VK_NULL_HANDLE);
  ASSERT_EQ(vkGetPipelineCacheData(g_pipe.device, g_pipe.cache, &n, nullptr), VK_SUCCESS);
  ASSERT_EQ(b.size(), n + sizeof(CacheTrailer));
  const u8 *data = nullptr;
  size_t dn = 0;
  const char *why = cache_check(b.data(), b.size(), &vk_ctx()->props, &data, &dn);
  // An empty reason passes too, since the driver may have returned no more than its header.
  EXPECT_TRUE(why == nullptr || why[0] == 0) << why;
  // The next start reads it back without a line.
  testing::internal::CaptureStderr();
  open_run(false);
  log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(has(log, cache + ": ")) << log;
}

TEST_F(KeysTest, LeftoversOfInterruptedCacheWritesAreDeleted) {
  // Temporary files of atomic writes by processes that no longer run (pid 0x7ffffffe), and one of
  // this process, which may still be writing.
  std::string gone1 = cache + ".2147483646.7.tmp", gone2 = cache + ".2147483646.9.tmp";
  // Carries the running process's id, so it must survive and stay out of the logged count of 2.
  std::string mine = cache + "." + std::to_string(getpid()) + ".1.tmp";
  for (const std::string &p : {gone1, gone2, mine}) write_bytes(p, {1, 2, 3});
  testing::internal::CaptureStderr();
  open_run(false);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: deleted 2 unfinished cache writes of ended runs\n")) << log;
  EXPECT_FALSE(plat_file_exists(gone1.c_str()));
  EXPECT_FALSE(plat_file_exists(gone2.c_str()));
  EXPECT_TRUE(plat_file_exists(mine.c_str()));
}

TEST_F(KeysTest, NothingIsSavedBeforeTheRegistryIsReady) {
  vk_pipeline_save();
  EXPECT_FALSE(plat_file_exists(cache.c_str()));
  EXPECT_FALSE(plat_file_exists(keys.c_str()));
}

}  // namespace
