#include "tests/input/c2/c2_fake_link.h"

#include <cstring>

namespace {

C2Link *current;  // the link whose session the pumping delivers to

uint64_t fake_clock(void) { return c2_fake_now; }

int write_cmd(C2Link *l, const uint8_t *b, size_t n) {
  l->frames.emplace_back(b, b + n);
  if (!l->write_ok) return 0;
  uint32_t addr = 0;
  if (n >= 16 && b[0] == C2_CMD_MEMORY) addr = b[12] | b[13] << 8 | b[14] << 16 | (uint32_t)b[15] << 24;
  auto it = l->answers.find({b[0], b[3], addr});
  l->has_pending = it != l->answers.end();
  if (l->has_pending) l->pending = it->second;
  current = l;
  return 1;
}

int write_vib(C2Link *l, const uint8_t *b, size_t n) {
  l->vib.emplace_back(b, b + n);
  return 1;
}

int start_input(C2Link *l) { return l->start_ok; }

void pump(uint32_t ms) {
  c2_fake_now += (uint64_t)ms * 1000000;
  if (!current || !current->has_pending) return;
  current->has_pending = false;
  corvel2_reply(current->s, current->pending.data(), current->pending.size());
}

void log_link(C2Link *l) { l->links_logged++; }

void put12(uint8_t *p, int a, int b) {
  p[0] = (uint8_t)a;
  p[1] = (uint8_t)((a >> 8 & 0x0F) | (b & 0x0F) << 4);
  p[2] = (uint8_t)(b >> 4);
}

}  // namespace

const C2LinkOps c2_fake_ops = {write_cmd, write_vib, start_input, pump, log_link};
uint64_t c2_fake_now = 1000000000;

Bytes c2_ok(uint8_t cmd, size_t n) {
  Bytes b(n, 0);
  b[0] = cmd;
  b[1] = 1;
  return b;
}

Bytes c2_mem_reply(const Bytes &data) {
  Bytes b = c2_ok(C2_CMD_MEMORY, 16 + data.size());
  b[8] = (uint8_t)data.size();
  memcpy(b.data() + 16, data.data(), data.size());
  return b;
}

Bytes c2_identity(uint16_t pid, uint16_t vid, const char *serial) {
  Bytes b(64, 0);
  memcpy(b.data() + 2, serial, strnlen(serial, 14));
  b[18] = (uint8_t)vid;
  b[19] = (uint8_t)(vid >> 8);
  b[20] = (uint8_t)pid;
  b[21] = (uint8_t)(pid >> 8);
  return b;
}

Bytes c2_stick_block(int cx, int cy, int up_x, int up_y, int down_x, int down_y) {
  Bytes b(11, 0);
  put12(b.data(), cx, cy);
  put12(b.data() + 3, up_x, up_y);
  put12(b.data() + 6, down_x, down_y);
  return b;
}

Bytes c2_report_bytes(uint32_t clock_ms, uint32_t buttons, int lx, int ly, int rx, int ry,
                      const int16_t raw[6], size_t n) {
  Bytes b(n, 0);
  memcpy(b.data(), &clock_ms, 4);
  memcpy(b.data() + 4, &buttons, 4);
  put12(b.data() + 10, lx, ly);
  put12(b.data() + 13, rx, ry);
  if (raw) memcpy(b.data() + 48, raw, 12);
  return b;
}

void C2Link::answer_all(uint16_t pid) {
  answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = c2_mem_reply(c2_identity(pid));
  answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_MOTION_CAL}] = c2_mem_reply(Bytes(16, 0));
  Bytes stick = c2_mem_reply(c2_stick_block(2000, 2100, 1000, 1000, 1000, 1000));
  for (uint32_t a : {C2_ADDR_USER_STICK1, C2_ADDR_USER_STICK2, C2_ADDR_FACTORY_STICK1, C2_ADDR_FACTORY_STICK2})
    answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, a}] = stick;
  for (uint8_t sub : {C2_SUB_PAIR_HOST, C2_SUB_PAIR_KEY1, C2_SUB_PAIR_KEY2, C2_SUB_PAIR_DONE})
    answers[{C2_CMD_PAIR, sub, 0}] = c2_ok(C2_CMD_PAIR);
  answers[{C2_CMD_FEATURE, C2_SUB_FEATURE_SET, 0}] = c2_ok(C2_CMD_FEATURE);
  answers[{C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE, 0}] = c2_ok(C2_CMD_FEATURE);
}

std::vector<uint32_t> C2Link::reads() const {
  std::vector<uint32_t> out;
  for (const Bytes &f : frames)
    if (f[0] == C2_CMD_MEMORY && f.size() >= 16) out.push_back(f[12] | f[13] << 8 | f[14] << 16 | (uint32_t)f[15] << 24);
  return out;
}

std::vector<Bytes> C2Link::payloads(uint8_t cmd, uint8_t sub) const {
  std::vector<Bytes> out;
  for (const Bytes &f : frames)
    if (f[0] == cmd && f[3] == sub) out.emplace_back(f.begin() + 8, f.end());
  return out;
}

int c2_fake_connect(C2Link &link, uint16_t pid, int use, C2Session **out) {
  c2_test_set_clock(fake_clock);
  static const uint8_t host[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  C2Session *s = corvel2_new(&link, &c2_fake_ops, pid, use, host);
  link.s = s;
  *out = s;
  return corvel2_handshake(s);
}
