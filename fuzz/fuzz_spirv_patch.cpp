// The SPIR-V rewrites on arbitrary words: none may read outside the module or its tables, and a
// module the validator accepts must come out valid or not at all.
//
// Seeds are the test modules, copied by the build into <build>/fuzz/seeds/spirv_patch:
//   fuzz_spirv_patch corpus/ <build>/fuzz/seeds/spirv_patch
#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

spv_context validator() {
  static spv_context ctx = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
  return ctx;
}

bool valid(const u32 *w, size_t n) {
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(validator(), w, n, &diag);
  spvDiagnosticDestroy(diag);
  return r == SPV_SUCCESS;
}

// A result of a rewrite: freed; when the input was valid it must be too.
void check(const char *what, bool input_valid, u32 *out, size_t out_n) {
  if (!out) return;
  if (input_valid && !valid(out, out_n)) {
    spv_diagnostic diag = nullptr;
    spvValidateBinary(validator(), out, out_n, &diag);
    fprintf(stderr, "%s made an invalid module from a valid one: %s\n", what, diag && diag->error ? diag->error : "?");
    abort();
  }
  free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t n = size / 4;
  // Its own allocation, so that the sanitizer catches a read one word past the end.
  u32 *w = (u32 *)malloc(n ? n * 4 : 1);
  if (n) memcpy(w, data, n * 4);
  bool ok = n >= 5 && valid(w, n);
  GfxShaderIo io[32];
  for (u32 l = 0; l < 32; ++l) io[l] = {(u8)(l % 4), (u8)(l % 5), 0};
  size_t out_n = 0;
  u32 from = 0, to = 0;
  check("spirv_rebind", ok, spirv_rebind(w, n, 3), n);
  check("spirv_set", ok, spirv_set(w, n, 1), n);
  check("spirv_dual_source", ok, spirv_dual_source(w, n, &out_n), out_n);
  check("spirv_add_outputs", ok, spirv_add_outputs(w, n, 0x80000021u, io, &out_n), out_n);
  check("spirv_fixup", ok, spirv_fixup_with(w, n, 8, &out_n), out_n);
  check("spirv_alpha_test 0", ok, spirv_alpha_test(w, n, 0, 0.5f, &out_n), out_n);
  check("spirv_alpha_test 5", ok, spirv_alpha_test(w, n, 5, 0.5f, &out_n), out_n);
  check("spirv_clamp_shared", ok, spirv_clamp_shared(w, n, 32768, &out_n, &from, &to), out_n);
  check("spirv_clamp_shared small", ok, spirv_clamp_shared(w, n, 1024, &out_n, &from, &to), out_n);
  (void)uses_subgroup_ops(w, n);
  free(w);
  return 0;
}
