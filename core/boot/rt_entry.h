// The program entry: command line, launcher decision, run configuration and mode dispatch.
#pragma once

#include "core/base/host.h"

// What the command line of a game run says.
struct RtArgs {
  const char *exefs;
  const char *romfs;
  const char *profile;
  const char *mode;  // the mode word, or null
  double seconds;
  const char *shot;
};

// Parses argv[1..argc) of a game run; false on a usage error.
bool rt_parse_args(int argc, char **argv, RtArgs *out);
// The usage text, to standard error.
void usage(const char *argv0);
// Whether the launcher runs first (may initialise the settings store).
bool want_launcher(int argc, char **argv);
// Items of KZV_TRACE as a mask; unknown items are logged.
u32 parse_trace(const char *text);
// The mode function of a mode word, or null for an unknown word.
typedef int (*RtModeFn)(void);
RtModeFn rt_mode_fn(const char *word);

const char *portable_path(const char *dir, const char *key, const char *sub, const char *must, char *out,
                          const char *fallback);
void portable_paths(RtConfig *c);
// Why portable_paths found no exefs folder in the game folder (it then leaves exefs empty): a
// clause naming the place looked at ("<game>/exefs is a file, not a folder").
const char *exefs_not_found(char *out, size_t n);

// Points presentation's hooks at the services and the save store that answer them.
void rt_present_hooks_install(void);
// Joins the diagnostics to the graphics components they read (called by rt_present_hooks_install).
void rt_diag_hooks_install(void);
// Hands the control socket's commands the functions they act on (called by rt_diag_hooks_install).
void rt_ctl_targets_install(void);

int rt_main(int argc, char **argv);
