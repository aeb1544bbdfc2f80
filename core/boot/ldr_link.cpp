// Linking of the placed modules: the three relocation tables, symbol binding to guest code,
// overrides, observers, weak zeros and stubs, import counts, constructor flags, the vzMain
// identity check and sealing.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr_int.h"
#include "cpu/hostfn.h"
#include "platform/platform.h"

// The bounds of the link-time override and observer tables.
extern "C" {
// Weak, so the program still links when a section has no rows: the linker then defines no bounds,
// they read as null, and section_rows counts 0.
extern const RtHostEntry __start_ovr[] __attribute__((weak));
extern const RtHostEntry __stop_ovr[] __attribute__((weak));
extern const RtHostEntry __start_obs[] __attribute__((weak));
extern const RtHostEntry __stop_obs[] __attribute__((weak));
}

u64 guest_symbol_value(const LdrSet *s, const Mod *m, u32 symi) {
  const Elf64Sym &sym = m->syms[symi];
  const char *name = sym_name(m, symi);
  u8 bind = sym.info >> 4;
  u64 v = 0;
  if (sym.shndx != 0) {
    // Only a global or weak symbol with default visibility (low two bits of other are 0) can bind
    // to another module; a local or hidden one keeps its own definition.
    if (bind > STB_LOCAL && (sym.other & 3) == 0) v = find_symbol(s, name, nullptr);
    if (!v) v = m->pub.base + sym.value;
  } else if (name[0]) {
    // An import has no value of its own to fall back on: a failed search leaves 0, and resolve
    // then picks zero or the stub.
    v = find_symbol(s, name, nullptr);
  }
  return v;
}

namespace {

// The counters are allocated by the first row_of call, rows + 1 of them: with 5 rows, 0 to 4
// belong to the section and 5 to the run-time overrides.
struct RowUse {
  u32 *used = nullptr;
  int rows = 0;
};
RowUse ovr_use, obs_use;

int section_rows(const RtHostEntry *a, const RtHostEntry *b) { return a && b && b > a ? (int)(b - a) : 0; }

// The counter of the row that answered: its index in the section, or the extra counter for an
// override added at run time.
u32 row_of(RowUse *u, const RtHostEntry *start, const RtHostEntry *stop, const RtHostEntry *e) {
  if (!u->used) {
    u->rows = section_rows(start, stop);
    u->used = static_cast<u32 *>(calloc((size_t)u->rows + 1, sizeof(u32)));
    if (!u->used) rt_fatal("loader: row counter allocation");
  }
  if (start && e >= start && e < stop) return (u32)(e - start);
  return (u32)u->rows;
}

// Copied with memcpy because relocation offsets are checked for range but not for alignment.
void write64(u64 addr, u64 v) { memcpy(reinterpret_cast<void *>(addr), &v, 8); }
u64 read64(u64 addr) {
  u64 v;
  memcpy(&v, reinterpret_cast<const void *>(addr), 8);
  return v;
}

// All 8 bytes must fit: with a size of 0x5000 the last accepted offset is 0x4FF8. mod_parse
// refuses images under 8 bytes, so the subtraction cannot wrap.
bool in_data(const Mod *m, u64 off) { return off >= m->pub.data_off && off <= m->pub.size - 8; }

// Picks what a symbol binds to, in falling priority: an observer (jump slots only), an override,
// the guest definition, then zero for a weak symbol or unresolved_stub for any other. The guest
// address is looked up first because an observer is registered with it. As jump can change the
// answer, the two kinds of reference have separate caches.
Res resolve(LdrSet *s, Mod *m, u32 symi, bool jump) {
  const Elf64Sym &sym = m->syms[symi];
  const char *name = sym_name(m, symi);
  u8 bind = sym.info >> 4;
  u64 v = guest_symbol_value(s, m, symi);
  Res r{};
  const RtHostEntry *e;
  if (jump && name[0] && (e = hostfn_observer(name))) {
    r.value = hostfn_register_observer(name, e->fn, v);
    r.kind = RES_OBSERVER;
    r.row = row_of(&obs_use, __start_obs, __stop_obs, e);
  } else if (name[0] && (e = hostfn_override(name))) {
    r.value = hostfn_register(name, e->fn);
    r.kind = RES_OVERRIDE;
    r.row = row_of(&ovr_use, __start_ovr, __stop_ovr, e);
  } else if (v) {
    r.value = v;
    r.kind = RES_GUEST;
  } else if (bind == STB_WEAK) {
    r.value = 0;
    r.kind = RES_WEAK;
  } else {
    // Linking goes on with the stub in place, so an import that nothing defines becomes fatal only
    // when it is called.
    r.value = hostfn_register(name[0] ? name : "<unnamed import>", unresolved_stub);
    r.kind = RES_STUB;
    ++s->stubs;
    rt_log("%s: strong import %s is unresolved", m->pub.name, name);
  }
  return r;
}

void relocate_table(LdrSet *s, Mod *m, const Elf64Rela *t, u64 n) {
  for (u64 i = 0; i < n; ++i) {
    const Elf64Rela &r = t[i];
    if (!in_data(m, r.offset)) {
      rt_fatal("loader: %s relocation %llu writes +%#llx, outside the data segment", m->pub.name,
               (unsigned long long)i, (unsigned long long)r.offset);
    }
    u64 where = m->pub.base + r.offset;
    u32 type = (u32)r.info, symi = (u32)(r.info >> 32);
    if (type == R_RELATIVE) {
      write64(where, m->pub.base + (u64)r.addend);
      ++m->kinds[K_RELATIVE];
      continue;
    }
    int kind = type == R_ABS64 ? K_ABS64 : type == R_GLOB_DAT ? K_GLOB_DAT : type == R_JUMP_SLOT ? K_JUMP_SLOT : -1;
    if (kind < 0) rt_fatal("loader: %s relocation %llu has type %u", m->pub.name, (unsigned long long)i, type);
    // Index 0 is ELF's undefined symbol, and the upper bound keeps the reads of syms and the
    // caches in range. ldr_check_identity later uses the same indices without checking them again.
    if (symi == 0 || symi >= m->nsyms) {
      rt_fatal("loader: %s relocation %llu names symbol %u", m->pub.name, (unsigned long long)i, symi);
    }
    ++m->kinds[kind];
    if (m->syms[symi].shndx != 0) {
      ++m->sym_own;
    } else {
      ++m->sym_import;
    }
    bool jump = kind == K_JUMP_SLOT;
    // A symbol is resolved once per cache, so its later relocations reuse the address and do not
    // count or log a stub again. The row counters below still rise with each relocation.
    Res &cell = (jump ? m->res_jump : m->res_plain)[symi];
    if (cell.kind == RES_UNSET) cell = resolve(s, m, symi, jump);
    if (cell.kind == RES_OVERRIDE) ++ovr_use.used[cell.row];
    if (cell.kind == RES_OBSERVER) ++obs_use.used[cell.row];
    // S + A for data references, S alone for jump slots; a weak symbol left unresolved is S = 0
    // and keeps its addend.
    write64(where, jump ? cell.value : cell.value + (u64)r.addend);
  }
}

// The word already holds its addend, so the base is added in place; applying the same entry twice
// would add the base twice.
void relr_one(Mod *m, u64 off, u64 entry) {
  if (!in_data(m, off)) {
    rt_fatal("loader: %s RELR entry %llu writes +%#llx, outside the data segment", m->pub.name,
             (unsigned long long)entry, (unsigned long long)off);
  }
  u64 where = m->pub.base + off;
  write64(where, read64(where) + m->pub.base);
  ++m->relr_count;
  ++m->kinds[K_RELATIVE];
}

// An even word is the offset of one word to relocate, and sets where to the word after it. An odd
// word is a bitmap: bit 0 only marks it, and bits 1 to 63 stand for the next 63 words. For example
// 0x1000 relocates +0x1000 and sets where to 0x1008; a following 0x5 has bit 2 set, so b = 1 and
// +0x1010 is relocated.
void apply_relr(Mod *m) {
  u64 where = 0;
  for (u64 k = 0; k < m->nrelr; ++k) {
    u64 w = m->relr[k];
    if ((w & 1) == 0) {
      relr_one(m, w, k);
      where = w + 8;
      continue;
    }
    for (int b = 0; b < 63; ++b) {
      if ((w >> (b + 1)) & 1) relr_one(m, where + 8ull * b, k);
    }
    where += 63 * 8;
  }
}

bool is_adrp(u32 w) { return (w & 0x9F000000u) == 0x90000000u; }
bool is_ldr32(u32 w) { return (w & 0xFFC00000u) == 0xB9400000u; }

}  // namespace

LdrRowUse ldr_ovr_used(void) {
  // The null row matches nothing; the call only makes sure that the counters exist, even when no
  // relocation used a row.
  row_of(&ovr_use, __start_ovr, __stop_ovr, nullptr);
  return {ovr_use.used, ovr_use.rows};
}
LdrRowUse ldr_obs_used(void) {
  row_of(&obs_use, __start_obs, __stop_obs, nullptr);
  return {obs_use.used, obs_use.rows};
}
const char *ldr_ovr_row_name(int i) {
  return i >= 0 && i < section_rows(__start_ovr, __stop_ovr) ? __start_ovr[i].name : nullptr;
}
const char *ldr_obs_row_name(int i) {
  return i >= 0 && i < section_rows(__start_obs, __stop_obs) ? __start_obs[i].name : nullptr;
}

void ldr_relocate(LdrSet *s, Mod *m) {
  relocate_table(s, m, m->rela, m->nrela);
  relocate_table(s, m, m->jmprel, m->njmprel);
  apply_relr(m);
}

// Counts import symbols, not relocations, and looks at guest definitions alone: an import answered
// by an override still counts as unresolved when no module defines it.
void ldr_count_imports(LdrSet *s, Mod *m) {
  for (u32 i = 1; i < m->nsyms; ++i) {
    const Elf64Sym &sym = m->syms[i];
    const char *name = sym_name(m, i);
    if (sym.shndx != 0 || !name[0]) continue;
    ++m->imports;
    int k = -1;
    if (find_symbol(s, name, &k)) {
      ++m->import_to[k];
    } else if ((sym.info >> 4) == STB_WEAK) {
      ++m->weak_unresolved;
    } else {
      ++m->strong_unresolved;
    }
  }
}

// Looks for an ADRP and a 32-bit LDR through the same register at four fixed pairs of positions in
// the first eight words, which mod_parse checked to lie in the image. The first pair that fits
// decides: if its address falls outside the data segment the result is 0, and later pairs are not
// tried.
u64 decode_ctor_flag(const Mod *m) {
  if (!m->pub.init) return 0;
  u32 w[8];
  memcpy(w, reinterpret_cast<const void *>(m->pub.init), sizeof w);
  static const int kPairs[4][2] = {{4, 5}, {4, 6}, {5, 6}, {5, 7}};
  for (const auto &p : kPairs) {
    u32 a = w[p[0]], l = w[p[1]];
    if (!is_adrp(a) || !is_ldr32(l) || ((l >> 5) & 31) != (a & 31)) continue;
    // The load's 12-bit immediate counts 4-byte units: an immediate of 3 means 12 bytes into the
    // page.
    u64 flag = adrp_page(a, m->pub.init + 4ull * p[0]) + 4ull * ((l >> 10) & 0xFFF);
    bool ok = flag >= m->pub.base + m->pub.data_off && flag < m->pub.base + m->pub.size;
    return ok ? flag : 0;
  }
  return 0;
}

// Reads the slots back from memory, so every module must be relocated first. A slot must hold
// exactly the guest address of vzMain; an addend other than 0 would fail too.
void ldr_check_identity(LdrSet *s) {
  u64 expect = find_symbol(s, "vzMain", nullptr);
  if (!expect) rt_fatal("loader: vzMain is not defined");
  for (int i = 0; i < s->nmods; ++i) {
    Mod *m = &s->mods[i];
    const Elf64Rela *tables[2] = {m->rela, m->jmprel};
    u64 counts[2] = {m->nrela, m->njmprel};
    for (int t = 0; t < 2; ++t) {
      for (u64 k = 0; k < counts[t]; ++k) {
        const Elf64Rela &r = tables[t][k];
        u32 type = (u32)r.info, symi = (u32)(r.info >> 32);
        if ((type != R_ABS64 && type != R_GLOB_DAT) || strcmp(sym_name(m, symi), "vzMain") != 0) continue;
        u64 got = read64(m->pub.base + r.offset);
        if (got != expect) {
          rt_fatal("loader: %s +%#llx refers to vzMain as %#llx, not %#llx", m->pub.name,
                   (unsigned long long)r.offset, (unsigned long long)got, (unsigned long long)expect);
        }
        ++s->identity_refs;
      }
    }
  }
  if (s->identity_refs == 0) rt_fatal("loader: no reference to vzMain to check");
}

// Expects every module to be placed and parsed already, since a symbol may bind to a module later
// in the list. That module need not be relocated yet, because binding reads only symbol tables,
// which relocations cannot write.
void ldr_link(LdrSet *s) {
  for (int i = 0; i < s->nmods; ++i) {
    Mod *m = &s->mods[i];
    ldr_relocate(s, m);
    ldr_count_imports(s, m);
    m->pub.ctor_flag = decode_ctor_flag(m);
  }
  ldr_check_identity(s);
  for (int i = 0; i < s->nmods; ++i) {
    const RtLoaded &p = s->mods[i].pub;
    // Everything below the data segment becomes read-only; the data segment keeps its protection.
    if (p.data_off && !plat_mem_protect(p.base, p.data_off, PLAT_PROT_READ)) rt_fatal("loader: cannot seal %s", p.name);
  }
  for (int i = 0; i < s->nmods; ++i) {
    const Mod &m = s->mods[i];
    rt_log("loaded %-8s at %#llx size %#llx: %llu relocations, %u imports", m.pub.name,
           (unsigned long long)m.pub.base, (unsigned long long)m.pub.size,
           (unsigned long long)(m.nrela + m.njmprel + m.relr_count), m.imports);
  }
}
