// The test title's shader programs as its generator describes them (title_programs.h in the build
// tree): where each program's control section and code lie, its key, and what the shader store
// must read back from its prepared files.
#pragma once

#include <cstdint>

#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_types.h"

// The cases a program is in the title for.
enum : u32 {
  TITLE_HEADER = 1u << 0,           // its code starts with a program header
  TITLE_CODE_TAIL = 1u << 1,        // bytes past the end of its code, inside the code size
  TITLE_NEXT_PROGRAM = 1u << 2,     // another program follows its code
  TITLE_VARYING_MISSING = 1u << 3,  // reads an input its vertex program never writes
  TITLE_DUAL_SOURCE = 1u << 4,      // a second blend source at output 1
  TITLE_ALPHA = 1u << 5,            // a float vec4 colour output 0 for the alpha test
  TITLE_INT_ATTRS = 1u << 6,        // integer vertex data in float inputs
  TITLE_INT_OUTPUTS = 1u << 7,      // integer colour targets written through float outputs
  TITLE_INT_IMAGE = 1u << 8,        // integer images written through float images
  TITLE_SPEC_PAIRS = 1u << 9,       // SpecId 2k (fixed) and 2k + 1 (value) for each word k
  TITLE_WRAP_SHARED = 1u << 10,     // over 32 KiB of workgroup memory and a wrap marker
  TITLE_CLIP_CULL = 1u << 11,       // ClipDistance[8] and an unused CullDistance[1]
  TITLE_TASK = 1u << 12,            // a task program with its compute form
  TITLE_MESH = 1u << 13,            // a mesh program with its compute form
  TITLE_MESH_CS_VS = 1u << 14,      // the fixed vertex shader of task and mesh work run as compute
  TITLE_SUBGROUP = 1u << 15,        // subgroup operations
  TITLE_COVER_ALL = (1u << 16) - 1,
};

// An input or output location: type 0 float, 1 signed, 2 unsigned; component count.
struct TitleIo {
  int loc;
  u8 type;
  u8 comps;
};

// A resource as the store must read it (format by name, "" for none).
struct TitleRes {
  int kind;
  u16 binding;
  int16_t slot;
  int8_t cbuf_slot;
  u16 handle;
  u16 count;
  u16 type;
  u8 flags;
  const char *format;
  u8 separate;
};

struct TitleProgram {
  const char *name;
  int stage;      // the store's stage: 0 vertex (also task and mesh), 4 fragment, 5 compute
  int mesh_kind;  // 0 none, 1 task, 2 mesh
  const char *control;  // file of the 216-byte control section; "" for the fixed vertex shader
  const char *code;     // file of the code
  const char *key;      // the prepared files' name: 64 hexadecimal digits
  const char *cs_form;  // the compute form's file of a task or mesh program, else ""
  const TitleIo *in;
  int nin;
  const TitleIo *out;
  int nout;
  const TitleRes *res;
  int nres;
  const u32 *spec;  // bank << 16 | byte offset
  int nspec;
  int first_store;
  const u8 *cs_table;                // compute programs: the five control bytes of their layout
  const GfxShaderAnswers *answers;   // what the replay knows of the data, or null
  u32 covers;                        // TITLE_*
  const char *pairs_with;            // a fragment program's vertex program, or ""
};
