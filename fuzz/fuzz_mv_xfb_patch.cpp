// The transform-feedback patch of a vertex shader on arbitrary words: it may never read outside
// the module, and a module the validator accepts must come out valid or not at all.
//
// Seeds are the test title's prepared shaders, copied by the build into
// <build>/fuzz/seeds/mv_xfb_patch:
//   fuzz_mv_xfb_patch corpus/ <build>/fuzz/seeds/mv_xfb_patch
#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/present/mv/mv_int.h"

namespace {

spv_context validator() {
  static spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_2);
  return ctx;
}

bool valid(const u32 *w, size_t n) {
  spv_diagnostic diag = nullptr;
  const spv_result_t r = spvValidateBinary(validator(), w, n, &diag);
  spvDiagnosticDestroy(diag);
  return r == SPV_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t n = size / 4;
  // An allocation of exactly the module's words, so that any read past it is caught.
  u32 *w = (u32 *)malloc(n ? n * 4 : 1);
  if (n) memcpy(w, data, n * 4);
  size_t out_n = 0;
  u32 *out = mv_xfb_patch(w, n, &out_n);
  if (out && valid(w, n) && !valid(out, out_n)) {
    fprintf(stderr, "the patch made an invalid module from a valid one\n");
    abort();
  }
  free(out);
  free(w);
  return 0;
}
