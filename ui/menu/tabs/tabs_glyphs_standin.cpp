// Stand-in for the button glyphs' decision until it lands in this tree.
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/tabs/tabs_glyphs_standin.h"

int glyphs_kind(void) {
  const char *v = cfg_value("KZV_BUTTON_ICONS");
  if (strcmp(v, "xbox") == 0) return 1;
  if (strcmp(v, "playstation") == 0) return 2;
  if (strcmp(v, "keyboard") == 0) return 3;
  return 0;
}
