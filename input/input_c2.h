// The console's own Bluetooth LE controllers: their command-and-report protocol, independent of
// the operating system. The transport owns the connection and calls in here on its thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Product ids (0x2068 is no controller).
enum : uint16_t {
  C2_PID_TANDREL_R = 0x2066,
  C2_PID_TANDREL_L = 0x2067,
  C2_PID_SOLIDOR = 0x2069,
};

// The USB vendor id the controllers carry: the identity read must show it, and the virtual
// gamepads present it.
constexpr uint16_t C2_VID = 0x057E;
// The Bluetooth company identifier under which the controllers advertise.
constexpr uint16_t C2_COMPANY = 0x0553;

// Advertisement use values: the transport connects for WAKE and PAIR; only PAIR bonds.
enum : int {
  C2_ADV_IGNORE = 0,
  C2_ADV_WAKE = 1,
  C2_ADV_PAIR = 2,
  C2_ADV_TAKE = 3,
};

struct C2Link;  // the transport's connection to one controller

// What the transport offers a session; every call happens on the transport's thread.
struct C2LinkOps {
  int (*write_cmd)(C2Link *link, const uint8_t *bytes, size_t n);  // 1 when written
  int (*write_vib)(C2Link *link, const uint8_t *bytes, size_t n);  // null: no vibration writer
  int (*start_input)(C2Link *link);                                 // subscribes to reports
  void (*pump)(uint32_t ms);       // handles the transport's events for up to ms
  void (*log_link)(C2Link *link);  // logs the connection's parameters
};

struct C2Session;

// A session of a newly connected controller; host is the PC adapter's address (6 bytes, least
// significant first) or null. Null when out of memory.
C2Session *corvel2_new(C2Link *l, const C2LinkOps *ops, uint16_t pid, int use, const uint8_t *host);
// Identifies, pairs (in Sync), calibrates, enables reports, joins a virtual pad and starts
// input; 1 on success, 0 when the connection should be dropped (also for a null session).
int corvel2_handshake(C2Session *s);
// A notification of the reply characteristic.
void corvel2_reply(C2Session *s, const uint8_t *d, size_t n);
// An input report received at host time at (ns).
void corvel2_report(C2Session *s, const uint8_t *d, size_t n, uint64_t at);
// Every 15 ms: vibration and player lights of all pads.
void corvel2_tick(void);
// Ends a session and frees it.
void corvel2_close(C2Session *s);
// Starts the transport's thread when KZV_CORVEL2 asks for it (once, from input's start).
void corvel2_start(void);
// The clock of the protocol and of the transport, ns.
uint64_t corvel2_now_ns(void);
// Display name of a product id.
const char *c2_kind(uint16_t pid);
