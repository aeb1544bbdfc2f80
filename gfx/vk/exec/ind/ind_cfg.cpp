// The read-back's settings, read at the first noted draw.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/ind/ind_int.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"

namespace {

// Returns -1 for anything else, the terminating zero included, which is what ends the digit loop
// of ind_parse_tags.
int hexval(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A whole decimal number of at most 19 digits.
int decimal(const char *s, const char *end, u64 *out) {
  // Nineteen nines are below 2^64, so the multiply by ten cannot overflow.
  if (s == end || end - s > 19) return 0;
  u64 v = 0;
  for (; s < end; s++) {
    if (*s < '0' || *s > '9') return 0;
    v = v * 10 + (u64)(*s - '0');
  }
  *out = v;
  return 1;
}

IndCfg g_cfg;
int g_loaded;

}  // namespace

// Each prefix becomes a left-aligned value and mask, so a tag matches when its top digits agree:
// "12ab" gives want 0x12ab0000 and wmask 0xffff0000.
int ind_parse_tags(const char *v, u32 *want, u32 *wmask, int *n, const char **why) {
  *n = 0;
  const char *p = v;
  for (;;) {
    if (*n == IND_TAGS) {
      *why = "more than 16 vertex-tag prefixes";
      return 0;
    }
    u32 tag = 0;
    int d = 0, all = 0;
    for (; hexval(*p) >= 0; p++, all++)
      if (d < 8) tag = tag << 4 | (u32)hexval(*p), d++;  // digits past the eighth do not count
    if (!all) {
      *why = *p == ',' || !*p ? "an empty vertex-tag prefix" : "not a list of hexadecimal vertex-tag prefixes";
      return 0;
    }
    // d is 1 to 8 here because an empty prefix has returned, so the shift stays within 0 to 28 and
    // never reaches the undefined 32.
    const u32 mask = ~0u << (32 - 4 * d);
    want[*n] = tag << (32 - 4 * d);
    wmask[*n] = mask;
    ++*n;
    if (!*p) return 1;
    if (*p != ',') {
      *why = "not a list of hexadecimal vertex-tag prefixes";
      return 0;
    }
    p++;
  }
}

// The forms are "0" for off, "cap", and a range such as "120-180" with both ends included; other
// text without a hyphen turns hashing on without a limit.
int ind_parse_hash(const char *v, IndCfg *c, const char **why) {
  c->hash_on = 0, c->hash_range = 0, c->hash_cap = 0;
  if (!strcmp(v, "0")) return 1;
  if (!strcmp(v, "cap")) {
    c->hash_on = c->hash_cap = 1;
    return 1;
  }
  const char *dash = strchr(v, '-');
  if (dash) {
    u64 from, to;
    if (!decimal(v, dash, &from) || !decimal(dash + 1, dash + strlen(dash), &to)) {
      *why = "not a frame range (two decimal numbers joined by a hyphen)";
      return 0;
    }
    if (from > to) {
      *why = "a frame range that ends before it begins";
      return 0;
    }
    c->hash_on = c->hash_range = 1;
    c->hash_from = from, c->hash_to = to;
    return 1;
  }
  c->hash_on = 1;
  return 1;
}

int ind_parse_check(const char *v, u64 *addr) {
  *addr = 0;
  if (!v || !*v || !strcmp(v, "0")) return 1;
  char *end = nullptr;
  // strtoull leaves errno alone on success, so an old error must be cleared before the test below.
  errno = 0;
  const unsigned long long a = strtoull(v, &end, 16);
  // strtoull itself skips leading spaces and takes a sign, so the first character is tested as
  // well.
  if (errno || end == v || *end || *v == '-' || *v == '+' || *v == ' ') return 0;
  *addr = a;
  return 1;
}

const IndCfg &ind_cfg(void) {
  if (g_loaded) return g_cfg;
  g_loaded = 1;
  IndCfg &c = g_cfg;
  c = IndCfg{};
  const char *read = cfg_get("KZV_IND_READ");
  c.text = read ? read : "";
  const char *why = nullptr;
  if (read && *read && strcmp(read, "0")) {
    if (!strcmp(read, "1")) c.on = 1;
    else if (ind_parse_tags(read, c.want, c.wmask, &c.nwant, &why)) c.on = 1;
    else rt_log("vk: KZV_IND_READ=%s: %s; indirect arguments are not read back", read, why);
  }
  const char *check = cfg_get("KZV_IND_CHECK");
  if (!ind_parse_check(check, &c.check_addr)) {
    rt_log("vk: KZV_IND_CHECK=%s: not a hexadecimal guest address; no records are checked", check);
  } else if (c.check_addr) {
    // The check finds its records among the noted buffer bindings, which are collected only with
    // hash_on, so it turns on both even when KZV_IND_READ is unset.
    c.on = c.hash_on = 1;
    const char *sets = cfg_get("KZV_IND_CHECK_SETS");
    c.check_sets = sets && atoi(sets) != 0;
    if (c.check_sets) vk_usnap_host_wanted.store(1);
  }
  if (!c.on) return c;
  const char *hash = cfg_get("KZV_IND_HASH");
  if (hash && *hash) {
    // Parsing into a spare IndCfg leaves c untouched on a bad value, and KZV_IND_HASH=0 cannot
    // turn off the hash_on that the check relies on.
    const int forced = c.hash_on;
    IndCfg h{};
    if (ind_parse_hash(hash, &h, &why)) {
      c.hash_on = forced || h.hash_on;
      c.hash_range = h.hash_range, c.hash_from = h.hash_from, c.hash_to = h.hash_to, c.hash_cap = h.hash_cap;
    } else {
      rt_log("vk: KZV_IND_HASH=%s: %s; the read-back is not hashed", hash, why);
    }
  }
  const char *dump = cfg_get("KZV_IND_DUMP");
  c.dump = dump && *dump ? dump : nullptr;
  rt_log("vk: indirect arguments read back at each pass end (KZV_IND_READ=%s)%s", c.text,
         c.hash_on ? ", hashed with the VS's and FS's buffers (KZV_IND_HASH)" : "");
  return c;
}

// The struct itself is rebuilt in place by the next ind_cfg.
void ind_cfg_forget(void) { g_loaded = 0; }
