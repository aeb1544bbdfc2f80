// The audio service objects as the game calls them: through the slot tables of the objects that
// the manager constructor hands out, each call in a child process with its own guest memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "audio/audren_int.h"
#include "audio/audren_sf.h"
#include "audio/audren_sf_int.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "cpu/hostfn_int.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

void lone_fn(Cpu *c) {}
const u64 kModAddrs[] = {0x80000000ull};
const GuestFn kModFns[] = {lone_fn};

// Guest memory, the host functions sealed.
void world(void) {
  mem_init();
  RtModule m = {"audiotest", 0x80000000ull, 0x1000, kModAddrs, kModFns, 1};
  hostfn_seal_modules(&m, 1);
}

template <typename T = u8>
T *kalloc(u64 size = sizeof(T)) {
  return static_cast<T *>(mem_kernel_alloc(size, 16));
}
u64 ga(const void *p) { return (u64)(uintptr_t)p; }

// All calls share this one register file, so a nested call overwrites the arguments and the result
// of the outer one.
Cpu g_cpu;

// Calls slot `slot` of obj with x1..x5 and v0; returns x0.
u64 call(u64 obj, int slot, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0, float v0 = 0) {
  Cpu &c = g_cpu;
  c.x[0] = obj;
  c.x[1] = x1;
  c.x[2] = x2;
  c.x[3] = x3;
  c.x[4] = x4;
  c.x[5] = x5;
  // The return address. The fatal rows below expect "called from 0x80000000", four bytes less: the
  // calling instruction itself.
  c.x[30] = 0x80000004ull;
  memcpy(&c.v[0][0], &v0, 4);
  // The object's first word points at its slot table, and a slot holds a guest address that
  // rt_dispatch_lookup turns into the host function. An address it does not know aborts, so the
  // child cannot end with the exit code a test expects.
  const u64 *vt = reinterpret_cast<const u64 *>(*reinterpret_cast<const u64 *>(obj));
  GuestFn fn = rt_dispatch_lookup(vt[slot]);
  if (!fn) abort();
  c.pc = vt[slot];
  fn(&c);
  return c.x[0];
}

// An out object: the object's address lands two indirections from x1.
struct Out {
  // arg() goes into x1: it points at ptr, ptr holds the address of cell, and the service writes
  // the object's address into cell, where the test reads it.
  u64 *cell = kalloc<u64>();
  u64 *ptr = kalloc<u64>();
  Out() { *ptr = ga(cell); }
  u64 arg() const { return ga(ptr); }
};

u64 manager(void) {
  u64 *res = kalloc<u64>();
  // x8 is where the AArch64 calling convention passes the address for an indirect result, so the
  // manager's address is read from *res and not from x0.
  g_cpu.x[8] = ga(res);
  audren_create_manager(&g_cpu);
  return *res;
}

u64 device(u64 mgr, int slot = 6) {
  Out o;
  EXPECT_EQ(call(mgr, slot, o.arg()), 0u);
  return *o.cell;
}

// A renderer opened through the manager with a transfer memory of the work size.
u64 open_renderer(u64 mgr) {
  AudrenParameter *p = kalloc<AudrenParameter>();
  *p = test_params();
  // The record is a host object behind the handle, so it comes from calloc; the bytes it describes
  // are guest memory. Its 0x10000 bytes match the size passed in x5 below, which the open call
  // checks.
  KernTransferMemory *tm = static_cast<KernTransferMemory *>(calloc(1, sizeof(KernTransferMemory)));
  tm->addr = ga(kalloc(0x10000));
  tm->size = 0x10000;
  u32 *h = kalloc<u32>();
  *h = kern_handle_new(KERN_TMEM, tm);
  Out o;
  EXPECT_EQ(call(mgr, 4, o.arg(), ga(p), ga(h), 0, 0x10000), 0u);
  return *o.cell;
}

// The address sanitizer's shadow covers the guest address space, so guest memory cannot be had
// in its build (as for the other guest-memory tests).
#if defined(KZV_ASAN)
constexpr bool kNoGuestMemory = true;
#else
constexpr bool kNoGuestMemory = false;
#endif

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function, the
// test body would carry on.
#define NEEDS_GUEST_MEMORY() \
  if (kNoGuestMemory) GTEST_SKIP() << "no guest memory in the address sanitizer build"

// Runs body in a child with the world set up; the child's checks decide its exit code.
void in_child(void (*body)()) {
  // body is a plain function pointer, so the lambdas passed in cannot capture. A failed check is
  // recorded in the child's copy of the test state, which the parent cannot see; HasFailure turns
  // it into exit code 1, and the parent then prints the child's output.
  ChildResult r = run_in_child([body] {
    world();
    body();
    exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(AudioService, OneManagerAndOneDeviceForEveryCaller) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 a = manager(), b = manager();
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(device(a, 6), device(a, 8));
  });
}

TEST(AudioService, ListAudioDeviceNameNeedsA256ByteBuffer) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 dev = device(manager());
    // The call returns 0 for both sizes, so a short buffer shows in the count and not in the
    // result. The 0xAA fill and the starting count of -1 tell untouched memory from written
    // memory.
    for (u64 size : {255u, 256u}) {
      u8 *buf = kalloc(size);
      memset(buf, 0xAA, size);
      AudrenBuffer *d = kalloc<AudrenBuffer>();
      *d = {ga(buf), size};
      i32 *count = kalloc<i32>();
      *count = -1;
      EXPECT_EQ(call(dev, 4, ga(d), ga(count)), 0u);
      if (size == 255) {
        EXPECT_EQ(*count, 0);
        EXPECT_EQ(buf[0], 0xAA) << "a small buffer is left alone";
      } else {
        EXPECT_EQ(*count, 1);
        EXPECT_STREQ(reinterpret_cast<char *>(buf), "AudioTvOutput");
        // The name has 13 characters, so its terminator is at index 13; the bytes after it must be
        // cleared too.
        for (u64 i = 13; i < size; i++) ASSERT_EQ(buf[i], 0) << i;
      }
    }
  });
}

TEST(AudioService, ActiveDeviceNameIsCutToTheBuffer) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 dev = device(manager());
    u8 *buf = kalloc(4);
    memset(buf, 0xAA, 4);
    AudrenBuffer *d = kalloc<AudrenBuffer>();
    *d = {ga(buf), 4};
    call(dev, 7, ga(d));
    EXPECT_EQ(memcmp(buf, "Aud\0", 4), 0);
  });
}

TEST(AudioService, DeviceAnswers) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 dev = device(manager());
    i32 *ch = kalloc<i32>();
    call(dev, 9, ga(ch));
    EXPECT_EQ(*ch, 2);
    call(dev, 22);
    u8 *on = kalloc<u8>();
    *on = 1;
    call(dev, 23, ga(on));
    EXPECT_EQ(*on, 0) << "auto-tune is never on";
    call(dev, 5, 0, 0, 0, 0, 0, 0.5f);
    float *vol = kalloc<float>();
    call(dev, 6, 0, ga(vol));
    EXPECT_EQ(*vol, 0.5f);
  });
}

TEST(AudioService, RenderingTimeLimitAnswers100UntilSetToAPercentage) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 r = open_renderer(manager());
    u32 *v = kalloc<u32>();
    call(r, 13, ga(v));
    EXPECT_EQ(*v, 100u);
    // A limit of 0 leaves the answer at 100, while the 80 further down is taken.
    call(r, 12, 0);
    call(r, 13, ga(v));
    EXPECT_EQ(*v, 100u);
    call(r, 12, 80);
    call(r, 13, ga(v));
    EXPECT_EQ(*v, 80u);
    call(r, 4, ga(v));
    EXPECT_EQ(*v, 48000u);
    call(r, 7, ga(v));
    EXPECT_EQ(*v, 1u) << "stopped";
    call(r, 9);
    call(r, 7, ga(v));
    EXPECT_EQ(*v, 0u) << "started";
    call(r, 16, 0, 0, 0, 0, 0, 0.75f);
    float *drop = kalloc<float>();
    call(r, 17, ga(drop));
    EXPECT_EQ(*drop, 0.75f);
    // The handle takes the first four bytes and a flag the fifth; NullHandleRecord below expects
    // the same 0x5 bytes to be checked.
    u8 *rec = kalloc(8);
    call(r, 11, ga(rec));
    EXPECT_EQ(rec[4], 1);
    u32 h;
    memcpy(&h, rec, 4);
    EXPECT_NE(kern_handle_get(h, KERN_EVENT_R), nullptr);
  });
}

TEST(AudioService, TheSecondReleaseAfterAnAddReferenceCloses) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    u64 mgr = manager();
    long before = audren_renderers_live();
    u64 r = open_renderer(mgr);
    EXPECT_EQ(audren_renderers_live(), before + 1);
    // The open renderer holds one reference. Slot 0 makes it two, the first slot 1 call brings it
    // back to one with the renderer still live, and the second reaches zero and closes it.
    call(r, 0);
    call(r, 1);
    EXPECT_EQ(audren_renderers_live(), before + 1);
    call(r, 1);
    EXPECT_EQ(audren_renderers_live(), before);
  });
}

// The hook below captures nothing, so what it shares with the test body goes through these
// globals.
u32 g_loser;
u64 g_dev;
u8 *g_rec2;

TEST(AudioService, ALosingDeviceEventCallerClosesItsOwnEvent) {
  NEEDS_GUEST_MEMORY();
  in_child([] {
    g_dev = device(manager());
    g_rec2 = kalloc(8);
    audren_sf_event_race = [](u32 mine) {
      // Cleared first, so that the nested call through the same slot does not enter the hook
      // again.
      audren_sf_event_race = nullptr;
      g_loser = mine;
      // Another caller gets in between and installs its event first.
      Cpu saved = g_cpu;
      // The outer call is still running on g_cpu when this one reuses it, hence the copy taken
      // before and put back after.
      call(g_dev, 8, ga(g_rec2));
      g_cpu = saved;
    };
    u8 *rec1 = kalloc(8);
    call(g_dev, 8, ga(rec1));
    u32 h1, h2;
    memcpy(&h1, rec1, 4);
    memcpy(&h2, g_rec2, 4);
    EXPECT_NE(h1, h2);
    void *e1 = kern_handle_get(h1, KERN_EVENT_R);
    EXPECT_NE(e1, nullptr);
    EXPECT_EQ(e1, kern_handle_get(h2, KERN_EVENT_R)) << "both answers name one event";
    EXPECT_EQ(kern_handle_get(g_loser, KERN_EVENT_W), nullptr) << "the loser's own event is closed";
  });
}

struct SfFatal {
  const char *name;
  void (*run)();
  const char *message;
};

class AudioServiceFatal : public ::testing::TestWithParam<SfFatal> {};

TEST_P(AudioServiceFatal, EndsWithItsMessage) {
  NEEDS_GUEST_MEMORY();
  const SfFatal &k = GetParam();
  ChildResult r = run_in_child([&] {
    world();
    k.run();
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find(std::string("FATAL: ") + k.message), std::string::npos) << r.output;
}

// The row names count service commands, and a command sits four slots higher in the table: 11 is
// slot 15, 3 is slot 7, 14 is slot 18.
const SfFatal kSfFatal[] = {
    {"RendererCommand11", [] { call(open_renderer(manager()), 15); },
     "audio: IAudioRenderer method not served by the host, called from 0x80000000\n"},
    {"ManagerCommand3", [] { call(manager(), 7); },
     "audio: IAudioRendererManager method not served by the host, called from 0x80000000\n"},
    {"DeviceCommand14", [] { call(device(manager()), 18); },
     "audio: IAudioDevice method not served by the host, called from 0x80000000\n"},
    {"WorkBufferNotATransferMemory", [] {
       AudrenParameter *p = kalloc<AudrenParameter>();
       *p = test_params();
       u32 *h = kalloc<u32>();
       *h = kern_event_new();
       Out o;
       call(manager(), 4, o.arg(), ga(p), ga(h), 0, 0x10000);
     }, "audio: OpenAudioRenderer work buffer is not a transfer memory of 0x10000 bytes\n"},
    {"WorkBufferTooSmall", [] {
       AudrenParameter *p = kalloc<AudrenParameter>();
       *p = test_params();
       KernTransferMemory *tm = static_cast<KernTransferMemory *>(calloc(1, sizeof(KernTransferMemory)));
       // The handle is of the right kind but its memory is 0x1000 bytes, while the call asks for
       // 0x2000; the message names the size asked for.
       tm->addr = ga(kalloc(0x1000));
       tm->size = 0x1000;
       u32 *h = kalloc<u32>();
       *h = kern_handle_new(KERN_TMEM, tm);
       Out o;
       call(manager(), 4, o.arg(), ga(p), ga(h), 0, 0x2000);
     }, "audio: OpenAudioRenderer work buffer is not a transfer memory of 0x2000 bytes\n"},
    {"NullOutObject", [] { call(manager(), 6, 0); }, "audio: client buffer 0+0x8\n"},
    {"OutObjectPointsAboveTheGuest", [] {
       // x1 itself is valid here, and the pointer stored there is refused. In NullOutObject the
       // check already fails on reading the 8 bytes at x1.
       u64 *p = kalloc<u64>();
       *p = 0x8000000000ull;
       call(manager(), 6, ga(p));
     }, "audio: client buffer 0x8000000000+0x8\n"},
    {"NullParameterPointer", [] {
       u64 *out = kalloc<u64>();
       call(manager(), 5, ga(out), 0);
     }, "audio: client buffer 0+0x34\n"},
    {"DeviceNameBufferAtZero", [] {
       // The size is 256 because a shorter buffer is left alone without an error, as the 255-byte
       // case above shows, and the address would then go unchecked.
       AudrenBuffer *d = kalloc<AudrenBuffer>();
       *d = {0, 256};
       call(device(manager()), 4, ga(d), ga(kalloc<i32>()));
     }, "audio: client buffer 0+0x100\n"},
    {"NullHandleRecord", [] { call(device(manager()), 8, 0); }, "audio: client buffer 0+0x5\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, AudioServiceFatal, ::testing::ValuesIn(kSfFatal),
                         [](const ::testing::TestParamInfo<SfFatal> &i) { return std::string(i.param.name); });

}  // namespace
