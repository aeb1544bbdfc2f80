// Stand-in until the watching lands: nothing is specialised.
#include "gfx/vk/pipe/pick/vk_pick.h"

int vk_spec_mode(void) { return 0; }
int vk_spec_census_on(void) { return 0; }
GfxShader *vk_spec_pick(GfxShader *s, u64, VkSpecRead, void *) { return s; }
void vk_spec_observe(GfxShader *, const u32 *, const u8 *) {}
void vk_spec_frame(u64) {}
