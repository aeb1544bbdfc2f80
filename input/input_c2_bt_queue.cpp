// The events that the system's callbacks hand to the "corvel2" thread: a fixed ring, so a
// callback never allocates and never waits for the thread.
#include <cstring>

#include "input/input_c2_bt_int.h"
#include "platform/plat_thread.h"

namespace {

PlatMutex q_lock;
PlatCond q_ready;
BtEvent queue[C2BT_QUEUE_LEN] GUARDED_BY(q_lock);
int q_head GUARDED_BY(q_lock);
int q_count GUARDED_BY(q_lock);
uint32_t q_dropped GUARDED_BY(q_lock);

void post(int kind, int link, int is_input, uint64_t addr, const uint8_t *d, size_t n, uint64_t at) {
  if (n > C2BT_DATA_MAX) n = C2BT_DATA_MAX;
  if (!d) n = 0;
  plat_mutex_lock(&q_lock);
  if (q_count == C2BT_QUEUE_LEN) {
    // An advertisement repeats, a lost reply times out its command, a lost report is skipped.
    q_dropped++;
    plat_mutex_unlock(&q_lock);
    return;
  }
  BtEvent &e = queue[(q_head + q_count) % C2BT_QUEUE_LEN];
  e.kind = kind;
  e.link = link;
  e.is_input = is_input;
  e.addr = addr;
  e.at = at;
  e.n = (uint16_t)n;
  if (n) memcpy(e.d, d, n);
  q_count++;
  plat_mutex_unlock(&q_lock);
  plat_cond_signal(&q_ready);
}

}  // namespace

void c2bt_post_advert(uint64_t addr, uint16_t company, const uint8_t *d, size_t n) {
  post(BT_EV_ADVERT, 0, company, addr, d, n, corvel2_now_ns());
}

void c2bt_post_value(int link, int is_input, const uint8_t *d, size_t n, uint64_t at) {
  post(BT_EV_VALUE, link, is_input, 0, d, n, at);
}

void c2bt_post_gone(int link) { post(BT_EV_GONE, link, 0, 0, nullptr, 0, corvel2_now_ns()); }

int c2bt_take(BtEvent *out) {
  plat_mutex_lock(&q_lock);
  int got = q_count > 0;
  if (got) {
    *out = queue[q_head];
    q_head = (q_head + 1) % C2BT_QUEUE_LEN;
    q_count--;
  }
  plat_mutex_unlock(&q_lock);
  return got;
}

int c2bt_queued(void) {
  plat_mutex_lock(&q_lock);
  int n = q_count;
  plat_mutex_unlock(&q_lock);
  return n > 0;
}

void c2bt_await(uint32_t ms) {
  plat_mutex_lock(&q_lock);
  if (!q_count) (void)plat_cond_wait_ns(&q_ready, &q_lock, (uint64_t)ms * 1000000);
  plat_mutex_unlock(&q_lock);
}

void c2bt_queue_clear(void) {
  plat_mutex_lock(&q_lock);
  q_head = q_count = 0;
  plat_mutex_unlock(&q_lock);
}

uint32_t c2bt_test_dropped(void) {
  plat_mutex_lock(&q_lock);
  uint32_t n = q_dropped;
  plat_mutex_unlock(&q_lock);
  return n;
}
