// Draw preparation's per-thread state (the caches a recording thread keeps across command
// buffers) and its test seams. Only the prep folder and its tests include this.
#pragma once

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/store/gfx_shader.h"

struct VkPipeInfo;

// The program and state the shader memo was filled for.
struct MemoKey {
  const prog_t *prog;
  u64 serial;
  VkPipeState pipe;
};

// The shaders of the last ordinary draw, valid while program and state stay the same.
struct DrawSM {
  int on;  // -1 while the setting is unread, 0 off, 1 on, 2 check
  int valid;
  int has_fs;
  MemoKey k;
  GfxShader *vs, *fs;
};

// The last pipeline found; reserved for the pipeline memo of the pipeline policy.
struct DrawPM {
  int on;  // -1 while the setting is unread, 0, 1
  int valid;
  VkPipeState s;
  const VkPipeInfo *info;
  // The pipeline as found, and the swap generation read before the lookup: a background build
  // may replace info->pipeline at any time, so a hit never reads it, and a swap since ends the memo.
  VkPipeline pipeline;
  u64 gen;
};

// One way of a set of the prepared-shader cache; a null shader is cached too.
struct ShaderEnt {
  u64 serial;
  int stage;
  int used;
  GfxShaderAnswers a;
  GfxShader *s;
};

// Which program slot holds each QGX stage 0..7 (-1 none) and that stage's code length.
struct StageM {
  u64 serial;
  int8_t idx[8];
  u32 len[8];
};

// Level range [l0, l1) and layer range [a0, a1) of an image a texture handle samples.
struct SubRange {
  VkImage image;
  u32 l0, l1, a0, a1;
};

struct FeedMemo {
  u64 h;
  u64 tok;
  u32 gen;
  SubRange r;
};

enum : int {
  PREP_SHADER_SETS = 2048,
  PREP_SHADER_WAYS = 4,
  PREP_STAGEM = 512,
  PREP_FEEDMEMO = 8192,
};

struct DrawTls {
  DrawB b;
  DrawSM sm;
  DrawPM pm;
  ShaderEnt shader_tab[PREP_SHADER_SETS][PREP_SHADER_WAYS];
  StageM stagem[PREP_STAGEM];
  FeedMemo fm[PREP_FEEDMEMO];
};

// This thread's state beside dtl_b (null before vk_exec_draw_thread).
extern thread_local DrawSM *dtl_sm;
extern thread_local DrawPM *dtl_pm;
extern thread_local ShaderEnt (*shader_tab)[PREP_SHADER_WAYS];
extern thread_local StageM *stagem;
extern thread_local FeedMemo *FM;

// The prepared shader of a stage through this thread's cache; null cached too.
GfxShader *cached_shader(VkExec *ex, int stage, const u8 *ctl, const u8 *code, const GfxShaderAnswers *answers);

// The shaders of a draw's program (steps before the pass): 0 when the draw may go on, else the
// skip reason (already counted and warned). *vs_out is the vertex (or task/mesh) slot, *fs_out the
// fragment shader, *mesh_out the mesh slot.
int prep_shaders(VkExec *ex, int mesh, GfxShader **vs_out, GfxShader **fs_out, GfxShader **mesh_out);

// What a specialisation read looks at: the draw, the shader, its QGX stage (0 or 1).
struct SpecCtx {
  VkExec *ex;
  GfxShader *s;
  int stage;
};
// Values of specialisable words idx[0..n) of the shader (words 0..n-1 with a null idx) and whether
// each is known; the mask of banks looked at.
u32 spec_read(SpecCtx *c, const u32 *idx, u32 n, u32 *val, u8 *known);
// The specialised variant of s the draw uses (s itself for task and mesh shaders).
GfxShader *spec_pick(VkExec *ex, GfxShader *s, int stage);
// Hands all specialisable values of s that the draw shows to the specialisation census.
void spec_census(VkExec *ex, GfxShader *s, int stage);

// ---- Pipeline policy ----

// KZV_PIPE_SKIP: which draws are skipped while their pipeline builds.
enum : int { PIPE_SKIP_STRICT = 0, PIPE_SKIP_ANY = 1, PIPE_SKIP_FULLSCREEN = 2 };
// The mode (read once; its line logged once).
int pipe_skip_mode(void);

// What the policy asks and measures; tests put a fake registry and clock in.
struct PrepSeams {
  VkPipeline (*async)(const VkPipeState *s, const VkPipeInfo **info, int *pending, u32 wait_ms);
  VkPipeline (*async_low)(const VkPipeState *s, const VkPipeInfo **info, int *pending);
  u64 (*now_ns)(void);
  int (*targets_recent)(VkExec *ex, int any);
};
// Null puts the real ones back.
void prep_test_seams(const PrepSeams *s);

// The pipeline of a draw whose key is ready: through the pipeline memo, the registry and the wait
// rules. key's shaders may go back to plain_vs / plain_fs when a specialised pipeline is not built
// yet. *pending is 1 when the draw is skipped because its pipeline still builds; a null result
// with *pending 0 means no pipeline can be made.
VkPipeline pipe_policy(VkExec *ex, VkPipeState *key, GfxShader *plain_vs, GfxShader *plain_fs, int count,
                       const VkPipeInfo **info, int *pending);

// ---- Programs skipped by a list ----

enum : int { SKIP_LIST_MAX = 16 };
// KZV_SKIP_PROGRAMS: each entry a key prefix of nib[i] hexadecimal digits, high nibble first.
struct SkipList {
  int n;
  u8 key[SKIP_LIST_MAX][32];
  u8 nib[SKIP_LIST_MAX];
};
// Cuts text into at most 16 runs of at most 64 hexadecimal digits; the entry count.
int skip_list_parse(const char *text, SkipList *out);
// The first entry (0-based) that key begins with, or -1.
int skip_list_match(const SkipList *l, const u8 key[32]);
// 1 when the draw is skipped by KZV_SKIP_PROGRAMS or KZV_NV_SKIP22 (counted and logged here).
int prep_listed(VkExec *ex, GfxShader *vs, GfxShader *fs);

// Test seams: forget which warnings were logged and the once-read settings.
void prep_test_reset(void);
void prep_warn_test_reset(void);
void prep_shader_test_reset(void);
void prep_feedback_test_reset(void);
void prep_policy_test_reset(void);
void prep_listed_test_reset(void);
