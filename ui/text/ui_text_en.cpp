// English texts only, until the text catalog of every language is built.
#include "ui/text/ui_text.h"

#include "core/base/host.h"

namespace {

const char *english(UiTextId id) {
  switch (id) {
    case UI_SWKBD_DEFAULT_NAME:
      return "Player";
    case UI_NOTICE_PADS_MISSING:
      return "%d players need a controller each: %d connected. The keyboard only counts for player 1.";
    default:
      break;
  }
  return "";
}

}  // namespace

const char *ui_text(UiTextId id) { return english(id); }
const char *menu_text(UiTextId id) { return english(id); }

