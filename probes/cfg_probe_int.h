// --probe-cfg: what the settings half and the input half of the probe share.
#pragma once

// One check: a failed one writes "FAIL cfg: <words>" to standard error and counts.
void probe_cfg_check(bool ok, const char *words);
// The input mapping's pure parts: the rumble curve, keys, sticks and mouse, pad layouts, bind
// lines and the editors of the bindings. Leaves the live table at its defaults.
void probe_cfg_input(void);
