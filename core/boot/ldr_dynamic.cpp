// A placed module's MOD0 header, dynamic section, symbols and the loader's symbol hash. Every
// offset read from the module is checked against the image before it is followed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/base/bytes.h"
#include "core/boot/ldr_int.h"

namespace {

// [off, off + n) lies inside an image of size bytes.
bool inside(u64 off, u64 n, u64 size) { return off <= size && n <= size - off; }


struct DynTags {
  u64 val[37];  // the small tags by number
  bool has[37];
  u64 gnu_hash;
  bool has_gnu_hash;
};

// A table of n bytes at off with the given alignment, checked against the image.
bool table_ok(const Mod *m, const char *what, u64 off, u64 n, u64 align, LdrErr *err) {
  if (!inside(off, n, m->pub.size)) {
    ldr_errf(err, "loader: %s %s at +%#llx (%#llx bytes) lies outside the image", m->pub.name, what,
             (unsigned long long)off, (unsigned long long)n);
    return false;
  }
  if (off % align) {
    ldr_errf(err, "loader: %s %s at +%#llx is misaligned", m->pub.name, what, (unsigned long long)off);
    return false;
  }
  return true;
}

// Relocations write the data segment, and the symbols, their names and the relocation tables
// are read again after them: a table among those must end before the data segment, so that
// what was checked here is still what is read then.
bool before_data(const Mod *m, const char *what, u64 off, u64 n, LdrErr *err) {
  if (n == 0 || off + n <= m->pub.data_off) return true;
  ldr_errf(err, "loader: %s %s at +%#llx (%#llx bytes) reaches into the data segment, which relocations write",
           m->pub.name, what, (unsigned long long)off, (unsigned long long)n);
  return false;
}

bool read_dynamic(const Mod *m, DynTags *t, LdrErr *err) {
  const u8 *img = reinterpret_cast<const u8 *>(m->pub.base);
  u64 size = m->pub.size;
  if (size < 8) {
    ldr_errf(err, "loader: %s has no MOD0 header", m->pub.name);
    return false;
  }
  u64 hdr = rd32(img + 4);
  if (!inside(hdr, 8, size) || memcmp(img + hdr, "MOD0", 4) != 0) {
    ldr_errf(err, "loader: %s has no MOD0 header", m->pub.name);
    return false;
  }
  i32 rel;
  memcpy(&rel, img + hdr + 4, 4);
  u64 dyn = hdr + (u64)(i64)rel;
  // A negative offset wraps to a huge value and fails the bound below.
  if (!inside(dyn, 16, size) || dyn % 8) {
    ldr_errf(err, "loader: %s dynamic section at +%#llx lies outside the image", m->pub.name,
             (unsigned long long)dyn);
    return false;
  }
  memset(t, 0, sizeof *t);
  for (u64 at = dyn;; at += 16) {
    if (!inside(at, 16, size)) {
      ldr_errf(err, "loader: %s dynamic section at +%#llx runs past the image without DT_NULL",
               m->pub.name, (unsigned long long)dyn);
      return false;
    }
    u64 tag = rd64(img + at), val = rd64(img + at + 8);
    if (tag == DT_NULL) break;
    if (tag < 37) {
      t->val[tag] = val;
      t->has[tag] = true;
    } else if (tag == DT_GNU_HASH) {
      t->gnu_hash = val;
      t->has_gnu_hash = true;
    }
  }
  return true;
}

// Symbols counted from a GNU hash table: one past the highest index reached through the buckets
// and their chains, or the first hashed index when every bucket is below it.
bool gnu_hash_count(const Mod *m, u64 off, u32 *count, LdrErr *err) {
  const u8 *img = reinterpret_cast<const u8 *>(m->pub.base);
  if (!table_ok(m, "DT_GNU_HASH", off, 16, 8, err)) return false;
  u32 nbuckets = rd32(img + off), symoffset = rd32(img + off + 4), bloom = rd32(img + off + 8);
  u64 buckets = off + 16 + 8ull * bloom;
  if (!table_ok(m, "DT_GNU_HASH", off, 16 + 8ull * bloom + 4ull * nbuckets, 8, err)) return false;
  u32 top = 0;
  for (u32 b = 0; b < nbuckets; ++b) top = std::max(top, rd32(img + buckets + 4ull * b));
  if (nbuckets == 0 || top < symoffset) {
    *count = symoffset;
    return true;
  }
  u64 chains = buckets + 4ull * nbuckets;
  for (u64 i = top;; ++i) {
    u64 at = chains + 4 * (i - symoffset);
    if (!inside(at, 4, m->pub.size) || i >= 0xFFFFFFFFull) {
      ldr_errf(err, "loader: %s DT_GNU_HASH chain of symbol %llu runs outside the image", m->pub.name,
               (unsigned long long)top);
      return false;
    }
    if (rd32(img + at) & 1) {
      *count = (u32)(i + 1);
      return true;
    }
  }
}

}  // namespace

u32 fnv1a(const char *s) {
  u32 h = 0x811C9DC5u;
  for (; *s; ++s) h = (h ^ (u8)*s) * 16777619u;
  return h;
}

bool mod_parse(Mod *m, LdrErr *err) {
  DynTags t;
  if (!read_dynamic(m, &t, err)) return false;
  const char *name = m->pub.name;
  u64 base = m->pub.base, size = m->pub.size;
  const u8 *img = reinterpret_cast<const u8 *>(base);

  if (t.has[DT_INIT]) {
    // The constructor-flag decoder reads the function's first eight words.
    if (!table_ok(m, "DT_INIT", t.val[DT_INIT], 32, 4, err)) return false;
    m->pub.init = base + t.val[DT_INIT];
    m->init_off = (u32)t.val[DT_INIT];
  }
  if (t.has[DT_INIT_ARRAY]) {
    u64 n = t.has[DT_INIT_ARRAYSZ] ? t.val[DT_INIT_ARRAYSZ] : 0;
    if (!table_ok(m, "DT_INIT_ARRAY", t.val[DT_INIT_ARRAY], n, 8, err)) return false;
    m->pub.init_array = base + t.val[DT_INIT_ARRAY];
    m->pub.init_array_size = n;
  }
  if (t.has[DT_RELA]) {
    m->nrela = t.val[DT_RELASZ] / 24;
    if (!table_ok(m, "DT_RELA", t.val[DT_RELA], m->nrela * 24, 8, err)) return false;
    m->rela = reinterpret_cast<const Elf64Rela *>(base + t.val[DT_RELA]);
  }
  if (t.has[DT_JMPREL]) {
    m->njmprel = t.val[DT_PLTRELSZ] / 24;
    if (!table_ok(m, "DT_JMPREL", t.val[DT_JMPREL], m->njmprel * 24, 8, err)) return false;
    m->jmprel = reinterpret_cast<const Elf64Rela *>(base + t.val[DT_JMPREL]);
  }
  if (t.has[DT_RELR]) {
    m->nrelr = t.val[DT_RELRSZ] / 8;
    if (!table_ok(m, "DT_RELR", t.val[DT_RELR], m->nrelr * 8, 8, err)) return false;
    m->relr = reinterpret_cast<const u64 *>(base + t.val[DT_RELR]);
  }
  if (!t.has[DT_SYMTAB] || !t.has[DT_STRTAB] || (!t.has[DT_HASH] && !t.has_gnu_hash)) {
    ldr_errf(err, "loader: %s lacks DT_SYMTAB, DT_STRTAB or a symbol hash", name);
    return false;
  }
  u32 nsyms = 0;
  if (t.has[DT_HASH]) {
    if (!table_ok(m, "DT_HASH", t.val[DT_HASH], 8, 4, err)) return false;
    nsyms = rd32(img + t.val[DT_HASH] + 4);
  } else if (!gnu_hash_count(m, t.gnu_hash, &nsyms, err)) {
    return false;
  }
  if (!table_ok(m, "DT_SYMTAB", t.val[DT_SYMTAB], 24ull * nsyms, 8, err)) return false;
  if (!table_ok(m, "DT_STRTAB", t.val[DT_STRTAB], 1, 1, err)) return false;
  m->syms = reinterpret_cast<const Elf64Sym *>(base + t.val[DT_SYMTAB]);
  m->nsyms = nsyms;
  m->strtab = reinterpret_cast<const char *>(base + t.val[DT_STRTAB]);
  m->strtab_end = size - t.val[DT_STRTAB];
  // Every name must end inside the image, so that later readers never run past it.
  for (u32 i = 0; i < nsyms; ++i) {
    u64 off = m->syms[i].name;
    if (off >= m->strtab_end || !memchr(m->strtab + off, 0, m->strtab_end - off)) {
      ldr_errf(err, "loader: %s symbol %u has a name outside the image", name, i);
      return false;
    }
  }
  if (!before_data(m, "DT_SYMTAB", t.val[DT_SYMTAB], 24ull * nsyms, err) ||
      !before_data(m, "DT_STRTAB", t.val[DT_STRTAB], 1, err) ||
      !before_data(m, "DT_RELA", t.val[DT_RELA], m->nrela * 24, err) ||
      !before_data(m, "DT_JMPREL", t.val[DT_JMPREL], m->njmprel * 24, err)) {
    return false;
  }
  m->strtab_end = m->pub.data_off - t.val[DT_STRTAB];
  for (u32 i = 0; i < nsyms; ++i) {
    u64 off = m->syms[i].name;
    if (off >= m->strtab_end || !memchr(m->strtab + off, 0, m->strtab_end - off)) {
      ldr_errf(err, "loader: %s symbol %u has a name that reaches into the data segment, which relocations write",
               name, i);
      return false;
    }
  }

  // The loader's symbol hash: FNV-1a, power-of-two table at most half full, linear probing.
  u64 slots = 16;
  while (slots < 2ull * nsyms) slots <<= 1;
  m->hash = static_cast<u32 *>(calloc(slots, sizeof(u32)));
  if (!m->hash) rt_fatal("loader: symbol hash allocation");
  m->hash_mask = (u32)(slots - 1);
  for (u32 i = 1; i < nsyms; ++i) {
    const char *s = sym_name(m, i);
    if (m->syms[i].shndx == 0 || !s[0]) continue;
    for (u32 k = fnv1a(s);; ++k) {
      u32 &slot = m->hash[k & m->hash_mask];
      if (!slot) {
        slot = i;
        break;
      }
      if (strcmp(sym_name(m, slot), s) == 0) break;  // the first symbol of a name stays
    }
  }

  m->funcs = static_cast<u32 *>(malloc(sizeof(u32) * (nsyms ? nsyms : 1)));
  if (!m->funcs) rt_fatal("loader: function table allocation");
  m->nfuncs = 0;
  for (u32 i = 1; i < nsyms; ++i) {
    const Elf64Sym &s = m->syms[i];
    if (s.shndx != 0 && (s.info & 15) == STT_FUNC && sym_name(m, i)[0]) m->funcs[m->nfuncs++] = i;
  }
  const Elf64Sym *syms = m->syms;
  std::sort(m->funcs, m->funcs + m->nfuncs, [syms](u32 a, u32 b) {
    return syms[a].value != syms[b].value ? syms[a].value < syms[b].value : a < b;
  });

  m->res_plain = static_cast<Res *>(calloc(nsyms ? nsyms : 1, sizeof(Res)));
  m->res_jump = static_cast<Res *>(calloc(nsyms ? nsyms : 1, sizeof(Res)));
  if (!m->res_plain || !m->res_jump) rt_fatal("loader: resolution table allocation");
  return true;
}

void mod_release(Mod *m) {
  free(m->hash);
  free(m->funcs);
  free(m->res_plain);
  free(m->res_jump);
  free(m->plt_slot);
  free(m->plt_stub);
  m->hash = nullptr;
  m->funcs = nullptr;
  m->res_plain = m->res_jump = nullptr;
  m->plt_slot = m->plt_stub = nullptr;
}
