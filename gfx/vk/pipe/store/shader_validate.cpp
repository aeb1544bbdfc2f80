// The validator's judgement of a module before anything hands it to a driver: a driver trusts the
// words it is given (an id bound of 0xFFFFFFFF, or one wrong operand, can bring it down on a
// pipeline worker). Each module is judged once, when it is loaded or made; the store keeps the
// verdict.
#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

int shader_validate_module(const u32 *words, size_t n, char *cause, size_t cap) {
  // The device is Vulkan 1.3 at least, so its rules (and SPIR-V up to 1.6) are the ones to meet.
  spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_3);
  if (!ctx) {
    if (cause && cap) snprintf(cause, cap, "the validator cannot start");
    return 0;
  }
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(ctx, words, n, &diag);
  if (r != SPV_SUCCESS && cause && cap) {
    const char *msg = diag && diag->error ? diag->error : "no reason given";
    // The first line: the validator adds the disassembled instruction on the next ones.
    size_t len = strcspn(msg, "\n");
    snprintf(cause, cap, "the validator refuses it: %.*s", (int)len, msg);
  }
  spvDiagnosticDestroy(diag);
  spvContextDestroy(ctx);
  return r == SPV_SUCCESS;
}

u32 *shader_module_words(const u8 *bytes, size_t n, size_t *words, char *cause, size_t cap) {
  *words = 0;
  // The cheap checks first: they name the damage more plainly than the validator does.
  if (!shader_check_module(bytes, n, cause, cap)) return nullptr;
  u32 *w = static_cast<u32 *>(malloc(n));
  if (!w) rt_fatal("gfx_shader: out of memory");
  memcpy(w, bytes, n);
  if (!shader_validate_module(w, n / 4, cause, cap)) {
    free(w);
    return nullptr;
  }
  *words = n / 4;
  return w;
}
