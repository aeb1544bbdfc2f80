// Reading one binding setting value ("key:<name>, pad:<name>, ...") into a table.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "input/input_bind.h"
#include "input/input_bind_int.h"
#include "input/input_bind_list.h"

namespace {

// Reads a comma-separated binding value and replaces one action's keys and pads with what it
// names. The value is cut into trimmed items, parse_item gathers them in a Parsed, and apply
// writes the table once at least one item was valid. Items that cannot be used are logged and
// skipped without stopping the rest.
bool blank(char c) { return c == ' ' || c == '\t'; }

// "key:" / "pad:" without case; the name after it with its leading blanks skipped.
const char *after_prefix(const char *item, const char *prefix) {
  // Both prefixes are four characters long; a shorter item fails the comparison at its terminator.
  if (strncasecmp(item, prefix, 4) != 0) return nullptr;
  const char *p = item + 4;
  while (blank(*p)) p++;
  return p;
}

// Gathers the whole value before the table is touched. A lone "none" counts as valid and leaves
// both lists empty, which unbinds the action; skipped items do not count.
struct Parsed {
  uint8_t keys[INPUT_BINDING_MAX];
  int nkeys = 0;
  uint8_t pads[INPUT_PAD_BINDING_MAX];
  int npads = 0;
  bool key_default = false, pad_default = false, none = false, skipped = false;
  bool any() const { return nkeys || npads || key_default || pad_default || none; }
};

void ignore(const char *button, const char *item, Parsed *p) {
  char b[64], i[320];
  input_bind_log(
      "input: bind %s: ignoring '%s' (expected pad:<name> or key:<name>; stick directions take "
      "keys only)",
      input_bind_shown(button, b, sizeof b), input_bind_shown(item, i, sizeof i));
  p->skipped = true;
}

void parse_item(const char *button, int action, const char *item, Parsed *p) {
  if (strcasecmp(item, "none") == 0) {
    p->none = true;
  } else if (const char *name = after_prefix(item, "key:")) {
    int key = input_key_find(name);
    if (strcasecmp(name, "default") == 0)
      p->key_default = true;
    else if (key && p->nkeys < INPUT_BINDING_MAX)
      p->keys[p->nkeys++] = (uint8_t)key;
    else
      ignore(button, item, p);
  } else if (const char *name = after_prefix(item, "pad:")) {
    int pad = input_pad_find(name);
    // Tested first, so even "pad:default" is refused for a stick direction.
    if (action >= INPUT_BUTTON_ACTIONS)
      ignore(button, item, p);
    else if (strcasecmp(name, "default") == 0)
      p->pad_default = true;
    else if (pad && p->npads < INPUT_PAD_BINDING_MAX)
      p->pads[p->npads++] = (uint8_t)pad;
    else
      ignore(button, item, p);
  } else {
    ignore(button, item, p);
  }
}

// Replaces keys and pads together: "key:g" alone also clears the action's pads. Defaults come
// before named entries, so "key:default, key:g" for A gives space, enter, e, g.
void apply(InputMap *m, int action, const Parsed &p) {
  const InputMap *d = input_map_defaults();
  uint8_t list[INPUT_BINDING_MAX];
  int n = p.key_default ? input_map_keys_of(d, action, list, INPUT_BINDING_MAX) : 0;
  for (int i = 0; i < p.nkeys && n < INPUT_BINDING_MAX; i++) list[n++] = p.keys[i];
  bind_replace_keys(m, action, list, n);
  // Default pads depend on the layout, east or south for A, while named pads go into both.
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++) {
    uint8_t pads[INPUT_PAD_BINDING_MAX];
    int np = p.pad_default ? input_map_pads_of(d, action, l, pads, INPUT_PAD_BINDING_MAX) : 0;
    for (int i = 0; i < p.npads && np < INPUT_PAD_BINDING_MAX; i++) pads[np++] = p.pads[i];
    bind_replace_pads(m, action, l, pads, np);
  }
}

}  // namespace

int input_map_bind_into(InputMap *m, const char *button, const char *list) {
  int action = input_action_find(button);
  if (action < 0) {
    char b[64];
    input_bind_log("input: bind: unknown button '%s'", input_bind_shown(button, b, sizeof b));
    return 0;
  }
  // As long as any value the writer makes: a cut would drop the bindings past it.
  char value[INPUT_BIND_VALUE_MAX + 1];
  snprintf(value, sizeof value, "%s", list ? list : "");
  Parsed p;
  for (char *item = value; item;) {
    // The comma is found before trimming, so the next item's start is known. Empty items are
    // passed over silently.
    char *comma = strchr(item, ',');
    if (comma) *comma = 0;
    while (blank(*item)) item++;
    size_t len = strlen(item);
    while (len && (blank(item[len - 1]) || item[len - 1] == '\r')) item[--len] = 0;
    if (*item) parse_item(button, action, item, &p);
    item = comma ? comma + 1 : nullptr;
  }
  // An empty or null list ends here without a log line and leaves the table as it was.
  if (!p.any()) {
    if (p.skipped) {
      char b[64];
      input_bind_log("input: bind %s: no valid entry, keeping the defaults",
                     input_bind_shown(button, b, sizeof b));
    }
    return 0;
  }
  apply(m, action, p);
  return 1;
}

int input_map_bind(const char *button, const char *list) {
  plat_mutex_lock(&input_lock);
  int r = input_map_bind_into(&input_map, button, list);
  plat_mutex_unlock(&input_lock);
  return r;
}
