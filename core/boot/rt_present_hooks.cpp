// What presentation asks of the services and the save store, answered by them: the system
// services learn the window's focus, the movie player says when a full-screen movie runs, and
// saves are flushed after each presented frame.
#include "core/boot/rt_entry.h"
#include "gfx/present/gfx_present_hooks.h"
#include "sdk/fs/fs.h"
#include "sdk/ov/ov_movie.h"
#include "sdk/ov/ov_oe.h"

void rt_present_hooks_install(void) {
  gfx_present_hooks.focus_changed = oe_set_focus;
  gfx_present_hooks.movie_playing = ov_movie_playing;
  gfx_present_hooks.save_flush = fs_save_flush;
  rt_diag_hooks_install();
}
