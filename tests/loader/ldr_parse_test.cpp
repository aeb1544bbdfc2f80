#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/loader/ldr_fixture.h"
#include "tests/title/xem_writer/a64.h"

namespace {

using namespace xemw;

void add_symbols(Builder &b) {
  add_basics(b);
  for (const char *n : {"alpha", "beta", "gamma"}) b.define(n, b.plain_function(n, ""), TYPE_FUNC, 16);
  b.import("imported_one");
  b.import("imported_two", true);
}

TEST(LdrParse, EitherSymbolHashCountsTheSameSymbols) {
  Builder sysv("sysv"), gnu("gnu");
  add_symbols(sysv);
  add_symbols(gnu);
  sysv.options().hash = HASH_SYSV;
  gnu.options().hash = HASH_GNU;
  Placed p;
  place_all(&p, {&sysv, &gnu});
  EXPECT_EQ(p.set.mods[0].nsyms, 8u);  // the null symbol, 5 defined, 2 imported
  EXPECT_EQ(p.set.mods[1].nsyms, 8u);
  int mod = -1;
  EXPECT_EQ(find_symbol(&p.set, "gamma", &mod), p.set.mods[0].pub.base + p.out[0].offset(sysv.label("gamma")));
  EXPECT_EQ(mod, 0);
  EXPECT_EQ(find_symbol(&p.set, "imported_one", nullptr), 0u);
  EXPECT_EQ(p.set.mods[0].nfuncs, 4u);
}

TEST(LdrParse, FunctionsAreSortedByAddress) {
  Builder b("m");
  b.define("late", b.plain_function("late", "", 4, 0x2000), TYPE_FUNC, 16);
  b.define("early", b.plain_function("early", "", 4, 0x1000), TYPE_FUNC, 16);
  Placed p;
  place_all(&p, {&b});
  const Mod &m = p.set.mods[0];
  ASSERT_EQ(m.nfuncs, 2u);
  EXPECT_STREQ(sym_name(&m, m.funcs[0]), "early");
  EXPECT_STREQ(sym_name(&m, m.funcs[1]), "late");
}

// A module whose offsets point outside its image must be refused with a reason, never read.
struct Outside {
  const char *what;
  std::function<void(Builder &)> tweak;
  const char *reason;
};

TEST(LdrParse, OffsetsOutsideTheImageAreRefused) {
  const Outside cases[] = {
      {"dynamic section", [](Builder &b) { b.mod0_dynamic(0x7FFFFFF0); }, "dynamic section at +"},
      {"negative dynamic offset", [](Builder &b) { b.mod0_dynamic(-64); }, "dynamic section at +"},
      {"symbol table", [](Builder &b) { b.dyn_set(6, 0x7FFFFFFFFFFFull); }, "DT_SYMTAB at +"},
      {"symbol table wrapping", [](Builder &b) { b.dyn_set(6, ~0ull - 7); }, "DT_SYMTAB at +"},
      {"misaligned symbol table", [](Builder &b) { b.dyn_set(6, 0x44); }, "DT_SYMTAB at +0x44 is misaligned"},
      {"string table", [](Builder &b) { b.dyn_set(5, 0x10000000); }, "DT_STRTAB at +"},
      {"symbol hash", [](Builder &b) { b.dyn_set(4, 0x10000000); }, "DT_HASH at +"},
      {"symbol count", [](Builder &) {}, "DT_SYMTAB at +"},
      {"relocations", [](Builder &b) { b.dyn_set(8, 24ull * 0x10000000); }, "DT_RELA at +"},
      {"init array", [](Builder &b) { b.dyn_set(27, 0x10000000); }, "DT_INIT_ARRAY at +"},
      {"GNU hash", [](Builder &b) {
         b.options().hash = HASH_GNU;
         b.dyn_set(0x6FFFFEF5, 0x7FFF0000);
       }, "DT_GNU_HASH at +"},
      {"no symbol hash", [](Builder &b) {
         b.dyn_remove(4);
         b.dyn_remove(0x6FFFFEF5);
       }, "lacks DT_SYMTAB, DT_STRTAB or a symbol hash"},
  };
  for (const Outside &c : cases) {
    Builder b("m");
    add_symbols(b);
    // A SysV hash table that claims 2^28 symbols.
    std::vector<u8> fake(16, 0);
    fake[7] = 0x10;
    b.add(RODATA, fake, 8, 0, "fake_hash");
    xemw::Ref rel = b.zeros(DATA, 8);
    b.reloc(rel, R_ABS64, "alpha");
    b.set_init_array(b.zeros(DATA, 8), 8);
    c.tweak(b);
    Output o = b.write();
    if (std::string(c.what) == "symbol count") {
      // Point DT_HASH at the fake table through a second write with its offset known.
      b.dyn_set(4, o.offset(b.label("fake_hash")));
      o = b.write();
    }
    Mod m{};
    place_raw(&m, "m", o);
    LdrErr err;
    EXPECT_FALSE(mod_parse(&m, &err)) << c.what;
    EXPECT_NE(strstr(err.text, c.reason), nullptr) << c.what << ": " << err.text;
    EXPECT_EQ(strncmp(err.text, "loader: m ", 10), 0) << err.text;
  }
}

TEST(LdrParse, AGnuHashChainWithoutEndRunsOutsideTheImage) {
  Builder b("m");
  add_symbols(b);
  b.options().hash = HASH_GNU;
  Output o = b.write();
  // A table at the end of the image: one bucket naming symbol 1, whose chain never ends.
  u64 at = (o.seg_off[DATA] + o.seg_size[DATA] + 0xFFF) & ~0xFFFull;
  u32 head[6] = {1, 1, 0, 6, 1, 2};  // 1 bucket from symbol 1, no bloom words; bucket 0 = 1; chain 2
  std::vector<u8> table(24, 0);
  memcpy(table.data(), head, sizeof head);
  b.add(DATA, table, 8, at);
  b.dyn_set(0x6FFFFEF5, at);
  o = b.write();
  Mod m{};
  place_raw(&m, "m", o);
  LdrErr err;
  EXPECT_FALSE(mod_parse(&m, &err));
  EXPECT_NE(strstr(err.text, "DT_GNU_HASH chain"), nullptr) << err.text;
}

TEST(LdrParse, SymbolNamesMustEndInsideTheImage) {
  Builder b("m");
  add_symbols(b);
  Output o = b.write();
  // The string table moved to the image's last byte: every name but the empty one starts past it.
  b.dyn_set(5, o.image_size - 1);
  o = b.write();
  Mod m{};
  place_raw(&m, "m", o);
  memset(reinterpret_cast<void *>(m.pub.base + m.pub.size - 1), 'x', 1);
  LdrErr err;
  EXPECT_FALSE(mod_parse(&m, &err));
  EXPECT_NE(strstr(err.text, "has a name outside the image"), nullptr) << err.text;
}

// Relocations write the data segment; the symbols, their names and the relocation tables are
// read again after them, so a module that keeps any of those there is refused before linking.
TEST(LdrParse, TablesThatRelocationsRewriteMustLieBeforeTheData) {
  struct Case {
    const char *what;
    u64 tag;         // moved to the zeros at +"moved" in the data segment (0: none)
    bool name_into;  // the string table moved so that symbol 1's name starts before the data and ends in it
    const char *reason;
  };
  const Case cases[] = {
      {"symbol table", 6, false, "DT_SYMTAB at +"},
      {"string table", 5, false, "DT_STRTAB at +"},
      {"relocations", 7, false, "DT_RELA at +"},
      {"jump slots", 23, false, "DT_JMPREL at +"},
      {"name across the data start", 0, true, "symbol 1 has a name that reaches into the data segment"},
  };
  for (const Case &c : cases) {
    Builder b("m");
    add_symbols(b);
    b.options().pack_relative = false;
    b.relative(b.zeros(DATA, 8), b.label("f"));
    b.plt("imported_one");
    b.zeros(DATA, 0x400, 8, 0, "moved");  // zeros: empty names, null relocations
    Output o = b.write();
    if (c.tag) b.dyn_set(c.tag, o.offset(b.label("moved")));
    // The string table two bytes before the data: symbol 0's name empty, symbol 1's "x" and on.
    if (c.name_into) b.dyn_set(5, o.seg_off[DATA] - 2);
    o = b.write();
    Mod m{};
    place_raw(&m, "m", o);
    if (c.name_into) memcpy(reinterpret_cast<void *>(m.pub.base + m.pub.data_off - 2), "\0x", 2);
    LdrErr err;
    EXPECT_FALSE(mod_parse(&m, &err)) << c.what;
    EXPECT_NE(strstr(err.text, c.reason), nullptr) << c.what << ": " << err.text;
    EXPECT_NE(strstr(err.text, "reaches into the data segment"), nullptr) << c.what << ": " << err.text;
    mod_release(&m);
  }
}

// Words 4 to 7 of DT_INIT: the first ADRP / 32-bit LDR pairing on the same register decides.
TEST(LdrParse, TheConstructorFlagIsDecodedFromTheInitFunction) {
  struct Case {
    const char *what;
    int adrp_at, ldr_at;
    u32 ldr;        // the load instruction, registers included
    u32 pages;      // the ADRP's page distance
    bool decoded;
  };
  const u32 ldr_w8_x19 = a64::ldr32(8, 19), ldr_x8_x19 = a64::ldr64(8, 19), ldr_w8_x20 = a64::ldr32(8, 20);
  const Case cases[] = {
      {"words 4 and 5", 4, 5, ldr_w8_x19, 1, true},
      {"words 4 and 6", 4, 6, ldr_w8_x19, 1, true},
      {"words 5 and 6", 5, 6, ldr_w8_x19, 1, true},
      {"words 5 and 7", 5, 7, ldr_w8_x19, 1, true},
      {"64-bit load in word 5", 4, 5, ldr_x8_x19, 1, false},
      {"other base register", 4, 5, ldr_w8_x20, 1, false},
      {"flag in text", 4, 5, ldr_w8_x19, 0, false},
      {"flag past the image", 4, 5, ldr_w8_x19, 3, false},
      {"ADRP in word 6", 6, 7, ldr_w8_x19, 1, false},
  };
  // A three-page module: text in the first page, data from +0x1000; DT_INIT at +0x100.
  alignas(4096) static u8 image[0x3000];
  for (const Case &c : cases) {
    memset(image, 0, sizeof image);
    u64 base = reinterpret_cast<u64>(image);
    u32 *w = reinterpret_cast<u32 *>(image + 0x100);
    for (int i = 0; i < 8; ++i) w[i] = a64::NOP;
    w[c.adrp_at] = a64::adrp(19) | (c.pages & 3) << 29;
    w[c.ldr_at] = c.ldr | 3u << 10;  // offset 3 * 4 (or 3 * 8 for the 64-bit load)
    Mod m{};
    m.pub.base = base;
    m.pub.size = sizeof image;
    m.pub.data_off = 0x1000;
    m.pub.init = base + 0x100;
    EXPECT_EQ(decode_ctor_flag(&m), c.decoded ? base + 0x1000ull * c.pages + 12 : 0) << c.what;
  }
}

TEST(LdrParse, TheWritersConstructorPatternDecodes) {
  Builder b("m");
  add_basics(b);
  xemw::Ref flag = b.zeros(DATA, 4, 4, 0, "flag");
  xemw::Ref init = b.function(Builder::ctor_init_code(), "init", "");
  b.ctor_init_fixups(init, flag);
  b.set_init(init);
  Placed p;
  place_all(&p, {&b});
  const Mod &m = p.set.mods[0];
  EXPECT_EQ(m.pub.init, m.pub.base + p.out[0].offset(init));
  EXPECT_EQ(decode_ctor_flag(&m), m.pub.base + p.out[0].offset(flag));
}

}  // namespace
