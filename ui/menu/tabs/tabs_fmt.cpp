// Menu texts that are printf formats. Every language's text carries the same conversions as the
// English one, so the caller's arguments fit whichever language is shown.
#include <cstdarg>
#include <cstdio>

#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/text/ui_text.h"

void tabs_fmt(char *out, size_t n, int id, ...) {
  if (!out || !n) return;
  va_list ap;
  va_start(ap, id);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(out, n, menu_text((UiTextId)id), ap);
#pragma clang diagnostic pop
  va_end(ap);
}
