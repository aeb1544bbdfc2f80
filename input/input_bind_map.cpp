// The binding table: its defaults, lookups and the shared list edits.
#include <cstring>

#include "input/input_bind.h"
#include "input/input_bind_list.h"

namespace {

// Builds the default binding table, keeps the live one in input_map and offers the lookups and
// list edits the settings code works with. make_defaults turns key names into codes once, and
// input_map starts as a copy of that result and returns to it on a reset. The lookups collect the
// codes bound to one action in table order. The replace functions swap one action's entries and
// leave the rest in order, and the default checks compare a table with the built-in one through
// the same lookups.
struct NamedKey {
  const char *key;
  int action;
};

// In the order the table holds them.
const NamedKey default_keys[] = {
    {"w", ACT_LSTICK_UP},   {"a", ACT_LSTICK_LEFT},  {"s", ACT_LSTICK_DOWN},
    {"d", ACT_LSTICK_RIGHT}, {"up", ACT_RSTICK_UP},  {"left", ACT_RSTICK_LEFT},
    {"down", ACT_RSTICK_DOWN}, {"right", ACT_RSTICK_RIGHT}, {"mouse_l", ACT_Y},
    {"mouse_r", ACT_ZL},    {"z", ACT_ZL},           {"f", ACT_ZR},
    {"x", ACT_ZR},          {"space", ACT_A},        {"enter", ACT_A},
    {"e", ACT_A},           {"lshift", ACT_B},       {"backspace", ACT_B},
    {"v", ACT_X},           {"q", ACT_L},            {"r", ACT_R},
    {"lctrl", ACT_LCLICK},  {"c", ACT_RCLICK},       {"1", ACT_LEFT},
    {"2", ACT_UP},          {"3", ACT_RIGHT},        {"4", ACT_DOWN},
    {"tab", ACT_PLUS},      {"m", ACT_MINUS},
};

// Action of each pad code, per layout; only the face buttons differ.
const uint8_t default_pads[PAD_LAYOUT_COUNT][PAD_COUNT] = {
    {0, ACT_B, ACT_A, ACT_Y, ACT_X, ACT_LCLICK, ACT_RCLICK, ACT_L, ACT_R, ACT_PLUS, ACT_MINUS,
     ACT_LEFT, ACT_UP, ACT_RIGHT, ACT_DOWN, ACT_ZL, ACT_ZR},
    {0, ACT_A, ACT_B, ACT_X, ACT_Y, ACT_LCLICK, ACT_RCLICK, ACT_L, ACT_R, ACT_PLUS, ACT_MINUS,
     ACT_LEFT, ACT_UP, ACT_RIGHT, ACT_DOWN, ACT_ZL, ACT_ZR},
};

InputMap make_defaults() {
  // The counts must start at zero because they serve as the append positions below.
  InputMap m{};
  for (const NamedKey &k : default_keys)
    m.keys[m.nkeys++] = {(uint8_t)input_key_find(k.key), (uint8_t)k.action};
  // Pad code 0 means no button, so column 0 of default_pads is skipped.
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++)
    for (int p = 1; p < PAD_COUNT; p++) m.pads[l][m.npads[l]++] = {(uint8_t)p, default_pads[l][p]};
  return m;
}

}  // namespace

const InputMap *input_map_defaults(void) {
  // Built on the first call, so it is ready for the initialiser of input_map whatever the order of
  // static initialisation.
  static const InputMap d = make_defaults();
  return &d;
}

InputMap input_map = *input_map_defaults();

// Takes no lock itself: input_map_reset wraps it in input_lock.
void input_map_reset_locked(void) { input_map = *input_map_defaults(); }

void input_map_reset(void) {
  plat_mutex_lock(&input_lock);
  input_map_reset_locked();
  plat_mutex_unlock(&input_lock);
}

int input_map_keys_of(const InputMap *m, int action, uint8_t *out, int max) {
  int n = 0;
  for (int i = 0; i < m->nkeys && n < max; i++)
    if (m->keys[i].action == action) out[n++] = m->keys[i].key;
  return n;
}

int input_map_pads_of(const InputMap *m, int action, int layout, uint8_t *out, int max) {
  if (layout < 0 || layout >= PAD_LAYOUT_COUNT) return 0;
  int n = 0;
  for (int i = 0; i < m->npads[layout] && n < max; i++)
    if (m->pads[layout][i].action == action) out[n++] = m->pads[layout][i].pad;
  return n;
}

// Compacts in place, which works because w stays at or below i, then appends. With w, z, f bound
// and z the sole key of the action, new key x gives w, f, x. An n of 0 unbinds the action; keys
// past INPUT_BINDING_MAX are dropped.
void bind_replace_keys(InputMap *m, int action, const uint8_t *keys, int n) {
  int w = 0;
  for (int i = 0; i < m->nkeys; i++)
    if (m->keys[i].action != action) m->keys[w++] = m->keys[i];
  for (int i = 0; i < n && w < INPUT_BINDING_MAX; i++) m->keys[w++] = {keys[i], (uint8_t)action};
  m->nkeys = w;
}

void bind_replace_pads(InputMap *m, int action, int layout, const uint8_t *pads, int n) {
  PadBinding *list = m->pads[layout];
  int w = 0;
  for (int i = 0; i < m->npads[layout]; i++)
    if (list[i].action != action) list[w++] = list[i];
  for (int i = 0; i < n && w < INPUT_PAD_BINDING_MAX; i++) list[w++] = {pads[i], (uint8_t)action};
  m->npads[layout] = w;
}

// Order is ignored but repeats count: 5,5,7 against 5,7,7 drives the count of 7 to -1 and fails.
// With equal lengths, no negative count means no leftover either.
static bool same_multiset(const uint8_t *a, int na, const uint8_t *b, int nb) {
  if (na != nb) return false;
  int count[256] = {};
  for (int i = 0; i < na; i++) count[a[i]]++;
  for (int i = 0; i < nb; i++)
    if (--count[b[i]] < 0) return false;
  return true;
}

bool bind_keys_default(const InputMap *m, int action) {
  uint8_t a[INPUT_BINDING_MAX], b[INPUT_BINDING_MAX];
  int na = input_map_keys_of(m, action, a, INPUT_BINDING_MAX);
  int nb = input_map_keys_of(input_map_defaults(), action, b, INPUT_BINDING_MAX);
  return same_multiset(a, na, b, nb);
}

bool bind_pads_default(const InputMap *m, int action, int layout) {
  uint8_t a[INPUT_PAD_BINDING_MAX], b[INPUT_PAD_BINDING_MAX];
  int na = input_map_pads_of(m, action, layout, a, INPUT_PAD_BINDING_MAX);
  int nb = input_map_pads_of(input_map_defaults(), action, layout, b, INPUT_PAD_BINDING_MAX);
  return same_multiset(a, na, b, nb);
}
