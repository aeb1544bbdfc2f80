/*
 * Checks how the loader binds symbols and applies relocations, on small modules built in memory. A
 * test describes its modules with Builder, place_all writes and places them in load order,
 * relocate_all runs the linking passes, and the slots are then read back by label and compared
 * with the expected addresses. Cases that must end the process run in a child, and the parent
 * judges them by exit code and output. Host function registrations and their use counts belong to
 * the process, not to a Placed, so they carry over between tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/hostfn.h"
#include "tests/loader/ldr_fixture.h"
#include "tests/support/child.h"

namespace {

using namespace xemw;

void host_a(Cpu *) {}
void host_b(Cpu *) {}

// Rows of this test binary's own tables.
HOST_OBSERVER("ldr_test_watched", host_a);
HOST_OVERRIDE("ldr_test_table_override", host_a);

// A zeroed, aligned 8-byte word in the data segment for a relocation to write; the label finds it
// again once the module is written.
Ref slot(Builder &b, const std::string &label) { return b.zeros(DATA, 8, 8, 0, label); }

// The index mod must be b's position in the list given to place_all, because set.mods and out run
// parallel to that list.
u64 slot_value(const Placed &p, int mod, Builder &b, const std::string &label) {
  return word_at(p.set.mods[mod], p.out[(size_t)mod].offset(b.label(label)));
}

u64 addr_of(const Placed &p, int mod, Builder &b, const std::string &label) {
  return p.set.mods[mod].pub.base + p.out[(size_t)mod].offset(b.label(label));
}

// Needs place_all first, which sets nmods. Imports are counted in a second pass, when every module
// has been relocated.
void relocate_all(Placed *p) {
  for (int i = 0; i < p->set.nmods; ++i) ldr_relocate(&p->set, &p->set.mods[i]);
  for (int i = 0; i < p->set.nmods; ++i) ldr_count_imports(&p->set, &p->set.mods[i]);
}

TEST(LdrLink, TheFirstModuleInLoadOrderDefinesAGlobalForEveryone) {
  Builder a("a"), b("b");
  for (Builder *m : {&a, &b}) {
    add_basics(*m);
    m->define("dup", m->plain_function("dup", ""), TYPE_FUNC, 16);
    m->reloc(slot(*m, "ref"), R_ABS64, "dup");
  }
  // b also holds a hidden and a local definition of names that a defines globally.
  a.define("hidden", a.plain_function("hidden", ""), TYPE_FUNC, 16);
  a.define("local", a.plain_function("local", ""), TYPE_FUNC, 16);
  b.define("hidden", b.plain_function("hidden", ""), TYPE_FUNC, 16, BIND_GLOBAL, VIS_HIDDEN);
  b.define("local", b.plain_function("local", ""), TYPE_FUNC, 16, BIND_LOCAL);
  b.reloc(slot(b, "ref_hidden"), R_GLOB_DAT, "hidden");
  b.reloc(slot(b, "ref_local"), R_ABS64, "local", 4);
  Placed p;
  place_all(&p, {&a, &b});
  relocate_all(&p);
  EXPECT_EQ(slot_value(p, 0, a, "ref"), addr_of(p, 0, a, "dup"));
  EXPECT_EQ(slot_value(p, 1, b, "ref"), addr_of(p, 0, a, "dup")) << "b's own reference binds to a";
  // Hidden and local definitions stay inside b, so here its own ones win although a comes first.
  EXPECT_EQ(slot_value(p, 1, b, "ref_hidden"), addr_of(p, 1, b, "hidden"));
  EXPECT_EQ(slot_value(p, 1, b, "ref_local"), addr_of(p, 1, b, "local") + 4);
  // All three of b's relocations name a symbol that b defines, dup among them, although dup's
  // value comes from a.
  EXPECT_EQ(p.set.mods[1].sym_own, 3u);
  EXPECT_EQ(p.set.mods[1].kinds[K_ABS64], 2u);
  EXPECT_EQ(p.set.mods[1].kinds[K_GLOB_DAT], 1u);
}

TEST(LdrLink, ImportsAreCountedByTheModuleThatDefinesThem) {
  Builder a("a"), b("b"), c("c");
  add_basics(a);
  add_basics(b);
  add_basics(c);
  a.define("in_a", a.plain_function("in_a", ""), TYPE_FUNC, 16);
  c.define("in_c", c.plain_function("in_c", ""), TYPE_FUNC, 16);
  b.plt("in_a");
  b.plt("in_c");
  b.reloc(slot(b, "r1"), R_GLOB_DAT, "in_c");
  b.import("weak_nowhere", true);
  Placed p;
  place_all(&p, {&a, &b, &c});
  relocate_all(&p);
  const Mod &m = p.set.mods[1];
  // Counted by symbol: in_a, in_c and weak_nowhere. in_c counts once although a jump slot and r1
  // both use it.
  EXPECT_EQ(m.imports, 3u);
  EXPECT_EQ(m.import_to[0], 1u);
  EXPECT_EQ(m.import_to[2], 1u);
  EXPECT_EQ(m.weak_unresolved, 1u);
  EXPECT_EQ(m.strong_unresolved, 0u);
  // Counted by relocation: two jump slots and r1. weak_nowhere has no relocation and adds nothing
  // here.
  EXPECT_EQ(m.sym_import, 3u);
  EXPECT_EQ(m.kinds[K_JUMP_SLOT], 2u);
}

TEST(LdrLink, AnOverrideBindsJumpSlotsAndDataReferencesToOneHostAddress) {
  // Registered before relocate_all, since the relocations look the name up while they are applied.
  hostfn_add_override("ldr_test_override", host_a);
  Builder m("m");
  add_basics(m);
  m.define("ldr_test_override", m.plain_function("guest_version", ""), TYPE_FUNC, 16);
  Ref stub = m.plt("ldr_test_override");
  (void)stub;
  m.reloc(slot(m, "data_ref"), R_GLOB_DAT, "ldr_test_override");
  m.reloc(slot(m, "data_ref2"), R_ABS64, "ldr_test_override");
  Placed p;
  place_all(&p, {&m});
  LdrRowUse before = ldr_ovr_used();
  // The entry behind the last table row counts the overrides added at run time. It may hold counts
  // of earlier tests, so only the difference is compared.
  u32 added_before = before.used[before.rows];
  relocate_all(&p);
  u64 host = hostfn_register("ldr_test_override", host_a);
  EXPECT_EQ(slot_value(p, 0, m, "data_ref"), host);
  EXPECT_EQ(slot_value(p, 0, m, "data_ref2"), host);
  EXPECT_EQ(word_at(p.set.mods[0], p.out[0].offset(m.plts()[0].slot)), host);
  EXPECT_STREQ(hostfn_name(host), "ldr_test_override");
  LdrRowUse after = ldr_ovr_used();
  EXPECT_EQ(after.used[after.rows] - added_before, 3u) << "three relocations matched the added override";
}

TEST(LdrLink, TableOverrideRowsCountTheRelocationsTheyMatch) {
  Builder m("m");
  add_basics(m);
  m.import("ldr_test_table_override");
  m.plt("ldr_test_table_override");
  Placed p;
  place_all(&p, {&m});
  relocate_all(&p);
  LdrRowUse use = ldr_ovr_used();
  int found = -1;
  for (int i = 0; i < use.rows; ++i) {
    const char *n = ldr_ovr_row_name(i);
    if (n && strcmp(n, "ldr_test_table_override") == 0) found = i;
  }
  ASSERT_GE(found, 0);
  EXPECT_EQ(use.used[found], 1u);
  // The override binds the slot, yet the import still counts as unresolved, because only guest
  // definitions settle that count.
  EXPECT_EQ(p.set.mods[0].strong_unresolved, 1u) << "no guest module defines it";
}

TEST(LdrLink, AJumpSlotWithAnObserverAndAnOverrideUsesTheObserver) {
  // host_b differs from the observer's host_a, so the bound address tells which of the two was
  // chosen.
  hostfn_add_override("ldr_test_watched", host_b);
  Builder m("m");
  add_basics(m);
  m.define("ldr_test_watched", m.plain_function("watched", ""), TYPE_FUNC, 16);
  m.plt("ldr_test_watched");
  m.reloc(slot(m, "data_ref"), R_GLOB_DAT, "ldr_test_watched");
  Placed p;
  place_all(&p, {&m});
  relocate_all(&p);
  u64 jump = word_at(p.set.mods[0], p.out[0].offset(m.plts()[0].slot));
  u64 data = slot_value(p, 0, m, "data_ref");
  EXPECT_EQ(data, hostfn_register("ldr_test_watched", host_b)) << "data references take the override";
  EXPECT_NE(jump, data);
  EXPECT_EQ(jump, hostfn_register_observer("ldr_test_watched", host_a, addr_of(p, 0, m, "watched")))
      << "the jump slot takes the observer, which remembers the guest definition";
  LdrRowUse use = ldr_obs_used();
  u32 total = 0;
  // Runs to rows inclusive to take in the entry behind the table rows. Only the jump slot counts;
  // the data reference went to the override.
  for (int i = 0; i <= use.rows; ++i) total += use.used[i];
  EXPECT_EQ(total, 1u);
}

TEST(LdrLink, WeakImportsThatNothingDefinesAreZeroAndKeepTheirAddend) {
  Builder m("m");
  add_basics(m);
  m.import("ldr_test_weak", true);
  m.reloc(slot(m, "abs"), R_ABS64, "ldr_test_weak", 0x10);
  m.reloc(slot(m, "glob"), R_GLOB_DAT, "ldr_test_weak");
  m.plt("ldr_test_weak");
  Placed p;
  place_all(&p, {&m});
  // Fill the slots first, so that a zero written by the loader shows.
  for (const char *l : {"abs", "glob"}) memset(reinterpret_cast<void *>(addr_of(p, 0, m, l)), 0xEE, 8);
  relocate_all(&p);
  EXPECT_EQ(slot_value(p, 0, m, "abs"), 0x10u);
  EXPECT_EQ(slot_value(p, 0, m, "glob"), 0u);
  EXPECT_EQ(word_at(p.set.mods[0], p.out[0].offset(m.plts()[0].slot)), 0u);
  EXPECT_EQ(p.set.stubs, 0u);
  // Three relocations use the symbol, but it is one import and counts once.
  EXPECT_EQ(p.set.mods[0].weak_unresolved, 1u);
}

TEST(LdrLink, StrongImportsThatNothingDefinesReachAFatalStub) {
  Builder m("m");
  add_basics(m);
  Ref call_site = m.plain_function("caller", "", 8);
  m.define("caller", call_site, TYPE_FUNC, 32);
  m.plt("ldr_test_missing");
  Placed p;
  place_all(&p, {&m});
  relocate_all(&p);
  EXPECT_EQ(p.set.stubs, 1u);
  EXPECT_EQ(p.set.mods[0].strong_unresolved, 1u);
  u64 target = word_at(p.set.mods[0], p.out[0].offset(m.plts()[0].slot));
  EXPECT_STREQ(hostfn_name(target), "ldr_test_missing");
  // A return address points behind the call: caller+12 means the call stands at caller+8, which
  // the message has to name.
  u64 lr = addr_of(p, 0, m, "caller") + 12;
  ChildResult r = run_in_child([&] {
    // The process's own module table, so that the caller is described.
    LdrSet *s = ldr_set();
    for (int i = 0; i < p.set.nmods; ++i) s->mods[i] = p.set.mods[i];
    s->nmods = p.set.nmods;
    Cpu c{};
    // The stub receives only the Cpu, so pc has to identify the import and x30 the caller.
    c.pc = target;
    c.x[30] = lr;
    unresolved_stub(&c);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("FATAL: call to unresolved import ldr_test_missing from m+"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(caller+0x8)"), std::string::npos) << r.output;
}

TEST(LdrLink, PackedRelativeRelocationsFollowTheirBitmaps) {
  Builder m("m");
  add_basics(m);
  std::vector<u8> words(0x400, 0);
  // Each word holds its own index, 0 to 127, so a relocated word reads base plus index and an
  // untouched one just its index.
  for (size_t i = 0; i < words.size() / 8; ++i) words[8 * i] = (u8)i;
  m.add(DATA, words, 8, 0, "words");
  // A first write only to learn the offset; the assertion below checks that the added entries did
  // not move it.
  Output first = m.write();
  u64 at = first.offset(m.label("words"));
  m.raw_relr(at);       // relocates words[0]
  // The address entry leaves the position at at + 8 and each bitmap covers 63 words: 8 + 504 =
  // 512, which is word 64.
  m.raw_relr(1);        // a bitmap with only its lowest bit set: nothing, 504 bytes on
  m.raw_relr(2 | 1);    // the first word of the next stretch: words[64]
  Placed p;
  place_all(&p, {&m});
  ASSERT_EQ(p.out[0].offset(m.label("words")), at);
  relocate_all(&p);
  const Mod &mod = p.set.mods[0];
  EXPECT_EQ(word_at(mod, at), mod.pub.base + 0);
  EXPECT_EQ(word_at(mod, at + 8), 1u);
  EXPECT_EQ(word_at(mod, at + 512), mod.pub.base + 64);
  // Counts relocated words, not table entries: three entries relocate two words.
  EXPECT_EQ(mod.relr_count, 2u);
}

TEST(LdrLink, RelativeRelocationsOfBothTablesAddTheBase) {
  Builder packed("packed"), plain("plain");
  for (Builder *b : {&packed, &plain}) {
    add_basics(*b);
    // Seventy slots exceed the 64 words that one address entry and one bitmap can cover, so the
    // packed table needs more than that pair. The targets f + i differ, so a mixed-up slot shows.
    for (int i = 0; i < 70; ++i) b->relative(slot(*b, "r" + std::to_string(i)), b->label("f").at((u64)i));
  }
  plain.options().pack_relative = false;
  Placed p;
  place_all(&p, {&packed, &plain});
  relocate_all(&p);
  for (int m = 0; m < 2; ++m) {
    Builder &b = m ? plain : packed;
    for (int i = 0; i < 70; ++i) {
      EXPECT_EQ(slot_value(p, m, b, "r" + std::to_string(i)), addr_of(p, m, b, "f") + (u64)i);
    }
    EXPECT_EQ(p.set.mods[m].kinds[K_RELATIVE], 70u);
  }
  EXPECT_EQ(p.set.mods[0].relr_count, 70u);
  EXPECT_EQ(p.set.mods[1].nrela, 70u);
}

// Relocation tables that would write outside the data segment or cannot be read are fatal.
TEST(LdrLink, MalformedRelocationsEndTheProcess) {
  struct Case {
    const char *what;
    bool relr;
    u64 offset;  // from the image end when above 1 << 62
    u32 type, sym;
    const char *message;
  };
  const u64 END = 1ull << 63;
  const Case cases[] = {
      {"last 7 bytes", false, END - 7, 1027, 0, "loader: m relocation 0 writes +0x"},
      {"text", false, 0x40, 1027, 0, "loader: m relocation 0 writes +0x40, outside the data segment"},
      {"unknown type", false, 0, 5, 1, "loader: m relocation 0 has type 5"},
      {"symbol 0", false, 0, 257, 0, "loader: m relocation 0 names symbol 0"},
      {"symbol past the table", false, 0, 1025, 99, "loader: m relocation 0 names symbol 99"},
      {"RELR in text", true, 0x40, 0, 0, "loader: m RELR entry 0 writes +0x40, outside the data segment"},
      {"RELR at the end", true, END - 4, 0, 0, "loader: m RELR entry 0 writes +0x"},
  };
  for (const Case &c : cases) {
    Builder m("m");
    add_basics(m);
    Output o = m.write();
    u64 off = c.offset >= END ? o.image_size - (END - c.offset) : c.offset ? c.offset : o.offset(m.label("obj"));
    if (c.relr) {
      m.raw_relr(off);
    } else {
      m.raw_rela(false, off, c.type, c.sym, 0);
    }
    Placed p;
    // Placing happens in the child too, so the process may end there or in relocate_all; either
    // satisfies the case.
    ChildResult r = run_in_child([&] {
      place_all(&p, {&m});
      relocate_all(&p);
    });
    EXPECT_EQ(r.exit_code, 70) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(std::string("FATAL: ") + c.message), std::string::npos) << c.what << ": " << r.output;
  }
}

// A string table in the data segment passes every check while its bytes are zero; a relocation
// then overwrites the last names with non-zero bytes up to the image's end, so the next reader of
// those names would run out of the image. The module must be refused before it is linked.
TEST(LdrLink, RelocationsCannotRewriteTheNamesTheyWereCheckedWith) {
  // Built twice with the same contents: once to learn the image size, then with the names placed
  // at its last 8 bytes.
  auto build = [](Builder &b, u64 names_at) {
    b.define("f", b.plain_function("f", ""), TYPE_FUNC, 16);
    b.import("i", true);  // weak: bound to 0, the relocation writes its addend
    Ref names = b.zeros(DATA, 8, 8, names_at, "names");
    b.reloc(names, R_ABS64, "i", 0x4141414141414141);
  };
  Builder first("m");
  build(first, 0);
  Output o = first.write();
  // The names' 8 bytes end the image: the string table "\0f\0i\0" fits in them, all zeros.
  u64 at = o.image_size - 8;
  Builder b("m");
  build(b, at);
  o = b.write();
  // The test means something only if the names still end the image after the second layout.
  ASSERT_EQ(o.offset(b.label("names")), at);
  ASSERT_EQ(o.image_size, at + 8);
  b.dyn_set(5, at);
  Placed p;
  ChildResult r = run_in_child([&] {
    place_all(&p, {&b});
    relocate_all(&p);
  });
  EXPECT_EQ(r.exit_code, 70) << "signal " << r.signal << ": " << r.output;
  EXPECT_NE(r.output.find("FATAL: loader: m DT_STRTAB at +"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("reaches into the data segment"), std::string::npos) << r.output;
}

TEST(LdrLink, ReferencesToTheEntryPointMustHoldItsAddress) {
  struct Case {
    const char *what;
    bool define;
    int refs;
    i64 addend;
    const char *fatal;
  };
  const Case cases[] = {
      {"two good references", true, 2, 0, nullptr},
      {"no definition", false, 1, 0, "FATAL: loader: vzMain is not defined"},
      {"no reference", true, 0, 0, "FATAL: loader: no reference to vzMain to check"},
      {"an addend", true, 1, 8, "refers to vzMain as"},
  };
  for (const Case &c : cases) {
    Builder main("main"), sdk("sdk");
    add_basics(main);
    add_basics(sdk);
    if (c.define) main.define("vzMain", main.plain_function("vzMain", ""), TYPE_FUNC, 16);
    // The first reference is a GLOB_DAT and the next an ABS64, so both kinds are checked. With
    // addend 8 the slot holds vzMain + 8, which the identity check has to refuse.
    for (int i = 0; i < c.refs; ++i) sdk.reloc(slot(sdk, "ref" + std::to_string(i)), i ? R_ABS64 : R_GLOB_DAT, "vzMain", c.addend);
    Placed p;
    ChildResult r = run_in_child([&] {
      place_all(&p, {&main, &sdk});
      relocate_all(&p);
      ldr_check_identity(&p.set);
      // The set is filled in the child, so the count reaches the parent as printed text.
      printf("identity refs %llu\n", (unsigned long long)p.set.identity_refs);
    });
    if (c.fatal) {
      EXPECT_EQ(r.exit_code, 70) << c.what;
      EXPECT_NE(r.output.find(c.fatal), std::string::npos) << c.what << ": " << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_NE(r.output.find("identity refs 2"), std::string::npos) << r.output;
    }
  }
}

TEST(LdrLink, AddressesAreDescribedByModuleAndFunction) {
  Builder m("m");
  add_basics(m);
  // g covers +0x1000 to +0x100F, so +0x1008 is described as g+0x8 while +0x1020 lies behind it and
  // gets the module offset alone.
  m.define("g", m.plain_function("g", "", 4, 0x1000), TYPE_FUNC, 0x10);
  m.define("sizeless", m.plain_function("sizeless", "", 4, 0x2000), TYPE_FUNC, 0);
  Placed p;
  place_all(&p, {&m});
  u64 base = p.set.mods[0].pub.base;
  char buf[128];
  EXPECT_STREQ(ldr_describe_in(&p.set, base + 0x1008, buf, sizeof buf), "m+0x1008 (g+0x8)");
  EXPECT_STREQ(ldr_describe_in(&p.set, base + 0x1020, buf, sizeof buf), "m+0x1020");
  // A function of size 0 has no known end, so an address 0x400 bytes on is still given to it.
  EXPECT_STREQ(ldr_describe_in(&p.set, base + 0x2400, buf, sizeof buf), "m+0x2400 (sizeless+0x400)");
  EXPECT_STREQ(ldr_describe_in(&p.set, base - 4, buf, sizeof buf), std::string("0x").append([&] {
                 char h[32];
                 snprintf(h, sizeof h, "%llx", (unsigned long long)(base - 4));
                 return std::string(h);
               }()).c_str());
  EXPECT_STREQ(ldr_describe_in(&p.set, base + 0x1008, buf, 6), "m+0x1");
}

TEST(LdrLink, PltStubsAreFoundThroughTheirJumpSlots) {
  Builder m("m");
  add_basics(m);
  m.define("own", m.plain_function("own", ""), TYPE_FUNC, 16);
  Ref a = m.plt("own");
  Ref b = m.plt("ldr_test_elsewhere");
  Placed p;
  place_all(&p, {&m});
  u64 base = p.set.mods[0].pub.base;
  // The jump slots need no relocation first: stubs are found right after placing, even for a name
  // that no module defines.
  EXPECT_EQ(ldr_plt_stub_in(&p.set, "m", "own"), base + p.out[0].offset(a));
  EXPECT_EQ(ldr_plt_stub_in(&p.set, "m", "ldr_test_elsewhere"), base + p.out[0].offset(b));
  // f is defined but has no jump slot, so there is no stub to find; 0 stands for that and for an
  // unknown module.
  EXPECT_EQ(ldr_plt_stub_in(&p.set, "m", "f"), 0u);
  EXPECT_EQ(ldr_plt_stub_in(&p.set, "nope", "own"), 0u);
}

}  // namespace
