// The picture before the HUD: the pass shapes that decide when it is taken, the ring of three
// images on the software driver, and the link record an upscaler reads with its reset chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/present/mv/mv_dlss_out.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "tests/present/fsr/fsr_world.h"
#include "tests/present/mv/mv_world.h"

namespace {

// The tests drive the motion-vector entry points in frame order, camera draw first, then passes or
// the frame turnover, and compare what comes out with tables of expected results. The first three
// run on MvFakes with numbered handles in place of images, while MvRingGpu records real copies on
// a device. They share the globals g_mv, g_ring, mv_seams and vk_hooks, so each test has to start
// from clean state and put back what it replaced.
constexpr VkFormat kScene = VK_FORMAT_B10G11R11_UFLOAT_PACK32;
constexpr VkFormat kHud = VK_FORMAT_R8G8B8A8_SRGB;

// A pass with one colour target (image n, format, size) and optionally the camera's depth.
VkMvView pass(u64 frame, u64 n, VkFormat f, u32 w, u32 h, int depth, u32 fbl = 0) {
  // With depth set, the view carries img(1) at 64 x 36, the target the camera was taken with, and
  // that is what makes it a scene pass. Without it the same colour target reads as a later pass.
  VkMvView v{};
  v.frame = frame;
  v.ncolor = 1;
  v.color[0] = {img(n), f, w, h, 0, 0, 0};
  if (depth) v.depth = {img(1), VK_FORMAT_D32_SFLOAT, 64, 36, 0, 0, 0};
  v.fbl_mask = fbl;
  return v;
}

// One call to replay. Some rows leave out pass ends because the choice they test is already made
// at a pass start.
struct Step {
  int end;  // 0 pass start, 1 pass end
  VkMvView v;
};

// In the want lists the last number is after_pass: 0 for a copy recorded before the pass draws, 1
// for one recorded once it has ended. Drawing again into image 10 would spoil the scene, so it is
// copied first; image 11 holds a usable picture only after its pass, so it is copied at the end.
// The later passes in those rows must not add a second copy.
TEST(MvHud, PassShapes) {
  const u64 F = 4;
  struct Row {
    const char *what;
    int camera;
    std::vector<Step> steps;
    std::vector<MvFakes::Copy> want;
  } rows[] = {
      {"HUD drawn into the scene: taken at that pass's start",
       1,
       {{0, pass(F, 10, kScene, 64, 36, 1)},
        {1, pass(F, 10, kScene, 64, 36, 1)},
        {0, pass(F, 10, kScene, 64, 36, 0)},
        {1, pass(F, 10, kScene, 64, 36, 0)}},
       {{F, img(10), VK_IMAGE_LAYOUT_GENERAL, 0}}},
      {"post-processing into a second target: taken at its end",
       1,
       {{0, pass(F, 10, kScene, 64, 36, 1)},
        {1, pass(F, 10, kScene, 64, 36, 1)},
        {0, pass(F, 11, kScene, 64, 36, 0)},
        {1, pass(F, 11, kScene, 64, 36, 0)},
        {0, pass(F, 11, kScene, 64, 36, 0)},
        {1, pass(F, 11, kScene, 64, 36, 0)}},
       {{F, img(11), VK_IMAGE_LAYOUT_GENERAL, 1}}},
      {"post pass sampling its own target ends in the feedback-loop layout",
       1,
       {{0, pass(F, 10, kScene, 64, 36, 1)},
        {0, pass(F, 11, kScene, 64, 36, 0, 1)},
        {1, pass(F, 11, kScene, 64, 36, 0, 1)}},
       {{F, img(11), VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT, 1}}},
      {"HUD into an sRGB target of another size: the scene at that pass's start",
       1,
       {{0, pass(F, 10, kScene, 64, 36, 1)},
        {1, pass(F, 10, kScene, 64, 36, 1)},
        {0, pass(F, 20, kHud, 1280, 720, 0)},
        {0, pass(F, 10, kScene, 64, 36, 0)}},
       {{F, img(10), VK_IMAGE_LAYOUT_GENERAL, 0}}},
      {"no camera this frame: nothing",
       0,
       {{0, pass(F, 10, kScene, 64, 36, 1)}, {0, pass(F, 10, kScene, 64, 36, 0)}},
       {}},
      {"no scene pass: an sRGB HUD takes nothing",
       1,
       {{0, pass(F, 20, kHud, 1280, 720, 0)}},
       {}},
      {"a scene of another format is no scene",
       1,
       {{0, pass(F, 10, VK_FORMAT_R16G16B16A16_SFLOAT, 64, 36, 1)}, {0, pass(F, 10, kScene, 64, 36, 0)}},
       {}},
  };
  CamBlock b = CamBlock::basic(64, 36);
  for (const Row &r : rows) {
    // Every row uses frame 4 and a picture is taken once a frame, so a row needs fresh state or
    // the copy of the row before would suppress its own.
    MvFakes fk;
    if (r.camera) {
      // The camera has to be known before the first pass; the row with camera 0 skips this and
      // expects no copy from passes that otherwise qualify.
      VkMvView cv = draw_view(&b, F, 64, 36);
      vk_mv_draw(&cv);
    }
    for (const Step &s : r.steps) s.end ? vk_mv_pass_end(&s.v) : vk_mv_pass_begin(&s.v);
    // A wrong count stops the test here, since the loop below indexes fk.hud by the expected size.
    ASSERT_EQ(fk.hud.size(), r.want.size()) << r.what;
    for (size_t i = 0; i < r.want.size(); i++) {
      EXPECT_EQ(fk.hud[i].frame, r.want[i].frame) << r.what;
      EXPECT_EQ(fk.hud[i].src, r.want[i].src) << r.what;
      EXPECT_EQ(fk.hud[i].layout, r.want[i].layout) << r.what;
      EXPECT_EQ(fk.hud[i].after_pass, r.want[i].after_pass) << r.what;
    }
  }
}

// The return value tells the caller how many commands were added to its command buffer: none at
// the scene pass, 2 where the picture is copied, none again when the same pass starts a second
// time.
TEST(MvHud, CommandsCountedAtTheCallSite) {
  MvFakes fk;
  CamBlock b = CamBlock::basic(64, 36);
  VkMvView cv = draw_view(&b, 2, 64, 36);
  vk_mv_draw(&cv);
  VkMvView scene = pass(2, 10, kScene, 64, 36, 1);
  EXPECT_EQ(vk_mv_pass_begin(&scene), 0);
  VkMvView hud = pass(2, 10, kScene, 64, 36, 0);
  EXPECT_EQ(vk_mv_pass_begin(&hud), 2);
  EXPECT_EQ(vk_mv_pass_begin(&hud), 0);  // once a frame
}

// The link record's reset chain: frames with inputs, a cut, a frame without a picture, a crop
// that disagrees, a singular camera.
TEST(MvDlssOut, ResetChain) {
  MvFakes fk;
  vk_mv_set_jitter(1);
  // The seam is a plain function pointer, so its lambda cannot capture and the counter must be
  // static. It is zeroed here because a static keeps its value if the test is repeated in one
  // process.
  static int records;
  records = 0;
  mv_seams.out_record = [](VkCommandBuffer, const MvOutArgs *, MvOutImages *o) {
    records++;
    o->mv = img(50);
    o->bias = img(51);
    return 1;
  };
  {
    MvRing r{};
    r.ok = 1;
    // The images are numbered 30 plus the ring slot, so the colour handle alone shows which slot
    // was chosen: frame 4 uses slot 4 % 3 = 1, hence image 31.
    r.img[0] = img(30), r.img[1] = img(31), r.img[2] = img(32);
    r.f = kScene;
    g_ring = r;
  }
  const int crop[4] = {0, 0, 64, 36}, bad_crop[4] = {0, 0, 32, 18};
  struct Row {
    const char *what;
    int teleport;
    int picture;
    int singular;
    const int *crop;
    int ret, reset;
  } rows[] = {
      {"first frame", 0, 1, 0, crop, 1, 1},
      {"follows without a cut", 0, 1, 0, crop, 1, 0},
      {"a cut", 1, 1, 0, crop, 1, 1},
      {"follows the cut", 0, 1, 0, crop, 1, 0},
      {"no picture before the HUD", 0, 0, 0, crop, 0, 0},
      {"after a frame without output", 0, 1, 0, crop, 1, 1},
      {"crop of another size", 0, 1, 0, bad_crop, 0, 0},
      {"size agrees again", 0, 1, 0, crop, 1, 1},
      {"singular view-projection", 0, 1, 1, crop, 0, 0},
      {"after it", 0, 1, 0, crop, 1, 1},
  };
  float x = 0;
  u64 frame = 1;
  for (const Row &r : rows) {
    // The jump stays in x, so the row after a cut sees an unmoved camera and expects reset 0.
    if (r.teleport) x += 500;
    const float p[3] = {x, 0, 0}, f[3] = {0, 0, 1};
    CamBlock b = CamBlock::make(p, f, 1.5f, 64, 36);
    // The view-projection starts at byte 48 with 16 bytes a row; zeroing its second row leaves a
    // matrix without an inverse.
    if (r.singular)
      for (int c = 0; c < 4; c++) b.at(48 + 16 + 4 * c) = 0;
    VkMvView v = draw_view(&b, frame, 64, 36);
    vk_mv_draw(&v);
    vk_mv_frame(frame);
    plat_mutex_lock(&g_mv.ml);
    // This stands in for the ring copy. In the row without a picture, frame 5 maps to slot 2,
    // which this loop last marked with frame 2, so the numbers disagree and the frame gets no
    // output.
    if (r.picture) g_mv.ring_frame[frame % 3] = frame;
    plat_mutex_unlock(&g_mv.ml);
    VkMvFrame out{};
    // A marker value that shows whether a refused call wrote to the record.
    out.frame = 12345;
    EXPECT_EQ(vk_mv_frame_inputs(VK_NULL_HANDLE, 0, r.crop, &out), r.ret) << r.what;
    if (r.ret) {
      EXPECT_EQ(out.frame, frame) << r.what;
      EXPECT_EQ(out.reset, r.reset) << r.what;
      EXPECT_EQ(out.w, 64u);
      EXPECT_EQ(out.color, img(30 + frame % 3)) << r.what;
      EXPECT_EQ(out.depth, img(1));
      EXPECT_EQ(out.mv, img(50));
      float jx, jy;
      vk_mv_jitter_px(frame, &jx, &jy);
      EXPECT_EQ(out.jitter[0], jx);
      EXPECT_EQ(out.jitter[1], jy);
      EXPECT_EQ(memcmp(out.cam, b.f, sizeof out.cam), 0) << r.what;
    } else {
      EXPECT_EQ(out.frame, 12345u) << r.what;  // untouched
    }
    // The number advances after refused frames too, so the next row follows a gap in output, which
    // is why it expects a reset.
    frame++;
  }
  // The output pass is asked only for frames whose inputs are all there.
  EXPECT_EQ(records, 7);
  // The made-up handles must not stay in the global ring, where a later test on a real device
  // would take them for images.
  g_ring = MvRing{};
}

// The ring on the software driver: made for the source's size and format, remade when they
// change; before old images go, the present thread must have submitted what it recorded, then
// the device must be idle.
class MvRingGpu : public ::testing::Test {
 protected:
  // The hooks are captureless lambdas and reach the running test's list through this pointer,
  // which SetUp aims at ev.
  static std::vector<std::string> *events;
  static void (*idle_prev)(VkDevice);
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    // The error total runs on across tests, so only the difference counts.
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    w = new FsrWorld();
    events = &ev;
    idle_prev = vk_hooks.wait_device_idle;
    // The hook notes the call and then forwards it, so the device really is idle before images are
    // destroyed.
    vk_hooks.wait_device_idle = [](VkDevice d) {
      events->push_back("device");
      idle_prev(d);
    };
    gone_prev = vk_hooks.exec_image_gone;
    vk_hooks.exec_image_gone = [](VkImage) { events->push_back("gone"); };
    mv_test_reset();
    // Installed after the reset, so the reset cannot undo it.
    mv_seams.present_idle = [] { events->push_back("present"); };
  }
  void TearDown() override {
    // The reset comes first, while the device and the hooks are still there. The errors are
    // counted after shutdown so that those reported while the device is destroyed are included.
    mv_test_reset();
    vk_hooks.wait_device_idle = idle_prev;
    vk_hooks.exec_image_gone = gone_prev;
    delete w;
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  // Returns the number of commands recorded. n is set inside the callback, so submit has to run it
  // before returning.
  int copy(const FsrImage &src, u64 frame, int after) {
    int n = 0;
    w->submit([&](VkCommandBuffer cb) {
      VkMvView v{};
      v.cb = cb;
      VkMvTarget t{src.img, VK_FORMAT_R8G8B8A8_UNORM, (u32)src.w, (u32)src.h, 0, 0, 0};
      n = mv_ring_copy(&v, &t, VK_IMAGE_LAYOUT_GENERAL, frame, after);
    });
    return n;
  }
  std::vector<std::string> ev;
  void (*gone_prev)(VkImage) = nullptr;
  i64 errors_before = 0;
  FsrWorld *w = nullptr;
};
std::vector<std::string> *MvRingGpu::events;
void (*MvRingGpu::idle_prev)(VkDevice);

// The first copy makes the 32 x 16 ring: both waits happen, but no image goes because none
// existed. The second finds the same size and format and adds no event. The third is 48 wide, so
// the ring is remade and its three old images go.
TEST_F(MvRingGpu, RemadeAfterThePresentThreadThenTheDevice) {
  const FsrImage a = w->picture(32, 16, std::vector<u8>(32 * 16 * 4, 100));
  const FsrImage b = w->picture(48, 16, std::vector<u8>(48 * 16 * 4, 50));
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy(a, 1, 0), 2);
  EXPECT_EQ(copy(a, 2, 1), 4);
  EXPECT_EQ(ev, (std::vector<std::string>{"present", "device"}));
  ev.clear();
  EXPECT_EQ(copy(b, 3, 0), 2);
  const std::string log = testing::internal::GetCapturedStderr();
  // The old images go only after both waits, in that order.
  EXPECT_EQ(ev, (std::vector<std::string>{"present", "device", "gone", "gone", "gone"}));
  EXPECT_NE(log.find("mv: picture without the HUD: 32x16, format 37"), std::string::npos) << log;
  EXPECT_NE(log.find("mv: picture without the HUD: 48x16, format 37"), std::string::npos) << log;
  EXPECT_NE(log.find("mv: picture without the HUD taken at frame 1"), std::string::npos) << log;
  plat_mutex_lock(&g_mv.ml);
  // Frame 3 lands in slot 3 % 3 = 0 and frame 1 was in slot 1.
  const u64 f3 = g_mv.ring_frame[0], f1 = g_mv.ring_frame[1];
  plat_mutex_unlock(&g_mv.ml);
  EXPECT_EQ(f3, 3u);
  EXPECT_EQ(f1, 0u);  // the remade ring no longer claims the old pictures
  EXPECT_EQ(g_ring.w, 48u);
}

}  // namespace
