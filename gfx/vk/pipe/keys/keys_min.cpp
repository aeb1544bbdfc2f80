// Stand-in until the key file, the cache and the prewarm land: nothing is kept across runs.
#include "gfx/vk/pipe/reg/pipe_int.h"

void pipe_cache_open(void) {}
void pipe_cache_destroy(void) {}
void keys_open(void) {}
void keys_note(const VkPipeState *) {}
void keys_flush(void) {}
void prebuild_start(void) {}
void prebuild_report(const Job *, int) {}
void prebuild_stop_loading(void) {}
void prebuild_dropped(void) {}
void vk_pipeline_save(void) {}
void vk_pipeline_autosave(void) {}
void vk_pipeline_prewarm(void) {}
