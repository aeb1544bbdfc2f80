// The host zstd decoders are not built yet: their patch-page slots stay unbound, so a detour that
// reaches one ends the run with the dispatcher's message instead of decoding wrongly.
#include "sdk/ov/ov_zstd.h"

void zstd_patch_hosts(u64) {}
