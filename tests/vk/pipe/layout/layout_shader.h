// Shaders made in memory with just the reflection the layout code reads.
#pragma once

#include <vector>

#include "gfx/vk/pipe/store/gfx_shader_int.h"

// Builds a GfxShader whose resource tables point into vectors held by the same struct, so it must
// outlive whatever reads the shader; the calls chain.
struct FakeShader {
  GfxShader s{};
  std::vector<GfxShaderRes> res[GFX_RES_KINDS];

  explicit FakeShader(int stage, int mesh_kind = 0) {
    s.stage = stage;
    s.mesh_kind = mesh_kind;
  }
  FakeShader &add(int kind, u16 binding, u16 count = 1, u16 type = 0, u8 flags = 0, u8 separate = 0) {
    GfxShaderRes r{};
    r.binding = binding;
    r.count = count;
    r.type = type;
    r.flags = flags;
    r.separate = separate;
    r.slot = -1;
    r.cbuf_slot = -1;
    res[kind].push_back(r);
    // push_back may move a vector's storage, so the pointers are taken again after each add.
    for (int k = 0; k < GFX_RES_KINDS; k++) {
      s.res[k] = res[k].data();
      s.nres[k] = (int)res[k].size();
    }
    return *this;
  }
  FakeShader &input(int loc, u8 type, u8 comps, u8 packed = 0) {
    s.in_mask |= 1u << loc;
    s.in[loc] = {type, comps, packed};
    return *this;
  }
};
