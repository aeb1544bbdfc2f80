// The few SPIR-V opcodes and operands that the store reads, with the word count each needs
// before its operands may be read.
#pragma once

#include "platform/plat_types.h"

enum : u32 {
  SPV_MAGIC = 0x07230203,
  SPV_HEADER_WORDS = 5,
  SPV_OP_DECORATE = 71,
  SPV_OP_TYPE_INT = 21,
  SPV_OP_TYPE_FLOAT = 22,
  SPV_OP_TYPE_VECTOR = 23,
  SPV_OP_TYPE_ARRAY = 28,
  SPV_OP_TYPE_POINTER = 32,
  SPV_OP_VARIABLE = 59,
  SPV_DEC_LOCATION = 30,
  SPV_DEC_COMPONENT = 31,
  SPV_SC_INPUT = 1,
  SPV_SC_OUTPUT = 3,
};

// What the scan reads of one instruction: its name, the words it needs and which of its
// operand words are ids (bit i: word i).
struct SpvRead {
  const char *name;
  u32 min_words;
  u32 id_words;
};

// Null for an instruction the scan does not read. A decoration's need depends on its kind.
inline const SpvRead *spv_read_of(const u32 *ins, u32 count) {
  static const SpvRead decorate{"OpDecorate", 3, 1u << 1};
  static const SpvRead decorate_lit{"OpDecorate", 4, 1u << 1};
  static const SpvRead type_int{"OpTypeInt", 4, 1u << 1};
  static const SpvRead type_float{"OpTypeFloat", 3, 1u << 1};
  static const SpvRead type_vector{"OpTypeVector", 4, (1u << 1) | (1u << 2)};
  static const SpvRead type_array{"OpTypeArray", 4, (1u << 1) | (1u << 2) | (1u << 3)};
  static const SpvRead type_pointer{"OpTypePointer", 4, (1u << 1) | (1u << 3)};
  static const SpvRead variable{"OpVariable", 4, (1u << 1) | (1u << 2)};
  switch (ins[0] & 0xFFFF) {
    case SPV_OP_DECORATE:
      if (count >= 3 && (ins[2] == SPV_DEC_LOCATION || ins[2] == SPV_DEC_COMPONENT)) return &decorate_lit;
      return &decorate;
    case SPV_OP_TYPE_INT: return &type_int;
    case SPV_OP_TYPE_FLOAT: return &type_float;
    case SPV_OP_TYPE_VECTOR: return &type_vector;
    case SPV_OP_TYPE_ARRAY: return &type_array;
    case SPV_OP_TYPE_POINTER: return &type_pointer;
    case SPV_OP_VARIABLE: return &variable;
    default: return nullptr;
  }
}
