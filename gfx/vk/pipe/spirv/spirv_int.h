// Internals of the SPIR-V rewrites, shared by their files and their tests.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "platform/plat_types.h"

// Opcodes, decorations and other enumerants the rewrites read or write.
enum : u32 {
  SPV_MAGIC = 0x07230203,
  SPV_OP_MEMBER_NAME = 6,
  SPV_OP_EXTENSION = 10,
  SPV_OP_ENTRY_POINT = 15,
  SPV_OP_EXECUTION_MODE = 16,
  SPV_OP_CAPABILITY = 17,
  SPV_OP_TYPE_BOOL = 20,
  SPV_OP_TYPE_INT = 21,
  SPV_OP_TYPE_FLOAT = 22,
  SPV_OP_TYPE_VECTOR = 23,
  SPV_OP_TYPE_ARRAY = 28,
  SPV_OP_TYPE_STRUCT = 30,
  SPV_OP_TYPE_POINTER = 32,
  SPV_OP_CONSTANT_FALSE = 42,
  SPV_OP_CONSTANT = 43,
  SPV_OP_CONSTANT_COMPOSITE = 44,
  SPV_OP_CONSTANT_NULL = 46,
  SPV_OP_FUNCTION = 54,
  SPV_OP_FUNCTION_END = 56,
  SPV_OP_VARIABLE = 59,
  SPV_OP_LOAD = 61,
  SPV_OP_ACCESS_CHAIN = 65,
  SPV_OP_IN_BOUNDS_ACCESS_CHAIN = 66,
  SPV_OP_DECORATE = 71,
  SPV_OP_MEMBER_DECORATE = 72,
  SPV_OP_COMPOSITE_EXTRACT = 81,
  SPV_OP_SELECTION_MERGE = 247,
  SPV_OP_LABEL = 248,
  SPV_OP_BRANCH_CONDITIONAL = 250,
  SPV_OP_KILL = 252,
  SPV_OP_RETURN = 253,
  SPV_OP_TERMINATE_INVOCATION = 4416,
  SPV_OP_BEGIN_INTERLOCK = 5364,
  SPV_OP_END_INTERLOCK = 5365,

  SPV_DEC_BUILTIN = 11,
  SPV_DEC_LOCATION = 30,
  SPV_DEC_INDEX = 32,
  SPV_DEC_BINDING = 33,
  SPV_DEC_DESCRIPTOR_SET = 34,
  SPV_BUILTIN_CLIP_DISTANCE = 3,
  SPV_BUILTIN_CULL_DISTANCE = 4,
  SPV_SC_OUTPUT = 3,
  SPV_SC_WORKGROUP = 4,
  SPV_MODEL_FRAGMENT = 4,

  // Ids at or above this are never given table entries.
  SPV_ID_CAP = 0x400000,
  // The value the shader translator gives the constants that must hold the wrap count.
  SPV_WRAP_MARKER = 0x7FFE5A3B,
};

// One instruction: its first word at w[at], `wc` words long.
struct SpvInst {
  size_t at;
  u32 op;
  u32 wc;
  const u32 *w;  // w[0] is the opcode word
};

// Walks the instructions from word 5. next() stops at a word count of 0 or at an instruction that
// would run past the end; `bad` then tells that it stopped before the end of the module.
struct SpvWalk {
  const u32 *words;
  size_t n;
  size_t at = 5;
  bool bad = false;

  SpvWalk(const u32 *w, size_t count) : words(w), n(count) {
    if (n < 5) at = n;
  }
  bool next(SpvInst &i) {
    if (at >= n) return false;
    u32 wc = words[at] >> 16;
    if (wc == 0 || wc > n - at) {
      bad = true;
      return false;
    }
    i.at = at;
    i.op = words[at] & 0xFFFF;
    i.wc = wc;
    i.w = words + at;
    at += wc;
    return true;
  }
};

// 1 when the module has a header and its instructions end exactly at its last word. The rewrites
// that build a new module refuse one that is not: a damaged tail would be handed on.
inline bool spv_well_formed(const u32 *words, size_t n) {
  if (n < 5) return false;
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i)) {
  }
  return !k.bad;
}

inline u32 spv_word0(u32 wc, u32 op) { return (wc << 16) | op; }

// The id bound of a module of at least 5 words.
inline u32 spv_bound(const u32 *words) { return words[3]; }

// 1 when the instruction is an annotation (decorations, decoration groups, the string forms).
inline bool spv_is_annotation(u32 op) {
  return op == 71 || op == 72 || op == 73 || op == 74 || op == 75 || op == 332 || op == 5632 || op == 5633;
}

// spirv_fixup with the device's combined clip and cull distance limit given.
u32 *spirv_fixup_with(const u32 *words, size_t n, u32 max_clip_cull, size_t *out_n);

// Frees a calloc'd per-id table when it goes out of scope.
template <typename T>
struct SpvTable {
  T *p;
  ~SpvTable() { free(p); }
};

// A growing word buffer that ends as one malloc'd array; `failed` once memory ran out.
struct SpvOut {
  u32 *p = nullptr;
  size_t n = 0;
  size_t cap = 0;
  bool failed = false;

  explicit SpvOut(size_t reserve);
  ~SpvOut();
  void put(u32 w);
  void put(const u32 *w, size_t count);
  // Hands the words over (null when memory ran out) and stores their count in *out_n.
  u32 *take(size_t *out_n);
};
