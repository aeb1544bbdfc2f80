// The software keyboard's interactive entry. This host has no text entry window yet: the name
// the request starts from (the game's, or the default one) is taken as typed, and the test
// setting KZV_SWKBD_TEST=cancel stands in for the player pressing Cancel.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "sdk/ov/ov_swkbd.h"

int text_entry_run(const SwkbdRequest *req, u16 *out, size_t cap, size_t *n) {
  *n = 0;
  const char *test = cfg_get("KZV_SWKBD_TEST");
  if (test && !strcmp(test, "cancel")) return 0;
  size_t len = 0;
  while (len < cap && len < SWKBD_MAX_UNITS && req->initial[len]) {
    out[len] = req->initial[len];
    ++len;
  }
  *n = len;
  rt_log("swkbd: no text entry window on this host yet: the %s name is taken", req->game_initial ? "game's" : "default");
  return len > 0;
}
