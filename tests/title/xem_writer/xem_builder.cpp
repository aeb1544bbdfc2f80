/*
 * Builds a loadable module image in memory: callers queue items, symbols, relocations and
 * instruction fix-ups on a Builder, and write() turns them into a file. A Ref names an item by
 * index plus an offset inside it, so it can be handed out long before addresses exist. write()
 * appends the generated tables as further items, repeats layout() until the sizes settle, and only
 * then fills in bytes that depend on offsets. It works on a temporary extension of the item list
 * and restores the caller's list at the end. Errors go through fail(), which aborts.
 */
#include "tests/title/xem_writer/xem_builder.h"

#include <lz4.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/title/xem_writer/a64.h"

namespace xemw {

namespace {

// All ones rather than 0, because offset 0 is a real pin: write() places the module header there.
constexpr u64 kNoPin = ~0ull;

// Never returns, so callers carry on without an error path and nothing has to be undone.
[[noreturn]] void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "xem writer: ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, "\n");
  va_end(ap);
  abort();
}

// a must be a power of two, as the mask relies on it. With a = 4096, 0x1001 becomes 0x2000 and
// 0x1000 stays as it is.
u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

// Neither put helper grows the buffer: the caller must have sized it to hold the bytes at off.
// memcpy allows offsets that are not aligned.
void put32(std::vector<u8> &b, u64 off, u32 v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<u8> &b, u64 off, u64 v) { memcpy(b.data() + off, &v, 8); }
void app64(std::vector<u8> &b, u64 v) {
  b.resize(b.size() + 8);
  put64(b, b.size() - 8, v);
}

std::vector<u8> words_to_bytes(const std::vector<u32> &w) {
  std::vector<u8> b(w.size() * 4);
  memcpy(b.data(), w.data(), b.size());
  return b;
}

// Dynamic tags the writer emits.
enum : u64 {
  T_NULL = 0, T_PLTRELSZ = 2, T_HASH = 4, T_STRTAB = 5, T_SYMTAB = 6, T_RELA = 7, T_RELASZ = 8,
  T_RELAENT = 9, T_STRSZ = 10, T_SYMENT = 11, T_INIT = 12, T_PLTREL = 20, T_JMPREL = 23,
  T_INIT_ARRAY = 25, T_INIT_ARRAYSZ = 27, T_RELRSZ = 35, T_RELR = 36, T_RELRENT = 37,
  T_GNU_HASH = 0x6FFFFEF5,
};

}  // namespace

// The System V ABI hash. The top four bits are folded back into the low bits and then cleared, so
// the result fits in 28 bits. It must match the loader's function bit for bit, or lookups through
// the DT_HASH table miss.
u32 elf_sysv_hash(const char *s) {
  u32 h = 0;
  for (; *s; ++s) {
    h = (h << 4) + (u8)*s;
    u32 g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Hash times 33 plus the byte, wrapping at 32 bits. write() uses it both to sort the defined
// symbols and to fill the GNU table, and the two uses must agree.
u32 elf_gnu_hash(const char *s) {
  u32 h = 5381;
  for (; *s; ++s) h = h * 33 + (u8)*s;
  return h;
}

// Packs offsets into RELR words: an even word is an address, and an odd word is a bitmap of the 63
// slots after the last one covered. Offsets 0x100, 0x108 and 0x118 give 0x100, then bits 0 and 2
// set, 5, stored as (5 << 1) | 1 = 0xB. Empty input gives no words.
std::vector<u64> relr_encode(std::vector<u64> offs) {
  std::sort(offs.begin(), offs.end());
  // A repeated offset would otherwise come out as a second address word, and the loader would add
  // the base to that slot twice.
  offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
  std::vector<u64> out;
  size_t i = 0;
  while (i < offs.size()) {
    // Alignment also keeps bit 0 of an address word clear, which is how a reader tells it from a
    // bitmap.
    if (offs[i] % 8) fail("relative relocation at %#llx is not 8-byte aligned", (unsigned long long)offs[i]);
    out.push_back(offs[i]);
    u64 where = offs[i] + 8;
    ++i;
    for (;;) {
      u64 bitmap = 0;
      // where is the first slot this bitmap covers. If offs[i] is below it, the unsigned
      // difference wraps to a huge value and ends the loop.
      while (i < offs.size() && offs[i] - where < 63 * 8 && (offs[i] - where) % 8 == 0) {
        bitmap |= 1ull << ((offs[i] - where) / 8);
        ++i;
      }
      // With no offset in the next 63 slots, a new address word costs no more than an empty
      // bitmap, so the run ends here.
      if (!bitmap) break;
      out.push_back((bitmap << 1) | 1);
      where += 63 * 8;
    }
  }
  return out;
}

// Fills a fixed 0x100-byte block. Priority and core are cut to one byte each, and the name's
// terminator comes from the zeroed buffer.
std::vector<u8> xdsc_write(int priority, int core, u32 stack_size) {
  std::vector<u8> b(0x100, 0);
  memcpy(b.data(), "META", 4);
  b[0x0E] = (u8)priority;
  b[0x0F] = (u8)core;
  put32(b, 0x1C, stack_size);
  memcpy(b.data() + 0x20, "kzv-title", 9);
  return b;
}

// Queues an item and returns its index, which stays valid as the list grows. A pin is an offset in
// the image, not in the segment, and 0 means unpinned; align must be a power of two and is not
// applied to pinned items. Reusing a label redirects it to the newest item.
Ref Builder::add(int seg, std::vector<u8> bytes, u64 align, u64 pin, const std::string &label) {
  if (seg == BSS && !bytes.empty()) fail("%s: BSS items hold no bytes", name_.c_str());
  u64 size = bytes.size();
  items_.push_back(Item{seg, std::move(bytes), size, align ? align : 1, pin ? pin : kNoPin});
  Ref r{(int)items_.size() - 1, 0};
  if (!label.empty()) labels_[label] = r;
  return r;
}

Ref Builder::zeros(int seg, u64 n, u64 align, u64 pin, const std::string &label) {
  Ref r = add(seg, {}, align, pin, label);
  items_[(size_t)r.item].size = n;
  // A BSS item keeps a size but no bytes: it takes room in the layout and none in the file.
  if (seg != BSS) items_[(size_t)r.item].bytes.assign(n, 0);
  return r;
}

Ref Builder::function(std::vector<u32> code, const std::string &label, const std::string &cname, u64 pin) {
  if (code.empty()) fail("%s: empty function %s", name_.c_str(), label.c_str());
  u64 size = code.size() * 4;
  Ref r = add(TEXT, words_to_bytes(code), 16, pin, label);
  funcs_.push_back(Function{label, cname, r, size});
  return r;
}

// words must be at least 1, since the last one becomes the RET. Three words give NOP, NOP, RET.
Ref Builder::plain_function(const std::string &label, const std::string &cname, u32 words, u64 pin) {
  std::vector<u32> code(words, a64::NOP);
  code.back() = a64::RET;
  return function(std::move(code), label, cname, pin);
}

// Define a symbol before any relocation names it. reloc() imports a name it does not find, and a
// later define() would add a second entry, while write() resolves the name to the first, undefined
// one.
void Builder::define(const std::string &name, Ref at, u8 type, u64 size, u8 bind, u8 vis) {
  syms_.push_back(Sym{name, bind, type, vis, true, at, size});
}

// The first mention of a name decides its binding: a later call with another weak value changes
// nothing.
void Builder::import(const std::string &name, bool weak) {
  for (const Sym &s : syms_) {
    if (s.name == name) return;
  }
  syms_.push_back(Sym{name, weak ? BIND_WEAK : BIND_GLOBAL, TYPE_NOTYPE, VIS_DEFAULT, false, Ref{}, 0});
}

// An unlisted symbol is imported with global binding; for a weak one, call import() first.
void Builder::reloc(Ref where, u32 type, const std::string &symbol, i64 addend) {
  bool known = false;
  for (const Sym &s : syms_) known = known || s.name == symbol;
  if (!known) import(symbol);
  rels_.push_back(Rel{where, type, symbol, addend, Ref{}});
}

// Keeps the target as a Ref because its offset is known only after layout. write() stores that
// offset in the slot itself when packing, or as the addend of a RELA entry.
void Builder::relative(Ref where, Ref target) { rels_.push_back(Rel{where, RELOC_RELATIVE, "", 0, target}); }

// Goes into the table exactly as given, after the entries made from rels_. offset and sym are
// final numbers, so sym must follow the symbol order write() builds.
void Builder::raw_rela(bool jmprel, u64 offset, u32 type, u32 sym, i64 addend) {
  raw_.push_back(RawRel{jmprel, offset, type, sym, addend});
}

void Builder::fixup(Ref at, FixKind kind, Ref target) { fixes_.push_back(Fix{at, kind, target}); }

// One stub per symbol: a repeated call returns the first stub and ignores the new label. The stub
// loads the slot's content into x17, leaves the slot's address in x16 and jumps to x17.
Ref Builder::plt(const std::string &symbol, const std::string &label) {
  for (const Plt &p : plts_) {
    if (p.symbol == symbol) return p.stub;
  }
  Ref slot = zeros(DATA, 8, 8, 0, label.empty() ? "" : label + "_got");
  Ref stub = add(TEXT, words_to_bytes({a64::adrp(16), a64::ldr64(17, 16), a64::add_imm(16, 16), a64::BR_X17}), 16, 0, label);
  fixup(stub, FIX_ADRP, slot);
  fixup(stub.at(4), FIX_LDR64_LO12, slot);
  fixup(stub.at(8), FIX_ADD_LO12, slot);
  // The loader fills the slot from this relocation; until then it holds zero.
  reloc(slot, RELOC_JUMP_SLOT, symbol);
  plts_.push_back(Plt{symbol, stub, slot});
  return stub;
}

// Code that loads a 32-bit flag and skips to the epilogue when it is not zero. The minimum of 12
// words keeps the last three, the epilogue, clear of the fixed words up to index 7.
std::vector<u32> Builder::ctor_init_code(u32 words) {
  if (words < 12) words = 12;
  std::vector<u32> c(words, a64::NOP);
  // The 32-byte frame leaves room for x19 and x20 at sp + 16, above the frame pointer and link
  // register.
  c[0] = a64::STP_FP_LR_PRE32;
  c[1] = a64::MOV_FP_SP;
  c[2] = a64::STP_X19_X20_SP16;
  c[4] = a64::adrp(19);
  c[5] = a64::ldr32(8, 19);
  c[6] = a64::cbnz32(8, (int)words - 3 - 6);
  // The branch counts words from itself, index 6, to the epilogue at words - 3. For 12 words that
  // is 3, landing on index 9.
  c[7] = a64::movz32(8, 1);
  c[words - 3] = a64::LDP_X19_X20_SP16;
  c[words - 2] = a64::LDP_FP_LR_POST32;
  c[words - 1] = a64::RET;
  return c;
}

// Byte offsets 16 and 20 are words 4 and 5 of ctor_init_code(), so the two must change together.
// The flag must be 4-byte aligned, or write() fails on the load.
void Builder::ctor_init_fixups(Ref fn, Ref flag) {
  fixup(fn.at(16), FIX_ADRP, flag);
  fixup(fn.at(20), FIX_LDR32_LO12, flag);
}

Ref Builder::label(const std::string &l) const {
  auto it = labels_.find(l);
  if (it == labels_.end()) fail("%s: no label %s", name_.c_str(), l.c_str());
  return it->second;
}

// Places every item: pinned ones at their offset, the others first-fit from the segment's start.
void Builder::layout(Output &o, u64, u64 *) {
  // Nothing is carried over from an earlier call, so write() can lay out again after an item
  // changes size.
  o.item_off.assign(items_.size(), 0);
  u64 prev_end = 0;
  for (int seg = 0; seg < 4; ++seg) {
    u64 start;
    if (seg == TEXT) {
      start = 0;
    } else if (seg == BSS) {
      // BSS starts exactly where data ends, with no page rounding.
      start = prev_end;
    } else if (opt_.segment_start[seg]) {
      start = opt_.segment_start[seg];
      if (start < prev_end) fail("%s: segment %d starts at %#llx, below %#llx", name_.c_str(), seg,
                                 (unsigned long long)start, (unsigned long long)prev_end);
    } else {
      start = align_up(prev_end, 4096);
    }
    // Pinned items go first, so that the others can be moved around them.
    std::vector<std::pair<u64, u64>> taken;  // pinned ranges
    u64 end = start;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item &it = items_[i];
      if (it.seg != seg || it.pin == kNoPin) continue;
      if (it.pin < start) fail("%s: item pinned at %#llx lies before its segment at %#llx", name_.c_str(),
                               (unsigned long long)it.pin, (unsigned long long)start);
      o.item_off[i] = it.pin;
      taken.push_back({it.pin, it.pin + it.size});
      end = std::max(end, it.pin + it.size);
    }
    std::sort(taken.begin(), taken.end());
    // Once sorted by start, comparing neighbours is enough: if two ranges overlap, the earlier one
    // also overlaps its direct successor.
    for (size_t k = 1; k < taken.size(); ++k) {
      if (taken[k].first < taken[k - 1].second) fail("%s: pinned items overlap at %#llx", name_.c_str(),
                                                     (unsigned long long)taken[k].first);
    }
    // The cursor only moves forward, so unpinned items keep the order they were added in and later
    // ones do not go back to fill gaps.
    u64 cursor = start;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item &it = items_[i];
      if (it.seg != seg || it.pin != kNoPin) continue;
      u64 at = align_up(cursor, it.align);
      // Moving past one range can run into another, so the scan repeats until nothing overlaps. A
      // 0x20-byte item at 0x40 with a pin at 0x50..0x60 moves to 0x60.
      for (bool moved = true; moved;) {
        moved = false;
        for (auto &t : taken) {
          // An empty item counts as one byte here, which keeps its offset out of a pinned range.
          if (at < t.second && t.first < at + std::max<u64>(it.size, 1)) {
            at = align_up(t.second, it.align);
            moved = true;
          }
        }
      }
      o.item_off[i] = at;
      cursor = at + it.size;
      end = std::max(end, cursor);
    }
    o.seg_off[seg] = start;
    o.seg_size[seg] = end - start;
    prev_end = end;
  }
}

Output Builder::write() {
  // Symbol order: the null symbol, the undefined ones, then the defined ones by GNU bucket.
  std::vector<const Sym *> order;
  std::vector<const Sym *> defined;
  for (const Sym &s : syms_) (s.defined ? defined : order).push_back(&s);
  // Counts the null symbol too, so it is also the index of the first defined symbol, which the GNU
  // hash header needs.
  const u32 nundef = (u32)order.size() + 1;
  const u32 ndef = (u32)defined.size();
  // Nine defined symbols give 9 / 4 + 1 = 3 buckets. There is at least one even with no symbols,
  // as hashes are taken modulo this.
  const u32 gnu_buckets = std::max<u32>(1, ndef / 4 + 1);
  // The GNU table stores only the first symbol of a bucket and walks on from it, so a bucket's
  // symbols must be adjacent.
  std::sort(defined.begin(), defined.end(), [&](const Sym *a, const Sym *b) {
    u32 ba = elf_gnu_hash(a->name.c_str()) % gnu_buckets, bb = elf_gnu_hash(b->name.c_str()) % gnu_buckets;
    return ba != bb ? ba < bb : a < b;  // syms_ order within a bucket
  });
  order.insert(order.end(), defined.begin(), defined.end());
  const u32 nsyms = (u32)order.size() + 1;
  std::map<std::string, u32> index;
  for (u32 i = 1; i < nsyms; ++i) index.emplace(order[i - 1]->name, i);

  std::vector<u8> strtab(1, 0);
  std::vector<u32> name_off(nsyms, 0);
  for (u32 i = 1; i < nsyms; ++i) {
    name_off[i] = (u32)strtab.size();
    strtab.insert(strtab.end(), order[i - 1]->name.begin(), order[i - 1]->name.end());
    strtab.push_back(0);
  }

  // These counts size the tables before layout. They must sort entries by the same conditions as
  // the loops that emit them below, or a table's bytes would no longer match its reserved size.
  u64 nrela = raw_.size(), njmp = 0, npacked = 0;
  for (const Rel &r : rels_) {
    if (r.type == RELOC_JUMP_SLOT) {
      ++njmp;
    } else if (r.type == RELOC_RELATIVE && opt_.pack_relative) {
      ++npacked;
    } else {
      ++nrela;
    }
  }
  for (const RawRel &r : raw_) {
    if (r.jmprel) {
      --nrela;
      ++njmp;
    }
  }
  const bool sysv = opt_.hash & HASH_SYSV, gnu = opt_.hash & HASH_GNU;
  const bool has_relr = npacked > 0 || !raw_relr_.empty();
  const u32 sysv_buckets = std::max<u32>(1, nsyms / 2);

  // The generated items. Their bytes are written once the layout is final.
  std::vector<Item> user = items_;
  int header = (int)items_.size();
  // Built directly rather than through add(), which would read pin 0 as unpinned. User items are
  // thereby kept out of the first 0x40 bytes.
  items_.push_back(Item{TEXT, std::vector<u8>(0x40, 0), 0x40, 16, 0});
  auto gen = [&](int seg, u64 size, u64 align) {
    items_.push_back(Item{seg, std::vector<u8>(size, 0), size, align, kNoPin});
    return (int)items_.size() - 1;
  };
  // Generated items go after the user's, so existing Refs keep their indices.
  int i_symtab = gen(RODATA, 24ull * nsyms, 8);
  int i_strtab = gen(RODATA, strtab.size(), 1);
  int i_sysv = sysv ? gen(RODATA, 8 + 4ull * sysv_buckets + 4ull * nsyms, 8) : -1;
  int i_gnu = gnu ? gen(RODATA, 16 + 8 + 4ull * gnu_buckets + 4ull * ndef, 8) : -1;
  int i_rela = nrela ? gen(RODATA, 24 * nrela, 8) : -1;
  int i_jmp = njmp ? gen(RODATA, 24 * njmp, 8) : -1;
  int i_relr = has_relr ? gen(RODATA, 8, 8) : -1;

  // The dynamic section's entries (values filled after layout).
  std::vector<std::pair<u64, u64>> dyn;
  if (sysv) dyn.push_back({T_HASH, 0});
  if (gnu) dyn.push_back({T_GNU_HASH, 0});
  dyn.push_back({T_STRTAB, 0});
  dyn.push_back({T_SYMTAB, 0});
  dyn.push_back({T_STRSZ, strtab.size()});
  dyn.push_back({T_SYMENT, 24});
  if (nrela) {
    dyn.push_back({T_RELA, 0});
    dyn.push_back({T_RELASZ, 24 * nrela});
    dyn.push_back({T_RELAENT, 24});
  }
  if (njmp) {
    dyn.push_back({T_JMPREL, 0});
    dyn.push_back({T_PLTRELSZ, 24 * njmp});
    // 7 is the RELA tag: the jump-slot entries have explicit addends, in the same 24-byte form as
    // the main table.
    dyn.push_back({T_PLTREL, 7});
  }
  if (has_relr) {
    dyn.push_back({T_RELR, 0});
    dyn.push_back({T_RELRSZ, 0});
    dyn.push_back({T_RELRENT, 8});
  }
  if (init_.valid()) dyn.push_back({T_INIT, 0});
  if (init_array_.valid()) {
    dyn.push_back({T_INIT_ARRAY, 0});
    dyn.push_back({T_INIT_ARRAYSZ, init_array_bytes_});
  }
  // Adds overriding tags that are not present yet; the value is applied when the section is
  // written. Removal comes afterwards, so a tag both set and removed is absent.
  for (auto &kv : dyn_set_) {
    bool found = false;
    for (auto &d : dyn) found = found || d.first == kv.first;
    if (!found) dyn.push_back({kv.first, kv.second});
  }
  for (u64 tag : dyn_remove_) {
    dyn.erase(std::remove_if(dyn.begin(), dyn.end(), [tag](auto &d) { return d.first == tag; }), dyn.end());
  }
  // Added after the removals, so the terminator cannot be removed and stays last.
  dyn.push_back({T_NULL, 0});
  int i_dyn = gen(DATA, 16 * dyn.size(), 8);

  // Lay out until the packed relocations' size no longer changes.
  Output o;
  std::vector<u64> relr;
  // A circular dependency: the packed table's size moves the items behind it, and their new
  // offsets can change how many words the packing takes. The loop ends when the reserved size
  // equals the needed one, so relr and the layout agree.
  for (int round = 0;; ++round) {
    layout(o, 0, nullptr);
    std::vector<u64> offs;
    for (const Rel &r : rels_) {
      if (r.type == RELOC_RELATIVE && opt_.pack_relative) offs.push_back(o.offset(r.where));
    }
    relr = relr_encode(offs);
    relr.insert(relr.end(), raw_relr_.begin(), raw_relr_.end());
    if (i_relr < 0) break;
    u64 want = std::max<u64>(8, relr.size() * 8);
    if (items_[(size_t)i_relr].size == want) break;
    if (round > 8) fail("%s: packed relocations do not settle", name_.c_str());
    items_[(size_t)i_relr].size = want;
    items_[(size_t)i_relr].bytes.assign(want, 0);
  }

  auto off = [&](int item) { return o.item_off[(size_t)item]; };
  auto bytes = [&](Ref r, u64 n) -> u8 * {
    Item &it = items_[(size_t)r.item];
    // Also catches a relocation or fix-up aimed at a BSS item, which has no bytes to patch.
    if (it.bytes.size() < r.add + n) fail("%s: write past an item (%llu + %llu)", name_.c_str(),
                                         (unsigned long long)r.add, (unsigned long long)n);
    return it.bytes.data() + r.add;
  };

  // Symbols.
  {
    std::vector<u8> &b = items_[(size_t)i_symtab].bytes;
    for (u32 i = 1; i < nsyms; ++i) {
      const Sym &s = *order[i - 1];
      u8 *e = b.data() + 24ull * i;
      memcpy(e, &name_off[i], 4);
      e[4] = (u8)(s.bind << 4 | s.type);
      e[5] = s.vis;
      // The section index is the segment number plus one, because 0 marks a symbol as undefined.
      uint16_t shndx = s.defined ? (uint16_t)(items_[(size_t)s.at.item].seg + 1) : 0;
      memcpy(e + 6, &shndx, 2);
      u64 value = s.defined ? o.offset(s.at) : 0, size = s.size;
      memcpy(e + 8, &value, 8);
      memcpy(e + 16, &size, 8);
    }
    items_[(size_t)i_strtab].bytes = strtab;
  }
  if (sysv) {
    std::vector<u8> &b = items_[(size_t)i_sysv].bytes;
    put32(b, 0, sysv_buckets);
    put32(b, 4, nsyms);
    std::vector<u32> bucket(sysv_buckets, 0), chain(nsyms, 0);
    for (u32 i = 1; i < nsyms; ++i) {
      u32 h = elf_sysv_hash(order[i - 1]->name.c_str()) % sysv_buckets;
      // Pushes the symbol at the head of its bucket's chain. If symbols 1 and 3 share a bucket, it
      // holds 3, chain[3] is 1 and chain[1] is 0, which ends the walk.
      chain[i] = bucket[h];
      bucket[h] = i;
    }
    for (u32 k = 0; k < sysv_buckets; ++k) put32(b, 8 + 4ull * k, bucket[k]);
    for (u32 i = 0; i < nsyms; ++i) put32(b, 8 + 4ull * sysv_buckets + 4ull * i, chain[i]);
  }
  if (gnu) {
    std::vector<u8> &b = items_[(size_t)i_gnu].bytes;
    put32(b, 0, gnu_buckets);
    put32(b, 4, nundef);
    put32(b, 8, 1);  // bloom words
    // The bloom shift; it must equal the h >> 6 used for the second bit below, or lookups would
    // reject symbols that are present.
    put32(b, 12, 6);
    u64 bloom = 0;
    std::vector<u32> bucket(gnu_buckets, 0);
    for (u32 i = nundef; i < nsyms; ++i) {
      u32 h = elf_gnu_hash(order[i - 1]->name.c_str());
      bloom |= 1ull << (h % 64) | 1ull << ((h >> 6) % 64);
      u32 bk = h % gnu_buckets;
      // 0 can mean empty because index 0 is the null symbol, which is never in this table.
      if (!bucket[bk]) bucket[bk] = i;
      bool last = i + 1 == nsyms || elf_gnu_hash(order[i]->name.c_str()) % gnu_buckets != bk;
      // The low bit of each stored hash is given up to mark the end of its bucket's chain.
      put32(b, 24 + 4ull * gnu_buckets + 4ull * (i - nundef), (h & ~1u) | (last ? 1 : 0));
    }
    put64(b, 16, bloom);
    for (u32 k = 0; k < gnu_buckets; ++k) put32(b, 24 + 4ull * k, bucket[k]);
  }

  // Relocations and the slots they fill.
  std::vector<u8> rela, jmp;
  auto entry = [](std::vector<u8> &t, u64 where, u64 info, i64 addend) {
    app64(t, where);
    app64(t, info);
    app64(t, (u64)addend);
  };
  for (const Rel &r : rels_) {
    u64 where = o.offset(r.where);
    if (r.type == RELOC_RELATIVE) {
      if (opt_.pack_relative) {
        // RELR entries have no addend, so the slot must already hold the target's offset for the
        // loader to add the base to.
        u64 v = o.offset(r.target);
        memcpy(bytes(r.where, 8), &v, 8);
      } else {
        entry(rela, where, RELOC_RELATIVE, (i64)o.offset(r.target));
      }
      continue;
    }
    u64 info = (u64)index.at(r.symbol) << 32 | r.type;
    entry(r.type == RELOC_JUMP_SLOT ? jmp : rela, where, info, r.addend);
  }
  for (const RawRel &r : raw_) entry(r.jmprel ? jmp : rela, r.offset, (u64)r.sym << 32 | r.type, r.addend);
  if (i_rela >= 0) items_[(size_t)i_rela].bytes = rela;
  if (i_jmp >= 0) items_[(size_t)i_jmp].bytes = jmp;
  if (i_relr >= 0) {
    std::vector<u8> &b = items_[(size_t)i_relr].bytes;
    b.assign(items_[(size_t)i_relr].size, 0);
    for (size_t k = 0; k < relr.size(); ++k) put64(b, 8 * k, relr[k]);
  }

  // Instruction fields.
  for (const Fix &f : fixes_) {
    u64 pc = o.offset(f.at), t = o.offset(f.target);
    u32 w;
    memcpy(&w, bytes(f.at, 4), 4);
    switch (f.kind) {
      case FIX_ADRP: {
        // ADRP counts 4 KiB pages, not bytes. From 0x1010 to 0x6008 is 6 - 1 = 5 pages: the low
        // two bits, 1, go to bits 29-30 and the rest, 1, to bit 5 upward.
        i64 imm = (i64)(t >> 12) - (i64)(pc >> 12);
        w &= ~(0x60000000u | 0x00FFFFE0u);
        w |= ((u32)imm & 3) << 29 | (((u32)(imm >> 2)) & 0x7FFFF) << 5;
        break;
      }
      case FIX_LDR64_LO12:
        if (t & 7) fail("%s: 64-bit load of a misaligned %#llx", name_.c_str(), (unsigned long long)t);
        // The load's immediate is scaled by 8, hence the alignment check: a target at 0x3018 gives
        // 0x18 / 8 = 3.
        w = (w & ~(0xFFFu << 10)) | (u32)((t & 0xFFF) / 8) << 10;
        break;
      case FIX_LDR32_LO12:
        if (t & 3) fail("%s: 32-bit load of a misaligned %#llx", name_.c_str(), (unsigned long long)t);
        w = (w & ~(0xFFFu << 10)) | (u32)((t & 0xFFF) / 4) << 10;
        break;
      case FIX_ADD_LO12:
        w = (w & ~(0xFFFu << 10)) | (u32)(t & 0xFFF) << 10;
        break;
      case FIX_BRANCH26:
        // A signed distance in words, cut to 26 bits. From 0x100 back to 0x80 it is -32, stored as
        // 0x3FFFFE0.
        w = (w & 0xFC000000u) | ((u32)(((i64)t - (i64)pc) / 4) & 0x3FFFFFF);
        break;
    }
    memcpy(bytes(f.at, 4), &w, 4);
  }

  // The dynamic section.
  o.dynamic = off(i_dyn);
  o.symtab = off(i_symtab);
  o.strtab = off(i_strtab);
  o.sysv_hash = sysv ? off(i_sysv) : 0;
  o.gnu_hash = gnu ? off(i_gnu) : 0;
  o.rela = i_rela >= 0 ? off(i_rela) : 0;
  o.jmprel = i_jmp >= 0 ? off(i_jmp) : 0;
  o.relr = i_relr >= 0 ? off(i_relr) : 0;
  o.relr_words = relr.size();
  {
    std::vector<u8> &b = items_[(size_t)i_dyn].bytes;
    for (size_t k = 0; k < dyn.size(); ++k) {
      u64 tag = dyn[k].first, v = dyn[k].second;
      switch (tag) {
        case T_HASH: v = o.sysv_hash; break;
        case T_GNU_HASH: v = o.gnu_hash; break;
        case T_STRTAB: v = o.strtab; break;
        case T_SYMTAB: v = o.symtab; break;
        case T_RELA: v = o.rela; break;
        case T_JMPREL: v = o.jmprel; break;
        case T_RELR: v = o.relr; break;
        case T_RELRSZ: v = relr.size() * 8; break;
        case T_INIT: v = o.offset(init_); break;
        case T_INIT_ARRAY: v = o.offset(init_array_); break;
        default: break;
      }
      auto set = dyn_set_.find(tag);
      // An override wins over the computed value in the section, while the fields of o keep the
      // real offsets.
      if (set != dyn_set_.end()) v = set->second;
      put64(b, 16 * k, tag);
      put64(b, 16 * k + 8, v);
    }
  }

  // The header at the start of text: a branch, the MOD0 offset, and the MOD0 header.
  {
    std::vector<u8> &b = items_[(size_t)header].bytes;
    // Jumps 16 words ahead, over the 0x40-byte header.
    put32(b, 0, a64::b() | (0x40 / 4));
    put32(b, 4, 8);
    memcpy(b.data() + 8, "MOD0", 4);
    // MOD0 fields are relative to the MOD0 header itself at offset 8, hence the - 8 here and
    // below. A preset dynamic offset is stored unchanged.
    int32_t rel = mod0_dyn_set_ ? mod0_dyn_ : (int32_t)(o.dynamic - 8);
    memcpy(b.data() + 12, &rel, 4);
    put32(b, 16, (u32)(o.seg_off[BSS] - 8));
    put32(b, 20, (u32)(o.seg_off[BSS] + o.seg_size[BSS] - 8));
  }

  // Segments and the file.
  std::vector<u8> seg[3];
  // Zero-filled, so gaps left by alignment and pins read as zeros.
  for (int s = 0; s < 3; ++s) seg[s].assign(o.seg_size[s], 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item &it = items_[i];
    if (it.seg == BSS || it.bytes.empty()) continue;
    memcpy(seg[it.seg].data() + (o.item_off[i] - o.seg_off[it.seg]), it.bytes.data(), it.bytes.size());
  }
  std::vector<u8> &f = o.file;
  f.assign(0x100, 0);
  memcpy(f.data(), "XEM0", 4);
  u32 flags = 0;
  for (int s = 0; s < 3; ++s) {
    std::vector<u8> stored = seg[s];
    if (opt_.compress[s] && !seg[s].empty()) {
      // Room for the worst case, so data that does not compress still fits. An empty segment is
      // stored as it is, with its flag clear.
      stored.resize((size_t)LZ4_compressBound((int)seg[s].size()));
      int n = LZ4_compress_default(reinterpret_cast<const char *>(seg[s].data()), reinterpret_cast<char *>(stored.data()),
                                   (int)seg[s].size(), (int)stored.size());
      if (n <= 0) fail("%s: LZ4 compression failed", name_.c_str());
      stored.resize((size_t)n);
      flags |= 1u << s;
    }
    o.seg_file_off[s] = f.size();
    o.seg_stored[s] = stored.size();
    // File offset, image offset and unpacked size, 0x10 bytes apart per segment; the stored size
    // is in a separate array. Segment 1 uses 0x20, 0x24, 0x28 and 0x64.
    put32(f, 0x10 + 0x10 * s, (u32)f.size());
    put32(f, 0x14 + 0x10 * s, (u32)o.seg_off[s]);
    put32(f, 0x18 + 0x10 * s, (u32)o.seg_size[s]);
    put32(f, 0x60 + 4 * s, (u32)stored.size());
    f.insert(f.end(), stored.begin(), stored.end());
  }
  put32(f, 0x0C, flags);
  put32(f, 0x3C, (u32)o.seg_size[BSS]);
  // BSS counts towards the image size though the file holds only its length.
  o.image_size = align_up(o.seg_off[DATA] + o.seg_size[DATA] + o.seg_size[BSS], 4096);
  o.seg_off[BSS] = o.seg_off[DATA] + o.seg_size[DATA];

  // Back to the user's items only, so that write() can run again.
  o.item_off.resize(user.size());
  items_ = std::move(user);
  return o;
}

}  // namespace xemw
