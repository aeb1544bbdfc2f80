// Writing an action's binding setting value; what it writes parses back to the same bindings.
#include <cstdio>
#include <cstring>

#include "input/input_bind.h"
#include "input/input_bind_list.h"

namespace {

// Builds a setting value item by item, keys first, then pad buttons. Out adds to len what each
// item needs even when it no longer fits, so later items are measured but not written past the
// end. A part still at its defaults becomes one default item beside the edited part.
struct Out {
  char *p;
  size_t n, len = 0;
  bool first = true;
  void item(const char *kind, const char *name) {
    if (!name) return;
    int w = snprintf(len < n ? p + len : nullptr, len < n ? n - len : 0, "%s%s:%s",
                     first ? "" : ", ", kind, name);
    if (w > 0) len += (size_t)w;
    first = false;
  }
};

}  // namespace

size_t input_map_line(const InputMap *m, int action, char *out, size_t n) {
  if (!out || !n) return 0;
  out[0] = 0;
  if (action < 0 || action >= INPUT_ACTION_COUNT) return 0;
  bool button = action < INPUT_BUTTON_ACTIONS;
  bool keys_default = bind_keys_default(m, action);
  bool pads_default = true;
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++) pads_default &= bind_pads_default(m, action, l);
  if (keys_default && pads_default) return 0;

  Out o{out, n};
  if (keys_default) {
    o.item("key", "default");
  } else {
    uint8_t keys[INPUT_BINDING_MAX];
    int nk = input_map_keys_of(m, action, keys, INPUT_BINDING_MAX);
    for (int i = 0; i < nk; i++) o.item("key", input_key_name(keys[i]));
  }
  if (button && pads_default) {
    o.item("pad", "default");
  } else if (button) {
    // Layout 1 is not written: a value names pad buttons for both layouts alike.
    uint8_t pads[INPUT_PAD_BINDING_MAX];
    int np = input_map_pads_of(m, action, PAD_LAYOUT_VELTRIX, pads, INPUT_PAD_BINDING_MAX);
    for (int i = 0; i < np; i++) o.item("pad", input_pad_name(pads[i]));
  }
  // No item means every binding was removed; an empty value would be skipped by
  // input_map_configure and leave the defaults.
  if (o.first) snprintf(out, n, "none");
  // o.len can exceed the buffer: pad:default needs 11, but with n 8 only 7 characters are stored.
  return strlen(out);
}
