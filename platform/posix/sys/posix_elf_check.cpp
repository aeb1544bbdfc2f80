// A shared library checked as the dynamic loader will read it, before it is handed over: the
// loader maps the segments the program headers name (a segment past the end of a truncated
// file faults with SIGBUS when touched), follows the dynamic section's tables without bounds
// checks and asserts a few of their properties (ending the process with exit code 127). Every
// table it follows is checked here to lie inside the file and to agree with the others.
#include <elf.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/posix/sys/posix_elf_int.h"

namespace {

#ifndef DT_RELRSZ
// These tags arrived in elf.h later than the rest. The one guard on DT_RELRSZ stands for all
// three, and DT_RELRENT, the highest, sets the length of the arrays in Dyn.
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif

constexpr u64 kRelaSize = sizeof(Elf64_Rela);
constexpr u64 kSymSize = sizeof(Elf64_Sym);

// The copy through memcpy lets a structure be read at any byte offset, aligned or not. It does no
// bounds check, so the caller must already have shown that sizeof(T) bytes at p lie inside the
// file.
template <class T>
T get(const u8 *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The dynamic section's entries that the loader acts on.
struct Dyn {
  // Indexed directly by tag. An absent tag keeps the value 0 and has[] false, so a missing entry
  // size fails the later size comparisons just as a wrong one does.
  u64 val[38];  // tags 0..37
  bool has[38];
  u64 gnu_hash, versym, relacount, verdef, verneed, flags_1;
  bool has_gnu_hash, has_versym, has_relacount, has_verdef, has_verneed;
};

// Each checking step returns nullptr when it finds nothing wrong, or the message fail() wrote, and
// the first message ends the check. The file bytes and the message buffer are borrowed, so both
// must stay valid while the object is in use.
class Check {
 public:
  Check(const u8 *f, u64 size, char *why, size_t n) : f_(f), size_(size), why_(why), n_(n) {}

  const char *run();

 private:
  const u8 *f_;
  u64 size_;
  char *why_;
  size_t n_;
  Elf64_Ehdr eh_{};
  Dyn d_{};
  // Set by symbol_count(). versions() and relocations() use it as the bound for symbol indexes, so
  // it must be known before either runs.
  u64 nsyms_ = 0;
  // File offsets, not addresses: they are added to f_ directly. Each is filled by a file_at() call
  // that also proves the whole table is present.
  u64 sym_off_ = 0, str_off_ = 0, strsz_ = 0, versym_off_ = 0;
  // The highest version index found in the needed and defined version records, without the top
  // bit. 0 means no record gave one.
  u32 max_version_ = 0;

  const char *fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Comparing len with what is left after off avoids the sum off + len, which could wrap. With a
  // size of 100, off 90 and len 20 fail because 20 > 10.
  bool in_file(u64 off, u64 len) const { return off <= size_ && len <= size_ - off; }
  // Does no check of its own: i must be below e_phnum, and header() must have accepted the table's
  // place and entry size.
  Elf64_Phdr ph(int i) const { return get<Elf64_Phdr>(f_ + eh_.e_phoff + (u64)i * sizeof(Elf64_Phdr)); }
  // The file offset of [addr, addr+len) when one loadable segment holds all of it in its file
  // part.
  bool file_at(u64 addr, u64 len, u64 *off) const;
  // Whether one loadable segment (a writable one unless any) holds [addr, addr+len) in memory.
  bool mapped(u64 addr, u64 len, bool writable) const;
  // A NUL-terminated name at offset off of the string table.
  bool name_ok(u64 off) const;
  // Only for an offset that name_ok() has accepted; otherwise the string may have no end inside
  // the table.
  const char *name(u64 off) const { return reinterpret_cast<const char *>(f_ + str_off_ + off); }

  const char *header();
  const char *segments(Elf64_Phdr *dynamic);
  const char *dynamic(const Elf64_Phdr &dyn);
  const char *tables();
  const char *symbol_count();
  const char *versions();
  const char *relocations(u64 addr, u64 bytes, const char *what, u64 relative);
  const char *properties(const Elf64_Phdr &p);
};

// Returns the buffer itself, so a caller can report and leave in one statement. A message that is
// too long is cut to n_ bytes, terminator included. In the format attribute the object counts as
// argument 1, hence 2 and 3.
const char *Check::fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(why_, n_, fmt, ap);
  va_end(ap);
  return why_;
}

// Turns a virtual address into a file offset. With a segment at address 0x1000, file offset 0x400
// and 0x200 file bytes, address 0x1100 gives 0x500. The result may be read without another test
// only because segments() first checks that each segment's file part lies inside the file.
bool Check::file_at(u64 addr, u64 len, u64 *off) const {
  for (int i = 0; i < eh_.e_phnum; ++i) {
    Elf64_Phdr p = ph(i);
    if (p.p_type != PT_LOAD || addr < p.p_vaddr) continue;
    u64 at = addr - p.p_vaddr;
    // The first test keeps the subtraction in the second from wrapping. A range that runs from one
    // segment into the next is refused, even where the two touch.
    if (at > p.p_filesz || len > p.p_filesz - at) continue;
    *off = p.p_offset + at;
    return true;
  }
  return false;
}

// Unlike file_at(), this measures against p_memsz, so zero-filled memory with no bytes in the file
// counts too. It therefore yields no offset: there may be nothing in the file to read.
bool Check::mapped(u64 addr, u64 len, bool writable) const {
  for (int i = 0; i < eh_.e_phnum; ++i) {
    Elf64_Phdr p = ph(i);
    if (p.p_type != PT_LOAD || (writable && !(p.p_flags & PF_W)) || addr < p.p_vaddr) continue;
    u64 at = addr - p.p_vaddr;
    if (at <= p.p_memsz && len <= p.p_memsz - at) return true;
  }
  return false;
}

bool Check::name_ok(u64 off) const {
  if (off >= strsz_) return false;
  // The search stops at the table's end, so a last string without a terminator is refused rather
  // than read past the table.
  return memchr(f_ + str_off_ + off, 0, strsz_ - off) != nullptr;
}

const char *Check::header() {
  // Must come before the header is copied out, since get() would read past the end of a shorter
  // file.
  if (size_ < sizeof(Elf64_Ehdr)) {
    return fail("it is %llu bytes long, too short for an ELF header", (unsigned long long)size_);
  }
  eh_ = get<Elf64_Ehdr>(f_);
  if (memcmp(eh_.e_ident, ELFMAG, SELFMAG) != 0) return fail("it does not begin with an ELF header");
  if (eh_.e_ident[EI_CLASS] != ELFCLASS64 || eh_.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh_.e_ident[EI_VERSION] != EV_CURRENT) {
    return fail("it is not a 64-bit little-endian ELF file");
  }
  if (eh_.e_machine != EM_X86_64) return fail("it is built for machine %u, not x86-64", eh_.e_machine);
  if (eh_.e_type != ET_DYN) return fail("it is not a shared library (ELF type %u)", eh_.e_type);
  // ph() steps by sizeof(Elf64_Phdr), so any other entry size would misread the table. PN_XNUM
  // means the real count is stored elsewhere, while the loops here use e_phnum as it stands.
  if (eh_.e_phentsize != sizeof(Elf64_Phdr) || eh_.e_phnum == 0 || eh_.e_phnum == PN_XNUM) {
    return fail("its program header table is malformed (%u entries of %u bytes)", eh_.e_phnum, eh_.e_phentsize);
  }
  u64 ph_bytes = (u64)eh_.e_phnum * sizeof(Elf64_Phdr);
  if (!in_file(eh_.e_phoff, ph_bytes)) {
    return fail("its program header table (%#llx bytes at %#llx) lies past the end of the file at %#llx",
                (unsigned long long)ph_bytes, (unsigned long long)eh_.e_phoff, (unsigned long long)size_);
  }
  if (eh_.e_shoff || eh_.e_shnum) {
    // With more than 0xff00 sections the count is in the first section header, which must be there.
    u64 count = eh_.e_shnum ? eh_.e_shnum : 1;
    if (eh_.e_shentsize != sizeof(Elf64_Shdr)) return fail("its section headers are %u bytes, not 64", eh_.e_shentsize);
    if (!in_file(eh_.e_shoff, count * sizeof(Elf64_Shdr))) {
      return fail("its section header table (%llu entries at %#llx) lies past the end of the file at %#llx",
                  (unsigned long long)count, (unsigned long long)eh_.e_shoff, (unsigned long long)size_);
    }
  }
  return nullptr;
}

const char *Check::segments(Elf64_Phdr *dynamic) {
  int loads = 0, dynamics = 0;
  for (int i = 0; i < eh_.e_phnum; ++i) {
    Elf64_Phdr p = ph(i);
    // A segment without file bytes, such as one that is only zero-filled memory, has nothing to
    // read, so its offset is not tested.
    if (p.p_filesz && !in_file(p.p_offset, p.p_filesz)) {
      return fail("it ends at byte %llu, inside its segment %d (%#llx bytes at %#llx)", (unsigned long long)size_, i,
                  (unsigned long long)p.p_filesz, (unsigned long long)p.p_offset);
    }
    // A start of 0xfffffffffffff000 with 0x2000 bytes would end at 0x1000, below its start.
    if (p.p_vaddr + p.p_memsz < p.p_vaddr) return fail("its segment %d wraps around the address space", i);
    if (p.p_type == PT_LOAD) {
      ++loads;
      if (p.p_filesz > p.p_memsz) return fail("its segment %d holds more bytes in the file than in memory", i);
    } else if (p.p_type == PT_DYNAMIC) {
      ++dynamics;
      *dynamic = p;
    }
  }
  if (!loads) return fail("it has no loadable segment");
  // With exactly one, the copy left in *dynamic is the one dynamic section that run() passes on,
  // and versions() finds the same one again.
  if (dynamics != 1) return fail("it has %d dynamic sections, not one", dynamics);
  // Segments the loader reads or changes in memory after mapping the loadable ones.
  for (int i = 0; i < eh_.e_phnum; ++i) {
    // This needs a second pass: file_at() and mapped() look through all loadable segments, which
    // may come later in the table and must have passed the first loop.
    Elf64_Phdr p = ph(i);
    u64 off = 0;
    if (p.p_type == PT_PHDR) {
      u64 bytes = (u64)eh_.e_phnum * sizeof(Elf64_Phdr);
      // The address must lead back to e_phoff, so that the headers the loader sees in memory are
      // the very ones examined here.
      if (p.p_filesz < bytes || !file_at(p.p_vaddr, bytes, &off) || off != eh_.e_phoff) {
        return fail("its segment %d does not hold its program headers as loaded", i);
      }
    } else if (p.p_type == PT_TLS) {
      // The last test accepts powers of two and 0: 16 & 15 is 0, while 24 & 23 is 16 and fails.
      if (!file_at(p.p_vaddr, p.p_filesz, &off) || p.p_filesz > p.p_memsz || (p.p_align & (p.p_align - 1))) {
        return fail("its thread-local segment %d is malformed", i);
      }
    } else if (p.p_type == PT_GNU_RELRO) {
      if (!mapped(p.p_vaddr, p.p_memsz, true)) return fail("its read-only-after-relocation segment %d lies outside its writable segments", i);
    } else if (p.p_type == PT_GNU_PROPERTY) {
      if (const char *why = properties(p)) return why;
    }
  }
  return nullptr;
}

// The loader walks the property notes in memory and trusts their sizes.
const char *Check::properties(const Elf64_Phdr &p) {
  if (p.p_align != 8) return nullptr;  // the loader skips such a segment
  u64 off = 0;
  if (!file_at(p.p_vaddr, p.p_memsz, &off)) return fail("its property notes lie outside its loaded segments");
  u64 at = 0;
  while (p.p_memsz - at > sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr nh = get<Elf64_Nhdr>(f_ + off + at);
    u64 name = ((u64)nh.n_namesz + 7) & ~7ull, desc = ((u64)nh.n_descsz + 7) & ~7ull;
    u64 left = p.p_memsz - at - sizeof nh;
    if (name > left || desc > left - name) return fail("its property notes run past their segment");
    at += sizeof nh + name + desc;
  }
  return nullptr;
}

// Collects the entries into d_, then checks the entry sizes and required tables, and last the
// names. The later steps take their addresses and sizes from d_ and read strings through str_off_
// and strsz_, so this must succeed before tables() runs.
const char *Check::dynamic(const Elf64_Phdr &dyn) {
  if (dyn.p_filesz < sizeof(Elf64_Dyn)) return fail("its dynamic section is empty");
  u64 off = 0;
  if (!file_at(dyn.p_vaddr, dyn.p_filesz, &off)) return fail("its dynamic section lies outside its loaded segments");
  // The loader adds the load address to the section's pointers in place when it is writable.
  if ((dyn.p_flags & PF_W) && !mapped(dyn.p_vaddr, dyn.p_filesz, true)) {
    return fail("its dynamic section is marked writable but lies in a read-only segment");
  }
  // Rounds down, so a partial entry at the end is not read; the end marker must be among the whole
  // ones.
  u64 count = dyn.p_filesz / sizeof(Elf64_Dyn);
  bool ended = false;
  for (u64 i = 0; i < count && !ended; ++i) {
    Elf64_Dyn e = get<Elf64_Dyn>(f_ + off + i * sizeof(Elf64_Dyn));
    // The tag is signed in the file. As an unsigned value a negative one becomes very large, so it
    // cannot pass the test below 38 and index the arrays.
    u64 tag = (u64)e.d_tag, v = e.d_un.d_val;
    if (tag == DT_NULL) {
      ended = true;
    } else if (tag < 38) {
      // DT_NEEDED may occur many times and one slot could not hold them all; the name check below
      // and versions() read those entries from the section again. For other repeated tags the last
      // value stays.
      if (tag != DT_NEEDED) {
        d_.val[tag] = v;
        d_.has[tag] = true;
      }
    } else if (tag == DT_GNU_HASH) {
      d_.gnu_hash = v, d_.has_gnu_hash = true;
    } else if (tag == DT_VERSYM) {
      d_.versym = v, d_.has_versym = true;
    } else if (tag == DT_RELACOUNT) {
      d_.relacount = v, d_.has_relacount = true;
    } else if (tag == DT_VERDEF) {
      d_.verdef = v, d_.has_verdef = true;
    } else if (tag == DT_VERNEED) {
      d_.verneed = v, d_.has_verneed = true;
    }
  }
  // The loader has no entry count to stop at and walks on until DT_NULL, so without one it would
  // read beyond the section.
  if (!ended) return fail("its dynamic section has no end");
  if (d_.has[DT_PLTREL] && d_.val[DT_PLTREL] != DT_RELA) {
    return fail("its PLT relocations are of kind %llu, not RELA", (unsigned long long)d_.val[DT_PLTREL]);
  }
  if (d_.has[DT_RELA] && d_.val[DT_RELAENT] != kRelaSize) {
    return fail("its relocation entries are %llu bytes, not 24", (unsigned long long)d_.val[DT_RELAENT]);
  }
  if (d_.has[DT_RELR] && d_.val[DT_RELRENT] != 8) {
    return fail("its packed relocation entries are %llu bytes, not 8", (unsigned long long)d_.val[DT_RELRENT]);
  }
  if (d_.has[DT_SYMENT] && d_.val[DT_SYMENT] != kSymSize) {
    return fail("its symbols are %llu bytes, not 24", (unsigned long long)d_.val[DT_SYMENT]);
  }
  // Later steps use these three without asking whether they are present.
  if (!d_.has[DT_STRTAB] || !d_.has[DT_STRSZ] || !d_.has[DT_SYMTAB]) {
    return fail("it lacks its symbol or string table");
  }
  if (!d_.has[DT_HASH] && !d_.has_gnu_hash) return fail("it lacks a symbol hash table");
  strsz_ = d_.val[DT_STRSZ];
  if (!strsz_ || !file_at(d_.val[DT_STRTAB], strsz_, &str_off_)) {
    return fail("its string table lies outside its loaded segments");
  }
  // Names the loader reads: needed libraries, its own name, search paths.
  for (u64 i = 0; i < count; ++i) {
    // Names get a pass of their own because the string table's address and size may be listed
    // after the entries that refer to it.
    Elf64_Dyn e = get<Elf64_Dyn>(f_ + off + i * sizeof(Elf64_Dyn));
    if (e.d_tag == DT_NULL) break;
    if ((e.d_tag == DT_NEEDED || e.d_tag == DT_SONAME || e.d_tag == DT_RPATH || e.d_tag == DT_RUNPATH) &&
        !name_ok(e.d_un.d_val)) {
      return fail("its dynamic section names a string outside its string table");
    }
  }
  return nullptr;
}

// The symbol table carries no length of its own, so the count is derived from the hash tables:
// DT_HASH states it as its chain count, while the GNU table only implies it through its last
// chain. The symbol table and its names are then checked for that many entries.
const char *Check::symbol_count() {
  u64 off = 0;
  if (d_.has[DT_HASH]) {
    if (!file_at(d_.val[DT_HASH], 8, &off)) return fail("its symbol hash table lies outside its loaded segments");
    u64 nbucket = get<u32>(f_ + off), nchain = get<u32>(f_ + off + 4);
    // Two header words, then the buckets and chains, 4 bytes each: 3 buckets and 10 chains take (2
    // + 3 + 10) * 4 = 60 bytes. The counts are widened to 64 bits, so the sum cannot wrap.
    if (!file_at(d_.val[DT_HASH], (2 + nbucket + nchain) * 4, &off)) {
      return fail("its symbol hash table runs past its loaded segments");
    }
    for (u64 i = 0; i < nbucket + nchain; ++i) {
      // Buckets and chains both hold symbol indexes and lie next to each other, so one loop covers
      // them.
      if (get<u32>(f_ + off + 8 + i * 4) >= nchain) return fail("its symbol hash table names symbols it does not have");
    }
    nsyms_ = nchain;
  }
  if (d_.has_gnu_hash) {
    if (!file_at(d_.gnu_hash, 16, &off)) return fail("its GNU symbol hash table lies outside its loaded segments");
    u64 nbuckets = get<u32>(f_ + off), symoffset = get<u32>(f_ + off + 4), words = get<u32>(f_ + off + 8);
    // The filter word is picked by masking with the count less one, which works only for a power
    // of two.
    if (words == 0 || (words & (words - 1))) return fail("its GNU symbol hash table has %llu filter words", (unsigned long long)words);
    // Header, 8-byte filter words, then buckets: 2 words and 4 buckets give 16 + 16 + 16 = 48,
    // where the chain values begin. The chain value of symbol i is at 48 + (i - symoffset) * 4.
    u64 head = 16 + words * 8 + nbuckets * 4;
    if (!file_at(d_.gnu_hash, head, &off)) return fail("its GNU symbol hash table runs past its loaded segments");
    u64 top = 0;  // one past the highest symbol index the buckets start at
    for (u64 b = 0; b < nbuckets; ++b) {
      u64 s = get<u32>(f_ + off + 16 + words * 8 + b * 4);
      if (s == 0) continue;
      // Chain values start at symoffset, so a lower index would make i - symoffset wrap below.
      if (s < symoffset) return fail("its GNU symbol hash table names a symbol below its first hashed one");
      if (s + 1 > top) top = s + 1;
    }
    u64 count = symoffset;
    if (top) {
      // The last chain ends with a value whose low bit is set.
      u64 i = top - 1;
      // Chains lie one after another in symbol order, so the one that starts highest also ends
      // highest. If it starts at symbol 9 and the value of symbol 11 has the low bit set, the
      // count is 12. A chain that starts lower meets this end at the latest.
      for (;;) {
        u64 chain = 0;
        if (!file_at(d_.gnu_hash + head + (i - symoffset) * 4, 4, &chain)) {
          return fail("its GNU symbol hash table has a chain without end");
        }
        if (get<u32>(f_ + chain) & 1) break;
        ++i;
      }
      count = i + 1;
    }
    // The GNU table may cover fewer symbols than DT_HASH, never more. When both are present, the
    // count from DT_HASH is kept.
    if (d_.has[DT_HASH] && count > nsyms_) return fail("its two symbol hash tables disagree");
    if (!d_.has[DT_HASH]) nsyms_ = count;
  }
  if (!file_at(d_.val[DT_SYMTAB], nsyms_ * kSymSize, &sym_off_)) {
    return fail("its symbol table (%llu symbols) lies outside its loaded segments", (unsigned long long)nsyms_);
  }
  for (u64 i = 0; i < nsyms_; ++i) {
    Elf64_Sym s = get<Elf64_Sym>(f_ + sym_off_ + i * kSymSize);
    if (s.st_name && !name_ok(s.st_name)) return fail("its symbol %llu has a name outside its string table", (unsigned long long)i);
  }
  return nullptr;
}

// The loader gives each symbol the version its index names, from a table as long as the highest
// index that the version records use; a needed-version record must name a library it needs.
const char *Check::versions() {
  if (d_.has_verneed) {
    u64 at = d_.verneed;
    for (u64 guard = 0;; ++guard) {
      u64 off = 0;
      // Each link moves forward by at least one byte, so there cannot be more records than the
      // file has bytes; the guard ends the walk on that ground.
      if (guard > size_ || !file_at(at, sizeof(Elf64_Verneed), &off)) return fail("its needed-version records are malformed");
      Elf64_Verneed vn = get<Elf64_Verneed>(f_ + off);
      if (vn.vn_version != 1) return fail("its needed-version records are of version %u", vn.vn_version);
      if (!name_ok(vn.vn_file)) return fail("its needed-version records name a string outside its string table");
      bool needed = false;
      u64 dyn_off = 0;
      // The library named must be one of those the dynamic section needs.
      for (int i = 0; i < eh_.e_phnum && !needed; ++i) {
        Elf64_Phdr p = ph(i);
        if (p.p_type != PT_DYNAMIC || !file_at(p.p_vaddr, p.p_filesz, &dyn_off)) continue;
        for (u64 k = 0; k < p.p_filesz / sizeof(Elf64_Dyn); ++k) {
          Elf64_Dyn e = get<Elf64_Dyn>(f_ + dyn_off + k * sizeof(Elf64_Dyn));
          if (e.d_tag == DT_NULL) break;
          // Compares the text, not the offsets, since the same name may be stored twice in the
          // string table. Both strings have an end: dynamic() checked each needed name, and
          // vn_file was checked above.
          if (e.d_tag == DT_NEEDED && strcmp(name(e.d_un.d_val), name(vn.vn_file)) == 0) needed = true;
        }
      }
      if (!needed) return fail("its needed-version records name %s, which it does not need", name(vn.vn_file));
      u64 aux = at + vn.vn_aux;
      for (u64 k = 0; k < vn.vn_cnt; ++k) {
        u64 aoff = 0;
        // A sum that wrapped past the top of the address space would be below the record it
        // belongs to.
        if (aux < at || !file_at(aux, sizeof(Elf64_Vernaux), &aoff)) return fail("its needed-version records are malformed");
        Elf64_Vernaux va = get<Elf64_Vernaux>(f_ + aoff);
        if (!name_ok(va.vna_name)) return fail("its needed-version records name a string outside its string table");
        // The top bit is a flag and not part of the index: 0x8003 counts as version 3.
        if ((va.vna_other & 0x7fffu) > max_version_) max_version_ = va.vna_other & 0x7fffu;
        if (va.vna_next == 0) break;
        aux += va.vna_next;
      }
      if (vn.vn_next == 0) break;
      at += vn.vn_next;
    }
  }
  if (d_.has_verdef) {
    u64 at = d_.verdef;
    for (u64 guard = 0;; ++guard) {
      u64 off = 0;
      if (guard > size_ || !file_at(at, sizeof(Elf64_Verdef), &off)) return fail("its version definitions are malformed");
      Elf64_Verdef vd = get<Elf64_Verdef>(f_ + off);
      if (vd.vd_version != 1) return fail("its version definitions are of version %u", vd.vd_version);
      if ((vd.vd_ndx & 0x7fffu) > max_version_) max_version_ = vd.vd_ndx & 0x7fffu;
      u64 aoff = 0;
      // Only the first auxiliary entry is looked at; it names the version itself, and those after
      // it name the versions it inherits from.
      if (vd.vd_cnt && (!file_at(at + vd.vd_aux, sizeof(Elf64_Verdaux), &aoff) ||
                        !name_ok(get<Elf64_Verdaux>(f_ + aoff).vda_name))) {
        return fail("its version definitions are malformed");
      }
      if (vd.vd_next == 0) break;
      at += vd.vd_next;
    }
  }
  if (d_.has_versym) {
    if (!max_version_) return fail("it gives its symbols versions but defines and needs none");
    if (!file_at(d_.versym, nsyms_ * 2, &versym_off_)) return fail("its symbol versions lie outside its loaded segments");
    for (u64 i = 0; i < nsyms_; ++i) {
      // The table runs parallel to the symbol table, one 16-bit value per symbol, with the hidden
      // flag in the top bit. The reserved indexes 0 and 1 pass too, because max_version_ is at
      // least 1 here.
      u32 v = get<u16>(f_ + versym_off_ + i * 2) & 0x7fffu;
      if (v > max_version_) return fail("its symbol %llu has version %u, which it does not define", (unsigned long long)i, v);
    }
  }
  return nullptr;
}

// Serves both tables of Elf64_Rela entries. what names the table in messages, and relative is how
// many entries at its start must be of the relative type; the PLT table passes 0.
const char *Check::relocations(u64 addr, u64 bytes, const char *what, u64 relative) {
  if (bytes % kRelaSize) return fail("its %s are %llu bytes, not whole entries", what, (unsigned long long)bytes);
  u64 off = 0;
  if (!file_at(addr, bytes, &off)) return fail("its %s lie outside its loaded segments", what);
  // A library may announce, by either of two entries, that it relocates read-only segments. The
  // target of an entry then needs only to be mapped, not writable.
  bool text = d_.has[DT_TEXTREL] || (d_.has[DT_FLAGS] && (d_.val[DT_FLAGS] & DF_TEXTREL));
  for (u64 i = 0; i < bytes / kRelaSize; ++i) {
    Elf64_Rela r = get<Elf64_Rela>(f_ + off + i * kRelaSize);
    u64 type = ELF64_R_TYPE(r.r_info), sym = ELF64_R_SYM(r.r_info);
    if (i < relative && type != R_X86_64_RELATIVE) {
      return fail("its %s entry %llu is counted as relative but is of type %llu", what, (unsigned long long)i,
                  (unsigned long long)type);
    }
    // Such an entry changes nothing, so its offset and symbol may hold anything.
    if (type == R_X86_64_NONE) continue;
    if (!mapped(r.r_offset, 8, !text)) {
      return fail("its %s entry %llu writes to %#llx, outside its writable segments", what, (unsigned long long)i,
                  (unsigned long long)r.r_offset);
    }
    // Holds for entries that use no symbol as well: they carry index 0, which passes as soon as
    // the table has one symbol.
    if (sym >= nsyms_) {
      return fail("its %s entry %llu names symbol %llu of %llu", what, (unsigned long long)i, (unsigned long long)sym,
                  (unsigned long long)nsyms_);
    }
  }
  return nullptr;
}

const char *Check::tables() {
  if (const char *why = symbol_count()) return why;
  if (const char *why = versions()) return why;
  u64 relative = d_.has_relacount ? d_.relacount : 0;
  if (d_.has[DT_RELA]) {
    // Compares whole entries: 240 bytes hold 10, so a count of 11 is refused. relocations() alone
    // would not notice, as its loop ends with the table.
    if (relative > d_.val[DT_RELASZ] / kRelaSize) return fail("it counts more relative relocations than it has");
    if (const char *why = relocations(d_.val[DT_RELA], d_.val[DT_RELASZ], "relocations", relative)) return why;
  } else if (relative) {
    return fail("it counts relative relocations but has no relocation table");
  }
  if (d_.has[DT_JMPREL]) {
    if (const char *why = relocations(d_.val[DT_JMPREL], d_.val[DT_PLTRELSZ], "PLT relocations", 0)) return why;
  }
  if (d_.has[DT_RELR]) {
    u64 off = 0;
    if (d_.val[DT_RELRSZ] % 8 || !file_at(d_.val[DT_RELR], d_.val[DT_RELRSZ], &off)) {
      return fail("its packed relocations lie outside its loaded segments");
    }
  }
  struct Array {
    int tag, size_tag;
    const char *what;
  };
  const Array arrays[] = {{DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "constructor"},
                          {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "destructor"},
                          {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-constructor"}};
  for (const Array &a : arrays) {
    if (!d_.has[a.tag]) continue;
    // mapped() is enough because the pointers are not read here, only the place of the table. A
    // missing size entry counts as 0 bytes.
    if (d_.val[a.size_tag] % 8 || !mapped(d_.val[a.tag], d_.val[a.size_tag], false)) {
      return fail("its %s table lies outside its loaded segments", a.what);
    }
  }
  // The length of the code is not known from the dynamic section, so only the first byte of each
  // function is tested.
  if ((d_.has[DT_INIT] && !mapped(d_.val[DT_INIT], 1, false)) || (d_.has[DT_FINI] && !mapped(d_.val[DT_FINI], 1, false))) {
    return fail("its init or fini function lies outside its loaded segments");
  }
  return nullptr;
}

// The order matters: header() makes the program headers readable, segments() makes address lookups
// valid, and dynamic() fills what tables() follows. Swapping steps would read the file through
// unchecked offsets.
const char *Check::run() {
  if (const char *why = header()) return why;
  Elf64_Phdr dyn{};
  if (const char *why = segments(&dyn)) return why;
  if (const char *why = dynamic(dyn)) return why;
  return tables();
}

}  // namespace

const char *posix_elf_problem(const u8 *file, u64 size, char *why, size_t n) {
  // Used when the caller gives no buffer. A message returned from here stays valid until the same
  // thread calls again without one, or ends.
  static thread_local char own[256];
  if (!why || n == 0) {
    why = own;
    n = sizeof own;
  }
  why[0] = 0;
  // A null file is treated as an empty one, so header() refuses it as too short before any byte is
  // read.
  if (!file) size = 0;
  Check c(file, size, why, n);
  return c.run();
}
