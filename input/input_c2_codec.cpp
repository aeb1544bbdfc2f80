// The controller protocol's byte layouts: command frames, calibration blocks, input reports,
// vibration packets, and the pure arithmetic on their values.
#include <cmath>
#include <cstring>

#include "input/input_c2_int.h"

namespace {

// The low byte comes first, so 0x34 0x12 reads as 0x1234. Reading byte by byte works at odd
// offsets, such as the battery field at 31, and does not depend on the host's byte order. Signed
// fields are cast by the caller.
uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not run
// into the sign bit of an int.
uint32_t rd32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
// Two 12-bit values packed into three bytes.
void unpack12(const uint8_t *p, uint16_t *a, uint16_t *b) {
  *a = (uint16_t)(p[0] | (p[1] & 0x0F) << 8);
  *b = (uint16_t)(p[1] >> 4 | p[2] << 4);
}

}  // namespace

// An id other than the first two gets the right half's name, so this cannot serve to reject
// unknown products; corvel2_handshake tests the id itself.
const char *c2_kind(uint16_t pid) {
  if (pid == C2_PID_SOLIDOR) return "Solidor 2";
  if (pid == C2_PID_TANDREL_L) return "Tandrel 2 (L)";
  return "Tandrel 2 (R)";
}

size_t c2_frame(uint8_t *out, size_t cap, uint8_t cmd, uint8_t sub, const uint8_t *payload, size_t n) {
  // The length field is a single byte, hence the 255 limit. Testing n first also keeps n + 8 from
  // wrapping. command() takes the 0 as a failed send.
  if (n > 0xFF || cap < n + 8) return 0;
  out[0] = cmd;
  out[1] = 0x91;
  out[2] = 0x01;
  out[3] = sub;
  out[4] = 0x00;
  out[5] = (uint8_t)n;
  out[6] = out[7] = 0x00;
  if (n) memcpy(out + 8, payload, n);
  return n + 8;
}

// 2048 is the middle of the 12-bit range. With a reach of 1200, full deflection comes at 3248 and
// 848. valid stays 0, since these numbers were not read from a controller.
c2_cal c2_cal_default(void) { return c2_cal{2048, 2048, 1200, 1200, 1200, 1200, 0}; }

c2_cal c2_cal_parse(const uint8_t *d) {
  uint16_t v[6];
  // Each three-byte group holds an x and a y value: 00 08 80 unpacks to 0x800 and 0x800, a centre
  // of 2048 on both axes.
  for (int g = 0; g < 3; g++) unpack12(d + 3 * g, &v[2 * g], &v[2 * g + 1]);
  // The groups are centre, reach above and reach below. The last two are distances from the
  // centre, not stick positions, and c2_cal_axis divides by them.
  c2_cal c{(float)v[0], (float)v[1], (float)v[2], (float)v[3], (float)v[4], (float)v[5], 0};
  c.valid = c.maxx > 100 && c.maxy > 100 && c.minx > 100 && c.miny > 100;
  return c;
}

// Three 0xFF bytes would unpack to a centre of 4095 on both axes, the very end of the range, so
// read_cal takes them as nothing stored and turns to the factory block.
int c2_cal_blank(const uint8_t *d) { return d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF; }

// The block holds four floats. The first is only checked for being finite; the other three are the
// offsets. out is written after the last check, so a failure leaves it untouched.
int c2_gyro_cal_parse(const uint8_t *d, float out[3]) {
  float f[4];
  for (int i = 0; i < 4; i++) {
    uint32_t u = rd32(d + 4 * i);
    memcpy(&f[i], &u, 4);
    // A NaN would pass the limit test below, because comparing it with > is false.
    if (!std::isfinite(f[i])) return 0;
  }
  const float limit = 5.0f * 3.14159265f / 180.0f;  // 5 degrees per second, in rad/s
  for (int i = 0; i < 3; i++)
    if (std::fabs(f[i + 1]) > limit) return 0;
  for (int i = 0; i < 3; i++) out[i] = f[i + 1] * 57.29578f / 0.07f;
  return 1;
}

int c2_gyro_cal_usable(uint16_t pid, const uint8_t *d, float out[3]) {
  // The other controllers' blocks do not match their gyroscopes' offsets.
  return pid == C2_PID_TANDREL_R && c2_gyro_cal_parse(d, out);
}

int c2_report_parse(const uint8_t *d, size_t n, c2_report *r) {
  *r = c2_report{};
  // The last field read below, raw[5], occupies bytes 58 and 59, so the 60-byte minimum covers
  // each offset used here.
  if (n < C2_REPORT_MIN || n > C2_REPORT_MAX) return 0;
  r->clock_ms = rd32(d);
  r->buttons = rd32(d + 4);
  unpack12(d + 10, &r->lx, &r->ly);
  unpack12(d + 13, &r->rx, &r->ry);
  r->mouse_x = (int16_t)rd16(d + 16);
  r->mouse_y = (int16_t)rd16(d + 18);
  r->mouse_q = rd16(d + 20);
  r->mouse_s = rd16(d + 22);
  r->battery_mv = rd16(d + 31);
  // raw[0..2] is the accelerometer and raw[3..5] the gyroscope; c2_rest_update and the axis maps
  // rely on this order.
  for (int i = 0; i < 6; i++) r->raw[i] = (int16_t)rd16(d + 48 + 2 * i);
  return 1;
}

// Picks the 10-bit code nearest to a. For 0.3 the product is 306.9, which truncates to 306;
// 307/1023 lies closer than 306/1023, so the result is 307. The negated test also sends NaN to 0.
uint16_t c2_amp_code(float a) {
  if (!(a > 0)) return 0;
  if (a >= 1) return 1023;
  int c = (int)(1023.0f * a);
  // The float product can round up to 1023 for a value just below 1. Leaving here keeps c + 1
  // within ten bits.
  if (c >= 1023) return 1023;
  float lo = std::fabs(a - c / 1023.0f), hi = std::fabs((c + 1) / 1023.0f - a);
  return (uint16_t)(hi < lo ? c + 1 : c);
}

// Both amplitudes get the same factor, so their ratio survives. Levels 1.0 and 0.5 sum to 1.5,
// giving k = 0.653 and outputs of about 0.653 and 0.327, together 0.98. A sum of 1 or less is just
// scaled by 0.98.
void c2_rumble_cap(float lf, float hf, float *alf, float *ahf) {
  // The motors together must stay under their full power.
  float k = lf + hf > 1 ? 0.98f / (lf + hf) : 0.98f;
  *alf = std::fmin(std::fmax(lf * k, 0.0f), 1.0f);
  *ahf = std::fmin(std::fmax(hf * k, 0.0f), 1.0f);
}

// The 33 bytes are one zero byte and two equal 16-byte blocks, at 1 and 17. Each block is a
// sequence byte followed by three copies of the same five-byte group.
void c2_rumble_packet3(uint8_t out[C2_VIB_LEN], uint8_t seq, const c2_haptic &h) {
  // Four 10-bit fields make 40 bits, so the arithmetic must be 64-bit: the last field starts at
  // bit 30 and would lose its top in 32 bits.
  uint64_t e = (uint64_t)(h.lf_hz & 0x3FF) | (uint64_t)(h.lf_amp & 0x3FF) << 10 |
               (uint64_t)(h.hf_hz & 0x3FF) << 20 | (uint64_t)(h.hf_amp & 0x3FF) << 30;
  uint8_t eb[5];
  for (int i = 0; i < 5; i++) eb[i] = (uint8_t)(e >> (8 * i));
  out[0] = 0x00;
  // Only the low four bits of seq are sent. A caller's 8-bit counter may wrap freely, as 256 is a
  // multiple of 16.
  out[1] = (uint8_t)(0x70 | (seq & 0x0F));
  out[17] = out[1];
  for (int k = 0; k < 3; k++) {
    memcpy(out + 2 + 5 * k, eb, 5);
    memcpy(out + 18 + 5 * k, eb, 5);
  }
}

uint8_t c2_led_pattern(int index) {
  static const uint8_t pat[8] = {0x1, 0x3, 0x7, 0xF, 0x9, 0x5, 0xD, 0x6};
  // The second modulo keeps a negative index inside the table: -1 becomes 7. Index 8 shows the
  // same pattern as 0.
  return pat[((index % 8) + 8) % 8];
}

// Spaces samples by the controller's clock instead of their uneven arrival. If the last sample was
// ms 10 at 100 ms, then ms 40 arriving at 150 ms is stamped 130 ms, and ms 55 arriving at 152 ms
// is stamped 145 ms.
uint64_t c2_clock_sample(c2_clock *clk, uint32_t ms, uint64_t at) {
  const uint64_t us = 1000, window = 60000000;  // a sample is stamped at most 60 ms early
  uint64_t t = at;
  // Unsigned subtraction survives the wrap of the controller's clock: 0xFFFFFFFE to 3 gives 5. A
  // clock that steps back gives a huge difference instead, and the sample then restarts from its
  // arrival time.
  uint32_t d = ms - clk->ms;
  if (clk->have && d <= 1000) {
    t = clk->ns + (uint64_t)d * 1000000;
    if (t <= clk->ns) t = clk->ns + us;
    if (t > at) t = at;
    if (at > window && t < at - window) t = at - window;
    // Repeated after the clamps to the arrival time, because those can pull t back to the previous
    // stamp or before it. Increasing stamps win over the other limits here.
    if (t <= clk->ns) t = clk->ns + us;
  }
  *clk = c2_clock{1, ms, t};
  return t;
}

// Learns the gyroscope's offset while the controller lies still. It gathers windows of 33 samples
// whose spread stays within 100 on each gyroscope axis and 300 on each accelerometer axis; a
// sample beyond that discards the window and starts a new one.
void c2_rest_update(c2_rest *r, const int16_t raw[6]) {
  const int16_t *a = raw, *g = raw + 3;
  if (r->n > 0) {
    bool moved = false;
    for (int i = 0; i < 3; i++) {
      int gmin = g[i] < r->gmin[i] ? g[i] : r->gmin[i], gmax = g[i] > r->gmax[i] ? g[i] : r->gmax[i];
      int amin = a[i] < r->amin[i] ? a[i] : r->amin[i], amax = a[i] > r->amax[i] ? a[i] : r->amax[i];
      if (gmax - gmin > 100 || amax - amin > 300) moved = true;
    }
    if (moved) r->n = 0;  // this sample opens the next window
  }
  if (r->n == 0) {
    for (int i = 0; i < 3; i++) {
      r->gmin[i] = r->gmax[i] = g[i];
      r->amin[i] = r->amax[i] = a[i];
      r->sum[i] = 0;
    }
  } else {
    for (int i = 0; i < 3; i++) {
      if (g[i] < r->gmin[i]) r->gmin[i] = g[i];
      if (g[i] > r->gmax[i]) r->gmax[i] = g[i];
      if (a[i] < r->amin[i]) r->amin[i] = a[i];
      if (a[i] > r->amax[i]) r->amax[i] = a[i];
    }
  }
  for (int i = 0; i < 3; i++) r->sum[i] += g[i];
  if (++r->n < 33) return;
  float avg[3];
  bool still = true;
  for (int i = 0; i < 3; i++) {
    avg[i] = (float)r->sum[i] / 33.0f;
    // A slow, steady turn also has a small spread. Its mean gives it away, so a window averaging
    // over 60 on an axis is not taken as an offset.
    if (std::fabs(avg[i]) > 60) still = false;
  }
  r->n = 0;
  if (!still) return;
  // The first window sets the bias, later ones move it halfway: means of 40 and then 20 give 40
  // and then 30.
  for (int i = 0; i < 3; i++) r->bias[i] = r->have ? (r->bias[i] + avg[i]) / 2 : avg[i];
  r->have = 1;
}

// Each side of the centre has its own reach: with centre 2048 and above 1200, raw 2648 gives 0.5.
// The dead zone of 40 is not subtracted, so the output starts at about 0.034 for a difference of
// 41. A reach of zero gives 0 instead of a division by zero.
float c2_cal_axis(float raw, float centre, float above, float below) {
  float diff = raw - centre;
  if (diff > 40) return above > 0 ? std::fmin(diff / above, 1.0f) : 0.0f;
  if (diff < -40) return below > 0 ? -std::fmin(-diff / below, 1.0f) : 0.0f;
  return 0.0f;
}

void c2_cal_apply(const c2_cal &cal, uint16_t x, uint16_t y, int *ox, int *oy) {
  // An invalid calibration is replaced as a whole, centre included.
  c2_cal c = cal.valid ? cal : c2_cal_default();
  *ox = (int)lrintf(c2_cal_axis(x, c.cx, c.maxx, c.minx) * 32767);
  *oy = (int)lrintf(c2_cal_axis(y, c.cy, c.maxy, c.miny) * 32767);
}

// Bits without an entry are dropped. Home and the rail buttons are among them, as c2_pad_input
// handles those itself.
uint32_t c2_buttons(uint32_t b) {
  static const uint32_t map[][2] = {
      {C2_Y, DM_BTN_Y},         {C2_X, DM_BTN_X},         {C2_B, DM_BTN_B},
      {C2_A, DM_BTN_A},         {C2_R, DM_BTN_R},         {C2_ZR, DM_BTN_ZR},
      {C2_MINUS, DM_BTN_MINUS}, {C2_PLUS, DM_BTN_PLUS},   {C2_RSTICK, DM_BTN_RS},
      {C2_LSTICK, DM_BTN_LS},   {C2_DOWN, DM_BTN_DOWN},   {C2_UP, DM_BTN_UP},
      {C2_RIGHT, DM_BTN_RIGHT}, {C2_LEFT, DM_BTN_LEFT},   {C2_L, DM_BTN_L},
      {C2_ZL, DM_BTN_ZL},
  };
  uint32_t o = 0;
  for (const auto &m : map)
    if (b & m[0]) o |= m[1];
  return o;
}

// In these maps an entry's size is the source axis counted from 1, and a minus sign negates it.
// Entries 1 to 3 are the accelerometer, 4 to 6 the gyroscope. In c2_map_left_alone, -2 first means
// that out[0] is -raw[1].
const int8_t c2_map_pair[6] = {-1, -2, -3, 4, 5, 6};
const int8_t c2_map_left_alone[6] = {-2, 1, -3, 5, -4, 6};
const int8_t c2_map_solidor[6] = {2, -1, -3, -5, 4, 6};
const int8_t c2_map_right_alone[6] = {2, -1, -3, -5, 4, 6};

void c2_motion(const int8_t map[6], const int16_t raw[6], const float *bias, float out[6]) {
  for (int i = 0; i < 6; i++) {
    int m = map[i], k = m < 0 ? -m : m;
    if (k == 0 || k > 6) {
      out[i] = 0;
      continue;
    }
    float v = raw[k - 1];
    // The bias is measured on raw axes, so it is indexed by source axis and removed before the
    // sign is applied: k = 5 uses bias[1].
    if (k > 3 && bias) v -= bias[k - 4];  // only the gyroscope drifts
    out[i] = m < 0 ? -v : v;
  }
}

// A Solidor takes precedence over the halves, two halves are merged into one gamepad, and a lone
// half drives the left stick. With no device the output stays zero.
void c2_pad_input(const c2_pad_state &st, c2_pad_out *o) {
  *o = c2_pad_out{};
  if (st.solidor.have) {
    const c2_dev &d = st.solidor;
    o->buttons = c2_buttons(d.r.buttons);
    o->home = (d.r.buttons & C2_HOME) != 0;
    c2_cal_apply(d.cal[0], d.r.lx, d.r.ly, &o->lx, &o->ly);
    c2_cal_apply(d.cal[1], d.r.rx, d.r.ry, &o->rx, &o->ry);
    return;
  }
  const c2_dev &l = st.left, &r = st.right;
  if (l.have && r.have) {
    o->buttons = c2_buttons(l.r.buttons) | c2_buttons(r.r.buttons);
    o->home = ((l.r.buttons | r.r.buttons) & C2_HOME) != 0;
    c2_cal_apply(l.cal[0], l.r.lx, l.r.ly, &o->lx, &o->ly);
    c2_cal_apply(r.cal[0], r.r.rx, r.r.ry, &o->rx, &o->ry);
    return;
  }
  const c2_dev *d = l.have ? &l : r.have ? &r : nullptr;
  if (!d) return;
  // Held sideways, a single half's rail buttons are its shoulders.
  uint32_t b = d->r.buttons;
  o->buttons = c2_buttons(b);
  if (b & (C2_SL_L | C2_SL_R)) o->buttons |= DM_BTN_L;
  if (b & (C2_SR_L | C2_SR_R)) o->buttons |= DM_BTN_R;
  o->home = (b & C2_HOME) != 0;
  // A lone right half reports its stick in rx and ry, but it is delivered as the left stick. Its
  // calibration is in slot 0, like that of the left half.
  if (d == &l)
    c2_cal_apply(d->cal[0], d->r.lx, d->r.ly, &o->lx, &o->ly);
  else
    c2_cal_apply(d->cal[0], d->r.rx, d->r.ry, &o->lx, &o->ly);
}

// With both halves present the right one supplies the motion. c2_pad_push compares the returned
// pointer with the reporting session's device, so it must point into st itself.
const c2_dev *c2_pad_motion_dev(const c2_pad_state &st, const int8_t **map) {
  if (st.solidor.have) {
    *map = c2_map_solidor;
    return &st.solidor;
  }
  if (st.right.have) {
    *map = st.left.have ? c2_map_pair : c2_map_right_alone;
    return &st.right;
  }
  if (st.left.have) {
    *map = c2_map_left_alone;
    return &st.left;
  }
  *map = nullptr;
  return nullptr;
}
