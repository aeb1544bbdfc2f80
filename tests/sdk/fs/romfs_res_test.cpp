// The resolution overlay: render and DLSS line counts, the patched archive in its cache folder,
// reuse and rebuilds of that folder, and the walk over hostile archives and documents.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "tests/sdk/fs/romfs_test_util.h"
#include "core/base/bytes.h"

namespace {

using namespace romfs_test;

using namespace romfsw;


// Every scalar of a document by its full name ("Docked.ScreenHeight"), as written by yb_doc.
void walk(const Bytes &doc, u32 node, const std::string &prefix, std::map<std::string, u32> &out) {
  // A node's first word holds its type in the low byte and its entry count in the 24 bits above.
  u32 kt = yb_key_table(doc), count = rd32(&doc[node]) >> 8;
  for (u32 j = 0; j < count; ++j) {
    // Entries are 8 bytes each: a word with the key index in the low 24 bits and the type in the
    // top byte, then the value. For a dictionary the value is the nested node's offset from the
    // document start.
    u32 w = rd32(&doc[node + 4 + 8 * j]), v = rd32(&doc[node + 8 + 8 * j]);
    // The key table is a 4-byte head followed by one offset per key, counted from the table's own
    // start.
    std::string name = prefix + (const char *)&doc[kt + rd32(&doc[kt + 4 + 4 * (w & 0xFFFFFF)])];
    if (w >> 24 == YB_DICT) {
      walk(doc, v, name + ".", out);
    } else {
      // Values are kept as raw 32-bit words, floats too; compare those through fbits.
      out[name] = v;
    }
  }
}
std::map<std::string, u32> values(const Bytes &doc) {
  std::map<std::string, u32> out;
  walk(doc, yb_root(doc), "", out);
  return out;
}

// The named document of a VBDL archive written by vbdl_archive.
Bytes doc_of(const Bytes &a) {
  // Little-endian fields: the node table's offset at 4, the data start at 12, and the node count 6
  // bytes into the table.
  u32 h = a[4] | a[5] << 8, data = rd32(&a[12]), n = a[h + 6] | a[h + 7] << 8;
  for (u32 i = 0; i < n; ++i) {
    const u8 *node = &a[h + 12 + 16 * i];
    // Nodes take 16 bytes each from h + 12, and the names begin 8 bytes after the last one. Name
    // offsets count in units of 4 bytes.
    const char *name = (const char *)&a[h + 20 + 16 * n + 4 * (rd32(node + 4) & 0xFFFFFF)];
    // Both ends are relative to the data start, and the end is exclusive.
    if (strcmp(name, kPdocName) == 0) return Bytes(a.begin() + data + rd32(node + 8), a.begin() + data + rd32(node + 12));
  }
  return {};
}

// Gives a float's bit pattern, to compare with the raw words from values(). memcpy does this
// without breaking the aliasing rules.
u32 fbits(float f) {
  u32 b;
  memcpy(&b, &f, 4);
  return b;
}

class RomfsRes : public RomfsTest {
 protected:
  void SetUp() override {
    RomfsTest::SetUp();
    // A plain second file, so the game folder still has content when UnusableArchivesFallBack
    // deletes the archive.
    game("f.txt", B("f"));
    game(kArchiveName, zstd_frame(title_archive()));
  }
  // The patched document as the game reads it through the mount.
  std::map<std::string, u32> served() {
    // After a failed mount the map is empty and its operator[] yields 0, so checks for non-zero
    // values fail instead of crashing.
    if (romfs_mount("rom") != 0) return {};
    std::string z = read_all(kArchiveName);
    return values(doc_of(zstd_plain(Bytes(z.begin(), z.end()))));
  }
  std::string cache(const std::string &leaf) { return dir + "/cache/" + leaf; }
};

TEST_F(RomfsRes, DlssLinesTable) {
  // The hook is a plain function pointer and its lambda can capture nothing, so the loop passes
  // each case through statics.
  static int w, h, known;
  romfs_hook_window_shape = [](int *pw, int *ph) {
    *pw = w;
    *ph = h;
    return known;
  };
  // Every result is a multiple of 36: balanced gives 612 (17 * 36) for 1080 and 1260 (35 * 36) for
  // 2160. For 1440x1080 the 16:9 picture has 810 lines, or 22.5 * 36, which goes down to 792;
  // "stretch" uses the full 1080. At 640x360 a third would be 120, but the result stays at 360. An
  // unknown mode, an unknown window or a zero height gives 0.
  struct {
    int w, h, known;
    const char *fit;
    const char *mode;
    int lines;
  } cases[] = {
      {1920, 1080, 1, nullptr, "dlaa", 1080},        {1920, 1080, 1, nullptr, "quality", 720},
      {1920, 1080, 1, nullptr, "balanced", 612},     {1920, 1080, 1, nullptr, "performance", 540},
      {1920, 1080, 1, nullptr, "ultra", 360},        {1920, 1080, 1, nullptr, "best", 0},
      {1920, 1080, 0, nullptr, "quality", 0},        {1920, 0, 1, nullptr, "quality", 0},
      {1440, 1080, 1, nullptr, "dlaa", 792},         // 4:3 is fitted to 810 lines: 45 is odd, a tie goes down
      {1440, 1080, 1, "stretch", "dlaa", 1080},      {0, 1080, 1, nullptr, "dlaa", 1080},
      {640, 360, 1, nullptr, "ultra", 360},          {3840, 2160, 1, nullptr, "quality", 1440},
      {3840, 2160, 1, nullptr, "balanced", 1260},    {2560, 1440, 1, nullptr, "balanced", 828},
  };
  for (auto &c : cases) {
    w = c.w;
    h = c.h;
    known = c.known;
    env.set("KZV_PICTURE_FIT", c.fit);
    EXPECT_EQ(romfs_dlss_lines(c.mode), c.lines) << c.w << "x" << c.h << " " << c.mode;
  }
}

TEST_F(RomfsRes, RenderLinesTable) {
  romfs_hook_window_shape = [](int *pw, int *ph) {
    *pw = 1920;
    *ph = 1080;
    return 1;
  };
  // With DLSS the lines come from the 1080-line window and the quality mode, not from the
  // resolution: 900 with no quality set gives 720, the same as "quality". An unknown mode gives no
  // DLSS count, so the resolution's 900 applies again.
  struct {
    const char *resolution, *upscaler, *quality;
    int lines;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0},     {"original", nullptr, nullptr, 0}, {"720", nullptr, nullptr, 720},
      {"-5", nullptr, nullptr, 0},        {"900", "fsr", nullptr, 900},      {"900", "dlss", nullptr, 720},
      {"900", "dlss", "performance", 540}, {"original", "dlss", "dlaa", 1080}, {"900", "dlss", "nonsense", 900},
  };
  for (auto &c : cases) {
    // The line count is kept after the first call, so each case must clear it before setting its
    // variables.
    romfs_test_reset_res();
    env.set("KZV_RESOLUTION", c.resolution);
    env.set("KZV_UPSCALER", c.upscaler);
    env.set("KZV_DLSS_QUALITY", c.quality);
    EXPECT_EQ(romfs_render_lines(), c.lines) << (c.resolution ? c.resolution : "-") << " "
                                             << (c.upscaler ? c.upscaler : "-") << " " << (c.quality ? c.quality : "-");
    // Changes the setting after the first call; the result must still be the old one.
    env.set("KZV_RESOLUTION", "1440");
    EXPECT_EQ(romfs_render_lines(), c.lines) << "computed once";
  }
}

TEST_F(RomfsRes, OriginalResolutionMakesNoOverlay) {
  env.set("KZV_RESOLUTION", "original");
  // A detail distance of 2 counts as no change, just like an unset one, whereas 1.5 does make an
  // overlay in DetailDistanceOnly. The cast gives both list elements one type, which the braced
  // list needs.
  for (const char *lod : {(const char *)nullptr, "2"}) {
    romfs_test_reset();
    env.set("KZV_DETAIL_DISTANCE", lod);
    std::string log = build();
    EXPECT_FALSE(has(log, "resolution:")) << log;
    EXPECT_EQ(romfs_overlay_count(), 0u);
    EXPECT_EQ(romfs_resolution_lines(), 0);
  }
}

TEST_F(RomfsRes, DockedAndHandheldValues) {
  static int handheld;
  romfs_hook_handheld = [] { return handheld; };
  env.set("KZV_RESOLUTION", "1080");
  // Docked, 1080 lines give a 3D height of 1662, the same ratio as 1108 for 720 lines (1080 * 1108
  // / 720). Handheld, the 3D height equals the line count. Each mode has its own folder, so
  // neither overwrites the other's archive.
  struct {
    int handheld;
    const char *folder;
    u32 for3d;
    const char *mode;
  } cases[] = {{0, "resolution-1080", 1662, "docked"}, {1, "resolution-1080-handheld", 1080, "handheld"}};
  for (auto &c : cases) {
    romfs_test_reset();
    handheld = c.handheld;
    std::string log = build();
    std::string folder = cache(c.folder);
    // The 7 fields are the 3D height at the top level, in Docked and in Handheld, the screen
    // height in the same three places, and Docked.Quality.DynamicFor3DMin. Distance 0 in the log
    // means that none was set.
    EXPECT_TRUE(has(log, "resolution: 1080 lines (3D " + std::to_string(c.for3d) + ", screen 1080, " + c.mode +
                             "), detail distance 0: 7 fields in " + folder)) << log;
    EXPECT_EQ(romfs_resolution_lines(), 1080);
    ASSERT_EQ(romfs_overlay_count(), 1u);
    const char *file = nullptr;
    EXPECT_STREQ(romfs_overlay(0, &file, nullptr, nullptr), kArchiveName);
    EXPECT_EQ(std::string(file), folder + "/" + kArchiveName);
    std::map<std::string, u32> v = served();
    EXPECT_EQ(v["RenderHeightFor3D"], c.for3d);
    EXPECT_EQ(v["Docked.RenderHeightFor3D"], c.for3d);
    EXPECT_EQ(v["Docked.Quality.DynamicFor3DMin"], c.for3d);
    // Both sections get the value of the current mode, so the Handheld one is also 1662 when
    // docked.
    EXPECT_EQ(v["Handheld.RenderHeightFor3D"], c.for3d);
    EXPECT_EQ(v["ScreenHeight"], 1080u);
    EXPECT_EQ(v["Docked.ScreenHeight"], 1080u);
    EXPECT_EQ(v["Handheld.ScreenHeight"], 1080u);
    // These three must come through the patch unchanged.
    EXPECT_EQ(v["FrameRateLimit"], 30u);
    EXPECT_EQ(v["Docked.Quality.TextureBias"], 0u);
    EXPECT_EQ(v["LODDistanceRatio"], fbits(1.0f));
    std::string manifest = read_text(folder + "/manifest.tsv");
    Bytes source = zstd_frame(title_archive());
    // 72 characters are the 7 of "# from ", 64 hex digits and the newline.
    EXPECT_EQ(manifest.substr(0, 72), "# from " + sha_hex(source) + "\n");
    EXPECT_TRUE(has(manifest, "\t" + sha_hex(source) + "\n")) << "the original's digest closes the line";
  }
}

TEST_F(RomfsRes, DetailDistanceOnly) {
  env.set("KZV_DETAIL_DISTANCE", "1.5");
  std::string log = build();
  // Once a detail distance is set, the folder name carries both settings; r0 means that the
  // resolution is left alone.
  std::string folder = cache("graphics-r0-lod1.5");
  EXPECT_TRUE(has(log, "resolution: 0 lines (3D 0, screen 0, docked), detail distance 1.5: 1 fields in " + folder))
      << log;
  EXPECT_EQ(romfs_resolution_lines(), 0);
  std::map<std::string, u32> v = served();
  EXPECT_EQ(v["LODDistanceRatio"], fbits(1.5f));
  // Heights are patched at nested levels too, but this field is not.
  EXPECT_EQ(v["Docked.LODDistanceRatio"], fbits(1.0f)) << "only at the top level";
  EXPECT_EQ(v["ScreenHeight"], 720u);
  EXPECT_EQ(v["RenderHeightFor3D"], 720u);
}

TEST_F(RomfsRes, SecondStartReusesTheFolder) {
  env.set("KZV_RESOLUTION", "720");
  env.set("KZV_DETAIL_DISTANCE", "3");
  std::string first = build();
  std::string folder = cache("graphics-r720-lod3");
  ASSERT_TRUE(has(first, "fields in " + folder)) << first;
  struct stat before, after;
  ASSERT_EQ(stat((folder + "/" + kArchiveName).c_str(), &before), 0);
  // Clears the state in memory but leaves the cache folder on disk, so the next build() acts like
  // a second start.
  romfs_test_reset();
  std::string second = build();
  EXPECT_TRUE(has(second, "resolution: 720 lines (3D 1108, screen 720, docked), detail distance 3: written before in " +
                              folder)) << second;
  EXPECT_FALSE(has(second, "fields in")) << second;
  ASSERT_EQ(stat((folder + "/" + kArchiveName).c_str(), &after), 0);
  // A file written anew and moved into place would have another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino) << "not written again";
  EXPECT_EQ(romfs_resolution_lines(), 720);
  EXPECT_EQ(served()["ScreenHeight"], 720u);
}

TEST_F(RomfsRes, ModReplacingTheArchiveRebuilds) {
  env.set("KZV_RESOLUTION", "900");
  build();
  std::string folder = cache("resolution-900");
  romfs_test_reset();
  // Holds only one field to patch, hence "1 fields" below, and a frame rate of 60 that shows which
  // archive was the source. The folder name stays the same, so only the digest in the manifest can
  // reveal the changed source.
  Bytes modded = zstd_frame(vbdl_archive({{kPdocName, yb_doc({yb_int("ScreenHeight", 480), yb_int("FrameRateLimit", 60)})}}));
  mod("m", {{kArchiveName, modded}});
  env.set("KZV_MODS", "m");
  std::string log = build();
  EXPECT_TRUE(has(log, "1 fields in " + folder)) << log;
  EXPECT_TRUE(has(log, "loses " + std::string(kArchiveName) + " to " + folder)) << "the cache folder wins over the mod";
  std::map<std::string, u32> v = served();
  EXPECT_EQ(v["FrameRateLimit"], 60u) << "made from the mod's archive";
  EXPECT_EQ(v["ScreenHeight"], 900u);
  EXPECT_EQ(read_text(folder + "/manifest.tsv").substr(0, 72), "# from " + sha_hex(modded) + "\n");
}

// A cached archive that no longer matches its manifest line is written again; reusing it would
// fail the overlay check at start and end the process.
TEST_F(RomfsRes, DamagedCacheIsRebuilt) {
  env.set("KZV_RESOLUTION", "1080");
  build();
  std::string file = cache("resolution-1080") + "/" + kArchiveName;
  // The first damage keeps the size, so only the digest can reveal it; the second changes the size
  // as well. The second round damages the archive that the first child wrote again.
  for (const char *damage : {"same size", "shorter"}) {
    std::string bytes = read_text(file);
    if (strcmp(damage, "same size") == 0) {
      bytes[bytes.size() / 2] ^= 0x55;
    } else {
      bytes.resize(bytes.size() - 7);
    }
    write_text(file, bytes);
    ChildResult r = run_in_child([&] {
      // The child starts with the state the parent built, so it is cleared to make fs_init look at
      // the cache again.
      romfs_test_reset();
      fs_init();
      printf("ScreenHeight %u\n", served()["ScreenHeight"]);
    });
    EXPECT_EQ(r.exit_code, 0) << damage << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "resolution: " + file + " does not match " + cache("resolution-1080") +
                                  "/manifest.tsv: written again")) << r.output;
    EXPECT_TRUE(has(r.output, "7 fields in")) << r.output;
    EXPECT_TRUE(has(r.output, "ScreenHeight 1080\n")) << r.output;
  }
}

TEST_F(RomfsRes, UnusableArchivesFallBack) {
  env.set("KZV_RESOLUTION", "720");
  const std::string name = kArchiveName;
  Bytes truncated = zstd_frame(title_archive());
  truncated.resize(truncated.size() - 9);
  // Each case must leave the game on its own archive, with no overlay and 0 lines. A zstd frame
  // may legally omit its content size, but it is refused here. The last two separate a wrong
  // document name from a right name without any known field.
  struct {
    const char *what;
    Bytes archive;
    std::string log;
  } cases[] = {
      {"not zstd", B("plain bytes, no frame"), name + " does not decompress"},
      {"no content size", zstd_frame_unsized(title_archive()), name + " does not decompress"},
      {"truncated frame", truncated, name + " does not decompress"},
      {"no such document", zstd_frame(vbdl_archive({{"Pdoc/Other.bpdoc", title_pdoc()}})),
       std::string("no resolution fields in ") + kPdocName},
      {"no fields", zstd_frame(vbdl_archive({{kPdocName, yb_doc({yb_int("FrameRateLimit", 30)})}})),
       std::string("no resolution fields in ") + kPdocName},
  };
  for (auto &c : cases) {
    // Guards the helpers: an empty archive from a failed compression would also not decompress and
    // would pass for the wrong reason.
    ASSERT_FALSE(c.archive.empty()) << c.what;
    romfs_test_reset();
    game(kArchiveName, c.archive);
    std::string log = build();
    EXPECT_TRUE(has(log, "resolution: " + c.log)) << c.what << "\n" << log;
    EXPECT_EQ(romfs_overlay_count(), 0u) << c.what;
    EXPECT_EQ(romfs_resolution_lines(), 0) << c.what;
  }
  romfs_test_reset();
  ASSERT_EQ(unlink((romfs_path + "/" + kArchiveName).c_str()), 0);
  std::string log = build();
  EXPECT_TRUE(has(log, "resolution: no System/PdocArchive/general_format.Product_*.vbdl.zs in " + romfs_path +
                           ": the game's own resolution")) << log;
}

// A hand-made document: root dictionary at 16 with one integer entry of key k, then the key
// table; extra bytes follow the document's end in the same buffer, where a reader that ignores
// the document's bounds would find a usable key.
struct Crafted {
  Bytes buf;
  size_t n;  // the document's size
};

// Builds the fixed part (head at 16, entry at 20, value at 24, key table at 28) and lets the
// callback append slots and texts. n stays 0; the caller sets it, before or after appending bytes
// that lie outside the document.
Crafted crafted(u32 key, u32 claimed_keys, std::function<void(Bytes &, size_t kt)> keys) {
  Bytes b(16 + 12);
  b[0] = 0x59;
  b[1] = 0x42;
  u32 root = 16, kt = 28;
  memcpy(&b[12], &root, 4);
  memcpy(&b[4], &kt, 4);
  // The two words are laid out in opposite ways: the head has its type in the low byte, the entry
  // in the top byte.
  u32 head = YB_DICT | 1u << 8, entry = key | (u32)YB_INT << 24, value = 720;
  memcpy(&b[16], &head, 4);
  memcpy(&b[20], &entry, 4);
  memcpy(&b[24], &value, 4);
  // The claimed key count is written as given and may exceed the slots that follow.
  u32 kthead = 0xC2 | claimed_keys << 8;
  b.resize(kt + 4);
  memcpy(&b[kt], &kthead, 4);
  keys(b, kt);
  return {b, 0};
}

void put(Bytes &b, u32 v) {
  size_t at = b.size();
  b.resize(at + 4);
  memcpy(&b[at], &v, 4);
}
// The + 1 copies the terminating NUL too.
void text(Bytes &b, const char *s) { b.insert(b.end(), s, s + strlen(s) + 1); }

TEST(RomfsResDoc, KeyTableAndTextsStayInsideTheDocument) {
  struct Case {
    const char *what;
    Crafted c;
    int changed;
  };
  std::vector<Case> cases;
  // Sound: the key's slot and text inside the document.
  Crafted ok = crafted(0, 1, [](Bytes &b, size_t kt) {
    // The text follows this slot directly. The size is 32 before the slot is added, so the offset
    // is 32 + 4 - 28 = 8 and the text starts at 36.
    put(b, (u32)(b.size() + 4 - kt));
    text(b, "ScreenHeight");
  });
  ok.n = ok.buf.size();
  cases.push_back({"sound", ok, 1});
  // Key 1's slot lies past the end: the table claims two keys, the document holds one slot.
  Crafted slot = crafted(1, 2, [](Bytes &b, size_t) { put(b, 0); });
  // The end is fixed at 36, exactly where key 1's slot would be. The slot and text added next are
  // valid but outside, so a reader without a bounds check would patch the field.
  slot.n = slot.buf.size();
  put(slot.buf, (u32)(slot.buf.size() + 4 - 28));
  text(slot.buf, "ScreenHeight");
  cases.push_back({"key slot past the end", slot, 0});
  // The text offset leads past the end.
  Crafted far = crafted(0, 1, [](Bytes &b, size_t kt) { put(b, (u32)(b.size() + 4 - kt)); });
  // The document ends at 36, the very offset the slot leads to, so even the text's first byte is
  // outside.
  far.n = far.buf.size();
  text(far.buf, "ScreenHeight");
  cases.push_back({"text past the end", far, 0});
  // The text has no NUL inside the document.
  Crafted open = crafted(0, 1, [](Bytes &b, size_t kt) {
    put(b, (u32)(b.size() + 4 - kt));
    b.insert(b.end(), {'S', 'c', 'r', 'e', 'e', 'n'});
  });
  // "Screen" ends the document and "Height" follows it in the buffer, so a plain string compare
  // would run over the end and match.
  open.n = open.buf.size();
  text(open.buf, "Height");
  cases.push_back({"text without its NUL", open, 0});
  // The key table itself lies past the end.
  Crafted table = crafted(0, 1, [](Bytes &b, size_t kt) {
    put(b, (u32)(b.size() + 4 - kt));
    text(b, "ScreenHeight");
  });
  // Ends the document exactly where its key table begins.
  table.n = 28;
  cases.push_back({"key table past the end", table, 0});
  // A huge text offset that wraps a 32-bit sum.
  Crafted wrap = crafted(0, 1, [](Bytes &b, size_t) { put(b, 0xFFFFFFF0u); });
  // 28 + 0xFFFFFFF0 wraps to 12 in 32 bits, which looks like a valid offset inside the document.
  wrap.n = wrap.buf.size();
  cases.push_back({"offset near 2^32", wrap, 0});

  for (Case &c : cases) {
    Bytes before = c.c.buf;
    // The arguments after the size are the 3D height, the screen height and the detail distance,
    // where 0 leaves the distance alone.
    EXPECT_EQ(romfs_res_patch_doc(c.c.buf.data(), c.c.n, 1662, 1080, 0), c.changed) << c.what;
    EXPECT_TRUE(std::equal(before.begin() + c.c.n, before.end(), c.c.buf.begin() + c.c.n)) << c.what << ": wrote past the end";
  }
}

TEST(RomfsResDoc, DictionariesThatPointAnywhere) {
  Bytes doc = yb_doc({yb_dict("A", {yb_int("ScreenHeight", 1)}), yb_int("ScreenWidth", 2)});
  // Point the nested dictionary at the root: a cycle, cut by the depth limit (5 levels).
  u32 root = yb_root(doc);
  Bytes cyc = doc;
  // root + 8 is the value word of the first entry, the offset of the dictionary "A".
  memcpy(&cyc[root + 8], &root, 4);
  // The count is of writes, not of distinct fields: the same ScreenWidth is patched once per
  // level.
  EXPECT_EQ(romfs_res_patch_doc(cyc.data(), cyc.size(), 10, 20, 0), 5) << "ScreenWidth at each of 5 levels";
  // Nested dictionary past the end, and an entry count larger than the document.
  Bytes far = doc;
  u32 huge = 0x7FFFFFF0;
  memcpy(&far[root + 8], &huge, 4);
  // Only the bad branch is skipped; ScreenWidth beside it is still patched.
  EXPECT_EQ(romfs_res_patch_doc(far.data(), far.size(), 10, 20, 0), 1);
  Bytes many = doc;
  u32 head = YB_DICT | 0xFFFFFFu << 8;
  memcpy(&many[root], &head, 4);
  // The head claims 16777215 entries. The two real fields are still patched, and nothing past them
  // counts.
  EXPECT_EQ(romfs_res_patch_doc(many.data(), many.size(), 10, 20, 0), 2);
  // A dictionary of 2000 entries that all point at itself stays cheap.
  Bytes wide(16 + 4 + 8 * 2000 + 16);
  wide[0] = 0x59;
  wide[1] = 0x42;
  u32 kt = (u32)(16 + 4 + 8 * 2000), r = 16;
  memcpy(&wide[4], &kt, 4);
  memcpy(&wide[12], &r, 4);
  u32 whead = YB_DICT | 2000u << 8;
  memcpy(&wide[16], &whead, 4);
  // The depth limit alone would still leave 2000^5 entry visits, so this ends in reasonable time
  // only if the total work is bounded as well.
  for (u32 j = 0; j < 2000; ++j) {
    u32 e = (u32)YB_DICT << 24;
    memcpy(&wide[20 + 8 * j], &e, 4);
    memcpy(&wide[24 + 8 * j], &r, 4);
  }
  // The only key's text starts 8 bytes into the table, after the 4-byte head and one 4-byte slot.
  u32 kthead = 0xC2 | 1u << 8, koff = 8;
  memcpy(&wide[kt], &kthead, 4);
  memcpy(&wide[kt + 4], &koff, 4);
  memcpy(&wide[kt + 8], "Key", 4);
  EXPECT_EQ(romfs_res_patch_doc(wide.data(), wide.size(), 10, 20, 0), 0);
}

TEST(RomfsResDoc, DamagedArchives) {
  Bytes good = title_archive();
  // Patches a copy so that the cases below start from unpatched bytes. The 7 shows that each later
  // 0 comes from the damage.
  ASSERT_EQ(romfs_res_patch(Bytes(good).data(), good.size(), 1662, 1080, 0), 7);
  u32 h = good[4] | good[5] << 8;
  // Node 1 is the document to be patched: its words at 8 and 12 are the start and end of its data.
  // Setting the end equal to the start leaves an empty document, and 0x7F in a word's top byte
  // moves the offset far past the buffer.
  struct {
    const char *what;
    std::function<void(Bytes &)> damage;
  } cases[] = {
      {"short", [](Bytes &b) { b.resize(31); }},
      {"magic", [](Bytes &b) { b[0] = 'X'; }},
      {"table past the end", [](Bytes &b) { b[4] = 0xFF, b[5] = 0xFF; }},
      {"no nodes", [h](Bytes &b) { b[h + 6] = 0, b[h + 7] = 0; }},
      {"more nodes than bytes", [h](Bytes &b) { b[h + 6] = 0xFF, b[h + 7] = 0xFF; }},
      {"data start past the end", [](Bytes &b) { b[15] = 0x7F; }},
      {"names past the end", [h](Bytes &b) {
         // Byte 6 of a node is the top byte of its 24-bit name offset. 0x7F there means at least
         // 0x7F0000 units of 4 bytes, about 33 MB past the names.
         for (int i = 0; i < 3; ++i) b[h + 12 + 16 * i + 6] = 0x7F;
       }},
      {"document end past the end", [h](Bytes &b) { b[h + 12 + 16 * 1 + 15] = 0x7F; }},
      {"document too short", [h](Bytes &b) { memcpy(&b[h + 12 + 16 * 1 + 12], &b[h + 12 + 16 * 1 + 8], 4); }},
      {"document magic", [h](Bytes &b) { b[rd32(&b[12]) + rd32(&b[h + 12 + 16 * 1 + 8])] = 'X'; }},
  };
  for (auto &c : cases) {
    Bytes b = good;
    c.damage(b);
    EXPECT_EQ(romfs_res_patch(b.data(), b.size(), 1662, 1080, 0), 0) << c.what;
  }
}

}  // namespace
