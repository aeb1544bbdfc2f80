// The guest's socket descriptors: 64 slots over host sockets.
//
// Every call that uses a descriptor holds a reference for as long as it uses the host socket.
// Close marks the slot closing (no new call gets it), shuts the host socket down so that calls
// waiting on it wake, and the last reference closes the host socket and frees the slot. So a
// host descriptor is never closed under a call, and a guest descriptor is reused only after
// every call that met the old socket has left.
#pragma once

#include "platform/plat_types.h"

struct OvSock {
  int s;         // host socket
  int nonblock;  // created non-blocking
  int dgram;     // a datagram socket
};

// A free slot for host socket s: its index, or -1 when all 64 are in use (s is left open).
int slot_open(int s, int nonblock, int dgram);
// A reference to the open slot fd: 1 with its socket, 0 when fd is not an open descriptor.
int slot_get(int fd, OvSock *out);
void slot_put(int fd);
// Whether the slot fd (on which the caller holds a reference) is being closed.
int slot_closing(int fd);
// Starts closing fd: 0, or -1 when fd is not an open descriptor.
int slot_close(int fd);
// How many slots are in use.
int slot_count(void);
