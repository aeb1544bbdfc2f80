// The controllers' Bluetooth LE transport: the portable core (event queue, advertisements,
// pending and failed controllers, the connection sequence, the "corvel2" thread) and the
// interface of the system back end under it; test hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input_c2.h"

// A 128-bit UUID in its text order (the first byte is the first two hex digits).
struct BtUuid {
  uint8_t b[16];
};

// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); 0 when it is not one.
int c2bt_parse_uuid(const char *text, BtUuid *out);
bool operator==(const BtUuid &a, const BtUuid &b);

// --- What an advertisement says ---

struct C2Advert {
  uint16_t vid, pid;
  uint8_t host[6];  // the host the controller is bound to (least significant byte first), or 0s
  int controller;   // vendor and product are a controller's
};

// Examines manufacturer data of one company: 1 when it is the controllers' maker's with at least
// 16 bytes (fields filled), else 0.
int c2_advert_parse(uint16_t company, const uint8_t *d, size_t n, C2Advert *out);
// C2_ADV_WAKE when bound to this host, C2_ADV_PAIR when bound to none (in Sync), else
// C2_ADV_IGNORE.
int c2_advert_use(const C2Advert *a, const uint8_t host[6]);

// --- The system back end ---

struct BtDev;   // one opened device (the back end's)
struct BtChar;  // one of its GATT characteristics (the back end's, freed with the device)

struct BtCharInfo {
  BtUuid uuid;
  BtChar *c;
};

struct BtConnParams {
  double interval_ms;
  unsigned latency, timeout_ms;
};

enum {
  BT_FAST_NONE = -1,     // the system offers no way to ask (reason: no_fast_why)
  BT_FAST_FAILED = 0,    // the request could not be made
  BT_FAST_ASKED = 1,
  BT_FAST_UNAVAILABLE = 2,
  BT_FAST_DENIED = 3,
};

enum {
  BT_DESC_NOT_FOUND = -1,
  BT_DESC_REFUSED = 0,
  BT_DESC_WRITTEN = 1,
};

// Every call is made on the "corvel2" thread; the ms arguments bound the calls that wait for the
// system. Events (advertisements, notified values, disconnections) reach the core through the
// c2bt_post_* functions, from any thread.
struct BtBackend {
  // Finds the adapter and fills host (least significant byte first). Null on success, else why
  // the controllers are off ("no Bluetooth adapter", ...).
  const char *(*open)(uint8_t host[6], uint32_t ms);
  // Starts scanning for advertisements; null on success, else why the controllers are off.
  const char *(*scan)(void);
  // Handles the system's events for up to ms, returning early once one was posted. Null: the
  // core waits on its queue.
  void (*wait)(uint32_t ms);
  // Opens and connects the device at addr; its events carry link. Null when it cannot.
  BtDev *(*device)(uint64_t addr, int link, uint32_t ms);
  // Reads the device's GATT services; 1 when read.
  int (*services)(BtDev *d, uint32_t ms);
  // Lists the characteristics of every service in the device's order, at most max; their count,
  // -1 when they were not read.
  int (*chars)(BtDev *d, BtCharInfo *out, int max, uint32_t ms);
  // Writes without response, not awaited; 1 when the write was started.
  int (*write)(BtDev *d, BtChar *c, const uint8_t *b, size_t n);
  // Writes the first descriptor of c with that UUID: BT_DESC_*.
  int (*write_desc)(BtDev *d, BtChar *c, const BtUuid &desc, const uint8_t *b, size_t n, uint32_t ms);
  // Subscribes to notifications of c; its values are posted with is_input. 1 on success.
  int (*subscribe)(BtDev *d, BtChar *c, int is_input, uint32_t ms);
  // The connection's parameters; 0 when the system does not tell them.
  int (*conn_params)(BtDev *d, BtConnParams *out);
  // Asks for a throughput-optimised connection: BT_FAST_*.
  int (*ask_fast)(BtDev *d);
  // Disconnects, closes and frees the device and its characteristics.
  void (*close)(BtDev *d);
  const char *name;         // who opens devices, in "%s did not open it"
  const char *no_fast_why;  // why BT_FAST_NONE, in parentheses
};

// The BlueZ back end (D-Bus).
const BtBackend *c2bt_bluez(void);

enum { C2BT_DATA_MAX = 128 };

// --- The event queue between the system's callbacks and the "corvel2" thread ---

enum { BT_EV_ADVERT = 0, BT_EV_VALUE = 1, BT_EV_GONE = 2 };

struct BtEvent {
  int kind;
  int link;      // link id (values, disconnections)
  int is_input;  // values: 1 for the input characteristic; advertisements: the company id
  uint64_t addr; // advertisements: the device's address
  uint64_t at;   // arrival, corvel2_now_ns
  uint16_t n;    // bytes kept, at most C2BT_DATA_MAX
  uint8_t d[C2BT_DATA_MAX];
};

enum { C2BT_QUEUE_LEN = 256 };

// Posting never blocks on the core; a post with the queue full is dropped. Longer data are cut
// to C2BT_DATA_MAX bytes.
void c2bt_post_advert(uint64_t addr, uint16_t company, const uint8_t *d, size_t n);
void c2bt_post_value(int link, int is_input, const uint8_t *d, size_t n, uint64_t at);
void c2bt_post_gone(int link);
// Takes the oldest event; 0 when none waits.
int c2bt_take(BtEvent *out);
// 1 when an event waits.
int c2bt_queued(void);
// Waits up to ms for an event.
void c2bt_await(uint32_t ms);
// Forgets every waiting event.
void c2bt_queue_clear(void);

// --- Test hooks ---

// Replaces the back end (null: BlueZ).
void c2bt_test_set_backend(const BtBackend *be);
// The thread's start steps on the calling thread: 1 when scanning.
int c2bt_test_open(int trace);
// One turn of the thread's loop: pump(5), the 15 ms tick, one pending connection.
void c2bt_test_turn(void);
// Closes every link and forgets every list (the thread must not run).
void c2bt_test_reset(void);
// The pending addresses, oldest first; their count.
int c2bt_test_pending(uint64_t *out, int max);
// The number of connected links.
int c2bt_test_links(void);
// Makes every new session fail as when out of memory.
void c2bt_test_fail_session(bool on);
// Whether corvel2_start started the thread; stopping it waits until it has finished its work.
bool c2bt_test_thread_started(void);
void c2bt_test_stop(void);
// Closes the BlueZ back end's bus connection and forgets what it saw (no device may be open).
void c2bt_bluez_test_shutdown(void);
// Queue entries dropped because it was full.
uint32_t c2bt_test_dropped(void);
