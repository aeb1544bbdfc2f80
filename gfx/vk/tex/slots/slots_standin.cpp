// Stand-ins until the registry's GPU-write notices and the upload counters exist. Weak, so that
// the real ones replace them.
#include "gfx/vk/tex/reg/tex_reg_int.h"

__attribute__((weak)) void tex_gpu_wrote(Tex *e) { e->pub.gpu_owned = 1; }

__attribute__((weak)) void tex_upload_stats_take(TexUploadStats *out) { *out = TexUploadStats{}; }
