// The local account: the one user of the console, identified by a random 128-bit id kept in the
// player's profile folder.
#pragma once

#include "platform/plat_types.h"

// The local user id (two words, never both zero), loaded or made on first use.
void account_uid(u64 out[2]);
