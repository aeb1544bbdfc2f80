/*
 * Lays out the test title's modules by placing code and data in each module's builder under
 * labels. The small helpers return a Ref, which later calls use to attach symbols, relocations or
 * init-array entries. desc_title() passes one shared Title through every area's description, and
 * only then has each module build its init array. That order matters because constructors() reads
 * the ctors and filler lists as they stand when it is called.
 */
#include "tests/title/gen/title_desc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boot/version.h"

#include "tests/title/xem_writer/a64.h"

using namespace xemw;

Ref TitleModule::fn(const std::string &label, const std::string &cname, const std::string &sym, u32 words, u64 pin) {
  std::vector<u32> code(words, a64::NOP);
  // words must be at least 1, as back() needs an element; the default 4 gives three NOPs and a
  // RET.
  code.back() = a64::RET;
  return fn_code(label, cname, sym, std::move(code), pin);
}

Ref TitleModule::fn_code(const std::string &label, const std::string &cname, const std::string &sym,
                         std::vector<u32> code, u64 pin) {
  // Taken before the move below, after which the vector's size can't be relied on.
  u64 size = code.size() * 4;
  Ref r = b.function(std::move(code), label, cname, pin);
  if (!sym.empty()) b.define(sym, r, TYPE_FUNC, size);
  return r;
}

Ref TitleModule::object(int seg, const std::string &label, u64 size, u64 align, u64 pin, const std::string &sym) {
  Ref r = b.zeros(seg, size, align, pin, label);
  if (!sym.empty()) b.define(sym, r, TYPE_OBJECT, size);
  return r;
}

Ref TitleModule::bytes(int seg, const std::string &label, std::vector<u8> data, u64 align, u64 pin) {
  return b.add(seg, std::move(data), align, pin, label);
}

// The target is named by symbol, so no Ref to it is needed, unlike in address_of().
Ref TitleModule::pointer_to(const std::string &label, u32 type, const std::string &sym, i64 addend) {
  Ref r = b.zeros(DATA, 8, 8, 0, label);
  b.reloc(r, type, sym, addend);
  return r;
}

Ref TitleModule::address_of(const std::string &label, Ref target, u64 pin) {
  Ref r = b.zeros(DATA, 8, 8, pin, label);
  b.relative(r, target);
  return r;
}

void TitleModule::constructors(u64 count) {
  const std::vector<Ref> &fill = filler.empty() ? ctors : filler;
  // A count below ctors.size() would drop a constructor. A count of 0 passes even when ctors has
  // entries, and none of them is then listed.
  if (count && (fill.empty() || count < ctors.size())) {
    fprintf(stderr, "kzvtitle: %s cannot fill %llu init-array entries\n", name().c_str(), (unsigned long long)count);
    exit(1);
  }
  Ref flag = b.zeros(DATA, 4, 4, 0, "ctor_flag");
  // An empty init array still has its place, so that DT_INIT_ARRAY lies in the module.
  Ref array = b.zeros(DATA, count ? 8 * count : 8, 8, 0, "init_array");
  for (u64 i = 0; i < count; ++i) {
    // With 2 ctors, 3 fillers and a count of 7, the entries are c0 c1 f0 f1 f2 f0 f1: entry 5
    // takes filler (5 - 2) % 3 = 0.
    Ref e = i < ctors.size() ? ctors[i] : fill[(i - ctors.size()) % fill.size()];
    b.relative(array.at(8 * i), e);
  }
  Ref init = fn_code("dt_init", name() + "_dt_init", "", Builder::ctor_init_code(24));
  b.ctor_init_fixups(init, flag);
  b.set_init(init);
  // The size follows count, so an empty array is declared as 0 bytes although 8 are reserved.
  b.set_init_array(array, 8 * count);
  constants["init_array_count"] = count;
}

Title::Title()
    : main("main", TITLE_MAIN_BASE),
      subsdk0("subsdk0", TITLE_SUBSDK0_BASE),
      subsdk1("subsdk1", TITLE_SUBSDK1_BASE),
      sdk("sdk", TITLE_SDK_BASE) {}

void desc_title(Title &t) {
  desc_main_game(t);
  desc_main_version(t);
  desc_main_wide(t);
  desc_main_ctors(t);
  desc_sdk_init(t);
  desc_sdk_os(t);
  desc_sdk_gfx(t);
  desc_sdk_fs(t);
  desc_main_fs(t);
  desc_sdk_sync(t);
  desc_sdk_codec(t);
  desc_sdk_time(t);
  desc_subsdk(t);
  desc_main_patch(t);
  desc_main_gfx(t);
  desc_main_gfx_loop(t);
  desc_sdk_swkbd(t);
  desc_main_zstd(t);
  desc_main_services(t);
  desc_sdk_services(t);
  desc_sdk_audio(t);
  desc_main_audio(t);
  // The three predicates test different variant names, so at most one of these runs.
  if (t.vkq()) desc_main_vkq(t);
  if (t.vkframe()) desc_main_vkframe(t);
  if (t.audio()) desc_main_audio_run(t);
  // Constructors last, with the init-array counts of the game version the title is laid out as.
  const RtVersion *v = rt_version_row(TITLE_VERSION);
  for (TitleModule *m : t.modules()) {
    u64 count = 0;
    // Keeps a row with 0 entries, which is valid, apart from a module with no row, which ends the
    // run.
    bool listed = false;
    for (const RtInitCount &row : v->inits) {
      if (row.name && m->name() == row.name) {
        count = row.entries;
        listed = true;
      }
    }
    if (!listed) {
      fprintf(stderr, "kzvtitle: game version %s has no init-array count for %s\n", v->display, m->name().c_str());
      exit(1);
    }
    m->constructors(count);
  }
}
