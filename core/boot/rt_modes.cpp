/*
 * Maps the mode word of a command line to the function that carries it out, by an exact search of
 * one constant table.
 */
#include <cstring>

#include "core/boot/rt_entry.h"
#include "gfx/vk/tex/store/vk_texpre.h"
#include "probes/probes.h"


namespace {

struct Mode {
  const char *word;
  RtModeFn fn;
};

// --boot and --replay need no row: rt_main deals with both words itself and never looks them up
// here.
const Mode kModes[] = {
    {"--selftest", selftest},           {"--probe-loader", probe_loader},
    {"--probe-cfg", probe_cfg},         {"--probe-kernel", probe_kernel},
    {"--probe-audio", probe_audio},     {"--probe-services", probe_services},
    {"--probe-fs", probe_fs},           {"--probe-gfx-abi", probe_gfx_abi},
    {"--probe-qgx", probe_qgx},         {"--probe-qgx-tex", probe_qgx_tex},
    {"--probe-window", probe_window},   {"--probe-vkmem", probe_vkmem},
    {"--probe-vkexec", probe_vkexec},   {"--probe-astc", probe_astc},
    {"--probe-framegen", probe_framegen}, {"--probe-merge", probe_merge},
    {"--probe-vkdevice", probe_vkdevice}, {"--probe-texpre", probe_texpre},
    {"--texpre", vk_texpre_encode},
};

}  // namespace

// word must not be null, since strcmp reads it. On a null result rt_main prints the usage and
// returns 2.
RtModeFn rt_mode_fn(const char *word) {
  for (const Mode &m : kModes) {
    if (strcmp(m.word, word) == 0) return m.fn;
  }
  return nullptr;
}
