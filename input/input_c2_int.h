// The controller protocol's records, frame codec and test hooks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "input/input_c2.h"
#include "platform/plat_thread.h"

enum : uint8_t {
  C2_CMD_MEMORY = 0x02,
  C2_CMD_LEDS = 0x09,
  C2_CMD_FEATURE = 0x0C,
  C2_CMD_PAIR = 0x15,
  C2_SUB_MEMORY_READ = 0x04,
  C2_SUB_LEDS_SET = 0x07,
  C2_SUB_FEATURE_SET = 0x02,
  C2_SUB_FEATURE_ENABLE = 0x04,
  C2_SUB_PAIR_HOST = 0x01,
  C2_SUB_PAIR_KEY2 = 0x02,
  C2_SUB_PAIR_DONE = 0x03,
  C2_SUB_PAIR_KEY1 = 0x04,
};

enum : uint32_t {
  C2_ADDR_INFO = 0x13000,
  C2_ADDR_MOTION_CAL = 0x13040,
  C2_ADDR_FACTORY_STICK1 = 0x130A8,
  C2_ADDR_FACTORY_STICK2 = 0x130E8,
  C2_ADDR_USER_STICK1 = 0x1FC042,
  C2_ADDR_USER_STICK2 = 0x1FC062,
};

// Report button bits.
enum : uint32_t {
  C2_Y = 0x1, C2_X = 0x2, C2_B = 0x4, C2_A = 0x8, C2_SR_R = 0x10, C2_SL_R = 0x20, C2_R = 0x40,
  C2_ZR = 0x80, C2_MINUS = 0x100, C2_PLUS = 0x200, C2_RSTICK = 0x400, C2_LSTICK = 0x800,
  C2_HOME = 0x1000, C2_CAPTURE = 0x2000, C2_C = 0x4000, C2_DOWN = 0x10000, C2_UP = 0x20000,
  C2_RIGHT = 0x40000, C2_LEFT = 0x80000, C2_SR_L = 0x100000, C2_SL_L = 0x200000, C2_L = 0x400000,
  C2_ZL = 0x800000, C2_GR = 0x1000000, C2_GL = 0x2000000,
};

// Console button bits, between decoding and the virtual gamepad.
enum : uint32_t {
  DM_BTN_A = 0x1, DM_BTN_B = 0x2, DM_BTN_X = 0x4, DM_BTN_Y = 0x8, DM_BTN_LS = 0x10,
  DM_BTN_RS = 0x20, DM_BTN_L = 0x40, DM_BTN_R = 0x80, DM_BTN_ZL = 0x100, DM_BTN_ZR = 0x200,
  DM_BTN_PLUS = 0x400, DM_BTN_MINUS = 0x800, DM_BTN_LEFT = 0x1000, DM_BTN_UP = 0x2000,
  DM_BTN_RIGHT = 0x4000, DM_BTN_DOWN = 0x8000, DM_BTN_LSL = 0x1000000, DM_BTN_LSR = 0x2000000,
  DM_BTN_RSL = 0x4000000, DM_BTN_RSR = 0x8000000,
};

constexpr size_t C2_REPLY_MAX = 96;
constexpr size_t C2_REPORT_MIN = 60;
constexpr size_t C2_REPORT_MAX = 80;
constexpr size_t C2_VIB_LEN = 33;

struct c2_cal {
  float cx, cy, maxx, maxy, minx, miny;
  int valid;
};

struct c2_report {
  uint32_t clock_ms;
  uint32_t buttons;
  uint16_t lx, ly, rx, ry;
  int16_t mouse_x, mouse_y;
  uint16_t mouse_q, mouse_s;
  uint16_t battery_mv;
  int16_t raw[6];
};

struct c2_haptic {
  uint16_t lf_hz, lf_amp, hf_hz, hf_amp;
};

struct c2_dev {
  int have;
  uint16_t pid;
  c2_report r;
  c2_cal cal[2];
};

struct c2_pad_state {
  c2_dev solidor, left, right;
};

struct c2_rest {
  int n, have;
  int32_t sum[3];
  int16_t gmin[3], gmax[3], amin[3], amax[3];
  float bias[3];
};

struct c2_clock {
  int have;
  uint32_t ms;
  uint64_t ns;
};

struct C2Pad {
  c2_pad_state st;
  C2Session *solidor, *left, *right;
  uint32_t id;     // SDL joystick id of the virtual gamepad
  void *js;        // its opened SDL_Joystick
  std::atomic<uint32_t> rumble;  // SDL low level << 16 | high level
  int index;
  C2Pad *next;
  // The latest motion samples, handed from the transport's thread to SDL's joystick update
  // (accelerometer, gyroscope).
  PlatMutex motion_lock;
  int motion_fresh[2] GUARDED_BY(motion_lock);
  uint64_t motion_t[2] GUARDED_BY(motion_lock);
  float motion[2][3] GUARDED_BY(motion_lock);
  int next_sensor;  // SDL's update only: which sample an old SDL takes next
};

struct C2Session {
  C2Link *link;
  const C2LinkOps *ops;
  uint16_t pid;
  int use;
  uint8_t host[6];
  C2Pad *pad;
  c2_cal cal[2];
  c2_rest rest;
  float factory[3];
  int have_factory;
  c2_clock clk;
  uint8_t want;
  uint8_t reply[C2_REPLY_MAX];
  size_t reply_n;
  int got;
  uint8_t vseq;
  int quiet;
  uint64_t rate_t0;
  uint32_t rate_c0, rate_n;
  int rate_done;
  uint64_t next_led;
  uint32_t bad_replies, bad_reports;  // counts of ignored frames, for the limited log
};

// --- Codec (pure) ---

// A command frame: 8 header bytes then the payload; returns its length, 0 when out is too small.
size_t c2_frame(uint8_t *out, size_t cap, uint8_t cmd, uint8_t sub, const uint8_t *payload, size_t n);
c2_cal c2_cal_default(void);
// 9 packed bytes (at least) into a calibration; valid when all four ranges exceed 100.
c2_cal c2_cal_parse(const uint8_t *d);
int c2_cal_blank(const uint8_t *d);
// Factory motion calibration (16 bytes): gyro offsets in raw units; 0 when unusable.
int c2_gyro_cal_parse(const uint8_t *d, float out[3]);
int c2_gyro_cal_usable(uint16_t pid, const uint8_t *d, float out[3]);
// 1 when n is a report's length and the fields were decoded.
int c2_report_parse(const uint8_t *d, size_t n, c2_report *r);
uint16_t c2_amp_code(float a);
void c2_rumble_cap(float lf, float hf, float *alf, float *ahf);
void c2_rumble_packet3(uint8_t out[C2_VIB_LEN], uint8_t seq, const c2_haptic &h);
uint8_t c2_led_pattern(int index);
// Host time of a sample with controller clock ms received at at.
uint64_t c2_clock_sample(c2_clock *clk, uint32_t ms, uint64_t at);
void c2_rest_update(c2_rest *r, const int16_t raw[6]);
float c2_cal_axis(float raw, float centre, float above, float below);
// Stick values in -32767..32767 (y up positive, as the controller reports it).
void c2_cal_apply(const c2_cal &cal, uint16_t x, uint16_t y, int *ox, int *oy);
uint32_t c2_buttons(uint32_t bits);

extern const int8_t c2_map_pair[6], c2_map_left_alone[6], c2_map_solidor[6], c2_map_right_alone[6];
void c2_motion(const int8_t map[6], const int16_t raw[6], const float *bias, float out[6]);

// What a pad gives its virtual gamepad.
struct c2_pad_out {
  uint32_t buttons;  // DM_BTN_*
  int home;
  int lx, ly, rx, ry;
};
void c2_pad_input(const c2_pad_state &st, c2_pad_out *o);
// The pad's motion controller's device, or null; map receives its axis map.
const c2_dev *c2_pad_motion_dev(const c2_pad_state &st, const int8_t **map);

// --- Pads ---

C2Pad *c2_pads(void);  // the head of the pad list (transport thread only)

C2Pad *c2_pad_for(C2Session *s, const char **suffix);  // null: no virtual gamepad (logged)
void c2_pad_join(C2Pad *p, C2Session *s);  // records the session in its slot
c2_dev *c2_pad_dev(C2Session *s);           // the session's device in its pad, or null
void c2_pad_leave(C2Session *s);
void c2_pad_push(C2Pad *p, C2Session *motion_from, uint64_t t_ns);
bool pad_rumble(void *userdata, uint16_t low, uint16_t high);

// --- Test hooks ---

// Replaces the clock (null: SDL's ticks), so tests pass 2 s waits without waiting.
void c2_test_set_clock(uint64_t (*now)(void));
// Makes every new virtual gamepad fail as SDL would.
void c2_test_refuse_attach(bool on);
