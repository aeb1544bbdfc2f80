// One connected controller: commands and their replies, the handshake, report decoding, and the
// periodic vibration and player lights.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "input/input_c2_int.h"
#include "platform/plat_sys.h"

namespace {

constexpr uint64_t kSec = 1000000000;
constexpr uint64_t kCommandWait = 2 * kSec;

uint64_t (*clock_hook)(void);

// Lines about ignored frames may repeat per frame: the first 4, then at each power of two.
bool log_this(uint32_t *count) {
  // A power of two has a single bit set, so n & (n - 1) is 0: lines appear for counts 1 to 4, 8,
  // 16, 32 and so on.
  uint32_t n = ++*count;
  return n <= 4 || (n & (n - 1)) == 0;
}

// Sends one command and pumps the transport until corvel2_reply sets got, or two seconds pass. One
// command can be awaited at a time. The frame buffer limits the payload to 32 bytes; a longer one
// makes c2_frame return 0 and the command fail.
int command(C2Session *s, uint8_t cmd, uint8_t sub, const uint8_t *payload, size_t n) {
  uint8_t f[8 + 32];
  size_t len = c2_frame(f, sizeof f, cmd, sub, payload, n);
  // Set before the write, so that a reply delivered while it is still under way is already
  // matched.
  s->want = cmd;
  s->got = 0;
  if (!len || !s->ops->write_cmd(s->link, f, len)) {
    s->want = 0;
    return 0;
  }
  uint64_t t0 = corvel2_now_ns();
  while (!s->got) {
    if (corvel2_now_ns() - t0 >= kCommandWait) {
      rt_log("input: %s: command 0x%02x timed out", c2_kind(s->pid), cmd);
      break;
    }
    s->ops->pump(10);
  }
  // From here on corvel2_reply treats answers as unawaited.
  s->want = 0;
  return s->got;
}

// The data of a memory read, or null when unanswered or the answer does not hold len bytes.
const uint8_t *read_memory(C2Session *s, uint32_t addr, uint8_t len) {
  // The payload carries the length first and the address in bytes 4 to 7, low byte first.
  const uint8_t p[8] = {len, 0x7E, 0, 0, (uint8_t)addr, (uint8_t)(addr >> 8), (uint8_t)(addr >> 16),
                        (uint8_t)(addr >> 24)};
  if (!command(s, C2_CMD_MEMORY, C2_SUB_MEMORY_READ, p, sizeof p)) return nullptr;
  // The data follows 16 bytes of header, the ninth of which repeats the length. A 64-byte read
  // thus needs a reply of 80 bytes, which fits in C2_REPLY_MAX.
  if (s->reply_n < 16u + len || s->reply[8] != len) {
    rt_log("input: %s: memory read at 0x%x answered %zu bytes for %u, ignored", c2_kind(s->pid), addr,
           s->reply_n, len);
    return nullptr;
  }
  // This points into the session's reply buffer, which the next command's answer overwrites.
  // Callers must copy what they need before sending another command.
  return s->reply + 16;
}

// The exchange is the host address, sent twice in one payload, then the two key halves, then the
// closing command. The first unanswered step ends it with 0.
int bond(C2Session *s) {
  uint8_t host[14] = {0x00, 0x02};
  memcpy(host + 2, s->host, 6);
  memcpy(host + 8, s->host, 6);
  if (!command(s, C2_CMD_PAIR, C2_SUB_PAIR_HOST, host, sizeof host)) return 0;
  // The key halves are a secret shared with the controller: they come from the system's
  // cryptographic generator, never from a seeded one that another run could repeat.
  for (uint8_t sub : {C2_SUB_PAIR_KEY1, C2_SUB_PAIR_KEY2}) {
    uint8_t key[17] = {0x00};
    if (!plat_random(key + 1, 16)) {
      rt_log("input: %s: no random bytes for a pairing key", c2_kind(s->pid));
      return 0;
    }
    int ok = command(s, C2_CMD_PAIR, sub, key, sizeof key);
    memset(key, 0, sizeof key);
    if (!ok) return 0;
  }
  const uint8_t done[1] = {0x00};
  return command(s, C2_CMD_PAIR, C2_SUB_PAIR_DONE, done, 1);
}

// The user's calibration wins if it is present and valid, otherwise the factory one is taken. If
// neither read is answered, the slot keeps the default set by corvel2_new. An invalid factory
// block may be stored, since c2_cal_apply replaces it.
void read_cal(C2Session *s, int slot) {
  const uint8_t *d = read_memory(s, slot ? C2_ADDR_USER_STICK2 : C2_ADDR_USER_STICK1, 11);
  if (d && !c2_cal_blank(d)) {
    c2_cal c = c2_cal_parse(d);
    if (c.valid) {
      s->cal[slot] = c;
      return;
    }
  }
  d = read_memory(s, slot ? C2_ADDR_FACTORY_STICK2 : C2_ADDR_FACTORY_STICK1, 11);
  if (d) s->cal[slot] = c2_cal_parse(d);
}

// Needs s->pad, so it may run only after c2_pad_join.
void set_leds(C2Session *s) {
  const uint8_t p[4] = {c2_led_pattern(s->pad->index), 0, 0, 0};
  uint8_t f[12];
  size_t n = c2_frame(f, sizeof f, C2_CMD_LEDS, C2_SUB_LEDS_SET, p, sizeof p);
  (void)s->ops->write_cmd(s->link, f, n);  // a lost light update is repeated a second later
  s->next_led = corvel2_now_ns() + kSec;
}

// Called on each tick with SDL's packed level, low motor in the upper half. A nonzero level rearms
// the count, so its end is followed by three zero packets and then by none until the level rises
// again.
void rumble(C2Session *s, uint32_t level) {
  if (!s->ops->write_vib) return;
  float lf = (float)(level >> 16) / 65535.0f, hf = (float)(level & 0xFFFF) / 65535.0f;
  if (lf == 0 && hf == 0) {
    // A few silent packets make sure the motors stop even when one is lost.
    if (s->quiet <= 0) return;
    s->quiet--;
  } else {
    s->quiet = 3;
  }
  float alf, ahf;
  c2_rumble_cap(lf, hf, &alf, &ahf);
  c2_haptic h{0x181, c2_amp_code(alf), 0x1E1, c2_amp_code(ahf)};
  uint8_t pkt[C2_VIB_LEN];
  c2_rumble_packet3(pkt, s->vseq++, h);
  (void)s->ops->write_vib(s->link, pkt, sizeof pkt);  // the next tick sends the level again
}

}  // namespace

void c2_test_set_clock(uint64_t (*now)(void)) { clock_hook = now; }

uint64_t corvel2_now_ns(void) { return clock_hook ? clock_hook() : SDL_GetTicksNS(); }

// The zeroed memory is the initial state: no pad, no awaited command, no learned bias. A null host
// leaves the address zero. Memory from calloc runs no constructors and is released with free, so
// the struct must not gain members that need them.
C2Session *corvel2_new(C2Link *l, const C2LinkOps *ops, uint16_t pid, int use, const uint8_t *host) {
  auto *s = static_cast<C2Session *>(calloc(1, sizeof(C2Session)));
  if (!s) return nullptr;
  s->link = l;
  s->ops = ops;
  s->pid = pid;
  s->use = use;
  if (host) memcpy(s->host, host, 6);
  s->cal[0] = s->cal[1] = c2_cal_default();
  return s;
}

// Identifies the controller, pairs it if asked, reads its calibration and enables its reports. The
// pad comes only after these, so a controller that fails earlier does not show up as a gamepad.
int corvel2_handshake(C2Session *s) {
  if (!s) {
    rt_log("input: Corvel 2 controller: no memory for its session, the connection is dropped");
    return 0;
  }
  const char *kind = c2_kind(s->pid);
  const uint8_t *id = read_memory(s, C2_ADDR_INFO, 64);
  uint16_t vid = id ? (uint16_t)(id[18] | id[19] << 8) : 0;
  if (!id || vid != C2_VID) {
    rt_log("input: %s: it did not answer the identity read", kind);
    return 0;
  }
  uint16_t pid = (uint16_t)(id[20] | id[21] << 8);
  if (pid != C2_PID_SOLIDOR && pid != C2_PID_TANDREL_L && pid != C2_PID_TANDREL_R) {
    rt_log("input: %s: its identity names product 0x%04x, which is no controller", kind, pid);
    return 0;
  }
  // Copied now, because id points into the reply buffer and the next command replaces its content.
  char serial[15];
  for (int i = 0; i < 14; i++) serial[i] = id[2 + i] >= 0x20 && id[2 + i] <= 0x7E ? (char)id[2 + i] : '?';
  serial[14] = 0;
  // The identity's product id replaces the one the session was created with. It decides the pad
  // slot, the calibration reads and the names logged from here on.
  s->pid = pid;
  kind = c2_kind(pid);

  if (s->use == C2_ADV_PAIR) {
    if (bond(s))
      rt_log("input: %s %s", kind, "paired with this PC: from now on a press of any of its buttons connects it");
    else
      rt_log("input: %s %s", kind, "not paired (no answer): it plays now, but needs Sync again next time");
  }

  const uint8_t *m = read_memory(s, C2_ADDR_MOTION_CAL, 16);
  if (m && c2_gyro_cal_usable(s->pid, m, s->factory)) s->have_factory = 1;

  read_cal(s, 0);
  // The halves have a single stick, in slot 0.
  if (s->pid == C2_PID_SOLIDOR) read_cal(s, 1);

  const uint8_t feat[4] = {0xA7, 0, 0, 0};
  (void)command(s, C2_CMD_FEATURE, C2_SUB_FEATURE_SET, feat, sizeof feat);  // the enable decides
  if (!command(s, C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE, feat, sizeof feat)) {
    rt_log("input: %s: enabling its reports was refused", kind);
    return 0;
  }

  const char *suffix;
  C2Pad *p = c2_pad_for(s, &suffix);
  if (!p) return 0;
  // Joining precedes set_leds, which reads the pad's index, and start_input, because
  // corvel2_report drops reports while the session has no pad.
  c2_pad_join(p, s);
  set_leds(s);
  if (!s->ops->start_input(s->link)) rt_log("input: %s: its reports could not be subscribed", kind);
  rt_log("input: %s %.14s connected over Bluetooth%s", kind, serial, suffix);
  return 1;
}

void corvel2_reply(C2Session *s, const uint8_t *d, size_t n) {
  if (!s) return;
  // An answer repeats the command byte and carries 1 or 2 in its second byte. Anything else leaves
  // got at 0, and command() goes on waiting.
  if (s->want && n >= 8 && d[0] == s->want && (d[1] == 1 || d[1] == 2)) {
    // A longer reply is cut to the buffer, and reply_n holds the kept length that read_memory
    // checks.
    s->reply_n = n < C2_REPLY_MAX ? n : C2_REPLY_MAX;
    memcpy(s->reply, d, s->reply_n);
    s->got = 1;
    return;
  }
  // Answers to the unawaited light updates are expected; anything else is worth a line.
  if (!s->want && n >= 8) return;
  if (!log_this(&s->bad_replies)) return;
  if (n < 8)
    rt_log("input: %s: reply of %zu bytes ignored (8 at least expected)", c2_kind(s->pid), n);
  else
    rt_log("input: %s: reply ignored (command 0x%02x, status %u, awaiting 0x%02x)", c2_kind(s->pid),
           d[0], d[1], s->want);
}

void corvel2_report(C2Session *s, const uint8_t *d, size_t n, uint64_t at) {
  if (!s) return;
  c2_dev *dev = c2_pad_dev(s);
  if (!dev) return;
  // Decodes straight into the pad's record, which c2_pad_push reads below.
  if (!c2_report_parse(d, n, &dev->r)) {
    if (log_this(&s->bad_reports))
      rt_log("input: %s: report of %zu bytes ignored (60 to 80 expected)", c2_kind(s->pid), n);
    return;
  }
  const c2_report &r = dev->r;
  if (s->rate_n++ == 0) {
    s->rate_t0 = at;
    s->rate_c0 = r.clock_ms;
  } else if (!s->rate_done && at - s->rate_t0 > 5 * kSec) {
    s->rate_done = 1;
    double secs = (double)(at - s->rate_t0) / kSec;
    rt_log("input: %s: %.1f reports a second over its first 5 s, %.1f ms apart on its own clock",
           c2_kind(s->pid), s->rate_n / secs, (double)(uint32_t)(r.clock_ms - s->rate_c0) / s->rate_n);
    s->ops->log_link(s->link);
  }
  uint64_t t = c2_clock_sample(&s->clk, r.clock_ms, at);
  // Must come before the push, which takes its gyroscope bias from s->rest.
  c2_rest_update(&s->rest, r.raw);
  c2_pad_push(s->pad, s, t);
}

void corvel2_tick(void) {
  uint64_t now = corvel2_now_ns();
  for (C2Pad *p = c2_pads(); p; p = p->next) {
    // The level is read without being cleared, so vibration is sent again on each tick until SDL
    // changes it. Both halves of a pair get the same level.
    uint32_t level = p->rumble.load();
    for (C2Session *s : {p->solidor, p->left, p->right}) {
      if (!s) continue;
      rumble(s, level);
      if (now >= s->next_led) set_leds(s);
    }
  }
}

void corvel2_close(C2Session *s) {
  if (!s) return;
  if (s->pad) {
    rt_log("input: %s disconnected", c2_kind(s->pid));
    // The pad's slot must be emptied before the session is freed, as corvel2_tick follows the
    // slots.
    c2_pad_leave(s);
  }
  free(s);
}
