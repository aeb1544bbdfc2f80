/*
 * Reads SPIR-V modules from disk, validates them and walks their instructions. The walk splits the
 * words after the five-word header, the opcode search filters that list, and the output lookup
 * matches the variables and decorations found that way. Nothing is kept between calls.
 */
#include "tests/pipe/spirv/spirv_test_util.h"

#include <spirv-tools/libspirv.h>

#include <cstdio>

Words spv_load(const std::string &name) {
  std::string path = std::string(KZV_SPIRV_MODULE_DIR) + "/" + name + ".spv";
  Words w;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return w;
  u32 word;
  while (fread(&word, 4, 1, f) == 1) w.push_back(word);
  fclose(f);
  return w;
}

std::string spv_check(const Words &w) {
  if (w.size() < 5) return "too short";
  // The version word holds 1.3 as 0x10300, so a 1.5 module (0x10500) is checked against Vulkan
  // 1.1.
  spv_target_env env = w[1] >= 0x10600 ? SPV_ENV_VULKAN_1_3 : w[1] >= 0x10300 ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_0;
  spv_context ctx = spvContextCreate(env);
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(ctx, w.data(), w.size(), &diag);
  std::string msg;
  if (r != SPV_SUCCESS) msg = diag && diag->error ? diag->error : "invalid";
  spvDiagnosticDestroy(diag);
  spvContextDestroy(ctx);
  return msg;
}

Words spv_take(u32 *p, size_t n) {
  Words w;
  if (p) w.assign(p, p + n);
  free(p);
  return w;
}

std::vector<Words> spv_insts(const Words &w) {
  std::vector<Words> out;
  for (size_t at = 5; at < w.size();) {
    u32 wc = w[at] >> 16;
    // A zero count would loop forever; comparing with the words left keeps the slice inside the
    // vector.
    if (wc == 0 || wc > w.size() - at) break;
    out.emplace_back(w.begin() + at, w.begin() + at + wc);
    at += wc;
  }
  return out;
}

std::vector<Words> spv_find(const Words &w, u32 op) {
  std::vector<Words> out;
  for (Words &i : spv_insts(w))
    if ((i[0] & 0xFFFF) == op) out.push_back(i);
  return out;
}

u32 spv_output_at(const Words &w, u32 loc) {
  for (const Words &v : spv_find(w, 59)) {
    // In OpVariable, word 2 is the result id and word 3 the storage class; 3 is Output.
    if (v[3] != 3) continue;
    for (const Words &d : spv_find(w, 71))
      if (d.size() == 4 && d[1] == v[2] && d[2] == 30 && d[3] == loc) return v[2];
  }
  return 0;
}
