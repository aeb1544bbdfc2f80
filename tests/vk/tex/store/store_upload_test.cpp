// Uploads of ASTC textures kept as BC7 (lavapipe has no ASTC, and the format table is told that
// the GPU encodes BC7): a texture the store lacks is recorded and decoded on the GPU, the program's --texpre run makes
// its BC7 file, and the next start fills the image from it.
#include <cstdio>
#include <filesystem>

#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "gfx/vk/tex/tex_int.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "tests/support/child.h"
#include "tests/vk/tex/store/store_world.h"
#include "tests/vk/tex/upload/texup_world.h"

namespace {

// Takes ASTC textures through the real upload path with a store folder of their own and checks
// whether the GPU decoded them or a BC7 file filled the image. The replaced device answers make
// entries be kept as BC7; uploaded() makes an entry, uploads it and watches the dispatch counter,
// and expect_image_holds reads the levels back. Between a recording and its use comes --texpre in
// a child process, then texpre_test_reset, which stands for the next start and makes the store
// index the folder again.
int no_native(VkFormat) { return 0; }
int bc7_yes(void) { return 1; }
const TexDeviceAnswers kBc7{nullptr, no_native, bc7_yes};

// Sets up the upload world, a folder named after the test, and the answers under which ASTC
// becomes BC7. It needs path helpers of its own because it derives from TexUpWorld and not from
// StoreWorld.
class TexpreUpload : public TexUpWorld {
 protected:
  void SetUp() override {
    TexUpWorld::SetUp();
    dir = test_dir(std::string("texpre-up-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings({{"KZV_TEXPRE", dir.c_str()}, {"KZV_TEXPRE_RECORD", nullptr}});
    // Must follow the settings: the store keeps what it read before until it is reset.
    // KZV_TEXPRE_RECORD is left unset, which means recording is on.
    texpre_test_reset();
    tex_device_answers_set(&kBc7);
    up();
  }
  void TearDown() override {
    // The world is taken down while the replaced answers are still in place, and the real ones
    // return afterwards.
    TexUpWorld::TearDown();
    tex_device_answers_set(nullptr);
    texpre_test_reset();
  }
  // The texture's description over a copy of its storage.
  tex_t over(const AstcTex &a, i32 flags = 0) {
    tex_t t = texture(a.d.target, a.d.format, a.d.width, a.d.height, a.d.depth, a.d.levels);
    t.d.flags = flags;
    // Laid out again after the flags are set, since a pitch-linear texture may need another size
    // than a block-linear one.
    qgx_tex_layout(&t.d, &t.L);
    u8 *s = storage(t.L.size);
    // The two sizes can differ when the flags do, so the copy stops at the smaller one.
    memcpy(s, a.storage.data(), std::min<u64>(a.storage.size(), t.L.size));
    t.mem = (u64)(uintptr_t)s;
    t.pool = (u64)(uintptr_t)&cpu_pool;
    return t;
  }
  // An entry kept as BC7 and uploaded once; *gpu is set to whether the GPU decoded it.
  Tex *uploaded(const tex_t &t, std::string *log, bool *gpu) {
    Tex *e = make(t);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    // 1 stands for BC7 and 2 for BC1; uploads kept as BC1 do not use the store.
    EXPECT_EQ(e->f.astc_bc7, 1);
    // The counter runs on from one upload to the next, so only its change during this upload tells
    // whether the GPU did the work.
    const u64 before = astc_cnt.n_dispatch.load();
    *log = image_logged([](void *p) { fresh((Tex *)p); }, e);
    *gpu = astc_cnt.n_dispatch.load() != before;
    // Sources are written by other threads; after this wait the caller can look for the files.
    texpre_test_wait_writes();
    return e;
  }
  std::string src_path(u64 key) const {
    char n[48];
    snprintf(n, sizeof n, "/src/%016llx.astc.zst", (unsigned long long)key);
    return dir + n;
  }
  std::string bc7_path(u64 key) const {
    char n[48];
    snprintf(n, sizeof n, "/%016llx.bc7.zst", (unsigned long long)key);
    return dir + n;
  }
  // Every level of the image against the BC7 its file must hold.
  void expect_image_holds(const Tex *e, const AstcTex &a) {
    const std::vector<u8> want = bc7_of_4x4(a);
    // Offset of the region in the file's content, where regions follow one another. For kTex the
    // levels begin at 0, 65536 and 81920.
    u64 at = 0;
    for (const VkTexpreRegion &r : a.regions) {
      const u64 n = vk_texpre_region_bytes(&r);
      EXPECT_EQ(read_level(e, r.level, r.layer, n), std::vector<u8>(want.begin() + at, want.begin() + at + n))
          << "level " << r.level << " layer " << r.layer;
      at += n;
    }
  }

  std::string dir;
};

// 256x256 with three levels, alpha below one: BC7, not RGBA8 (small) nor BC1 (opaque).
const qgx_texdesc kTex = desc_of(QGX_TEXTURE_TARGET_2D, ASTC_4x4, 256, 256, 1, 3);

TEST_F(TexpreUpload, ATextureTheStoreLacksIsRecordedAndLeftToTheGpu) {
  const AstcTex a = astc_tex(kTex, 3, 1);
  std::string log;
  bool gpu = false;
  Tex *e = uploaded(over(a), &log, &gpu);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(gpu) << log;
  EXPECT_EQ(e->uploaded, 1);
  ASSERT_TRUE(file_there(src_path(a.key())));
  TexpreSrc s;
  const std::vector<u8> rec = unzstd(file_bytes(src_path(a.key())));
  char cause[256] = "";
  ASSERT_EQ(texpre_src_parse(rec.data(), rec.size(), &s, cause, sizeof cause), 1) << cause;
  // One region for each of the three levels.
  EXPECT_EQ(s.n, 3u);
  EXPECT_EQ(memcmp(s.storage, a.storage.data(), a.storage.size()), 0);
  texpre_src_free(&s);
}

TEST_F(TexpreUpload, SourcesEncodedByTheProgramFillTheImageAtTheNextStart) {
#if KZV_ASAN
  GTEST_SKIP() << "the program reserves guest memory at start, which the address-sanitized build cannot give it";
#endif
  const AstcTex a = astc_tex(kTex, 3, 1);
  // Layers and levels together, with a second level of 132x126: its 126 rows need 32 rows of
  // blocks, the last one half filled.
  const AstcTex b = astc_tex(desc_of(QGX_TEXTURE_TARGET_2D_ARRAY, ASTC_4x4, 264, 252, 2, 2), 2, 2);
  std::string log;
  bool gpu = false;
  // The entry is dropped so that the later upload makes a new one and has to fill its image again.
  drop(uploaded(over(a), &log, &gpu));
  EXPECT_TRUE(gpu) << log;
  drop(uploaded(over(b), &log, &gpu));
  EXPECT_TRUE(gpu) << log;
  ASSERT_TRUE(file_there(src_path(a.key())));
  ASSERT_TRUE(file_there(src_path(b.key())));
  // The child gets the same folder, so it finds the sources this process has just recorded.
  const std::vector<std::string> env = {"KZV_NO_LAUNCHER=1", "KZV_TEXPRE=" + dir, "KZV_TEXPRE_JOBS=2"};
  ChildResult r = run_kzv({"--texpre"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("texpre: 2 files in " + dir + "/src (to encode) and " + dir + " (to check for frames) with 2 threads"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("texpre: 2 encoded, 0 failed"), std::string::npos) << r.output;
  EXPECT_EQ(names_in(dir + "/src"), std::vector<std::string>{});

  texpre_test_reset();  // the next start
  for (const AstcTex *t : {&a, &b}) {
    Tex *e = uploaded(over(*t), &log, &gpu);
    ASSERT_NE(e, nullptr);
    // With no dispatch, the content can only have come from the file the child wrote.
    EXPECT_FALSE(gpu) << log;
    EXPECT_EQ(e->uploaded, 1);
    expect_image_holds(e, *t);
  }
  // A texture found in the store is not recorded a second time.
  EXPECT_EQ(names_in(dir + "/src"), std::vector<std::string>{});

  // A damaged source fails the run and stays for a later one.
  const std::string bad = dir + "/src/00000000000000aa.astc.zst";
  // The zstd frame itself is sound, but the 100 bytes in it do not begin with KZVTXPR1.
  put_file(bad, zstd_frames(std::vector<u8>(100, 7), {}));
  r = run_kzv({"--texpre"}, env);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("texpre: 00000000000000aa.astc.zst could not be encoded"), std::string::npos) << r.output;
  EXPECT_TRUE(file_there(bad));
}

TEST_F(TexpreUpload, AFileOneByteShortIsNotUsedAndTheTextureIsRecordedAgain) {
  const AstcTex a = astc_tex(kTex, 3, 1);
  const std::vector<u8> bc7 = bc7_of_4x4(a);
  // The name and the frame are right and only the length is wrong: 86015 bytes where the three
  // levels need 65536 + 16384 + 4096 = 86016.
  put_file(bc7_path(a.key()), zstd_frames(std::vector<u8>(bc7.begin(), bc7.end() - 1), {}));
  // The file was put there after SetUp, so the store has to index the folder anew to know it.
  texpre_test_reset();
  std::string log;
  bool gpu = false;
  Tex *e = uploaded(over(a), &log, &gpu);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(log.find("vk: " + bc7_path(a.key()) + " does not hold " + std::to_string(bc7.size()) + " bytes of BC7; not used"),
            std::string::npos)
      << log;
  EXPECT_TRUE(gpu) << log;
  EXPECT_TRUE(file_there(src_path(a.key())));
  // The unusable file is left where it is; the new source beside it is what a later --texpre run
  // works from.
  EXPECT_TRUE(file_there(bc7_path(a.key())));
}

TEST_F(TexpreUpload, OnlyWholeBlockLinearUnverifiedUploadsUseTheStore) {
  const AstcTex a = astc_tex(kTex, 3, 1);
  const std::vector<u8> bc7 = bc7_of_4x4(a);
  // With a good file in place, a refusal below comes from the changed condition and not from a
  // missing file.
  put_file(bc7_path(a.key()), zstd_frames(bc7, {}));
  texpre_test_reset();
  Tex *e = make(over(a));
  ASSERT_NE(e, nullptr);
  // Each change is undone after its call, so one entry serves all cases and ends as it began.
  // check is the second argument of up_texpre.
  struct Case {
    const char *name;
    void (*change)(Tex *e);
    void (*undo)(Tex *e);
    int check;
  } cases[] = {
      {"checked against the CPU", [](Tex *) {}, [](Tex *) {}, 1},
      {"top level left out", [](Tex *e) { e->pub.drop = 1; }, [](Tex *e) { e->pub.drop = 0; }, 0},
      {"pitch-linear", [](Tex *e) { e->t.d.flags |= QGX_TEXTURE_FLAGS_LINEAR; },
       [](Tex *e) { e->t.d.flags &= ~QGX_TEXTURE_FLAGS_LINEAR; }, 0},
      {"encoded as BC1", [](Tex *e) { e->f.astc_bc7 = 2; }, [](Tex *e) { e->f.astc_bc7 = 1; }, 0},
  };
  for (const Case &c : cases) {
    c.change(e);
    // up_texpre is called with the texture lock held, here and below.
    tex_lock_enter();
    EXPECT_EQ(up_texpre(e, c.check), 0) << c.name;
    tex_lock_leave();
    c.undo(e);
  }
  settle();
  texpre_test_wait_writes();
  // Turning the store down must not record the texture either, so the source folder never appears.
  EXPECT_FALSE(file_there(dir + "/src")) << "nothing recorded";
  tex_lock_enter();
  // The same entry, now unchanged, is filled from the file, which shows that nothing else stood in
  // the way above.
  EXPECT_EQ(up_texpre(e, 0), 1);
  tex_lock_leave();
  // The upload has to finish before the image is read back.
  settle();
  expect_image_holds(e, a);
}

TEST_F(TexpreUpload, WithTheStoreOffNothingIsRecorded) {
  settings({{"KZV_TEXPRE", nullptr}});
  // The store was already set up with the folder in SetUp; the reset makes it see that KZV_TEXPRE
  // is gone.
  texpre_test_reset();
  const AstcTex a = astc_tex(kTex, 3, 1);
  std::string log;
  bool gpu = false;
  Tex *e = uploaded(over(a), &log, &gpu);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(gpu) << log;
  EXPECT_FALSE(file_there(dir + "/src"));
}

}  // namespace
