// Stand-in until uploads exist: images keep what their initialisation gave them.
#include "gfx/vk/tex/reg/tex_reg_int.h"

void make_fresh(Tex *) {}
void make_fresh_snap(Tex *) {}
void upload(Tex *) {}
int storage_rewritten(const Tex *, u32, u32 *now) {
  if (now) *now = 0;
  return 0;
}
int tracing(u64) { return 0; }
int hash_untracked(void) { return 0; }
void tex_upload_stats_take(TexUploadStats *out) { *out = TexUploadStats{}; }
