// The local command socket: a stream endpoint in the user's private runtime folder that only the
// same user can reach, for tools that send text commands to a running program.
//
// The folder is $XDG_RUNTIME_DIR/kzv, else kzv-<uid> in the temporary folder. It must be a real
// folder (not a link) owned by the user, with no group or other permissions; the endpoint itself
// is readable and writable by the owner only. A left-over endpoint that nobody serves is
// replaced; one that is still served is not.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct PlatCtl;

// Makes the endpoint called name (one path component) and listens on it; its full path goes to
// path. Null on failure, with the reason in err.
[[nodiscard]] PlatCtl *plat_ctl_listen(const char *name, char *path, size_t path_cap, char *err, size_t err_cap);
// Waits for the next client. A client of this user: its connection (>= 0). A client of another
// user is hung up at once: -2, with its user id in *peer_uid. The endpoint failed or was shut:
// -1.
[[nodiscard]] int plat_ctl_accept(PlatCtl *c, u32 *peer_uid);
// Wakes a waiting plat_ctl_accept for good (it then returns -1); any thread.
void plat_ctl_shutdown(PlatCtl *c);
// Closes the endpoint and removes its file. No thread may be waiting in plat_ctl_accept.
void plat_ctl_close(PlatCtl *c);

// Reads from a connection: the byte count, 0 at its end, -1 on failure. Interruptions by
// signals are retried.
[[nodiscard]] long plat_ctl_read(int conn, void *buf, size_t cap);
// Ends a connection.
void plat_ctl_hangup(int conn);

// The client side: connects to the endpoint at path; the connection or -1.
[[nodiscard]] int plat_ctl_connect(const char *path);
// Writes all n bytes; 1 when written, 0 on failure (a closed peer gives no signal).
[[nodiscard]] int plat_ctl_write(int conn, const void *data, size_t n);
