// TEMPORARY: stands in for the package front end until it is merged.
#include "sdk/fs/pack.h"
bool pack_is(const char *) { return false; }
Pack *pack_open(const char *) { return nullptr; }
const char *pack_format(const Pack *) { return "dpq"; }
size_t pack_entries(Pack *, int, const PackEntry **out) { *out = nullptr; return 0; }
PlatFile *pack_file(Pack *) { return nullptr; }
void *pack_read_whole(Pack *, const PackEntry *) { return nullptr; }
int pack_read_at(Pack *, const PackEntry *, u64, void *, u64) { return 0; }
