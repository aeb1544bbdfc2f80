// Race tracking: the start functions of a few nodes of the game's scene-sequence graph are hooked
// and their roles drive a small state machine.
#include "core/patch/race_scene.h"

#include <atomic>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/patch/patch.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"

namespace {

enum : i32 { RT_RACE_ARM = 1, RT_RACE_START = 2, RT_RACE_LEAVE = 3, RT_RACE_FREE_ARM = 4, RT_RACE_CHAT = 5 };

constexpr int NODES = 16;
// A node's start function is entry 10 of its virtual table.
constexpr u64 START_ENTRY = 80;

// in_race is read from any thread; the rest changes only on the game's sequence thread.
std::atomic<int> in_race{0};
std::atomic<int> armed{0}, free_armed{0};
// The start function each hook replaced; written at boot before the guest starts.
u64 orig[NODES];

void node_start(Cpu *c, int k) {
  const RtRaceEvent &ev = rt_version()->race_events[k];
  const int was = in_race.load(std::memory_order_relaxed);
  int now = was;
  switch (ev.role) {
    case RT_RACE_ARM:
      armed.store(1, std::memory_order_relaxed);
      now = 0;
      break;
    case RT_RACE_START:
      if (armed.exchange(0, std::memory_order_relaxed)) now = 1;
      break;
    case RT_RACE_LEAVE:
      free_armed.store(0, std::memory_order_relaxed);
      armed.store(0, std::memory_order_relaxed);
      now = 0;
      break;
    case RT_RACE_FREE_ARM:
      free_armed.store(1, std::memory_order_relaxed);
      now = 0;
      break;
    case RT_RACE_CHAT:
      now = free_armed.exchange(0, std::memory_order_relaxed);
      armed.store(0, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  in_race.store(now, std::memory_order_relaxed);
  if (now != was) rt_log("race: %s at the start of %s", now ? "in a race" : "out of the race", ev.name);
  const u64 fn = orig[k];
  if (!fn) return;
  u64 args[8];
  for (int i = 0; i < 8; ++i) args[i] = c->x[i];
  c->x[0] = rt_call(c, fn, 8, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
}

template <int K>
void host_node(Cpu *c) {
  node_start(c, K);
}

const GuestFn hosts[NODES] = {host_node<0>,  host_node<1>,  host_node<2>,  host_node<3>,
                              host_node<4>,  host_node<5>,  host_node<6>,  host_node<7>,
                              host_node<8>,  host_node<9>,  host_node<10>, host_node<11>,
                              host_node<12>, host_node<13>, host_node<14>, host_node<15>};

u64 node_slot(u64 page, int k) { return page + PATCH_RACE_NODE + 16ull * (u64)k; }

}  // namespace

void race_scene_init(u64 page) {
  const RtVersion *v = rt_version();
  int k = 0;
  for (; k < NODES && v->race_events[k].name_slot; ++k) {
    u64 &entry = *reinterpret_cast<u64 *>(rt_main_addr(v->race_events[k].name_slot) + START_ENTRY);
    orig[k] = entry;
    entry = node_slot(page, k);
  }
  if (k == 0) rt_log("race: no sequence nodes for game version %s: 20 and 15 fps apply everywhere", v->display);
}

void race_scene_host(u64 page) {
  for (int k = 0; k < NODES; ++k) rt_register_host(node_slot(page, k), hosts[k]);
}

int race_scene_on(void) { return in_race.load(std::memory_order_relaxed); }
