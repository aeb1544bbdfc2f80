// When the store is on, where it is, whether it records, and which files its index takes.
#include <cstring>
#include <filesystem>

#include "core/base/cfg.h"
#include "tests/vk/tex/store/store_world.h"

namespace {

// Checks how KZV_TEXPRE and KZV_TEXPRE_RECORD decide whether the store works, where its folder is
// and whether it records, and which file names its index accepts. The tests change a setting, call
// vk_texpre_on inside a capture of stderr and read the folder, file count and recording state from
// the line it logs. The index is built from what the folder holds at that time, so files must be
// in place before the setting is made.
const qgx_texdesc kSmall = desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 16, 16);

TEST_F(StoreWorld, UnsetEmptyOrZeroTurnsEveryOperationOff) {
  const AstcTex t = astc_tex(kSmall, 1, 1);
  // A good file under the right key, so that the zeros below come from the store being off and not
  // from a missing file.
  put_bc7(t.key(), bc7_of_4x4(t));
  for (const char *v : {(const char *)nullptr, "", "0"}) {
    SCOPED_TRACE(v ? v : "unset");
    set("KZV_TEXPRE", v);
    std::vector<u8> dst(t.bc7_bytes());
    EXPECT_EQ(vk_texpre_on(), 0);
    EXPECT_EQ(vk_texpre_has(t.key()), 0);
    EXPECT_EQ(vk_texpre_load(t.key(), dst.data(), dst.size()), 0);
    record(t);
    EXPECT_EQ(vk_texpre_encode(), 1);
    EXPECT_EQ(names_in(dir).size(), 1u) << "only the BC7 file put there";
    EXPECT_FALSE(file_there(dir + "/src"));
    // An empty value or "0" must not be taken for the default folder either.
    EXPECT_FALSE(file_there(std::string(cfg_game_dir()) + "/texpre"));
  }
}

TEST_F(StoreWorld, OneOrAFolderNameTooLongMeansTheGameFolder) {
  const std::string game = std::string(cfg_game_dir()) + "/texpre: ";
  const std::string long_name(1024, 'x');
  // Each folder ends in ": ", the text that follows it in the log, so a longer path with the same
  // beginning does not match.
  struct Case {
    std::string value, folder;
  } cases[] = {{"1", game}, {long_name, game}, {dir, dir + ": "}};
  for (const Case &c : cases) {
    set("KZV_TEXPRE", c.value.c_str());
    const std::string log = stderr_of([] { EXPECT_EQ(vk_texpre_on(), 1); });
    EXPECT_NE(log.find("vk: precomputed BC7 textures in " + c.folder), std::string::npos) << log;
    EXPECT_NE(log.find(" (recording new ones: on)"), std::string::npos) << log;
  }
}

TEST_F(StoreWorld, RecordingIsOffOnlyForExactlyZero) {
  const AstcTex t = astc_tex(kSmall, 1, 1);
  struct Case {
    const char *value;
    bool records;
  } cases[] = {{"0", false}, {"00", true}, {"", true}, {nullptr, true}, {"1", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Otherwise the file recorded for "00" would still be there for the cases after it, and they
    // would pass without a new write.
    std::filesystem::remove_all(dir + "/src");
    set("KZV_TEXPRE_RECORD", c.value);
    const std::string log = stderr_of([] { vk_texpre_on(); });
    EXPECT_NE(log.find(std::string("(recording new ones: ") + (c.records ? "on)" : "off)")), std::string::npos) << log;
    record(t);
    EXPECT_EQ(file_there(src_path(t.key())), c.records);
  }
}

TEST_F(StoreWorld, TheIndexTakesOnlyBc7FilesNamedByAKey) {
  const std::vector<u8> content(16, 1);
  // Every name has a key of its own, so a wrong hit points at one name. For refused names it is
  // the key a looser reader would make of them: the 17 digits 00123456789abcde2 would give
  // 0x0123456789abcde2.
  struct Case {
    const char *name;
    u64 key;      // the key the name would carry
    bool taken;
  } cases[] = {
      {"0123456789abcdef.bc7.zst", 0x0123456789abcdefull, true},
      {"00000000000000ff.bc7.zst", 0xff, true},
      {"123456789abcde1.bc7.zst", 0x123456789abcde1ull, false},     // 15 digits
      {"00123456789abcde2.bc7.zst", 0x0123456789abcde2ull, false},  // 17 digits
      {"0123456789ABCDE3.bc7.zst", 0x0123456789abcde3ull, false},   // not as the store writes keys
      {"0123456789abcdex.bc7.zst", 0x0123456789abcde4ull, false},
      {"0123456789abcde5.astc.zst", 0x0123456789abcde5ull, false},  // a source
      {"0123456789abcde6.bc7.zst.tmp", 0x0123456789abcde6ull, false},
      {"0123456789abcde7.bc7", 0x0123456789abcde7ull, false},
      {"0123456789abcde8x.bc7.zst", 0x0123456789abcde8ull, false},
  };
  for (const Case &c : cases) put_file(dir + "/" + c.name, zstd_frames(content, {}));
  put_file(dir + "/src/0123456789abcde9.bc7.zst", zstd_frames(content, {}));  // not in the store folder
  set("KZV_TEXPRE", dir.c_str());
  const std::string log = stderr_of([] { vk_texpre_on(); });
  // Of the eleven files put there, ten in the folder and one in src, two are counted.
  EXPECT_NE(log.find(": 2 (recording new ones: on)"), std::string::npos) << log;
  for (const Case &c : cases) EXPECT_EQ(vk_texpre_has(c.key), c.taken) << c.name;
  EXPECT_EQ(vk_texpre_has(0x0123456789abcde9ull), 0);
}

TEST_F(StoreWorld, FilesWrittenDuringTheRunAreNotIndexed) {
  const AstcTex t = astc_tex(kSmall, 1, 1);
  // This call builds the index while the folder is still empty; the file put next stays unknown
  // until the setting is made again.
  ASSERT_EQ(vk_texpre_on(), 1);
  put_bc7(t.key(), bc7_of_4x4(t));
  EXPECT_EQ(vk_texpre_has(t.key()), 0);
  set("KZV_TEXPRE", dir.c_str());
  EXPECT_EQ(vk_texpre_has(t.key()), 1);
}

}  // namespace
