// Placeholders until the patch-set decisions, frame pacing, race tracking and the seed hook are
// built.
#include "core/patch/frame_step.h"
#include "core/patch/patch.h"
#include "core/patch/patch_int.h"
#include "core/patch/race_scene.h"

float aspect_out;
float aspect_scale;
u32 shadow_size;
u32 rb_extra_mib;
u32 scene_lines;

void rt_patches_init(void) {}
void rt_patch_switch(int, int) {}
void host_seed_tick(Cpu *) {}
void frame_rate_init(u64) {}
void frame_rate_host(u64) {}
void race_scene_init(u64) {}
void race_scene_host(u64) {}
int race_scene_on(void) { return 0; }
