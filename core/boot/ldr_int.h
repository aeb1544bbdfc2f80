// The loader's own records, shared by its source files, its probe and its tests.
#pragma once

#include <cstdarg>

#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "platform/plat_thread.h"

// Published ELF64 layouts used inside XEM modules.
struct Elf64Sym {
  u32 name;
  u8 info;
  u8 other;
  u16 shndx;
  u64 value;
  u64 size;
};
struct Elf64Rela {
  u64 offset;
  u64 info;
  i64 addend;
};
static_assert(sizeof(Elf64Sym) == 24 && sizeof(Elf64Rela) == 24, "ELF64 layouts");

// Dynamic-section tags that the loader reads.
enum : u64 {
  DT_NULL = 0,
  DT_PLTRELSZ = 2,
  DT_HASH = 4,
  DT_STRTAB = 5,
  DT_SYMTAB = 6,
  DT_RELA = 7,
  DT_RELASZ = 8,
  DT_INIT = 12,
  DT_JMPREL = 23,
  DT_INIT_ARRAY = 25,
  DT_INIT_ARRAYSZ = 27,
  DT_RELRSZ = 35,
  DT_RELR = 36,
  DT_GNU_HASH = 0x6FFFFEF5,
};

// Relocation types (low 32 bits of info) and the counting kinds.
enum : u32 { R_ABS64 = 257, R_GLOB_DAT = 1025, R_JUMP_SLOT = 1026, R_RELATIVE = 1027 };
enum : int { K_RELATIVE = 0, K_ABS64 = 1, K_GLOB_DAT = 2, K_JUMP_SLOT = 3 };

enum : u8 { STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2 };
enum : u8 { STT_FUNC = 2 };

// One resolution cache cell.
enum : u8 { RES_UNSET = 0, RES_GUEST = 1, RES_OVERRIDE = 2, RES_OBSERVER = 3, RES_WEAK = 4, RES_STUB = 5 };
struct Res {
  u64 value;
  u8 kind;
  u32 row;  // RES_OVERRIDE, RES_OBSERVER: the counter of the matched row (ldr_ovr_used, ldr_obs_used)
};

// The loader's record of one module.
struct Mod {
  RtLoaded pub;
  u32 seg_off[3];   // text, read-only data, data
  u32 seg_size[3];
  const Elf64Sym *syms;
  const char *strtab;
  u32 nsyms;
  const Elf64Rela *rela;
  const Elf64Rela *jmprel;
  u64 nrela;
  u64 njmprel;
  const u64 *relr;
  u64 nrelr;       // words
  u64 relr_count;  // addresses relocated by RELR
  u32 *hash;       // symbol indices, 0 = empty
  u32 hash_mask;
  Res *res_plain;
  Res *res_jump;
  u32 *funcs;  // indices of function symbols sorted by value
  u32 nfuncs;
  u64 *plt_slot;  // sorted jump-slot addresses and their stubs, built on first use
  u64 *plt_stub;
  u64 nplt;
  u64 kinds[4];
  u32 sym_import;
  u32 sym_own;
  u32 imports;
  u32 import_to[8];
  u32 weak_unresolved;
  u32 strong_unresolved;
  u32 init_off;
  u64 strtab_end;  // bytes from strtab to the data segment: every name ends inside them
  int plt_built;
};

// A set of placed modules in load order: the process's own (ldr_set()), or a test's.
struct LdrSet {
  Mod mods[RT_GAME_MAX_MODULES];
  int nmods;
  u64 stubs;          // strong imports bound to unresolved_stub
  u64 identity_refs;  // references to vzMain that were checked
  PlatMutex plt_lock;
};

// The process's modules.
LdrSet *ldr_set(void);

// Runtime override and observer rows matched by the linker, one counter per row of the "ovr"
// and "obs" sections plus one for the overrides added at run time.
struct LdrRowUse {
  u32 *used;
  int rows;  // rows of the section, the extra counter not included
};
LdrRowUse ldr_ovr_used(void);
LdrRowUse ldr_obs_used(void);
// The name of raw row i of a section (null for an unnamed row).
const char *ldr_ovr_row_name(int i);
const char *ldr_obs_row_name(int i);

// Non-fatal readers of outside bytes. Each returns true, or false with the reason in err.
struct LdrErr {
  char text[256];
};
bool xem_parse(const u8 *file, u64 len, const char *name, Seg out[3], u64 *image_size, LdrErr *err);
bool xem_decode(const u8 *file, const Seg &s, u8 *dst, const char *name, int index, LdrErr *err);
// Reads the placed image of m (pub.name, pub.base, pub.size set): MOD0 header, dynamic section,
// symbol count, symbol hash, function list and resolution caches.
bool mod_parse(Mod *m, LdrErr *err);
// Frees what mod_parse allocated.
void mod_release(Mod *m);
void ldr_errf(LdrErr *err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Placement of one module from its file bytes at gm.base: header, commit, segments, the mods'
// code patches, the public record and mod_parse. Fatal on any error.
void ldr_place(Mod *m, const RtGameModule &gm, const u8 *file, u64 len, const RtGame *g);
// Fatal unless the patch lies wholly in the text segment [text_off, text_off + text_size).
void ldr_check_patch(const RtImagePatch &p, u64 text_off, u64 text_size);
// Links a set of placed modules: relocations, RELR, import counts, constructor flags, the
// vzMain identity check, sealing and the per-module log lines.
void ldr_link(LdrSet *s);
// The parts of ldr_link, for tests.
void ldr_relocate(LdrSet *s, Mod *m);
void ldr_count_imports(LdrSet *s, Mod *m);
void ldr_check_identity(LdrSet *s);
// The constructor flag's guest address decoded from the DT_INIT function, or 0.
u64 decode_ctor_flag(const Mod *m);

// Symbol search over a set in load order: value + base of the first module whose hash holds a
// defined symbol of that name with a non-zero address; 0 when none. *mod = its index.
u64 find_symbol(const LdrSet *s, const char *name, int *mod);
// The guest address a module's symbol binds to before overrides and observers: the first
// module in load order that defines a global or weak default-visibility symbol wins, even over
// the module's own definition; 0 when no module defines it.
u64 guest_symbol_value(const LdrSet *s, const Mod *m, u32 symi);
// The symbol's name (always terminated inside the image).
inline const char *sym_name(const Mod *m, u32 i) { return m->strtab + m->syms[i].name; }
const char *ldr_describe_in(const LdrSet *s, u64 addr, char *buf, size_t size);
u64 ldr_plt_stub_in(LdrSet *s, const char *module, const char *symbol);
u32 fnv1a(const char *s);
// The 4 KiB page an ADRP instruction at pc addresses.
inline u64 adrp_page(u32 w, u64 pc) {
  i64 imm = (i64)((((w >> 5) & 0x7FFFF) << 2) | ((w >> 29) & 3));
  if (imm & (1 << 20)) imm -= (1 << 21);
  return (pc & ~0xFFFull) + (u64)(imm * 4096);
}
