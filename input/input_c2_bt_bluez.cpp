// The Bluetooth back end on Linux: BlueZ over the system D-Bus. Everything runs on the
// "corvel2" thread: method calls block there with the core's time limits, and the bus's signals
// and the notification sockets are read only while the core waits for events, so no other
// thread ever touches the connection.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "input/input_c2_bt_int.h"
#include "platform/plat_fd.h"
#include "platform/plat_proc.h"

// Finds, connects and talks to controllers through BlueZ objects on a private system bus
// connection. bz_open picks the adapter, bz_scan installs the signal filter and starts discovery,
// and bz_wait then turns signals and socket data into events posted to the core. For one
// controller the order is bz_device, bz_services, bz_chars, then writes and subscriptions, and
// bz_close at the end. Signals find their device or characteristic by object path in devs.
struct BtChar {
  char path[128];
  BtUuid uuid;
  int fd;        // the notification socket of AcquireNotify, or -1
  int notify;    // notifications subscribed (through the socket or as property changes)
  int is_input;
  BtDev *dev;
};

struct BtDesc {
  char path[160];
  BtUuid uuid;
  int ch;  // index of its characteristic
};

// Allocated by bz_device and freed by bz_close. bz_chars hands out pointers into chars, so the
// array must not be reordered while the core holds them.
struct BtDev {
  char path[96];
  // The core's number for this connection, sent back with its values and its loss.
  int link;
  int nchars, ndescs;
  BtChar chars[32];
  BtDesc descs[32];
};

namespace {

constexpr const char *kBluez = "org.bluez";
constexpr const char *kProps = "org.freedesktop.DBus.Properties";
constexpr const char *kObjects = "org.freedesktop.DBus.ObjectManager";
constexpr int kMaxDevs = 16, kMaxCache = 32;

// Null while closed. The connection is private, so it has to be closed explicitly before the last
// reference is dropped.
DBusConnection *bus;
bool filtered;  // on_signal is installed
bool closed_logged;
char owner[64];  // the unique bus name of org.bluez: signals from anyone else are ignored
char adapter[64];  // the adapter's object path
BtDev *devs[kMaxDevs];

// The last manufacturer data of the devices seen: BlueZ tells a repeated advertisement only by a
// new signal strength, so its data come from here.
struct Cached {
  // Address and company together identify an entry; one device may have several.
  uint64_t addr;
  uint16_t company;
  uint8_t n;
  uint8_t d[C2BT_DATA_MAX];
};
Cached cache[kMaxCache];
// Next slot to overwrite, going round the cache once it is full.
int cache_next;

// --- Messages ---

// Calls a method and waits up to ms for its answer; null on an error (logged when log is set).
DBusMessage *call(DBusMessage *m, uint32_t ms, bool log) {
  // Accepts a null message so that a failed allocation can be passed straight in. The message is
  // consumed in both outcomes; the caller releases the reply.
  if (!m) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  DBusMessage *r = dbus_connection_send_with_reply_and_block(bus, m, (int)ms, &err);
  if (!r && log) rt_log("input: BlueZ %s on %s: %s", dbus_message_get_member(m), dbus_message_get_path(m), err.message);
  dbus_error_free(&err);
  dbus_message_unref(m);
  return r;
}

DBusMessage *method(const char *path, const char *iface, const char *name) {
  return dbus_message_new_method_call(kBluez, path, iface, name);
}

// Appends a{sv} with at most one string and one boolean entry (either may be null / absent).
void append_options(DBusMessageIter *it, const char *skey, const char *sval, const char *bkey, dbus_bool_t bval) {
  DBusMessageIter dict, entry, var;
  // The array is appended even when both keys are null, because the BlueZ methods called with it
  // expect an options dictionary in their signature.
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  if (skey) {
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &skey);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &var);
    dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &sval);
    dbus_message_iter_close_container(&entry, &var);
    dbus_message_iter_close_container(&dict, &entry);
  }
  if (bkey) {
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &bkey);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &var);
    dbus_message_iter_append_basic(&var, DBUS_TYPE_BOOLEAN, &bval);
    dbus_message_iter_close_container(&entry, &var);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(it, &dict);
}

void append_bytes(DBusMessageIter *it, const uint8_t *b, size_t n) {
  DBusMessageIter arr;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &arr);
  // libdbus wants the address of the pointer to the bytes, not the pointer itself.
  dbus_message_iter_append_fixed_array(&arr, DBUS_TYPE_BYTE, &b, (int)n);
  dbus_message_iter_close_container(it, &arr);
}

// The bytes of an "ay" at it (or inside a variant at it); n 0 when it is something else.
const uint8_t *read_bytes(DBusMessageIter *it, int *n) {
  // Works on a copy, so the caller's iterator stays where it was.
  DBusMessageIter in = *it, arr;
  *n = 0;
  if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_VARIANT) {
    DBusMessageIter v;
    dbus_message_iter_recurse(&in, &v);
    in = v;
  }
  if (dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&in) != DBUS_TYPE_BYTE)
    return nullptr;
  dbus_message_iter_recurse(&in, &arr);
  // The result points into the message and is valid only as long as the message is held.
  const uint8_t *p = nullptr;
  dbus_message_iter_get_fixed_array(&arr, &p, n);
  return p;
}

// The basic value inside the variant at it, when of that type.
bool variant_basic(DBusMessageIter *it, int type, void *out) {
  // On failure out is left untouched, so callers set a fallback first. A string comes back as a
  // pointer into the message.
  DBusMessageIter v;
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(it, &v);
  if (dbus_message_iter_get_arg_type(&v) != type) return false;
  dbus_message_iter_get_basic(&v, out);
  return true;
}

// Walks a dictionary keyed by strings at it (a{sv}, or a{sa{sv}} of interfaces and their
// properties): fn(key, value) for each entry.
template <class Fn>
void each_prop(DBusMessageIter *it, Fn fn) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter dict;
  dbus_message_iter_recurse(it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter e;
    dbus_message_iter_recurse(&dict, &e);
    if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) continue;
    const char *name;
    dbus_message_iter_get_basic(&e, &name);
    // Steps from the key to its value, which is where fn expects the iterator.
    dbus_message_iter_next(&e);
    fn(name, &e);
  }
}

// Walks the answer of GetManagedObjects: fn(path, interfaces).
template <class Fn>
bool each_object(DBusMessage *r, Fn fn) {
  // A reply of another shape gives false; fn is then not called, which looks the same as an empty
  // object list.
  DBusMessageIter it, dict;
  if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return false;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter e;
    dbus_message_iter_recurse(&dict, &e);
    if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_OBJECT_PATH) continue;
    const char *path;
    dbus_message_iter_get_basic(&e, &path);
    dbus_message_iter_next(&e);
    fn(path, &e);
  }
  return true;
}

// Errors are not logged here, since the callers report failure through their own results.
DBusMessage *managed_objects(uint32_t ms) { return call(dbus_message_new_method_call(kBluez, "/", kObjects, "GetManagedObjects"), ms, false); }

// "AA:BB:CC:DD:EE:FF" or the "dev_AA_BB_CC_DD_EE_FF" of a device path: 1 when it is one.
int parse_addr(const char *s, uint64_t *out) {
  unsigned v[6];
  char sep;
  // Six pairs and five separators make 17 characters. The first separator must repeat, so colons
  // and underscores both work but not a mixture.
  if (strlen(s) != 17) return 0;
  sep = s[2];
  for (int i = 0; i < 6; i++) {
    char hex[3] = {s[i * 3], s[i * 3 + 1], 0};
    char *end;
    v[i] = (unsigned)strtoul(hex, &end, 16);
    if (*end || (i < 5 && s[i * 3 + 2] != sep)) return 0;
  }
  uint64_t a = 0;
  // The first pair written ends up in bits 40 to 47, the layout that bz_device takes apart again
  // to build a path.
  for (unsigned x : v) a = a << 8 | x;
  *out = a;
  return 1;
}

// The address of a device object path (…/dev_AA_BB_CC_DD_EE_FF), else 0.
uint64_t path_addr(const char *path) {
  // Looks at the last path element, so the services and characteristics below a device give 0 and
  // are not taken for the device.
  const char *p = strrchr(path, '/');
  uint64_t a;
  return p && !strncmp(p + 1, "dev_", 4) && parse_addr(p + 5, &a) ? a : 0;
}

BtDev *dev_at(const char *path) {
  for (BtDev *d : devs)
    if (d && !strcmp(d->path, path)) return d;
  return nullptr;
}

BtChar *char_at(const char *path) {
  for (BtDev *d : devs)
    if (d)
      for (int i = 0; i < d->nchars; i++)
        if (!strcmp(d->chars[i].path, path)) return &d->chars[i];
  return nullptr;
}

// --- Signals ---

void remember(uint64_t addr, uint16_t company, const uint8_t *d, int n) {
  // The cached copy is cut to the size of d.
  if (n > C2BT_DATA_MAX) n = C2BT_DATA_MAX;
  Cached *slot = nullptr;
  for (Cached &c : cache)
    if (c.addr == addr && c.company == company) slot = &c;
  if (!slot) {
    // A new pair takes the next slot in turn and may push out an older device, whose repeated
    // advertisements then bring nothing until its data is seen again.
    slot = &cache[cache_next];
    cache_next = (cache_next + 1) % kMaxCache;
  }
  *slot = {addr, company, (uint8_t)n, {}};
  memcpy(slot->d, d, (size_t)n);
}

// Posts the stored data once more, one event for each company remembered for the address.
void advert_again(uint64_t addr) {
  for (const Cached &c : cache)
    if (c.addr == addr && c.n) c2bt_post_advert(addr, c.company, c.d, c.n);
}

// A device's properties (all of them, or the changed ones).
void device_props(const char *path, DBusMessageIter *props, bool advertised) {
  // The advertised flag is false for the objects listed at opening: their data may be old, so it
  // fills the cache without being posted. Signals pass true.
  uint64_t addr = path_addr(path);
  if (!addr) return;
  bool data = false, rssi = false, disconnected = false;
  each_prop(props, [&](const char *name, DBusMessageIter *v) {
    if (!strcmp(name, "ManufacturerData")) {
      DBusMessageIter var, dict;
      if (dbus_message_iter_get_arg_type(v) != DBUS_TYPE_VARIANT) return;
      dbus_message_iter_recurse(v, &var);
      if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_ARRAY) return;
      dbus_message_iter_recurse(&var, &dict);
      for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter e;
        dbus_message_iter_recurse(&dict, &e);
        if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_UINT16) continue;
        dbus_uint16_t company;
        dbus_message_iter_get_basic(&e, &company);
        dbus_message_iter_next(&e);
        int n;
        const uint8_t *b = read_bytes(&e, &n);
        if (!b) continue;
        remember(addr, company, b, n);
        if (advertised) c2bt_post_advert(addr, company, b, (size_t)n);
        data = true;
      }
    } else if (!strcmp(name, "RSSI")) {
      rssi = true;
    } else if (!strcmp(name, "Connected")) {
      dbus_bool_t on = 1;
      if (variant_basic(v, DBUS_TYPE_BOOLEAN, &on) && !on) disconnected = true;
    }
  });
  // A signal strength without data is a repeated advertisement. If data came along it has already
  // been posted above, and posting the cached copy too would double it.
  if (advertised && rssi && !data) advert_again(addr);
  // A disconnect matters only for a device in devs, where bz_device puts it after Connect has
  // succeeded.
  BtDev *d = dev_at(path);
  if (d && disconnected) c2bt_post_gone(d->link);
}

void char_props(const char *path, DBusMessageIter *props) {
  BtChar *c = char_at(path);
  // With a socket open the values arrive there, so taking the property change as well would
  // deliver them twice.
  if (!c || !c->notify || c->fd >= 0) return;
  uint64_t at = corvel2_now_ns();
  each_prop(props, [&](const char *name, DBusMessageIter *v) {
    int n;
    // n is set by read_bytes alone; for other properties b stays null and n is not used.
    const uint8_t *b = strcmp(name, "Value") ? nullptr : read_bytes(v, &n);
    if (b) c2bt_post_value(c->dev->link, c->is_input, b, (size_t)n, at);
  });
}

// Returns not-yet-handled on each path, so libdbus goes on offering the message to other handlers.
DBusHandlerResult on_signal(DBusConnection *, DBusMessage *m, void *) {
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it)) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char *path = dbus_message_get_path(m), *sender = dbus_message_get_sender(m);
  // A signal carries its sender's unique name, not org.bluez, hence the comparison with the name
  // stored by bz_open.
  if (!sender || strcmp(sender, owner)) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  if (dbus_message_is_signal(m, kProps, "PropertiesChanged") && path) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char *iface;
    dbus_message_iter_get_basic(&it, &iface);
    // Moves on to the changed properties. The list of invalidated names that follows them is not
    // read.
    dbus_message_iter_next(&it);
    if (!strcmp(iface, "org.bluez.Device1")) device_props(path, &it, true);
    if (!strcmp(iface, "org.bluez.GattCharacteristic1")) char_props(path, &it);
  } else if (dbus_message_is_signal(m, kObjects, "InterfacesAdded")) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char *obj;
    dbus_message_iter_get_basic(&it, &obj);
    dbus_message_iter_next(&it);
    // The object of a newly discovered device brings its first advertisement with it.
    each_prop(&it, [&](const char *iface, DBusMessageIter *props) {
      if (!strcmp(iface, "org.bluez.Device1")) device_props(obj, props, true);
    });
  } else if (dbus_message_is_signal(m, kObjects, "InterfacesRemoved")) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char *obj;
    dbus_message_iter_get_basic(&it, &obj);
    // The path must be that of the device itself; a removed characteristic or service matches
    // nothing in devs.
    BtDev *d = dev_at(obj);
    if (d) c2bt_post_gone(d->link);
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void dispatch_all(void) {
  while (dbus_connection_get_dispatch_status(bus) == DBUS_DISPATCH_DATA_REMAINS) dbus_connection_dispatch(bus);
}

// Reads what the notification sockets hold.
void read_sockets(const int *ready, BtChar *const *chars, int n) {
  // One read is made per ready socket and its bytes are posted as one value; what remains is
  // picked up in the next round.
  uint8_t buf[512];
  for (int i = 0; i < n; i++) {
    if (!ready[i]) continue;
    BtChar *c = chars[i];
    long got = plat_fd_read(c->fd, buf, sizeof buf);
    if (got > 0) {
      c2bt_post_value(c->dev->link, c->is_input, buf, (size_t)got, corvel2_now_ns());
    } else if (got == 0 || got == -2) {
      // The socket ends with the connection; the device's own signal says it has gone.
      plat_fd_close(c->fd);
      // Takes the socket out of the set bz_wait watches.
      c->fd = -1;
    }
  }
}

// --- The back end ---

// The controllers are off: the bus connection is not kept.
const char *off(const char *why) {
  // The filter goes first, while the connection still exists. The reason is handed back so that a
  // caller can clean up and return it in one statement. The bus must be open.
  if (filtered) dbus_connection_remove_filter(bus, on_signal, nullptr);
  filtered = false;
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  bus = nullptr;
  return why;
}

// Returns null on success, otherwise the reason as text, with the bus closed again. On success
// host holds the adapter's address.
const char *bz_open(uint8_t host[6], uint32_t ms) {
  // The address is read at every start (libdbus would keep the first one it saw for good).
  char address[512];
  size_t n = plat_getenv("DBUS_SYSTEM_BUS_ADDRESS", address, sizeof address);
  // Used when the variable is unset, empty or too long for the buffer.
  if (!n || n >= sizeof address) snprintf(address, sizeof address, "%s", "unix:path=/var/run/dbus/system_bus_socket");
  DBusError err;
  dbus_error_init(&err);
  bus = dbus_connection_open_private(address, &err);
  // Registering obtains the connection's unique name, which the bus demands before other calls.
  if (bus && !dbus_bus_register(bus, &err)) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    bus = nullptr;
  }
  dbus_error_free(&err);
  if (!bus) return "no BlueZ (the system bus cannot be reached)";
  // Losing the bus must not end the process; bz_wait deals with a closed connection instead.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  DBusMessage *r = managed_objects(ms);
  if (!r) return off("no BlueZ (org.bluez does not answer on the system bus)");
  // The reply's sender is the unique name of BlueZ, which on_signal needs to recognise its
  // signals.
  snprintf(owner, sizeof owner, "%s", dbus_message_get_sender(r) ? dbus_message_get_sender(r) : "");
  closed_logged = false;
  bool le = true;
  adapter[0] = 0;
  each_object(r, [&](const char *path, DBusMessageIter *ifaces) {
    each_prop(ifaces, [&](const char *iface, DBusMessageIter *props) {
      if (!strcmp(iface, "org.bluez.Device1")) device_props(path, props, false);
      // The first adapter with a readable address wins; later ones are passed over.
      if (adapter[0] || strcmp(iface, "org.bluez.Adapter1")) return;
      const char *text = nullptr;
      bool roles = false, central = false;
      each_prop(props, [&](const char *name, DBusMessageIter *v) {
        if (!strcmp(name, "Address")) (void)variant_basic(v, DBUS_TYPE_STRING, &text);
        if (!strcmp(name, "Roles") && dbus_message_iter_get_arg_type(v) == DBUS_TYPE_VARIANT) {
          DBusMessageIter var, arr;
          dbus_message_iter_recurse(v, &var);
          if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_ARRAY) return;
          roles = true;
          dbus_message_iter_recurse(&var, &arr);
          for (; dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING; dbus_message_iter_next(&arr)) {
            const char *role;
            dbus_message_iter_get_basic(&arr, &role);
            central |= !strcmp(role, "central");
          }
        }
      });
      uint64_t a;
      // A path too long for the buffer is refused, as a cut one would name another object.
      if (!text || !parse_addr(text, &a) || strlen(path) >= sizeof adapter) return;
      snprintf(adapter, sizeof adapter, "%s", path);
      // Least significant byte first: 0xAABBCCDDEEFF puts 0xFF in host[0] and 0xAA in host[5].
      for (int i = 0; i < 6; i++) host[i] = (uint8_t)(a >> (8 * i));
      // An adapter that lists no roles gets the benefit of the doubt. A list of just "peripheral"
      // gives false, one containing "central" gives true.
      le = !roles || central;
    });
  });
  dbus_message_unref(r);
  if (!adapter[0]) return off("no Bluetooth adapter");
  if (!le) return off("the Bluetooth adapter does not do Bluetooth LE");
  return nullptr;
}

const char *bz_scan(void) {
  static const char *rules[] = {
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
  };
  // With no error argument libdbus does not wait for the bus to answer. Rules and filter come
  // before StartDiscovery so that the first signals are not missed.
  for (const char *rule : rules) dbus_bus_add_match(bus, rule, nullptr);
  if (!dbus_connection_add_filter(bus, on_signal, nullptr, nullptr)) return off("Bluetooth LE scanning refused (no memory)");
  filtered = true;
  DBusMessage *m = method(adapter, "org.bluez.Adapter1", "SetDiscoveryFilter");
  if (m) {
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    // Repeated advertisements are wanted: a controller woken again advertises the same data.
    append_options(&it, "Transport", "le", "DuplicateData", TRUE);
  }
  // A refused filter is logged but does not stop the scan; only StartDiscovery decides that.
  DBusMessage *r = call(m, 5000, true);
  if (r) dbus_message_unref(r);
  r = call(method(adapter, "org.bluez.Adapter1", "StartDiscovery"), 5000, true);
  if (!r) return off("Bluetooth LE scanning refused (is Bluetooth on?)");
  dbus_message_unref(r);
  return nullptr;
}

void bz_wait(uint32_t ms) {
  if (!dbus_connection_get_is_connected(bus)) {
    // Nothing more comes from the bus; the links still drain what they had.
    if (!closed_logged) rt_log("input: Corvel 2 controllers: the system bus closed the connection to BlueZ");
    closed_logged = true;
    c2bt_await(ms);
    return;
  }
  // Messages read during an earlier blocking call sit inside libdbus, where waiting on the
  // descriptor would not show them.
  dispatch_all();
  // The core already has something to handle, so waiting would only delay it.
  if (c2bt_queued()) return;
  enum { kMax = 64 };
  int fds[kMax], ready[kMax];
  BtChar *chars[kMax];
  int n = 0;
  int busfd = -1;
  if (!dbus_connection_get_unix_fd(bus, &busfd)) busfd = -1;
  // Entry 0 belongs to the bus even when its descriptor is -1; sockets follow from entry 1, with
  // chars at the same index.
  fds[n++] = busfd;
  for (BtDev *d : devs)
    if (d)
      for (int i = 0; i < d->nchars && n < kMax; i++)
        if (d->chars[i].fd >= 0) {
          chars[n] = &d->chars[i];
          fds[n++] = d->chars[i].fd;
        }
  if (plat_fd_wait(fds, n, (int)ms, ready) <= 0) return;
  // Sockets are read before the bus, so values already received are posted ahead of a disconnect
  // read in the same round.
  read_sockets(ready + 1, chars + 1, n - 1);
  if (ready[0]) {
    // A timeout of 0 takes what is there without blocking.
    dbus_connection_read_write(bus, 0);
    dispatch_all();
  }
}

BtDev *bz_device(uint64_t addr, int link, uint32_t ms) {
  // The slot is looked for first, so a full table fails before a connection is made.
  int slot = -1;
  for (int i = 0; i < kMaxDevs && slot < 0; i++)
    if (!devs[i]) slot = i;
  if (slot < 0) return nullptr;
  // Zeroed memory gives empty lists, so a lookup or bz_close before bz_chars finds nothing to
  // walk.
  auto *d = static_cast<BtDev *>(calloc(1, sizeof(BtDev)));
  if (!d) return nullptr;
  // The reverse of path_addr. The adapter path has at most 63 characters and this adds 22, so 85
  // fit into the 96 of path.
  snprintf(d->path, sizeof d->path, "%s/dev_%02X_%02X_%02X_%02X_%02X_%02X", adapter, (unsigned)(addr >> 40) & 0xFF,
           (unsigned)(addr >> 32) & 0xFF, (unsigned)(addr >> 24) & 0xFF, (unsigned)(addr >> 16) & 0xFF,
           (unsigned)(addr >> 8) & 0xFF, (unsigned)addr & 0xFF);
  d->link = link;
  DBusMessage *m = method(d->path, "org.bluez.Device1", "Connect");
  DBusError err;
  dbus_error_init(&err);
  // Sent directly instead of through call, because the error's name is needed afterwards.
  DBusMessage *r = m ? dbus_connection_send_with_reply_and_block(bus, m, (int)ms, &err) : nullptr;
  if (m) dbus_message_unref(m);
  // A controller that BlueZ connected by itself is as good as one connected here.
  bool ok = r || dbus_error_has_name(&err, "org.bluez.Error.AlreadyConnected");
  if (!ok && err.message) rt_log("input: BlueZ Connect on %s: %s", d->path, err.message);
  dbus_error_free(&err);
  if (r) dbus_message_unref(r);
  if (!ok) {
    free(d);
    return nullptr;
  }
  // Entered only once connected; from here signals for this path reach the device.
  devs[slot] = d;
  return d;
}

// One boolean property of the device; -1 when it cannot be read.
int device_flag(BtDev *d, const char *name, uint32_t ms) {
  // -1 keeps an unanswered question apart from a plain no, so bz_services does not mistake a slow
  // reply for a lost connection.
  DBusMessage *m = dbus_message_new_method_call(kBluez, d->path, kProps, "Get");
  const char *iface = "org.bluez.Device1";
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusMessage *r = call(m, ms, false);
  if (!r) return -1;
  DBusMessageIter it;
  dbus_bool_t v = 0;
  int ok = dbus_message_iter_init(r, &it) && variant_basic(&it, DBUS_TYPE_BOOLEAN, &v);
  dbus_message_unref(r);
  return ok ? (int)v : -1;
}

int bz_services(BtDev *d, uint32_t ms) {
  uint64_t end = corvel2_now_ns() + (uint64_t)ms * 1000000;
  for (;;) {
    uint64_t now = corvel2_now_ns();
    // Rounded up so that a call gets at least 1 ms: 20.5 ms left gives 21, and a passed deadline
    // gives 1.
    uint32_t left = now < end ? (uint32_t)((end - now) / 1000000) + 1 : 1;
    // Asked before the deadline is checked, so services that are already resolved succeed even
    // with no time left.
    if (device_flag(d, "ServicesResolved", left) == 1) return 1;
    if (corvel2_now_ns() >= end || device_flag(d, "Connected", left) == 0) return 0;
    // The other signals meanwhile (advertisements) go to the queue as always.
    dbus_connection_read_write(bus, 20);
    dispatch_all();
  }
}

bool under(const char *path, const char *parent) {
  size_t n = strlen(parent);
  // The slash keeps out a sibling whose name merely begins with the parent's.
  return !strncmp(path, parent, n) && path[n] == '/';
}

// Collects characteristics and descriptors in one pass, sorts the characteristics, then links the
// descriptors to them. Returns the number written to out, or -1 when BlueZ does not answer.
int bz_chars(BtDev *d, BtCharInfo *out, int max, uint32_t ms) {
  DBusMessage *r = managed_objects(ms);
  if (!r) return -1;
  d->nchars = d->ndescs = 0;
  // Holds the path of each descriptor's characteristic, at the descriptor's index, until the links
  // can be made: the characteristic may be listed later, and sorting moves it.
  char desc_of[32][128];
  each_object(r, [&](const char *path, DBusMessageIter *ifaces) {
    if (!under(path, d->path)) return;
    each_prop(ifaces, [&](const char *iface, DBusMessageIter *props) {
      bool ch = !strcmp(iface, "org.bluez.GattCharacteristic1"), desc = !strcmp(iface, "org.bluez.GattDescriptor1");
      if (!ch && !desc) return;
      const char *uuid = nullptr, *owner = nullptr;
      each_prop(props, [&](const char *name, DBusMessageIter *v) {
        if (!strcmp(name, "UUID")) (void)variant_basic(v, DBUS_TYPE_STRING, &uuid);
        if (!strcmp(name, "Characteristic")) (void)variant_basic(v, DBUS_TYPE_OBJECT_PATH, &owner);
      });
      BtUuid u;
      if (!uuid || !c2bt_parse_uuid(uuid, &u)) return;
      // Entries beyond 32 or with a path that does not fit are left out, not stored cut.
      if (ch && d->nchars < 32 && strlen(path) < sizeof d->chars[0].path) {
        BtChar &c = d->chars[d->nchars++];
        snprintf(c.path, sizeof c.path, "%s", path);
        c.uuid = u;
        // Zero would be a valid descriptor, so the calloc value cannot stand for no socket.
        c.fd = -1;
        c.dev = d;
      } else if (desc && owner && d->ndescs < 32 && strlen(path) < sizeof d->descs[0].path &&
                 strlen(owner) < sizeof desc_of[0]) {
        BtDesc &e = d->descs[d->ndescs];
        snprintf(e.path, sizeof e.path, "%s", path);
        snprintf(desc_of[d->ndescs], sizeof desc_of[0], "%s", owner);
        e.uuid = u;
        d->ndescs++;
      }
    });
  });
  dbus_message_unref(r);
  // BlueZ lists objects in no particular order; its paths number them in the device's order.
  qsort(d->chars, (size_t)d->nchars, sizeof(BtChar),
        [](const void *a, const void *b) { return strcmp(((const BtChar *)a)->path, ((const BtChar *)b)->path); });
  // Has to follow the sort, since ch is a position in the sorted array. A descriptor with no match
  // keeps -1.
  for (int i = 0; i < d->ndescs; i++) {
    d->descs[i].ch = -1;
    for (int k = 0; k < d->nchars; k++)
      if (!strcmp(d->chars[k].path, desc_of[i])) d->descs[i].ch = k;
  }
  int n = d->nchars < max ? d->nchars : max;
  for (int i = 0; i < n; i++) out[i] = {d->chars[i].uuid, &d->chars[i]};
  return n;
}

// Writes without a response, so the thread does not wait. A result of 1 means the message was
// handed to the bus, not that the controller received it.
int bz_write(BtDev *, BtChar *c, const uint8_t *b, size_t n) {
  DBusMessage *m = method(c->path, "org.bluez.GattCharacteristic1", "WriteValue");
  if (!m) return 0;
  DBusMessageIter it;
  dbus_message_iter_init_append(m, &it);
  append_bytes(&it, b, n);
  append_options(&it, "type", "command", nullptr, 0);
  dbus_message_set_no_reply(m, TRUE);
  int ok = dbus_connection_send(bus, m, nullptr);
  dbus_message_unref(m);
  // Sending only queues the message; the flush pushes it out now instead of at the next bus
  // activity.
  if (ok) dbus_connection_flush(bus);
  return ok;
}

int bz_write_desc(BtDev *d, BtChar *c, const BtUuid &uuid, const uint8_t *b, size_t n, uint32_t ms) {
  // c must point into d->chars, as its distance from the start is the index the descriptors store.
  int k = (int)(c - d->chars);
  for (int i = 0; i < d->ndescs; i++) {
    if (d->descs[i].ch != k || !(d->descs[i].uuid == uuid)) continue;
    DBusMessage *m = method(d->descs[i].path, "org.bluez.GattDescriptor1", "WriteValue");
    if (!m) return BT_DESC_REFUSED;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    append_bytes(&it, b, n);
    append_options(&it, nullptr, nullptr, nullptr, 0);
    DBusMessage *r = call(m, ms, true);
    if (!r) return BT_DESC_REFUSED;
    dbus_message_unref(r);
    return BT_DESC_WRITTEN;
  }
  // Reached only when no descriptor matches; a failed write has already returned as refused.
  return BT_DESC_NOT_FOUND;
}

int bz_subscribe(BtDev *, BtChar *c, int is_input, uint32_t ms) {
  // Set before subscribing, so the first value is already marked correctly.
  c->is_input = is_input;
  DBusMessage *m = method(c->path, "org.bluez.GattCharacteristic1", "AcquireNotify");
  if (m) {
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    append_options(&it, nullptr, nullptr, nullptr, 0);
  }
  // Failure is not logged, because StartNotify is tried next.
  DBusMessage *r = call(m, ms, false);
  if (r) {
    int fd = -1;
    dbus_uint16_t mtu = 0;
    DBusError err;
    dbus_error_init(&err);
    // libdbus gives the caller its own duplicate of the descriptor. It outlives the reply and is
    // closed in bz_close or when the socket ends.
    if (dbus_message_get_args(r, &err, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_UINT16, &mtu, DBUS_TYPE_INVALID) && fd >= 0) {
      c->fd = fd;
      c->notify = 1;
    }
    dbus_error_free(&err);
    dbus_message_unref(r);
    if (c->notify) return 1;
  }
  // Without a socket the values come as changes of the characteristic's Value property.
  r = call(method(c->path, "org.bluez.GattCharacteristic1", "StartNotify"), ms, true);
  if (!r) return 0;
  dbus_message_unref(r);
  // Subscribed with fd still -1 is the state in which char_props accepts values.
  c->notify = 1;
  return 1;
}

int bz_ask_fast(BtDev *) { return BT_FAST_NONE; }

// Closes the sockets, asks BlueZ to disconnect without waiting for an answer, and frees the
// device. Characteristic pointers from bz_chars are invalid afterwards.
void bz_close(BtDev *d) {
  for (int i = 0; i < d->nchars; i++) plat_fd_close(d->chars[i].fd);
  DBusMessage *m = method(d->path, "org.bluez.Device1", "Disconnect");
  if (m) {
    dbus_message_set_no_reply(m, TRUE);
    dbus_connection_send(bus, m, nullptr);
    dbus_message_unref(m);
    dbus_connection_flush(bus);
  }
  // The slot is emptied before the memory goes, so later signals and bz_wait no longer find the
  // device.
  for (BtDev *&slot : devs)
    if (slot == d) slot = nullptr;
  free(d);
}

// Filled by position, so the entries must follow the field order of BtBackend.
const BtBackend bluez = {bz_open,     bz_scan,  bz_wait,  bz_device, bz_services, bz_chars, bz_write, bz_write_desc,
                         bz_subscribe, nullptr, bz_ask_fast, bz_close, "BlueZ",
                         "BlueZ lets no program ask for them"};

}  // namespace

const BtBackend *c2bt_bluez(void) { return &bluez; }

void c2bt_bluez_test_shutdown(void) {
  // The bus is null if opening failed or off has already run. Devices are not released here;
  // bz_close needs the bus and has to come first.
  if (bus) (void)off(nullptr);
  // Data remembered from one run must not answer a signal-strength change in the next.
  memset(cache, 0, sizeof cache);
  cache_next = 0;
  adapter[0] = owner[0] = 0;
}
