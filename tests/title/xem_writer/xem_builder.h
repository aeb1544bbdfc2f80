// A writer of XEM modules from a description: items placed in the text, read-only data and data
// segments (or at fixed offsets), symbols, the three relocation tables, PLT stubs, constructors,
// both symbol hashes, the MOD0 header and the dynamic section, optionally LZ4-compressed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xemw {

typedef uint64_t u64;
typedef uint32_t u32;
typedef uint8_t u8;
typedef int64_t i64;

enum Segment : int { TEXT = 0, RODATA = 1, DATA = 2, BSS = 3 };

// A place inside the module: an item's start plus a byte offset.
struct Ref {
  int item = -1;
  u64 add = 0;
  Ref at(u64 more) const { return Ref{item, add + more}; }
  bool valid() const { return item >= 0; }
};

// Symbol binding, type and visibility as in ELF.
enum : u8 { BIND_LOCAL = 0, BIND_GLOBAL = 1, BIND_WEAK = 2 };
enum : u8 { TYPE_NOTYPE = 0, TYPE_OBJECT = 1, TYPE_FUNC = 2 };
enum : u8 { VIS_DEFAULT = 0, VIS_HIDDEN = 2 };

// Relocation types.
enum : u32 { RELOC_ABS64 = 257, RELOC_GLOB_DAT = 1025, RELOC_JUMP_SLOT = 1026, RELOC_RELATIVE = 1027 };

// Instruction fields filled in after layout.
enum FixKind {
  FIX_ADRP,        // ADRP to the target's 4 KiB page
  FIX_LDR64_LO12,  // 64-bit LDR/STR with the target's low 12 bits (scaled by 8)
  FIX_LDR32_LO12,  // 32-bit LDR/STR, scaled by 4
  FIX_ADD_LO12,    // ADD immediate with the low 12 bits
  FIX_BRANCH26,    // B or BL to the target
};

enum HashKind { HASH_SYSV = 1, HASH_GNU = 2, HASH_BOTH = 3 };

struct Options {
  bool compress[3] = {true, true, true};
  int hash = HASH_BOTH;
  bool pack_relative = true;  // relative relocations in DT_RELR, else in DT_RELA
  u64 segment_start[3] = {0, 0, 0};  // fixed start of read-only data and data; 0 = after the previous
};

struct Function {
  std::string label;
  std::string cname;  // the translated function's C++ name; empty for none
  Ref at;
  u64 size;
};

struct Plt {
  std::string symbol;
  Ref stub;  // the 16-byte stub in text
  Ref slot;  // its GOT slot in data
};

// What write() produced.
struct Output {
  std::vector<u8> file;
  u64 image_size = 0;
  u64 seg_off[4] = {};   // memory offsets of text, rodata, data, bss
  u64 seg_size[4] = {};
  u64 seg_file_off[3] = {};
  u64 seg_stored[3] = {};
  std::vector<u64> item_off;
  // Offsets of the generated tables.
  u64 dynamic = 0, symtab = 0, strtab = 0, sysv_hash = 0, gnu_hash = 0, rela = 0, jmprel = 0, relr = 0;
  u64 relr_words = 0;
  u64 offset(Ref r) const { return item_off.at((size_t)r.item) + r.add; }
};

class Builder {
 public:
  explicit Builder(std::string name) : name_(std::move(name)) {}
  const std::string &name() const { return name_; }
  Options &options() { return opt_; }

  // Bytes in a segment (BSS: zeros only), aligned, at a fixed module offset when pin is set.
  Ref add(int seg, std::vector<u8> bytes, u64 align = 8, u64 pin = 0, const std::string &label = "");
  Ref zeros(int seg, u64 n, u64 align = 8, u64 pin = 0, const std::string &label = "");
  // A function in text; with a cname it is a translated function of the game code.
  Ref function(std::vector<u32> code, const std::string &label, const std::string &cname, u64 pin = 0);
  // A function of n words (n-1 NOPs and a RET).
  Ref plain_function(const std::string &label, const std::string &cname, u32 words = 4, u64 pin = 0);

  // A defined symbol at a place; returns its index in the description.
  void define(const std::string &name, Ref at, u8 type, u64 size, u8 bind = BIND_GLOBAL, u8 vis = VIS_DEFAULT);
  // An undefined symbol (once per name).
  void import(const std::string &name, bool weak = false);

  // A symbolic relocation of the 8 bytes at where (RELOC_ABS64, RELOC_GLOB_DAT, RELOC_JUMP_SLOT).
  void reloc(Ref where, u32 type, const std::string &symbol, i64 addend = 0);
  // A relative relocation: the 8 bytes at where become base + target.
  void relative(Ref where, Ref target);
  // A raw entry in DT_RELA or DT_JMPREL (for broken modules): offset, type and symbol index.
  void raw_rela(bool jmprel, u64 offset, u32 type, u32 symbol_index, i64 addend);
  // A raw RELR word (for broken modules), written after the generated ones.
  void raw_relr(u64 word) { raw_relr_.push_back(word); }
  void fixup(Ref at, FixKind kind, Ref target);

  // An 8-byte GOT slot, its jump-slot relocation and a 16-byte PLT stub for an imported (or own)
  // function; returns the stub. With a label, the stub is labelled so and its slot label + "_got".
  Ref plt(const std::string &symbol, const std::string &label = "");
  // DT_INIT and DT_INIT_ARRAY.
  void set_init(Ref fn) { init_ = fn; }
  void set_init_array(Ref array, u64 bytes) {
    init_array_ = array;
    init_array_bytes_ = bytes;
  }
  // A DT_INIT function whose words 4 and 5 load the 32-bit constructor flag (ADRP x19; LDR w8).
  static std::vector<u32> ctor_init_code(u32 words = 16);
  void ctor_init_fixups(Ref fn, Ref flag);

  // Dynamic-section changes for broken modules: a tag's value replaced or added, or removed.
  void dyn_set(u64 tag, u64 value) { dyn_set_[tag] = value; }
  void dyn_remove(u64 tag) { dyn_remove_.push_back(tag); }
  // The MOD0 header's dynamic-section offset replaced (relative to the MOD0 header).
  void mod0_dynamic(int32_t rel) {
    mod0_dyn_set_ = true;
    mod0_dyn_ = rel;
  }

  Output write();

  const std::vector<Function> &functions() const { return funcs_; }
  const std::vector<Plt> &plts() const { return plts_; }
  // Labelled places, by label.
  const std::map<std::string, Ref> &labels() const { return labels_; }
  Ref label(const std::string &l) const;

 private:
  struct Item {
    int seg;
    std::vector<u8> bytes;  // empty for zeros
    u64 size;
    u64 align;
    u64 pin;
  };
  struct Sym {
    std::string name;
    u8 bind, type, vis;
    bool defined;
    Ref at;
    u64 size;
  };
  struct Rel {
    Ref where;
    u32 type;
    std::string symbol;
    i64 addend;
    Ref target;
  };
  struct RawRel {
    bool jmprel;
    u64 offset;
    u32 type;
    u32 sym;
    i64 addend;
  };
  struct Fix {
    Ref at;
    FixKind kind;
    Ref target;
  };

  void layout(Output &o, u64 relr_bytes, u64 sizes[8]);

  std::string name_;
  Options opt_;
  std::vector<Item> items_;
  std::vector<Sym> syms_;
  std::vector<Rel> rels_;
  std::vector<RawRel> raw_;
  std::vector<u64> raw_relr_;
  std::vector<Fix> fixes_;
  std::vector<Function> funcs_;
  std::vector<Plt> plts_;
  std::map<std::string, Ref> labels_;
  std::map<u64, u64> dyn_set_;
  std::vector<u64> dyn_remove_;
  bool mod0_dyn_set_ = false;
  int32_t mod0_dyn_ = 0;
  Ref init_, init_array_;
  u64 init_array_bytes_ = 0;
};

// Published symbol hashes.
u32 elf_sysv_hash(const char *s);
u32 elf_gnu_hash(const char *s);
// The RELR words for sorted, 8-aligned offsets.
std::vector<u64> relr_encode(std::vector<u64> offsets);

// main.xdsc: the program description with the main thread's priority, core and stack size.
std::vector<u8> xdsc_write(int priority, int core, u32 stack_size);

}  // namespace xemw
