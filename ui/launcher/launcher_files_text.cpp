// The setup error codes the Files page knows and the texts shown for them.
#include "ui/launcher/launcher_files_text.h"

#include <cstdio>
#include <cstring>

#include "ui/text/ui_text.h"

namespace {

// Turns a setup error code into the text shown to the player. The table is searched in order for
// the code, and the menu text found there may take the message in place of its "%s". A null or
// unlisted code leaves the message alone.
struct Why {
  const char *code;
  UiTextId text;
};

const Why kWhy[] = {{"source", UI_SETUP_ERR_SOURCE},       {"nogame", UI_SETUP_ERR_NOGAME},
                    {"encrypted", UI_SETUP_ERR_ENCRYPTED}, {"version", UI_SETUP_ERR_VERSION},
                    {"romfs", UI_SETUP_ERR_ROMFS},         {"failed", UI_SETUP_ERR_FAILED},
                    {"io", UI_SETUP_ERR_IO},               {"stopped", UI_SETUP_ERR_STOPPED},
                    {"cancelled", UI_SETUP_ERR_CANCELLED}, {"no_setup", UI_SETUP_ERR_NO_SETUP},
                    {"moved", UI_SETUP_ERR_MOVED},         {"mismatch", UI_SETUP_ERR_MISMATCH}};

}  // namespace

void setup_error_text(const char *code, const char *message, char *out, size_t cap) {
  if (!cap) return;
  const char *msg = message ? message : "";
  for (const Why &w : kWhy) {
    if (!code || strcmp(code, w.code) != 0) continue;
    const char *t = menu_text(w.text);
    // This text becomes the format itself, so it may hold no conversion but one "%s"; other texts
    // are printed as data.
    if (strstr(t, "%s"))
      snprintf(out, cap, t, msg);
    else
      snprintf(out, cap, "%s", t);
    return;
  }
  snprintf(out, cap, "%s", msg);
}
