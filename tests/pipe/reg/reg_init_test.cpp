// The registry's initialisation on the software driver: the dynamic-state list, the log lines,
// the settings, and the shutdown that lets a later lookup start over.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/reg_int.h"
#include "tests/pipe/reg/reg_world.h"

namespace {

// A setting that is tested here but missing from this list would leak in from the environment the
// tests are started in.
const char *const kSettings[] = {"KZV_VK_DYN_VERTEX", "KZV_DESC_TEMPLATE", "KZV_VK_SHARED_LIMIT",
                                 "KZV_PUSH_STAGE",    "KZV_VS_OUTS",       "KZV_DRAW_CACHE"};

// Every setting of the registry unset, then the row's.
std::vector<std::pair<const char *, const char *>> settings(std::vector<std::pair<const char *, const char *>> row) {
  std::vector<std::pair<const char *, const char *>> env;
  for (const char *k : kSettings) env.emplace_back(k, nullptr);
  // The row goes after the null entries, so with the pairs applied in order its value replaces the
  // unset one of the same name.
  env.insert(env.end(), row.begin(), row.end());
  return env;
}

// The list every graphics pipeline shares, checked against the flags it was built from.
bool dyn_list_agrees(void) {
  const VkDynamicState *d;
  u32 n;
  int pv_last;
  vk_pipeline_dyn_list(&d, &n, &pv_last);
  // The order matters as much as the content, because the finished list is compared byte by byte
  // with the registry's.
  const VkDynamicState always[] = {
      VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT,       VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
      VK_DYNAMIC_STATE_DEPTH_BIAS,                VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,      VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE,         VK_DYNAMIC_STATE_CULL_MODE,
      VK_DYNAMIC_STATE_FRONT_FACE,                VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
      VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,         VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,          VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
      VK_DYNAMIC_STATE_STENCIL_OP,                VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
      VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE, VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
  };
  const PipeGlobals &P = g_pipe;
  std::vector<VkDynamicState> want(always, always + 18);
  // One of the two is present: dynamic vertex input already covers the strides, and without it the
  // binding stride alone is dynamic.
  want.push_back(P.dyn_vi ? VK_DYNAMIC_STATE_VERTEX_INPUT_EXT : VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE);
  // Same rule for order here: a flag that is on appends its state at this position. With all six
  // on, the list has 18 + 1 + 6 = 25 entries.
  const std::pair<int, VkDynamicState> extra[] = {
      {P.dyn_clamp, VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT},    {P.dyn_poly, VK_DYNAMIC_STATE_POLYGON_MODE_EXT},
      {P.dyn_blend_en, VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT}, {P.dyn_blend_eq, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT},
      {P.dyn_wmask, VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT},      {P.dyn_a2c, VK_DYNAMIC_STATE_ALPHA_TO_COVERAGE_ENABLE_EXT},
  };
  for (const auto &e : extra)
    if (e.first) want.push_back(e.second);
  // The lengths are compared first, since memcmp reads n entries from both lists.
  if (n != want.size() || memcmp(d, want.data(), n * sizeof *d) != 0) return false;
  return pv_last == P.pv_last;
}

TEST(RegInit, DynamicListLogLinesAndLayoutSettings) {
  ChildResult r = reg_child(settings({}), [] {
    if (ensure_init() != 1) return 10;
    const PipeGlobals &P = g_pipe;
    const VkCtx *ctx = vk_ctx();
    if (!dyn_list_agrees()) return 11;
    // Each extension state is dynamic exactly when its entry point was taken.
    if (P.dyn_vi != (P.set_vi != nullptr) || P.dyn_clamp != (P.set_clamp != nullptr) ||
        P.dyn_poly != (P.set_poly != nullptr) || P.dyn_a2c != (P.set_a2c != nullptr))
      return 12;
    // The software driver has all of them.
    if (!ctx->has_eds3 || !P.dyn_vi || !P.dyn_clamp || !P.dyn_poly || !P.dyn_blend_en || !P.dyn_blend_eq ||
        !P.dyn_wmask || !P.dyn_a2c)
      return 13;
    // With the settings unset, templates and push descriptors are in use and the draw cache is
    // off.
    if (!P.tpl || !vk_pipeline_update_tpl_fn() || !vk_pipeline_push_fn() || vk_pipeline_draw_cache()) return 14;
    if (P.smem_limit != ctx->props.limits.maxComputeSharedMemorySize || P.push_stage || P.vs_outs_all) return 15;
    const LayoutCfg &c = layout_cfg;
    // layout_cfg holds its own copy of what the layout code needs, so each field is held against
    // the registry value it came from. The last term also rejects a push limit of zero, which
    // would otherwise pass by being equal on both sides.
    if (c.templates != P.tpl || c.push_templates != (P.tpl_push != nullptr) || c.push_limit != P.max_push ||
        c.dyn_limit != P.max_dyn_ubo || c.push_fs || c.draw_cache || c.pairs != P.indep || !c.push_limit)
      return 16;
    // The parent's g_pipe is not the one the child initialised, so the flags travel back as text
    // and the parent rebuilds the expected log line from them.
    printf("flags %u %d %d %d %d %d %d %d %d\n", P.max_push, P.dyn_vi, P.dyn_clamp, P.dyn_poly, P.dyn_blend_en,
           P.dyn_blend_eq, P.dyn_wmask, P.dyn_a2c, P.gpl);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  unsigned push = 0;
  int f[8] = {};
  const size_t at = r.output.find("flags ");
  ASSERT_NE(at, std::string::npos);
  // Nine conversions: the push limit, seven dynamic flags in f[0] to f[6], and gpl in f[7]. A
  // short parse stops the test before it compares leftover zeros.
  ASSERT_EQ(sscanf(r.output.c_str() + at, "flags %u %d %d %d %d %d %d %d %d", &push, &f[0], &f[1], &f[2], &f[3], &f[4],
                   &f[5], &f[6], &f[7]),
            9);
  char line[512];
  // The text stops after "cache " so that it can be matched alone and again with the start of the
  // cache path appended.
  snprintf(line, sizeof line,
           "vk_pipeline: max push descriptors %u; dynamic vertex input %d, depth clamp %d, polygon mode %d, blend "
           "enable %d, blend equation %d, write mask %d, alpha to coverage %d; cache ",
           push, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  EXPECT_EQ(reg_count(r.output, line), 1) << r.output;
  // The cache file of the child's own folder (reg_child).
  EXPECT_EQ(reg_count(r.output, std::string(line) + KZV_TEST_TMP "/reg_child."), 1) << r.output;
  const char *gpl = f[7] ? "vk_pipeline: graphics pipeline library on: a draw whose pipeline is building gets a "
                           "fast-linked one, the optimised build replaces it when done"
                         : "vk_pipeline: graphics pipeline library off: draws wait for or skip pipelines that are "
                           "building";
  EXPECT_EQ(reg_count(r.output, gpl), 1) << r.output;
  // The flag itself is the expected count: one line with the pipeline library on, none with it
  // off.
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: stage-independent layouts: vertex set 0, fragment set 1, vertex set "
                                "pushed; vertex outputs: union of paired fragment inputs"),
            f[7])
      << r.output;
  // The lines that report a switched-off feature must stay away when no setting asks for it.
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: dynamic vertex input off"), 0) << r.output;
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: descriptor update templates"), 0) << r.output;
}

struct SettingRow {
  const char *name;
  const char *value;
  // Called in the child after ensure_init has succeeded. A plain function pointer takes only
  // lambdas without captures, so the checks read g_pipe and layout_cfg directly.
  bool (*check)(void);   // true when the registry took the setting as it should
  const char *line;      // a log line that must appear, or null
  const char *no_line;   // a log line that must not appear, or null
};

TEST(RegInit, Settings) {
  // Several rows hold values that must change nothing: "FS" is not "fs", "1" is not "all", and a
  // shared limit of 4294967295 leaves the device's own maximum in place without a log line.
  const SettingRow rows[] = {
      {"KZV_VK_DYN_VERTEX", "0",
       [] { return !g_pipe.dyn_vi && !g_pipe.set_vi && !vk_pipeline_vertex_input_dynamic() && dyn_list_agrees(); },
       "vk_pipeline: dynamic vertex input off (KZV_VK_DYN_VERTEX=0)", nullptr},
      {"KZV_VK_DYN_VERTEX", "1", [] { return g_pipe.dyn_vi && vk_pipeline_vertex_input_dynamic() && dyn_list_agrees(); },
       nullptr, "vk_pipeline: dynamic vertex input off"},
      {"KZV_DESC_TEMPLATE", "0",
       [] {
         // Turning templates off clears both the plain and the push template functions, while push
         // descriptors without a template must remain available.
         return !g_pipe.tpl && !vk_pipeline_update_tpl_fn() && !vk_pipeline_push_tpl_fn() && !layout_cfg.templates &&
                !layout_cfg.push_templates && vk_pipeline_push_fn();
       },
       "vk_pipeline: descriptor update templates off (KZV_DESC_TEMPLATE=0)", nullptr},
      {"KZV_VK_SHARED_LIMIT", "1024", [] { return g_pipe.smem_limit == 1024; },
       "vk_pipeline: workgroup memory limited to 1024 bytes (KZV_VK_SHARED_LIMIT; the device has ", nullptr},
      {"KZV_VK_SHARED_LIMIT", "4294967295",
       [] { return g_pipe.smem_limit == vk_ctx()->props.limits.maxComputeSharedMemorySize; }, nullptr,
       "vk_pipeline: workgroup memory limited"},
      {"KZV_PUSH_STAGE", "fs", [] { return g_pipe.push_stage == 4 && layout_cfg.push_fs == 1; }, nullptr, nullptr},
      {"KZV_PUSH_STAGE", "FS", [] { return g_pipe.push_stage == 0 && layout_cfg.push_fs == 0; }, nullptr, nullptr},
      {"KZV_VS_OUTS", "all", [] { return g_pipe.vs_outs_all == 1; }, nullptr, nullptr},
      {"KZV_VS_OUTS", "1", [] { return g_pipe.vs_outs_all == 0; }, nullptr, nullptr},
      {"KZV_DRAW_CACHE", "1", [] { return g_pipe.draw_cache && vk_pipeline_draw_cache() && layout_cfg.draw_cache; },
       "vk_pipeline: draw cache on (KZV_DRAW_CACHE): sets kept across frames, up to ", nullptr},
  };
  for (const SettingRow &row : rows) {
    // A new child for each row, so that the registry initialises under that row's setting alone.
    // Exit code 10 means initialisation failed, 11 that the row's check did.
    ChildResult r = reg_child(settings({{row.name, row.value}}), [&] {
      if (ensure_init() != 1) return 10;
      return row.check() ? 0 : 11;
    });
    const std::string what = std::string(row.name) + "=" + row.value;
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.output;
    EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << what << "\n" << r.output;
    if (row.line) EXPECT_EQ(reg_count(r.output, row.line), 1) << what << "\n" << r.output;
    if (row.no_line) EXPECT_EQ(reg_count(r.output, row.no_line), 0) << what << "\n" << r.output;
  }
}

TEST(RegInit, RacingFirstCallersInitialiseOnce) {
  ChildResult r = reg_child(settings({}), [] {
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    // Each successful call adds 1, so a sum of 4 means that all four threads got a ready registry.
    // That the work ran once shows only in the log, where the parent expects each line a single
    // time.
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { ready += ensure_init(); });
    for (auto &t : callers) t.join();
    return ready == 4 && dyn_list_agrees() ? 0 : 10;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: max push descriptors "), 1) << r.output;
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: graphics pipeline library "), 1) << r.output;
}

TEST(RegInit, DynamicVertexInputDecision) {
  // Neighbouring versions on the two sides of the limit for vendor 0x8086: by default 1.3.215
  // turns the feature off and 1.3.216 leaves it on.
  const u32 old_api = VK_MAKE_API_VERSION(0, 1, 3, 215), new_api = VK_MAKE_API_VERSION(0, 1, 3, 216);
  // An empty setting counts as unset, and "1" overrides the vendor rule. Without device support
  // (has is 0) the answer is off whatever the setting, and why is null because no choice was made.
  const struct {
    const char *setting;
    int has;
    u32 vendor, api;
    int on;
    const char *why;
  } rows[] = {
      {nullptr, 1, 0x10005, old_api, 1, nullptr},
      {"", 1, 0x8086, old_api, 0, "Intel's older Windows driver draws nothing with it"},
      {nullptr, 1, 0x8086, new_api, 1, nullptr},
      {"1", 1, 0x8086, old_api, 1, nullptr},
      {"yes", 1, 0x10005, old_api, 1, nullptr},
      {"0", 1, 0x10005, new_api, 0, "KZV_VK_DYN_VERTEX=0"},
      {"0", 0, 0x10005, new_api, 0, nullptr},  // nothing to turn off: no line
      {nullptr, 0, 0x8086, old_api, 0, nullptr},
      {"1", 0, 0x10005, new_api, 0, nullptr},
  };
  for (const auto &r : rows) {
    // Starts as real text, so a row that expects null also proves that the call cleared the
    // pointer.
    const char *why = "unset";
    EXPECT_EQ(reg_dyn_vertex(r.setting, r.has, r.vendor, r.api, &why), r.on) << (r.setting ? r.setting : "(unset)");
    EXPECT_STREQ(why, r.why) << (r.setting ? r.setting : "(unset)") << " vendor " << r.vendor;
  }
}

TEST(RegInit, ShutdownZeroesStatsAndALaterLookupStartsOver) {
  ChildResult r = reg_child(settings({}), [] {
    if (ensure_init() != 1) return 10;
    FakeShader vs{0};
    vs.add(GFX_RES_UBO, 1);
    GKey k{};
    k.n_color = 1;
    const u64 h = key_hash(&k, sizeof k);
    {
      // The lock covers the direct work on layouts, the pipeline table and the counters. The
      // braces release it before the public calls that follow.
      RegLock hold;
      Bindings B{};
      if (add_stage(&B, &vs.s, 0) != 1) return 11;
      Layout *L = layout_get(&B);
      if (!L) return 12;
      // The null pipeline handle is enough here: the entry exists so that the lookup after
      // shutdown has something that must be gone.
      if (!pipe_add(&k, sizeof k, h, VK_NULL_HANDLE, L, &B, VK_PIPELINE_BIND_POINT_GRAPHICS, 1)) return 13;
      // Three different numbers, so that counters copied into the wrong field are noticed.
      g_pipe.stats.hits = 5;
      g_pipe.stats.graphics = 2;
      g_pipe.stats.pending_skips = 1;
    }
    VkPipeStats st;
    vk_pipeline_stats(&st);
    // The layout count is not set by hand; it comes from the layout_get call above.
    if (st.hits != 5 || st.graphics != 2 || st.pending_skips != 1 || st.layouts < 1) return 14;
    vk_pipeline_shutdown();
    vk_pipeline_stats(&st);
    const VkPipeStats zero{};
    // Comparing the whole struct also catches counters that this test never touched.
    if (memcmp(&st, &zero, sizeof st) != 0) return 15;
    if (g_pipe.ready.load()) return 16;
    {
      RegLock hold;
      // Same key and hash as the entry added above, so a hit would mean that the table outlived
      // the shutdown.
      if (pipe_find(&k, sizeof k, h)) return 17;
    }
    if (!vk_pipeline_push_fn() || !g_pipe.ready.load()) return 18;  // an accessor initialises again
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A layout left behind would be reported when the device goes.
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  // Two lines, one for each initialisation: the first call and the accessor after shutdown.
  EXPECT_EQ(reg_count(r.output, "vk_pipeline: max push descriptors "), 2) << r.output;
}

}  // namespace
