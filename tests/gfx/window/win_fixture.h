// Window tests: a back end that records presents and fence waits, a clock that moves only when
// the pacing sleeps or yields (or the test moves it), and game-sized window objects.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_obj.h"

// Calls an entry point with x0 upward set to args and x30 to lr; its x0.
u64 wcall(void (*fn)(Cpu *), std::initializer_list<u64> args, u64 lr = 0);

template <typename T>
u64 wa(T *p) {
  return (u64)(uintptr_t)p;
}

// One present as the back end saw it.
struct SeenPresent {
  const tex_t *tex;
  int crop[4];
  u64 time;
};

// What the recording back end and the fake clock saw.
struct WinWorld {
  u64 now = 0;                  // the fake clock
  u64 yield_ns = 250000;        // how far a yield moves it
  u64 wait_ns = 0;              // how far a fence wait moves it
  u64 done = 0;                 // the back end's done fence
  std::vector<u32> sleeps;      // milliseconds of each sleep
  int yields = 0;
  std::vector<SeenPresent> presents;
  std::vector<std::pair<u64, u64>> waits;  // fence and timeout of each fence_wait
};
extern WinWorld world;

// A texture object as the game allocates it, its record filled as TextureInitialize would.
struct TexObj {
  alignas(16) union {
    tex_t rec;
    u8 bytes[256];
  };
  TexObj(u32 w = 1280, u32 h = 720) : bytes{} {
    rec.magic = QGX_TEX_MAGIC;
    rec.d.width = w;
    rec.d.height = h;
    rec.d.format = 0x25;
  }
};

// The game's window builder and window objects.
struct WinBuilderObj {
  alignas(16) union {
    win_builder_t rec;
    u8 bytes[64];
  };
  WinBuilderObj() : bytes{} {}
  u64 a() { return wa(&rec); }
};
struct WinObj {
  alignas(16) union {
    win_t rec;
    u8 bytes[384];
  };
  WinObj() : bytes{} {}
  u64 a() { return wa(&rec); }
};

// Clock at 1 s, nothing seen, the recording back end in use, ACQUIRE_GPU and turbo unset, the
// window's process-wide state and the latest fence back at the start.
class WinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static constexpr u64 kT0 = 1000000000;
  static constexpr u64 kSixtieth = 16666666;

  TexObj tex[4];
  // Builder defaults, the first n textures, active (0 = all), interval, then Initialize of win.
  bool init(WinObj &win, int n, i32 interval = 1, i32 active = 0);
  i32 acquire(WinObj &win, sync_t *sync = nullptr);
  void present(WinObj &win, i32 index);
};

// What fn wrote to standard error.
std::string stderr_of(void (*fn)(void *), void *ctx);
template <class F>
std::string stderr_of(F &&f) {
  return stderr_of([](void *p) { (*static_cast<F *>(p))(); }, &f);
}
