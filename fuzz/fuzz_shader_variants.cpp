// The shader variants' rewrites on arbitrary words: integer vertex inputs and colour outputs,
// integer images, and fixed specialisation constants. None may read outside the module or its
// tables, and a module the validator accepts must come out valid or not at all: what a rewrite
// hands on goes to a driver.
//
// Input: 20 bytes of parameters, then the module's words. Parameters: the unsigned and the signed
// mask (64-bit little-endian each; the integer inputs and outputs take their low 32 bits), then
// a byte of specialisation flags (bit k fixes word k, at most 8 words: the count is the highest
// set bit + 1) and three bytes that seed the fixed values. Seeds are the store's and the
// rewrites' test modules with a few masks, written by the build into
// <build>/fuzz/seeds/shader_variants:
//   fuzz_shader_variants corpus/ <build>/fuzz/seeds/shader_variants
#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

constexpr size_t kParams = 20;

// The rules the store judges by: the Vulkan version the device has at least.
spv_context validator() {
  static spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_3);
  return ctx;
}

const char *invalid(const u32 *w, size_t n) {
  static char msg[512];
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(validator(), w, n, &diag);
  snprintf(msg, sizeof msg, "%s", diag && diag->error ? diag->error : "?");
  spvDiagnosticDestroy(diag);
  return r == SPV_SUCCESS ? nullptr : msg;
}

// A result of a rewrite: freed; when the input was valid it must be too.
void check(const char *what, bool input_valid, const u32 *out, size_t out_n) {
  if (!out || !input_valid) return;
  if (const char *why = invalid(out, out_n)) {
    fprintf(stderr, "%s made an invalid module from a valid one: %s\n", what, why);
    abort();
  }
}

u64 le64(const u8 *p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kParams) return 0;
  const u64 um = le64(data), sm = le64(data + 8);
  const u8 spec_flags = data[16];
  size_t n = (size - kParams) / 4;
  // Its own allocation, so that the sanitizer catches a read one word past the end.
  u32 *w = static_cast<u32 *>(malloc(n ? n * 4 : 1));
  if (n) memcpy(w, data + kParams, n * 4);
  const bool ok = n >= 5 && !invalid(w, n);

  size_t out_n = 0;
  u32 *out = spirv_int_io(w, n, (u32)um, (u32)sm, SPV_SC_INPUT, &out_n);
  check("spirv_int_io (inputs)", ok, out, out_n);
  free(out);
  out = spirv_int_io(w, n, (u32)um, (u32)sm, SPV_SC_OUTPUT, &out_n);
  check("spirv_int_io (outputs)", ok, out, out_n);
  free(out);
  const char *why = nullptr;
  out = spirv_int_images(w, n, um, sm, &out_n, &why);
  if (!out && !why) {
    fprintf(stderr, "spirv_int_images gave no module and no cause\n");
    abort();
  }
  check("spirv_int_images", ok, out, out_n);
  free(out);

  // The specialised variant of a shader of these words.
  GfxShader s{};
  s.spirv = w;
  s.words = n;
  s.nspec = spec_flags ? 32 - __builtin_clz(spec_flags) : 0;
  u32 val[8];
  u8 fix[8];
  for (int k = 0; k < 8; ++k) {
    fix[k] = (spec_flags >> k) & 1;
    val[k] = (u32)data[17 + k % 3] * 0x01010101u >> (k % 4);
  }
  if (GfxShader *v = gfx_shader_variant(&s, val, fix)) {
    check("gfx_shader_variant", ok, v->spirv, v->words);
    gfx_shader_variant_free(v);
  }
  free(w);
  return 0;
}
