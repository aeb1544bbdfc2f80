// Test hooks of the local command socket.
#pragma once

#include "platform/plat_types.h"

// Makes the endpoint treat clients as another user's unless their user id is uid; -1 restores
// the real check (the process's own user id).
void posix_ctl_test_owner(i64 uid);
// The private runtime folder the endpoints go in (made when missing and checked); 1 when it
// passes, else 0 with the reason in err.
int posix_ctl_folder(char *out, size_t cap, char *err, size_t err_cap);
