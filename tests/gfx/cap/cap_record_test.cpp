// The capture recorder over a stand-in Vulkan table: which tables it wraps, the starting state it
// writes (memory, pools, mappings, slots, GPU-only textures, chunks and tiles), the records of the
// calls it passes on, the control pipe's requests and the end of the run after the last frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gfx/cap/cap.h"
#include "gfx/cap/cap_mem_int.h"
#include "gfx/cap/cap_record_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame_int.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "platform/plat_file.h"
#include "tests/gfx/cap/cap_records.h"
#include "tests/platform/vm_test_util.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"

namespace {

struct Rec {
  u32 type;
  std::vector<u8> b;
  template <class T>
  T at(size_t off) const {
    T v;
    memcpy(&v, b.data() + off, sizeof v);
    return v;
  }
};

std::vector<Rec> read_capture(const std::string &dir) {
  std::vector<Rec> out;
  CapIn *in = cap_in_open((dir + "/capture.zst").c_str());
  EXPECT_NE(in, nullptr) << dir;
  if (!in) return out;
  CapHdr h;
  while (cap_in_next(in, &h)) {
    Rec r{h.type, std::vector<u8>(h.size)};
    cap_in_read(in, r.b.data(), h.size);
    out.push_back(std::move(r));
  }
  cap_in_close(in);
  return out;
}

std::vector<u32> types(const std::vector<Rec> &rs) {
  std::vector<u32> t;
  for (const Rec &r : rs) t.push_back(r.type);
  return t;
}

// The stand-in Vulkan back end: counts what reaches it.
std::atomic<u64> fence, presents_seen, submits_seen, finishes_seen;

int fk_pool_init(pool_t *) { return 1; }
void fk_pool_fini(pool_t *) {}
int fk_map(pool_t *, int, const qgx_mapping_t *) { return 1; }
void fk_texreg(int, tex_t *, const view_t *) {}
void fk_sampreg(int, const samp_par *) {}
void fk_texrel(tex_t *) {}
void fk_progrel(prog_t *) {}
u64 fk_submit(const u64 *, int) {
  submits_seen++;
  return ++fence;
}
u64 fk_submit_held(void **slot) {
  *slot = nullptr;
  return ++fence;
}
void fk_held_fill(void *, const u64 *, int) { submits_seen++; }
int fk_wait(u64, u64) { return 1; }
u64 fk_done(void) { return fence.load(); }
void fk_present(tex_t *, const int *, u64) { presents_seen++; }
void fk_finish(void) { finishes_seen++; }
// Texels read back are the low byte of their texture's serial plus their offset in the read.
void fk_read(tex_t *t, const view_t *, const QGXcopyRegion *r, void *dst, i64 row, i64) {
  const u64 n = (u64)r->width * 4 * (u64)r->height * (u64)r->depth;
  for (u64 i = 0; i < n; i++) static_cast<u8 *>(dst)[i] = (u8)(t->serial + i);
  (void)row;
}
void fk_write(tex_t *, const view_t *, const QGXcopyRegion *, const void *, i64, i64) {}
void fk_range(u64, u64) {}
void fk_synced(u64) {}

const GfxBackend kFake = {"vulkan",   fk_pool_init, fk_pool_fini, fk_map,   fk_texreg, fk_sampreg, fk_texrel,
                          fk_progrel, fk_submit,    fk_submit_held, fk_held_fill, fk_wait, fk_done,  fk_done,
                          fk_wait,    fk_present,   fk_finish,    fk_read,  fk_write,  fk_range,   fk_range,
                          fk_synced};

// GPU state: textures whose serial is odd were drawn by the GPU, those of serial 4 are sparse;
// every texture was used recently.
int fk_state(const tex_t *t, u32) {
  if (t->serial == 4) return VK_TEXCAP_RECENT | VK_TEXCAP_SPARSE | VK_TEXCAP_GPU;
  return VK_TEXCAP_RECENT | (t->serial & 1 ? VK_TEXCAP_GPU : 0);
}
u64 fk_span(tex_t *, const view_t *, const QGXcopyRegion *r, i64, i64) {
  return (u64)r->width * 4 * (u64)r->height * (u64)r->depth;
}
const u8 kChunkBytes[5] = {1, 2, 3, 4, 5};
u64 fk_phys(void (*emit)(u64, const void *, u64, void *), void *ctx) {
  emit(0x123000, kChunkBytes, sizeof kChunkBytes, ctx);
  return sizeof kChunkBytes;
}
u64 fk_sparse(void (*emit)(const void *, u32, const void *, u64, void *), void *ctx) {
  const u8 key[16] = {9, 9}, tile[8] = {7, 7, 7};
  emit(key, sizeof key, tile, sizeof tile, ctx);
  return sizeof tile;
}
const CapVkCalls kFakeCalls = {fk_state, fk_span, fk_phys, fk_sparse};

// An op stream: SET_RT with a colour target, CLEAR_TEX of another texture, END.
struct Stream {
  alignas(8) u8 b[512] = {};
  u32 set_rt_size = 0, len = 0;
  Stream(tex_t *rt, tex_t *cleared) {
    set_rt_size = (u32)((sizeof(op_hdr) + sizeof(p_set_rt) + 7) & ~7ull);
    op_hdr h = {OP_SET_RT, set_rt_size};
    memcpy(b, &h, sizeof h);
    const i32 n = 1;
    memcpy(b + 8, &n, 4);
    memcpy(b + 16, &rt, 8);
    const u32 clear_size = (u32)((sizeof(op_hdr) + sizeof(p_clear_tex) + 7) & ~7ull);
    h = {OP_CLEAR_TEX, clear_size};
    memcpy(b + set_rt_size, &h, sizeof h);
    memcpy(b + set_rt_size + 8, &cleared, 8);
    h = {OP_END, 8};
    memcpy(b + set_rt_size + clear_size, &h, sizeof h);
    len = set_rt_size + clear_size + 8;
  }
  u64 handle() const { return (u64)(uintptr_t)b; }
};

class CapRecord : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *k : {"KZV_CAPTURE", "KZV_CAPTURE_AT", "KZV_CAPTURE_DIR", "KZV_CAPTURE_FRAMES", "KZV_CAPTURE_EXIT"})
      unsetenv(k);
    base = vm_reserve(size, 0);
    ASSERT_NE(base, 0u);
    ASSERT_EQ(plat_mem_commit(base, size), 1);
    const u64 r[1][2] = {{base, size}};
    cap_mem_test_regions(r, 1);
    cap_record_test_reset(&kFakeCalls);
    gfx_set_vulkan_backend(&kFake);
    fence = presents_seen = submits_seen = finishes_seen = 0;
  }
  void TearDown() override {
    cap_record_test_reset(nullptr);
    gfx_set_vulkan_backend(nullptr);
    cap_mem_test_regions(nullptr, 0);
    (void)plat_mem_decommit(base, size);
    free(shot_request_take());
    for (const char *k : {"KZV_CAPTURE", "KZV_CAPTURE_AT", "KZV_CAPTURE_DIR", "KZV_CAPTURE_FRAMES", "KZV_CAPTURE_EXIT"})
      unsetenv(k);
  }
  // Wraps with the settings given (name, value pairs); the capture folder is the test's own.
  const GfxBackend *wrap(std::initializer_list<std::pair<const char *, const char *>> env) {
    dir = test_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    setenv("KZV_CAPTURE", "1", 1);
    setenv("KZV_CAPTURE_DIR", dir.c_str(), 1);
    setenv("KZV_CAPTURE_EXIT", "0", 1);
    for (auto &[k, v] : env) setenv(k, v, 1);
    return cap_record_wrap(&kFake);
  }
  pool_t *pool_at(u64 off) { return reinterpret_cast<pool_t *>(base + off); }
  void present(const GfxBackend *be, int n = 1) {
    tex_t t = cap_test_tex(16, 16, 100, 0);
    for (int i = 0; i < n; i++) be->present(&t, nullptr, 0);
  }

  u64 size = 2ull << 20;
  u64 base = 0;
  std::string dir;
};

TEST_F(CapRecord, OnlyTheVulkanTableIsWrappedAndOnlyWhenAsked) {
  const GfxBackend other = kFake;
  struct Case {
    const char *value;  // KZV_CAPTURE, null: unset
    const GfxBackend *be;
    bool wrapped;
  } cases[] = {
      {nullptr, &kFake, false}, {"0", &kFake, false}, {"1", &kFake, true},
      {"", &kFake, true},       {"yes", &other, false}, {"1", &gfx_null_backend, false},
  };
  for (const Case &c : cases) {
    cap_record_test_reset(&kFakeCalls);
    if (c.value)
      setenv("KZV_CAPTURE", c.value, 1);
    else
      unsetenv("KZV_CAPTURE");
    const GfxBackend *got = cap_record_wrap(c.be);
    EXPECT_EQ(got != c.be, c.wrapped) << (c.value ? c.value : "(unset)");
    if (c.wrapped) {
      EXPECT_STREQ(got->name, "vulkan (captured)");
      EXPECT_EQ(got->fence_wait, kFake.fence_wait);  // kept as the back end's own
      EXPECT_EQ(got->read_texels, kFake.read_texels);
      EXPECT_NE(got->submit, kFake.submit);
    }
    EXPECT_EQ(cap_busy(), 0);
  }
}

// The start writes the state in its fixed order; the frames after it record each call, the memory
// changed before each submit and present, and the frame number after each present.
TEST_F(CapRecord, TheStartingStateAndTheFramesAreRecordedInOrder) {
  const GfxBackend *be = wrap({{"KZV_CAPTURE_AT", "3"}, {"KZV_CAPTURE_FRAMES", "2"}});
  EXPECT_EQ(cap_busy(), 1);
  pool_t *p = pool_at(0x1000);
  *p = {QGX_POOL_MAGIC, 0, 0x8000001000ull, 0x10000, 0, 0, 0};
  ASSERT_EQ(be->pool_init(p), 1);
  const qgx_mapping_t maps[2] = {};
  ASSERT_EQ(be->pool_map_virtual(p, 2, maps), 1);
  tex_t gpu = cap_test_tex(8, 4, 3, 0x8000002000ull, 2), cpu = cap_test_tex(8, 8, 2, 0x40000000),
        sparse = cap_test_tex(8, 8, 4, 0x8000009000ull);
  be->texture_register(5, &gpu, nullptr);
  be->texture_register(6, &gpu, nullptr);     // the same texture in another slot: written once
  be->texture_register(7, &cpu, nullptr);     // not drawn by the GPU, outside the window: not read
  be->texture_register(8, &sparse, nullptr);  // sparse: its tiles come separately
  be->texture_register(0x100000, &cpu, nullptr);  // above the id range: passed on, not kept
  samp_par sp = {};
  sp.lod_max = 13;
  be->sampler_register(2, &sp);
  present(be, 2);  // presents 1 and 2: the capture starts after present 2
  EXPECT_EQ(finishes_seen.load(), 1u) << "everything submitted is complete before the snapshot";

  memset(reinterpret_cast<void *>(base + 0x5000), 0x5A, 100);  // changed before the submit
  Stream s(&gpu, &cpu);
  const u64 h[1] = {s.handle()};
  EXPECT_EQ(be->submit(h, 1), 1u);
  present(be);
  char *ref = shot_request_take();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(std::string(ref), dir + "/ref/f-f3.png");
  free(ref);
  u32 gw[2] = {};
  be->guest_written((u64)(uintptr_t)gw, 8);
  be->finish();
  present(be);
  EXPECT_EQ(cap_busy(), 0) << "the capture has ended and the run goes on";
  EXPECT_EQ(presents_seen.load(), 4u);
  EXPECT_EQ(submits_seen.load(), 1u);

  const std::vector<Rec> rs = read_capture(dir);
  const std::vector<u32> want = {CAP_META,   CAP_MEM,    CAP_POOL_INIT, CAP_MAPV,   CAP_TEXREG, CAP_TEXREG, CAP_TEXREG,
                                 CAP_TEXREG, CAP_SAMPREG, CAP_WTEX,     CAP_WTEX,   CAP_GPUMEM, CAP_SPARSE, CAP_MEM,
                                 CAP_SUBMIT, CAP_PRESENT, CAP_FRAME,    CAP_GWRITTEN, CAP_FINISH, CAP_PRESENT, CAP_FRAME};
  ASSERT_EQ(types(rs), want);
  const CapMeta m = rs[0].at<CapMeta>(0);
  EXPECT_EQ(m.magic, CAP_MAGIC);
  EXPECT_EQ(m.version, CAP_VERSION);
  EXPECT_EQ(m.first_frame, 3u);
  EXPECT_EQ(m.frames, 2u);
  EXPECT_EQ(rs[1].at<u64>(0), base + 0x1000) << "the snapshot holds the pool record's page";
  EXPECT_EQ(rs[2].at<u64>(0), (u64)(uintptr_t)p);
  EXPECT_EQ(rs[3].b.size(), 16 + 2 * sizeof(qgx_mapping_t));
  EXPECT_EQ(rs[3].at<i64>(8), 2);
  const int ids[4] = {5, 6, 7, 8};
  for (int i = 0; i < 4; i++) EXPECT_EQ(rs[4 + i].at<CapTexReg>(0).id, ids[i]);
  EXPECT_EQ(rs[8].at<u32>(0), 2u);
  EXPECT_EQ(rs[8].at<samp_par>(4).lod_max, 13.0f);
  // The GPU-drawn texture, one record per level: 8x4 then 4x2 texels of 4 bytes as read.
  for (int k = 0; k < 2; k++) {
    const CapWtex w = rs[9 + k].at<CapWtex>(0);
    EXPECT_EQ(w.t.serial, 3u);
    EXPECT_EQ(w.v.base_level, k);
    EXPECT_EQ(w.v.nlevels, 1);
    EXPECT_EQ(w.r.width, 8 >> k);
    EXPECT_EQ(w.r.height, 4 >> k);
    EXPECT_EQ(w.row, (u64)(8 >> k) * 4);
    ASSERT_EQ(w.bytes, (u64)(8 >> k) * (4 >> k) * 4);
    ASSERT_EQ(rs[9 + k].b.size(), sizeof w + w.bytes);
    EXPECT_EQ(rs[9 + k].b[sizeof w + 1], (u8)(3 + 1));
  }
  EXPECT_EQ(rs[11].at<u64>(0), 0x123000u);
  EXPECT_EQ(rs[11].b.size(), 16 + sizeof kChunkBytes);
  EXPECT_EQ(rs[12].at<u64>(0), 16u);
  EXPECT_EQ(rs[12].at<u64>(8), 8u);
  EXPECT_EQ(rs[12].b.size(), 16 + 16 + 8u);
  EXPECT_EQ(rs[13].at<u64>(0), base + 0x5000) << "the delta before the submit";

  // The submit: one recording, its stream and the two texture pointers' offsets and records.
  const Rec &sub = rs[14];
  EXPECT_EQ(sub.at<i64>(0), 1);
  EXPECT_EQ(sub.at<u64>(8), s.len);
  EXPECT_EQ(sub.at<i64>(16), 2);
  EXPECT_EQ(0, memcmp(sub.b.data() + 24, s.b, s.len));
  EXPECT_EQ(sub.at<u32>(24 + s.len), 16u);
  EXPECT_EQ(sub.at<u32>(28 + s.len), s.set_rt_size + 8);
  EXPECT_EQ(sub.at<tex_t>(32 + s.len).serial, 3u);
  EXPECT_EQ(sub.at<tex_t>(32 + s.len + 128).serial, 2u);
  EXPECT_EQ(sub.b.size(), 8 + 16 + s.len + 2 * 132u);

  EXPECT_EQ(rs[15].at<CapPresent>(0).t.serial, 100u);
  EXPECT_EQ(rs[15].at<CapPresent>(0).has_crop, 0);
  EXPECT_EQ(rs[16].at<u64>(0), 3u);
  EXPECT_EQ(rs[17].at<u64>(0), (u64)(uintptr_t)gw);
  EXPECT_EQ(rs[20].at<u64>(0), 4u);
}

TEST_F(CapRecord, FramesAndStartPresentAsTheSettingsSay) {
  struct Case {
    const char *at, *frames;
    u64 first, n;
  } cases[] = {
      {"0x10", "0", 16, 2}, {"1", "-3", 2, 2}, {"0", "x", 2, 2}, {"010", "3", 8, 3},
  };
  for (const Case &c : cases) {
    cap_record_test_reset(&kFakeCalls);
    const GfxBackend *be = wrap({{"KZV_CAPTURE_AT", c.at}, {"KZV_CAPTURE_FRAMES", c.frames}});
    present(be, (int)(c.first + c.n + 2));
    const std::vector<Rec> rs = read_capture(dir);
    ASSERT_FALSE(rs.empty());
    const CapMeta m = rs[0].at<CapMeta>(0);
    EXPECT_EQ(m.first_frame, c.first) << c.at;
    EXPECT_EQ(m.frames, c.n) << c.frames;
    u64 frames = 0, last = 0;
    for (const Rec &r : rs)
      if (r.type == CAP_FRAME) frames++, last = r.at<u64>(0);
    EXPECT_EQ(frames, c.n);
    EXPECT_EQ(last, c.first + c.n - 1);
  }
}

TEST_F(CapRecord, AnUnreadablePresentNumberWaitsForTheControlPipe) {
  std::string log = test_logged([&] { wrap({{"KZV_CAPTURE_AT", "12x"}}); });
  EXPECT_NE(log.find("cap: KZV_CAPTURE_AT=12x is no present number"), std::string::npos) << log;
  EXPECT_NE(log.find("waits for ctl capture"), std::string::npos) << log;
  EXPECT_EQ(cap_busy(), 0);
}

// Requests of the control pipe: one at a time, taken at the next present, and one made while a
// capture is written waits for its end.
TEST_F(CapRecord, ControlPipeRequests) {
  EXPECT_EQ(cap_request("x", 1), 0) << "not wrapped";
  const GfxBackend *be = wrap({});
  EXPECT_EQ(cap_busy(), 0);
  present(be);
  const std::string a = dir + "/a", b = dir + "/b";
  EXPECT_EQ(cap_request(a.c_str(), 0), 1);
  EXPECT_EQ(cap_busy(), 1);
  EXPECT_EQ(cap_request(b.c_str(), 1), 0) << "the first is still pending";
  present(be);  // present 2 starts it: frames 3 and 4
  EXPECT_EQ(cap_request(b.c_str(), 1), 1) << "taken while the first is written";
  present(be, 2);
  EXPECT_EQ(cap_busy(), 1) << "the second starts now";
  present(be);
  EXPECT_EQ(cap_busy(), 0);
  const std::vector<Rec> ra = read_capture(a), rb = read_capture(b);
  ASSERT_FALSE(ra.empty());
  ASSERT_FALSE(rb.empty());
  EXPECT_EQ(ra[0].at<CapMeta>(0).first_frame, 3u);
  EXPECT_EQ(ra[0].at<CapMeta>(0).frames, 2u);
  EXPECT_EQ(rb[0].at<CapMeta>(0).first_frame, 5u);
  EXPECT_EQ(rb[0].at<CapMeta>(0).frames, 1u);
  EXPECT_TRUE(plat_dir_exists((a + "/ref").c_str()));

  // A folder that cannot be made is refused at once.
  const std::string file = dir + "/file";
  ASSERT_EQ(plat_file_write(file.c_str(), "x", 1), 1);
  EXPECT_EQ(cap_request((file + "/sub").c_str(), 2), -1);
  EXPECT_EQ(cap_busy(), 0);
}

// Without KZV_CAPTURE_EXIT=0 the run ends after the last frame, once its present has been handled
// (its reference shot written), through the frame hooks' exit.
TEST_F(CapRecord, TheRunEndsAfterTheLastFramesPresent) {
  static std::atomic<int> code{-1};
  gfx_frame_set_exit([](int c) { code = c; });
  const GfxBackend *be = wrap({{"KZV_CAPTURE_AT", "2"}, {"KZV_CAPTURE_FRAMES", "1"}});
  unsetenv("KZV_CAPTURE_EXIT");
  present(be);
  rt_frame_presented(nullptr, 1);
  EXPECT_EQ(code.load(), -1);
  std::string log = test_logged([&] { present(be); });
  EXPECT_NE(log.find("cap: capture done at present 2"), std::string::npos) << log;
  EXPECT_NE(log.find("cap: run ends (KZV_CAPTURE_EXIT=0 keeps it going)"), std::string::npos) << log;
  EXPECT_EQ(code.load(), -1) << "not inside the present";
  log = test_logged([&] { rt_frame_presented(nullptr, 2); });
  EXPECT_NE(log.find("ref/f-f2.png skipped"), std::string::npos) << "the reference shot is served first: " << log;
  EXPECT_EQ(code.load(), 0);
  gfx_frame_set_exit(nullptr);
}

// Submits from several threads while frames are presented and captured: every record is whole.
TEST_F(CapRecord, SubmitsFromSeveralThreadsDuringACapture) {
  const GfxBackend *be = wrap({{"KZV_CAPTURE_AT", "2"}, {"KZV_CAPTURE_FRAMES", "6"}});
  tex_t a = cap_test_tex(4, 4, 11, 0), b = cap_test_tex(4, 4, 12, 0);
  std::atomic<int> stop{0};
  std::atomic<u64> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&] {
      Stream s(&a, &b);
      const u64 h[2] = {s.handle(), s.handle()};
      while (!stop.load()) {
        be->submit(h, 2);
        done++;
      }
    });
  // Each present waits for a few submits after the one before, so every captured frame has some
  // however slowly the threads start on a loaded machine.
  for (int i = 0; i < 10; i++) {
    const u64 seen = done.load();
    for (int w = 0; w < 10000 && done.load() < seen + 3; w++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    present(be);
  }
  stop = 1;
  for (auto &t : ts) t.join();
  u64 frames = 0, submits = 0;
  for (const Rec &r : read_capture(dir)) {
    if (r.type == CAP_FRAME) EXPECT_EQ(r.at<u64>(0), 1 + ++frames);
    if (r.type != CAP_SUBMIT) continue;
    submits++;
    ASSERT_EQ(r.at<i64>(0), 2);
    EXPECT_EQ(r.at<tex_t>(r.b.size() - 128).serial, 12u);
  }
  EXPECT_EQ(frames, 6u);
  EXPECT_GT(submits, 0u);
}

}  // namespace
