// Edits of one action's lists shared by the parser and the editors of the bindings.
#pragma once

#include "input/input_bind.h"

// Removes the action's key entries (the others keep their order) and appends `keys`, as far
// as the table allows.
void bind_replace_keys(InputMap *m, int action, const uint8_t *keys, int n);
// The same for the pad entries of one layout.
void bind_replace_pads(InputMap *m, int action, int layout, const uint8_t *pads, int n);
// The action's keys, or its pad buttons in a layout, equal the defaults as a multiset.
bool bind_keys_default(const InputMap *m, int action);
bool bind_pads_default(const InputMap *m, int action, int layout);
