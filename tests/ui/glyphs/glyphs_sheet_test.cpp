// The button sheet: recognised by its hash among full-size RGBA8 uploads, redrawn for the Xbox,
// PlayStation and keyboard icons, restored for the console's own, the same picture after any
// number of switches; the generation value; uploads that are not the sheet; the dump.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "input/input_bind.h"
#include "input/input_players_int.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "tests/support/png_check.h"
#include "tests/ui/glyphs/sheet_art.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

// Passes uploads to glyphs_apply, which redraws the button sheet in place and returns 1, or
// returns 0 and leaves the pixels alone. The fixture makes a sheet of its own and registers its
// hash, so that this picture is recognised. Through drawn() a test picks the icons by setting,
// uploads a fresh copy and gets back the pixels, the return value and the log. Settings, bindings
// and the glyph module's state are shared, so clean() runs before and after each test.
constexpr u64 kAddr = 0x5000123000ull;

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    clean();
    pristine = glyph_test_sheet();
    glyphs_test_accept(glyphs_sheet_hash(pristine.data(), 4096));
  }
  void TearDown() override {
    clean();
    glyphs_test_accept(0);
  }
  // Also switches off the simulated allocation failure, in case a test stopped before doing so
  // itself.
  void clean() {
    cfg_load((test_dir("glyphs-sheet") + "/none.ini").c_str());
    cfg_set("KZV_INPUT", "none");
    input_players_test_reset();
    input_map_reset();
    glyphs_test_reset();
    glyphs_test_fail_alloc(0);
  }
  // The sheet as it reaches the GPU with these icons.
  std::vector<u8> drawn(const char *icons, int *rc = nullptr, std::string *log = nullptr) {
    cfg_set("KZV_BUTTON_ICONS", icons);
    // Each call starts from the untouched art, as a new upload by the game would, because
    // glyphs_apply writes into the buffer it is given.
    std::vector<u8> px = pristine;
    int r = 0;
    const std::string l = test_logged([&] { r = glyphs_apply(kAddr, 37, 1024, 1024, px.data(), 4096); });
    if (rc) *rc = r;
    if (log) *log = l;
    return px;
  }
  // Whether any byte of the cell's 104 x 104 pixels differs between a and b.
  static bool cell_differs(const std::vector<u8> &a, const std::vector<u8> &b, int cell) {
    for (int y = 0; y < 104; y++) {
      // Cells are 104 pixels wide with a gap of 1, nine to a row, and rows count from the bottom
      // of the picture. Cell 11 is in row 1, column 2: its lowest line is 1023 - 105 = 918 and it
      // starts at pixel 210, byte 840.
      const size_t at = (size_t)(1023 - 105 * (cell / 9) - y) * 4096 + (size_t)105 * (cell % 9) * 4;
      if (memcmp(&a[at], &b[at], 104 * 4) != 0) return true;
    }
    return false;
  }
  std::vector<u8> pristine;
};

struct KindCase {
  const char *icons;
  int kind;
  int cells;  // redrawn
  const char *name;
};

class SheetKinds : public Sheet, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SheetKinds, CellsWithAnIconForTheKindAreRedrawnAndTheRestKeepTheGamesArt) {
  const KindCase &k = GetParam();
  int rc = 0;
  std::string log;
  const std::vector<u8> px = drawn(k.icons, &rc, &log);
  // The console's own icons return 1 as well: the sheet was recognised, even though no cell is
  // redrawn.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(glyphs_kind(), k.kind);
  EXPECT_NE(log.find("glyphs: button sheet 0x5000123000: " + std::string(k.name) + " icons, " +
                     std::to_string(k.cells) + " cells redrawn"),
            std::string::npos)
      << log;
  int differ = 0;
  for (int cell = 0; cell < GLYPHS_CELLS; cell++) {
    const bool changed = cell_differs(px, pristine, cell);
    differ += changed;
    const Meaning m = k_cells[cell];
    // These cells keep the game's art: those without a meaning, all of them for the console's own
    // icons, the stick cells (kind 3) unless the keyboard is shown, and cells of kind 2 with
    // argument 255 when it is.
    if (m.kind == 0 || k.kind == GLYPHS_VELTRIX || (m.kind == 3 && k.kind != GLYPHS_KEYBOARD) ||
        (m.kind == 2 && m.arg == 255 && k.kind == GLYPHS_KEYBOARD))
      EXPECT_FALSE(changed) << "cell " << cell;
    else
      EXPECT_TRUE(changed) << "cell " << cell;
  }
  // Ties the number in the log line to the cells whose pixels really differ.
  EXPECT_EQ(differ, k.cells);
  if (k.kind == GLYPHS_VELTRIX) EXPECT_EQ(px, pristine);
  // Outside the cells nothing changes.
  for (size_t y = 0; y < 1024; y++)
    for (size_t x = 945; x < 1024; x++) ASSERT_EQ(px[y * 4096 + x * 4], pristine[y * 4096 + x * 4]);
}

// The keyboard redraws 27 cells instead of 25: it gains the stick cells and loses those of kind 2
// with argument 255.
INSTANTIATE_TEST_SUITE_P(Kinds, SheetKinds,
                         ::testing::Values(KindCase{"veltrix", GLYPHS_VELTRIX, 0, "veltrix"},
                                           KindCase{"xbox", GLYPHS_XBOX, 25, "xbox"},
                                           KindCase{"playstation", GLYPHS_PLAYSTATION, 25, "playstation"},
                                           KindCase{"keyboard", GLYPHS_KEYBOARD, 27, "keyboard"}));

TEST_F(Sheet, PicturesAreTheSameAfterAnyNumberOfSwitches) {
  const std::vector<u8> xbox = drawn("xbox"), ps = drawn("playstation"), keys = drawn("keyboard");
  EXPECT_NE(xbox, ps);
  EXPECT_NE(ps, keys);
  // The rounds use another order than the first three pictures, so a picture that depended on the
  // one drawn before it would show up here.
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(drawn("keyboard"), keys);
    EXPECT_EQ(drawn("veltrix"), pristine);
    EXPECT_EQ(drawn("xbox"), xbox);
    EXPECT_EQ(drawn("playstation"), ps);
  }
}

TEST_F(Sheet, PadIconsFollowTheBindings) {
  const std::vector<u8> before = drawn("xbox");
  // A on the west button: the A cell and the diamond showing A change, the B cell does not.
  ASSERT_EQ(input_map_bind("A", "pad:west"), 1);
  const std::vector<u8> after = drawn("xbox");
  // Cell 0 is A, cell 11 the diamond that shows A, and cell 19 is B.
  EXPECT_TRUE(cell_differs(before, after, 0));
  EXPECT_TRUE(cell_differs(before, after, 11));
  EXPECT_FALSE(cell_differs(before, after, 19));
}

TEST_F(Sheet, AutoKindFollowsTheDeviceAndThePadsLabels) {
  struct Case {
    int device, south, east, kind;
  };
  // The keyboard wins whatever labels the pad has. For a pad, the labels of its south and east
  // buttons decide: 1, 2 and 2, 1 are the same pair the other way round and tell Xbox from the
  // console's own. Without labels, 0, 0, the choice is Xbox.
  const Case cases[] = {
      {INPUT_DEVICE_KEYBOARD, 5, 6, GLYPHS_KEYBOARD}, {INPUT_DEVICE_PAD, 5, 6, GLYPHS_PLAYSTATION},
      {INPUT_DEVICE_PAD, 2, 1, GLYPHS_VELTRIX},       {INPUT_DEVICE_PAD, 1, 2, GLYPHS_XBOX},
      {INPUT_DEVICE_PAD, 0, 0, GLYPHS_XBOX},
  };
  cfg_set("KZV_BUTTON_ICONS", "auto");
  for (const Case &c : cases) {
    players_last_device.store(c.device);
    players_pad_labels[0].store(c.south);
    players_pad_labels[1].store(c.east);
    EXPECT_EQ(glyphs_kind(), c.kind) << c.device << " " << c.south << " " << c.east;
  }
  cfg_set("KZV_BUTTON_ICONS", "xbox");
  EXPECT_EQ(glyphs_kind(), GLYPHS_XBOX);  // the setting wins over the device
}

TEST_F(Sheet, GenerationChangesWithTheKindAndTheBindingsOnly) {
  cfg_set("KZV_BUTTON_ICONS", "xbox");
  const u32 xbox = glyphs_generation();
  // Asking again without a change must give the same value.
  EXPECT_EQ(glyphs_generation(), xbox);
  cfg_set("KZV_BUTTON_ICONS", "playstation");
  const u32 ps = glyphs_generation();
  EXPECT_NE(ps, xbox);
  ASSERT_EQ(input_map_bind("B", "pad:north"), 1);
  const u32 rebound = glyphs_generation();
  EXPECT_NE(rebound, ps);
  // A key binding does not change what pad icons show, but changes the keyboard's.
  cfg_set("KZV_BUTTON_ICONS", "keyboard");
  const u32 keys = glyphs_generation();
  ASSERT_EQ(input_map_bind("X", "key:q, pad:default"), 1);
  EXPECT_NE(glyphs_generation(), keys);
  cfg_set("KZV_BUTTON_ICONS", "playstation");
  // The value is the same as before the key binding, although the kind was switched to the
  // keyboard and back. It therefore depends on what the icons show and is not a running count of
  // changes.
  EXPECT_EQ(glyphs_generation(), rebound);
}

struct Hostile {
  const char *what;
  int format;
  u32 w, h, row;
};

TEST_F(Sheet, UploadsThatCannotBeTheSheetAreLeftAloneWithoutALogLine) {
  // Formats 37 and 56 are both accepted for the sheet elsewhere in these tests, 38 is not. A row
  // of 4095 bytes is one short of 1024 pixels of 4 bytes.
  const Hostile cases[] = {
      {"narrower", 37, 1023, 1024, 4096}, {"shorter", 37, 1024, 1023, 4096}, {"larger", 37, 2048, 2048, 8192},
      {"empty", 37, 0, 0, 0},             {"other format", 38, 1024, 1024, 4096}, {"negative format", -1, 1024, 1024, 4096},
      {"rows too short", 37, 1024, 1024, 4095}, {"no rows", 56, 1024, 1024, 0},
  };
  cfg_set("KZV_BUTTON_ICONS", "xbox");
  for (const Hostile &c : cases) {
    std::vector<u8> px = pristine;
    // Starts at -1 so that a 0 can only come from the call.
    int rc = -1;
    const std::string log = test_logged([&] { rc = glyphs_apply(kAddr, c.format, c.w, c.h, px.data(), c.row); });
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(log, "") << c.what;
    EXPECT_EQ(px, pristine) << c.what;
  }
  EXPECT_EQ(glyphs_apply(kAddr, 37, 1024, 1024, nullptr, 4096), 0);
}

TEST_F(Sheet, WideRowsAreReadAndRedrawnInPlace) {
  cfg_set("KZV_BUTTON_ICONS", "keyboard");
  const std::vector<u8> tight = drawn("keyboard");
  // Each row gets 64 bytes of padding filled with 0xAB. The sheet must still be recognised, so the
  // padding cannot count towards its hash, and the redraw must not write into it.
  const u32 row = 4096 + 64;
  std::vector<u8> wide((size_t)row * 1024, 0xAB);
  for (size_t y = 0; y < 1024; y++) memcpy(&wide[y * row], &pristine[y * 4096], 4096);
  ASSERT_EQ(glyphs_apply(kAddr, 56, 1024, 1024, wide.data(), row), 1);
  for (size_t y = 0; y < 1024; y++) {
    ASSERT_EQ(memcmp(&wide[y * row], &tight[y * 4096], 4096), 0) << "row " << y;
    for (u32 x = 4096; x < row; x++) ASSERT_EQ(wide[y * row + x], 0xAB) << "row " << y;
  }
}

TEST_F(Sheet, OtherTexturesAreLoggedAndDumpedFourTimesAtMost) {
  const std::string dir = test_dir("glyphs-dump");
  cfg_set("KZV_GLYPH_DUMP", dir.c_str());
  std::vector<u8> other(1024 * 4096, 7);
  std::string log;
  // Six textures at addresses 0x1000 to 0x1005; only the first four may be logged and dumped.
  for (int i = 0; i < 6; i++)
    log += test_logged([&] { EXPECT_EQ(glyphs_apply(0x1000 + i, 37, 1024, 1024, other.data(), 4096), 0); });
  EXPECT_EQ(test_count(log, "is not the button sheet (hash "), 4);
  EXPECT_EQ(test_count(log, "glyphs: dumped "), 4);
  EXPECT_NE(log.find("glyphs: 1024x1024 RGBA8 texture 0x1003 is not the button sheet"), std::string::npos);
  EXPECT_EQ(log.find("texture 0x1004"), std::string::npos);
  // The sheet is still dumped after the limit for other textures is used up, which makes five
  // files.
  const std::vector<u8> sheet = drawn("playstation");
  int files = 0;
  for (const auto &f : std::filesystem::directory_iterator(dir)) {
    // 1024 x 1024 pixels of 4 bytes are 4 MiB, without any header.
    files++;
    EXPECT_EQ(std::filesystem::file_size(f.path()), 4u << 20) << f.path();
  }
  EXPECT_EQ(files, 5);
  EXPECT_TRUE(std::filesystem::exists(dir + "/glyph_1000.rgba"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/glyph_1004.rgba"));
  // The sheet's dump has the address and the kind of icons in its name and holds the redrawn
  // pixels, not the game's art.
  const std::vector<u8> dumped = file_bytes(dir + "/glyph_5000123000_playstation.rgba");
  EXPECT_EQ(dumped, sheet);
}

TEST_F(Sheet, AnUnwritableDumpFolderIsSkippedSilently) {
  // The parent folder does not exist either, so no file can be created there.
  cfg_set("KZV_GLYPH_DUMP", (test_dir("glyphs-nodump") + "/missing/deeper").c_str());
  std::string log;
  drawn("xbox", nullptr, &log);
  EXPECT_EQ(log.find("dumped"), std::string::npos) << log;
}

TEST_F(Sheet, WithoutRoomForThePristineCopyTheUploadIsNotTakenForTheSheet) {
  // Makes the allocation of the pristine copy fail. The upload then counts as an ordinary texture:
  // 0 is returned and its pixels stay as they were.
  glyphs_test_fail_alloc(1);
  int rc = -1;
  EXPECT_EQ(drawn("xbox", &rc), pristine);
  EXPECT_EQ(rc, 0);
  glyphs_test_fail_alloc(0);
  // The failure is not remembered: the next upload of the same picture is recognised and redrawn.
  EXPECT_NE(drawn("xbox", &rc), pristine);
  EXPECT_EQ(rc, 1);
}

}  // namespace
