// Shorthands the pages draw their rows with.
#pragma once

#include "ui/menu/rows/option_rows.h"
#include "ui/text/ui_text_ids.h"

// A label and its description, which is the label's id with _DESC.
#define LD(x) x, x##_DESC

// One entry of a choice list: the value and its name (a menu text, or a literal when lit is set).
struct ListItem {
  const char *value;
  UiTextId name;
  const char *lit;
};

// A choice list from items; cur < 0 finds the current value.
bool row_list(const char *key, UiTextId label, UiTextId desc, const ListItem *items, int n,
              int cur = -1, const char *note = nullptr);
