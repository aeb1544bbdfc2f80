// The XEM module reader on arbitrary bytes: header, segments (LZ4), MOD0 header, dynamic
// section, symbols and hashes, relocations, the entry-point check, then the lookups that follow
// those tables (imports, PLT stubs, constructor flag, address descriptions). None of it may read
// or write outside the file or the image.
//
// An input is one module file or several back to back, each starting with its magic; they form
// one set in load order, so that imports resolve between them as in the game. Seeds are written
// by the build into <build>/fuzz/seeds/xem; run with the dictionary:
//   fuzz_xem -dict=fuzz/fuzz_xem.dict corpus/ <build>/fuzz/seeds/xem
//
// The loader ends the process on a malformed relocation or entry-point reference, which is the
// right answer for the game but would read as a crash here. Those steps therefore run only on
// sets that the same rules accept, checked first below; the reading itself runs on every input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boot/ldr_int.h"
#include "cpu/hostfn.h"
#include "platform/plat_vm.h"

namespace {

constexpr int kMaxMods = 4;
constexpr u64 kWindow = 64ull << 20;  // the largest image; each module has a window of its own
const char *const kNames[kMaxMods] = {"fuzz0", "fuzz1", "fuzz2", "fuzz3"};

// The modules' windows, reserved once. An image is committed at the start of its window and
// decommitted afterwards, so it starts zero-filled, costs only the pages written, and a read
// past its end faults on the reserved pages that follow.
u64 windows() {
  static u64 at = [] {
    for (u64 a = 0x5B0000000000ull; a < 0x5C0000000000ull; a += 1ull << 32) {
      if (plat_mem_reserve(a, kWindow * kMaxMods, 0)) return a;
    }
    fprintf(stderr, "fuzz_xem: cannot reserve the module windows\n");
    abort();
  }();
  return at;
}

// Gives an image's pages back. The next input must start on zero-filled pages: a window that
// kept this input's bytes would make each result depend on the inputs before it.
void release_window(u64 base, u64 size) {
  if (plat_mem_decommit(base, size)) return;
  fprintf(stderr, "fuzz_xem: cannot decommit the module window at %#llx\n", (unsigned long long)base);
  abort();
}

u64 read64(u64 addr) {
  u64 v;
  memcpy(&v, reinterpret_cast<const void *>(addr), 8);
  return v;
}

// A host-function registration keeps the name it is given and takes a new slot for every new
// name. The linker registers overrides and observers under the module's own names, so each row
// is registered once here under the row's name: the linker's registrations then find these.
void register_rows() {
  for (int obs = 0; obs < 2; ++obs) {
    for (int i = 0; const char *n = hostfn_table_name(obs, i); ++i) {
      const RtHostEntry *e = obs ? hostfn_observer(n) : hostfn_override(n);
      if (e) hostfn_register(e->name, e->fn);
    }
  }
}

// Places module i of the input as ldr_place does, in its window; false when the loader would
// refuse it.
bool place(Mod *m, int i, const u8 *file, u64 len) {
  const char *name = kNames[i];
  Seg seg[3];
  u64 image = 0;
  LdrErr err;
  if (!xem_parse(file, len, name, seg, &image, &err)) return false;
  if (image == 0 || image > kWindow) return false;
  u8 *img = reinterpret_cast<u8 *>(windows() + kWindow * i);
  if (!plat_mem_commit(reinterpret_cast<u64>(img), image)) return false;
  *m = Mod{};
  m->pub.name = name;
  m->pub.base = reinterpret_cast<u64>(img);
  m->pub.size = image;
  bool ok = true;
  for (int k = 0; k < 3 && ok; ++k) {
    ok = (u64)seg[k].mem_off + seg[k].size <= image && xem_decode(file, seg[k], img + seg[k].mem_off, name, k, &err);
    m->seg_off[k] = seg[k].mem_off;
    m->seg_size[k] = seg[k].size;
  }
  m->pub.text_end = (u64)seg[0].mem_off + seg[0].size;
  m->pub.data_off = seg[2].mem_off;
  ok = ok && m->pub.data_off % 4096 == 0 && seg[1].mem_off >= m->pub.text_end &&
       seg[2].mem_off >= (u64)seg[1].mem_off + seg[1].size && mod_parse(m, &err);
  if (!ok) {
    mod_release(m);
    release_window(m->pub.base, image);
    return false;
  }
  return true;
}

bool in_data(const Mod *m, u64 off) { return off >= m->pub.data_off && off <= m->pub.size - 8; }

// [p, p + n) overlaps the data segment, which relocations write.
bool in_written(const Mod *m, const void *p, u64 n) {
  u64 off = reinterpret_cast<u64>(p) - m->pub.base;
  return n && off + n > m->pub.data_off;
}

// The symbol would be bound to the unresolved-import stub (a new host function per name).
bool would_stub(const LdrSet *s, const Mod *m, u32 symi, bool jump) {
  const Elf64Sym &sym = m->syms[symi];
  const char *name = sym_name(m, symi);
  if (name[0] && ((jump && hostfn_observer(name)) || hostfn_override(name))) return false;
  u8 bind = sym.info >> 4;
  u64 v = guest_symbol_value(s, m, symi);
  return !v && bind != STB_WEAK;
}

bool table_links(const LdrSet *s, const Mod *m, const Elf64Rela *t, u64 n) {
  if (in_written(m, t, n * sizeof *t)) return false;
  for (u64 i = 0; i < n; ++i) {
    u32 type = (u32)t[i].info, symi = (u32)(t[i].info >> 32);
    if (!in_data(m, t[i].offset)) return false;
    if (type == R_RELATIVE) continue;
    if (type != R_ABS64 && type != R_GLOB_DAT && type != R_JUMP_SLOT) return false;
    if (symi == 0 || symi >= m->nsyms || would_stub(s, m, symi, type == R_JUMP_SLOT)) return false;
  }
  return true;
}

// ldr_relocate would link the module without ending the process.
bool links(const LdrSet *s, const Mod *m) {
  if (!table_links(s, m, m->rela, m->nrela) || !table_links(s, m, m->jmprel, m->njmprel)) return false;
  if (in_written(m, m->relr, m->nrelr * 8)) return false;
  u64 where = 0;
  for (u64 k = 0; k < m->nrelr; ++k) {
    u64 w = m->relr[k];
    if ((w & 1) == 0) {
      if (!in_data(m, w)) return false;
      where = w + 8;
      continue;
    }
    for (int b = 0; b < 63; ++b) {
      if (((w >> (b + 1)) & 1) && !in_data(m, where + 8ull * b)) return false;
    }
    where += 63 * 8;
  }
  return true;
}

// ldr_check_identity would pass on the linked set.
bool identity_holds(const LdrSet *s) {
  u64 expect = find_symbol(s, "vzMain", nullptr), refs = 0;
  if (!expect) return false;
  for (int i = 0; i < s->nmods; ++i) {
    const Mod *m = &s->mods[i];
    const Elf64Rela *tables[2] = {m->rela, m->jmprel};
    u64 counts[2] = {m->nrela, m->njmprel};
    for (int t = 0; t < 2; ++t) {
      for (u64 k = 0; k < counts[t]; ++k) {
        const Elf64Rela &r = tables[t][k];
        u32 type = (u32)r.info;
        if ((type != R_ABS64 && type != R_GLOB_DAT) || strcmp(sym_name(m, (u32)(r.info >> 32)), "vzMain") != 0) continue;
        if (read64(m->pub.base + r.offset) != expect) return false;
        ++refs;
      }
    }
  }
  return refs != 0;
}

// The lookups that the rest of the program makes on a loaded module.
void look_up(LdrSet *s, Mod *m, bool linked) {
  ldr_count_imports(s, m);
  m->pub.ctor_flag = decode_ctor_flag(m);
  char buf[128];
  for (u64 k = 0; k < m->njmprel && k < 64; ++k) {
    const Elf64Rela &r = m->jmprel[k];
    u32 symi = (u32)(r.info >> 32);
    if (symi < m->nsyms) ldr_plt_stub_in(s, m->pub.name, sym_name(m, symi));
    // A linked jump slot holds a guest or host-function address.
    if (linked) ldr_describe_in(s, read64(m->pub.base + r.offset), buf, sizeof buf);
  }
  for (u32 i = 1; i < m->nsyms && i < 16; ++i) ldr_plt_stub_in(s, m->pub.name, sym_name(m, i));
  for (u32 k = 0; k < m->nfuncs && k < 64; ++k) {
    const Elf64Sym &f = m->syms[m->funcs[k]];
    ldr_describe_in(s, m->pub.base + f.value + 4, buf, sizeof buf);
    ldr_describe_in(s, m->pub.base + f.value + f.size, buf, 16);
  }
  ldr_describe_in(s, m->pub.base + m->pub.size, buf, sizeof buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool rows = (register_rows(), true);
  (void)rows;
  static LdrSet set;
  set.nmods = 0;
  set.stubs = set.identity_refs = 0;
  // Each module runs from its magic to the next one's.
  for (size_t at = 0; at < size && set.nmods < kMaxMods;) {
    const void *next = set.nmods + 1 < kMaxMods && size - at > 4 ? memmem(data + at + 4, size - at - 4, "XEM0", 4) : nullptr;
    size_t end = next ? (size_t)(static_cast<const u8 *>(next) - data) : size;
    if (place(&set.mods[set.nmods], set.nmods, data + at, end - at)) ++set.nmods;
    at = end;
  }
  // Linking as ldr_link does, without sealing: each module's relocations, then the entry point.
  bool linked[kMaxMods] = {}, all = set.nmods > 0;
  for (int i = 0; i < set.nmods; ++i) {
    linked[i] = links(&set, &set.mods[i]);
    if (linked[i]) ldr_relocate(&set, &set.mods[i]);
    all = all && linked[i];
  }
  if (all && identity_holds(&set)) ldr_check_identity(&set);
  for (int i = 0; i < set.nmods; ++i) look_up(&set, &set.mods[i], linked[i]);
  for (int i = 0; i < set.nmods; ++i) {
    mod_release(&set.mods[i]);
    release_window(set.mods[i].pub.base, set.mods[i].pub.size);
  }
  set.nmods = 0;
  return 0;
}
