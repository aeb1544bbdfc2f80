// Choice lists whose names are menu texts or literal texts.
#include "ui/menu/tabs/tabs_rows.h"
#include "ui/text/ui_text.h"

bool row_list(const char *key, UiTextId label, UiTextId desc, const ListItem *items, int n, int cur,
              const char *note) {
  const char *values[40], *names[40];
  if (n > 40) n = 40;
  for (int i = 0; i < n; i++) {
    values[i] = items[i].value;
    names[i] = items[i].lit ? items[i].lit : menu_text(items[i].name);
  }
  return opt_choice_list(key, label, values, names, n, desc, cur, note);
}
