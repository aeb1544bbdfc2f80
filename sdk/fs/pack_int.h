// Test hooks of the package extractor.
#pragma once

// True when DEST/part/name lies under DEST: every component of the name is a plain name (not
// empty, not "." or "..", without '\').
bool pack_unpack_name_ok(const char *name);
