#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"
#include "sdk/ov/ov_font.h"
#include "sdk/ov/ov_rows.h"
#include "tests/base/cfg_test_util.h"
#include "tests/sdk/ov/media/media_call.h"

namespace {

std::vector<u8> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

void put_be32(std::vector<u8> &b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (u8)(v >> (24 - 8 * i));
}

// A container of a payload of n bytes whose first word unmasks to magic.
std::vector<u8> container(u32 mask, u32 magic, u64 n) {
  std::vector<u8> b(8 + n, 0x11);
  put_be32(b, 0, mask ^ OV_XGLY_KEY);
  put_be32(b, 4, (u32)n ^ mask);
  put_be32(b, 8, magic ^ mask);
  return b;
}

TEST(SharedFonts, ContainerHeaderCheck) {
  std::vector<u8> built = read_bytes(std::string(KZV_SHARED_FONT_DIR) + "/0-standard.xgly");
  ASSERT_GT(built.size(), 1000u);
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    u64 len;  // as passed
    u64 size;
  } cases[] = {
      {"the built container of DejaVuSans", built, built.size(), built.size() - 8},
      {"TrueType", container(0x01020304, 0x00010000, 100), 108, 100},
      {"OpenType", container(0xDEADBEEF, 0x4F54544F, 4), 12, 4},
      {"a mask of 0", container(0, 0x00010000, 40), 48, 40},
      {"one byte longer than the header says", container(7, 0x00010000, 100), 109, 0},
      {"one byte shorter", container(7, 0x00010000, 100), 107, 0},
      {"11 bytes", container(7, 0x00010000, 4), 11, 0},
      {"a payload that is no font", container(7, 0x00010001, 100), 108, 0},
      {"the size of another key", container(7, 0x00010000, 100), 108, 0},
  };
  cases[8].bytes[3] ^= 0x40;  // word 0 changed: the mask no longer unmasks the size
  for (const Case &c : cases) {
    std::vector<u8> b = c.bytes;
    b.resize(std::max<u64>(c.len, 12));
    EXPECT_EQ(ov_xgly_size(b.data(), c.len), c.size) << c.what;
  }
  EXPECT_EQ(ov_xgly_size(nullptr, 108), 0u);
}

class SharedFontDir : public CfgTest {};

// The setting first, then the program's own shared-fonts folder when it holds the standard font,
// then the firmware folder two levels above the game data.
TEST_F(SharedFontDir, SettingThenProgramFolderThenFirmware) {
  char buf[4096];
  {
    EnvVar set("KZV_SHARED_FONTS", "/fonts/here");
    EXPECT_STREQ(ov_shared_font_dir(buf, sizeof buf), "/fonts/here");
  }
  EnvVar unset("KZV_SHARED_FONTS", "");
  const char *old = rt_config()->romfs;
  rt_config()->romfs = "/games/t/romfs";
  char exe[4096];
  ASSERT_TRUE(plat_exe_path(exe, sizeof exe));
  std::string own = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/shared-fonts";
  std::string marker = own + "/0-standard.xgly";
  ASSERT_FALSE(plat_file_exists(marker.c_str())) << "left over: " << marker;
  EXPECT_STREQ(ov_shared_font_dir(buf, sizeof buf), "/games/t/romfs/../../firmware/shared-fonts");
  plat_file_mkdir_p(own.c_str());
  write_text(marker, "x");
  EXPECT_EQ(std::string(ov_shared_font_dir(buf, sizeof buf)), own);
  unlink(marker.c_str());
  rmdir(own.c_str());
  char tiny[8];
  EXPECT_STREQ(ov_shared_font_dir(tiny, sizeof tiny), "/games/") << "cut to the buffer";
  rt_config()->romfs = old;
}

// The load state is answered without the files: the game asks before it needs a font.
TEST_F(SharedFontDir, LoadStateNeedsNoFile) {
  EnvVar set("KZV_SHARED_FONTS", "/no/such/folder");
  for (u64 type = 0; type < 6; ++type) EXPECT_EQ(ov_call(ov_sym::pl_GetSharedFontLoadState, {type}), 1u) << type;
}

}  // namespace
