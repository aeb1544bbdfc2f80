// TEMPORARY: stands in for the hacks until they are merged.
#include "core/hack/hack.h"
int unlock_save(u8 *, size_t) { return 0; }
void skip_file_opened(const char *) {}
