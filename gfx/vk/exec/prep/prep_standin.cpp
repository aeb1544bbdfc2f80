/*
 * Gives the draw-preparation calls bodies that prepare nothing: the void ones return at once, the
 * others run EXEC_STANDIN with their own name, and dtl_b starts null on every thread.
 */
#include <cstdarg>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/standin.h"

thread_local DrawB *dtl_b;

void warn_once(int, const char *fmt, ...) { (void)fmt; }
int prepare_draw_ex(VkExec *, int, int, int, int) { EXEC_STANDIN("prepare_draw_ex"); }
void vk_exec_draw_thread(void) {}
void vk_exec_draw_new_cb(void) {}
void vk_exec_draw_forget(void) {}
int find_stage(const prog_t *, int, const u8 **, const u8 **, u32 *) { EXEC_STANDIN("find_stage"); }
GfxShader *shader_for(VkExec *, int, int *) { EXEC_STANDIN("shader_for"); }
u32 feedback_prepare(VkExec *, GfxShader *) { EXEC_STANDIN("feedback_prepare"); }
