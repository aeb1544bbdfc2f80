// The editors of the menu's bindings page. They work on the caller's copy of the table, so
// they need no lock; the page saves what input_map_line writes.
#include "input/input_bind.h"
#include "input/input_bind_list.h"

namespace {

// Removes every `v` from list[0..n); returns the new length.
int drop(uint8_t *list, int n, uint8_t v) {
  int w = 0;
  for (int i = 0; i < n; i++)
    if (list[i] != v) list[w++] = list[i];
  return w;
}

bool face(int action) { return action >= ACT_A && action <= ACT_Y; }

}  // namespace

int input_map_set_key(InputMap *m, int action, int slot, int key) {
  if (action < 0 || action >= INPUT_ACTION_COUNT || slot < 0 || key < 0 ||
      key >= INPUT_KEY_COUNT)
    return -1;
  uint8_t list[INPUT_BINDING_MAX];
  int n = input_map_keys_of(m, action, list, INPUT_BINDING_MAX);
  int other = -1;
  if (key == 0) {
    if (slot < n) {
      for (int i = slot; i + 1 < n; i++) list[i] = list[i + 1];
      n--;
    }
  } else {
    for (int i = 0; i < m->nkeys; i++)
      if (m->keys[i].key == key && m->keys[i].action != action) other = m->keys[i].action;
    if (other >= 0) {
      uint8_t keep[INPUT_BINDING_MAX];
      int nk = input_map_keys_of(m, other, keep, INPUT_BINDING_MAX);
      nk = drop(keep, nk, (uint8_t)key);
      bind_replace_keys(m, other, keep, nk);
    }
    n = drop(list, n, (uint8_t)key);
    if (slot < n)
      list[slot] = (uint8_t)key;
    else if (n < INPUT_BINDING_MAX)
      list[n++] = (uint8_t)key;
  }
  bind_replace_keys(m, action, list, n);
  return other;
}

int input_map_set_pad(InputMap *m, int action, int layout, int pad) {
  if (action < 0 || action >= INPUT_BUTTON_ACTIONS || layout < 0 || layout >= PAD_LAYOUT_COUNT ||
      pad < 0 || pad >= PAD_COUNT)
    return -1;
  uint8_t list[INPUT_PAD_BINDING_MAX];
  int n = input_map_pads_of(m, action, layout, list, INPUT_PAD_BINDING_MAX);
  int other = -1;
  if (pad) {
    for (int i = 0; i < m->npads[layout]; i++)
      if (m->pads[layout][i].pad == pad && m->pads[layout][i].action != action)
        other = m->pads[layout][i].action;
  }
  if (other >= 0) {
    uint8_t theirs[INPUT_PAD_BINDING_MAX];
    int nt = input_map_pads_of(m, other, layout, theirs, INPUT_PAD_BINDING_MAX);
    nt = drop(theirs, nt, (uint8_t)pad);
    // A swap: the other action takes over the button this one gives up.
    if (n > 0 && list[0] != pad && nt < INPUT_PAD_BINDING_MAX) theirs[nt++] = list[0];
    bind_replace_pads(m, other, layout, theirs, nt);
  }
  uint8_t mine = (uint8_t)pad;
  bind_replace_pads(m, action, layout, &mine, pad ? 1 : 0);

  bool all_default = true;
  for (int a = 0; a < INPUT_BUTTON_ACTIONS && all_default; a++)
    all_default = bind_pads_default(m, a, layout);
  const InputMap *d = input_map_defaults();
  if (all_default) {
    for (int l = 0; l < PAD_LAYOUT_COUNT; l++) {
      for (int i = 0; i < d->npads[l]; i++) m->pads[l][i] = d->pads[l][i];
      m->npads[l] = d->npads[l];
    }
    return other;
  }
  // Once edited, the face buttons (and the two actions touched) stop following the pad's
  // labels: the other layout takes this layout's entries for them.
  int to = 1 - layout;
  for (int a = 0; a < INPUT_BUTTON_ACTIONS; a++) {
    if (!face(a) && a != action && a != other) continue;
    uint8_t pads[INPUT_PAD_BINDING_MAX];
    int np = input_map_pads_of(m, a, layout, pads, INPUT_PAD_BINDING_MAX);
    bind_replace_pads(m, a, to, pads, np);
  }
  return other;
}
