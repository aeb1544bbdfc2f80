// The shared fonts load into the kernel region, which the game reads: these tests reserve the
// guest address space in a child process each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "sdk/ov/ov_font.h"
#include "sdk/ov/ov_media_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/sdk/ov/media/media_call.h"
#include "tests/support/child.h"

namespace {

// Indexed by font type: the digit that leads each name equals its index, and both tests build
// their paths from it.
const char *const kFiles[6] = {
    "0-standard.xgly",     "1-chinese-simplified.xgly", "2-chinese-simplified-extension.xgly",
    "3-chinese-traditional.xgly", "4-korean.xgly",      "5-veltrix-extension.xgly",
};

// A file that cannot be opened gives an empty vector, so the callers check the size before they
// use the bytes.
std::vector<u8> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::string &path, const std::vector<u8> &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// Every font type loads once: its address is 8 bytes into the container as the file holds it,
// its size the payload's, and later requests answer the same without reading again.
TEST(SharedFontLoad, AllSixLoadOnceIntoTheKernelRegion) {
  ChildResult r = run_in_child([] {
    // Set inside the child, so the test process keeps its own environment; the font folder is in
    // place before the first request loads anything.
    setenv("KZV_SHARED_FONTS", KZV_SHARED_FONT_DIR, 1);
    mem_init();
    const RtGuestLayout *l = mem_layout();
    for (u64 type = 0; type < 6; ++type) {
      std::vector<u8> file = read_bytes(std::string(KZV_SHARED_FONT_DIR) + "/" + kFiles[type]);
      u64 size = ov_call(ov_sym::pl_GetSharedFontSize, {type});
      u64 addr = ov_call(ov_sym::pl_GetSharedFontAddress, {type});
      const u8 *p = reinterpret_cast<const u8 *>(addr);
      // Each check has its own ten of exit codes with the font type as last digit: 32 says the
      // bytes of type 2 differ from the file. The length test comes first because size() - 8 would
      // wrap around on a shorter file.
      if (file.size() < 12 || size != file.size() - 8) _exit(10 + (int)type);
      // The whole payload has to lie in the region, not just its first byte; ending exactly at the
      // region's end is allowed.
      if (addr < l->kernel.base || addr + size > l->kernel.base + l->kernel.size) _exit(20 + (int)type);
      // Starts 8 bytes before the returned address, so the container's header is compared along
      // with the payload.
      if (memcmp(p - 8, file.data(), file.size())) _exit(30 + (int)type);
      if (ov_xgly_size(p - 8, size + 8) != size) _exit(40 + (int)type);
      if (ov_call(ov_sym::pl_GetSharedFontAddress, {type}) != addr) _exit(50 + (int)type);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[host] pl: shared font 0 (standard.xgly): "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[host] pl: shared font 5 (veltrix-extension.xgly): "), std::string::npos) << r.output;
  size_t lines = 0;
  // Moving on by one character keeps find from returning the same match again. Six lines are
  // expected although the child makes three requests for each type.
  for (size_t at = 0; (at = r.output.find("pl: shared font ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 6u) << "each font is loaded once:\n" << r.output;
}

struct BadFont {
  const char *what;
  int bytes;  // -1: no file, -2: a folder of that name; else the built font cut or grown by this
  u64 type;
  const char *fn;
  const char *message;
};

// The rows with bytes 0 get a whole font, so only the type can be what is refused.
const BadFont kBad[] = {
    {"missing", -1, 4, ov_sym::pl_GetSharedFontSize, "vz::pl::GetSharedFontSize(4) from "},
    {"missing (address)", -1, 0, ov_sym::pl_GetSharedFontAddress, "no shared font "},
    {"a folder", -2, 0, ov_sym::pl_GetSharedFontAddress, "(needed for Chinese and Korean text); run"},
    {"11 bytes", 11, 0, ov_sym::pl_GetSharedFontSize, "vz::pl: shared font "},
    {"one byte longer than its header", 1, 0, ov_sym::pl_GetSharedFontSize, "is not a XGLY font"},
    {"type 6", 0, 6, ov_sym::pl_GetSharedFontSize, "vz::pl::GetSharedFontSize: invalid shared font type 6"},
    {"type -1", 0, (u64)-1, ov_sym::pl_GetSharedFontAddress, "vz::pl::GetSharedFontAddress: invalid shared font type -1"},
    {"type 6 (state)", 0, 6, ov_sym::pl_GetSharedFontLoadState, "vz::pl::GetSharedFontLoadState: invalid shared font type 6"},
};

TEST(SharedFontLoad, BadFilesStopWithTheFileAndTheCause) {
  std::vector<u8> good = read_bytes(std::string(KZV_SHARED_FONT_DIR) + "/4-korean.xgly");
  ASSERT_GT(good.size(), 12u);
  for (const BadFont &b : kBad) {
    // The row's index names the folder, so no case finds a font that another one wrote.
    std::string dir = test_dir(std::string("font_") + std::to_string(&b - kBad));
    // Types 6 and -1 have no file name of their own and borrow that of type 0; as a u64, -1 is far
    // above 6.
    std::string path = dir + "/" + kFiles[b.type < 6 ? b.type : 0];
    if (b.bytes == -2) {
      mkdir(path.c_str(), 0755);
    } else if (b.bytes == 11) {
      write_bytes(path, std::vector<u8>(good.begin(), good.begin() + 11));
    } else if (b.bytes >= 0) {
      std::vector<u8> f = good;
      // Adds zero bytes at the end: 1 makes the file a byte longer than the built font, 0 leaves
      // it as it was. A row with -1 matches no branch, so its folder stays without the font.
      f.resize(f.size() + (size_t)b.bytes, 0);
      write_bytes(path, f);
    }
    ChildResult r = run_in_child([&] {
      setenv("KZV_SHARED_FONTS", dir.c_str(), 1);
      mem_init();
      ov_call(b.fn, {b.type});
    });
    // Nothing in the child's body exits by itself, so code 70 has to come from the runtime
    // stopping in the call.
    EXPECT_EQ(r.exit_code, 70) << b.what << "\n" << r.output;
    EXPECT_NE(r.output.find(b.message), std::string::npos) << b.what << "\n" << r.output;
    if (b.bytes != 0 && b.bytes != -1)
      EXPECT_NE(r.output.find(path), std::string::npos) << b.what << ": the message names the file\n" << r.output;
  }
}

}  // namespace
