// The test title's SDK audio functions on the kernel and the audio renderer, reached by their
// mangled names as the game reaches them: they refuse to work until the SDK's audio constructor
// has run on a thread the SDK knows, and the title's helpers make a voice that is heard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audren.h"
#include "core/boot/ldr.h"
#include "tests/kernel/kernel_world.h"

namespace {

u64 A(const void *p) { return (u64)(uintptr_t)p; }

u64 sym(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

const char kInit[] = "vzosInitialize";
const char kParameter[] = "_ZN2vz5audio32InitializeAudioRendererParameterEPNS0_22AudioRendererParameterE";
const char kWorkSize[] = "_ZN2vz5audio30GetAudioRendererWorkBufferSizeERKNS0_22AudioRendererParameterE";
const char kOpen[] =
    "_ZN2vz5audio17OpenAudioRendererEPNS0_19AudioRendererHandleEPNS_2os11SystemEventERKNS0_"
    "22AudioRendererParameterEPvm";
const char kConfigSize[] = "_ZN2vz5audio36GetAudioRendererConfigWorkBufferSizeERKNS0_22AudioRendererParameterE";
const char kConfig[] =
    "_ZN2vz5audio29InitializeAudioRendererConfigEPNS0_19AudioRendererConfigERKNS0_22AudioRendererParameterEPvm";
const char kStart[] = "_ZN2vz5audio18StartAudioRendererENS0_19AudioRendererHandleE";
const char kUpdate[] =
    "_ZN2vz5audio26RequestUpdateAudioRendererENS0_19AudioRendererHandleEPKNS0_19AudioRendererConfigE";
const char kStop[] = "_ZN2vz5audio17StopAudioRendererENS0_19AudioRendererHandleE";
const char kClose[] = "_ZN2vz5audio18CloseAudioRendererENS0_19AudioRendererHandleE";
const char kWait[] = "_ZN2vz2os15WaitSystemEventEPNS0_15SystemEventTypeE";

constexpr u64 AUDIO_CTOR = 0x1F7F00;  // the SDK's audio constructor in the sdk module
constexpr u64 TLR_RECORD = 0x1F8, RECORD_HANDLE = 0x1B0;
constexpr u32 NOT_INITIALIZED = 0x3C53, BAD_ARGUMENT = 0x4053;

u64 sdk_base() {
  for (int i = 0; i < ldr_count(); ++i)
    if (strcmp(ldr_module(i)->name, "sdk") == 0) return ldr_module(i)->base;
  ADD_FAILURE() << "no sdk module";
  return 0;
}

u32 &thread_record_handle(Cpu *c) {
  u64 record = *reinterpret_cast<u64 *>(c->tpidrro + TLR_RECORD);
  return *reinterpret_cast<u32 *>(record + RECORD_HANDLE);
}

// One renderer's guest objects.
struct Renderer {
  AudrenParameter *param = guest_alloc<AudrenParameter>(256);
  u64 *handle = guest_alloc<u64>(16);
  u8 *event = guest_alloc<u8>(64);
  u8 *work = nullptr;
  u64 work_size = 0;

  u32 open(Cpu *c) {
    rt_call(c, sym(kParameter), 1, A(param));
    work_size = rt_call(c, sym(kWorkSize), 1, A(param));
    u64 bytes = work_size ? (work_size + 0xFFF) & ~0xFFFull : 0x1000;
    work = static_cast<u8 *>(mem_kernel_alloc(bytes, 0x1000));
    return (u32)rt_call(c, sym(kOpen), 5, A(handle), A(event), A(param), A(work), work_size);
  }
};

TEST(TitleSdkAudio, RefusesUntilTheConstructorRanOnAKnownThread) {
  in_title([](Cpu *c) {
    const u64 ctor = sdk_base() + AUDIO_CTOR;
    // The constructor on a thread the SDK has no handle for leaves the SDK unusable.
    thread_record_handle(c) = 0;
    rt_call(c, ctor, 0);
    Renderer early;
    EXPECT_EQ(early.open(c), NOT_INITIALIZED);
    EXPECT_EQ(early.work_size, 0u);
    EXPECT_EQ(audren_renderers_live(), 0);
    // vzosInitialize tells the SDK the main thread's handle; the constructor then makes it ready.
    rt_call(c, sym(kInit), 1, self_handle(c));
    EXPECT_EQ(thread_record_handle(c), self_handle(c));
    rt_call(c, ctor, 0);
    Renderer r;
    ASSERT_EQ(r.open(c), 0u);
    EXPECT_EQ(r.work_size, 0x10000u + 0x1000u);
    EXPECT_NE(*r.handle, 0u);
    EXPECT_EQ(audren_renderers_live(), 1);
    // An update with a config that was never initialised is refused before it reaches the service.
    u8 *config = guest_alloc<u8>(512);
    EXPECT_EQ((u32)rt_call(c, sym(kUpdate), 2, *r.handle, A(config)), BAD_ARGUMENT);
    rt_call(c, sym(kClose), 1, *r.handle);
    EXPECT_EQ(audren_renderers_live(), 0);
    // A closed handle is refused.
    EXPECT_EQ((u32)rt_call(c, sym(kStart), 1, *r.handle), BAD_ARGUMENT);
  });
}

// A float argument in v0, as the helpers take their volume.
void set_v0(Cpu *c, float f) {
  memset(c->v[0], 0, sizeof c->v[0]);
  memcpy(&c->v[0][0], &f, sizeof f);
}

// The helpers that set up voices of other formats, effects, splitters, submixes and circular
// sinks refuse records the config does not have; the splitter section is laid out for the
// parameters' splitters.
TEST(TitleSdkAudio, HelpersRefuseRecordsTheConfigDoesNotHave) {
  in_title([](Cpu *c) {
    rt_call(c, sym(kInit), 1, self_handle(c));
    rt_call(c, sdk_base() + AUDIO_CTOR, 0);
    AudrenParameter *param = guest_alloc<AudrenParameter>(256);
    rt_call(c, sym(kParameter), 1, A(param));
    // One voice, one submix, one effect, two sinks, one splitter of two destinations.
    param->submix_count = 1;
    param->mix_buffer_count = 4;
    param->effect_count = 1;
    param->sink_count = 2;
    param->splitter_count = 1;
    param->splitter_destination_count = 2;
    const u64 size = rt_call(c, sym(kConfigSize), 1, A(param));
    u8 *config = guest_alloc<u8>(512);
    u8 *buffer = static_cast<u8 *>(mem_kernel_alloc(size, 64));
    ASSERT_EQ(rt_call(c, sym(kConfig), 4, A(config), A(param), A(buffer), size), 0u);
    // The request's header: a 32-byte splitter header, one info of two ids (36 bytes) and two
    // 168-byte destinations, padded to 16 bytes.
    u32 header[16];
    memcpy(header, buffer, sizeof header);
    EXPECT_EQ(header[9], 416u);
    float *filter = guest_alloc<float>(8);
    u8 *params = guest_alloc<u8>(160);
    u8 *ring = guest_alloc<u8>(64);
    const u64 cfg = A(config), no_splitter = 0xFFFFFFFFu;
    struct Call {
      const char *what;
      const char *fn;
      std::vector<u64> args;
      u32 result;
    } const kCalls[] = {
        {"voice format", "kzt_audio_voice_format", {cfg, 0, 6, 1, A(params), 32, 0}, 0},
        {"voice format of a missing voice", "kzt_audio_voice_format", {cfg, 1, 2, 1, 0, 0, no_splitter}, BAD_ARGUMENT},
        {"unknown sample format", "kzt_audio_voice_format", {cfg, 0, 7, 1, 0, 0, no_splitter}, BAD_ARGUMENT},
        {"three channels", "kzt_audio_voice_format", {cfg, 0, 2, 3, 0, 0, no_splitter}, BAD_ARGUMENT},
        {"missing splitter", "kzt_audio_voice_format", {cfg, 0, 2, 1, 0, 0, 1}, BAD_ARGUMENT},
        {"send", "kzt_audio_send", {cfg, 0, 1, 3}, 0},
        {"send of a third channel", "kzt_audio_send", {cfg, 0, 2, 0}, BAD_ARGUMENT},
        {"send to buffer 24", "kzt_audio_send", {cfg, 0, 0, 24}, BAD_ARGUMENT},
        {"wave", "kzt_audio_wave_at", {cfg, 0, 3, A(ring), 64, 4, 32, 8}, 0},
        {"wave slot 4", "kzt_audio_wave_at", {cfg, 0, 4, A(ring), 64, 0, 32, 0}, BAD_ARGUMENT},
        {"wave ending at its start", "kzt_audio_wave_at", {cfg, 0, 0, A(ring), 64, 8, 8, 0}, BAD_ARGUMENT},
        {"context slot 4", "kzt_audio_wave_context", {cfg, 0, 4, A(ring), 6}, BAD_ARGUMENT},
        {"submix into the final mix", "kzt_audio_mix_dest", {cfg, 1, 0}, 0},
        {"final mix sent on", "kzt_audio_mix_dest", {cfg, 0, 1}, BAD_ARGUMENT},
        {"submix into itself", "kzt_audio_mix_dest", {cfg, 1, 1}, BAD_ARGUMENT},
        {"missing submix", "kzt_audio_mix_dest", {cfg, 2, 0}, BAD_ARGUMENT},
        {"effect", "kzt_audio_effect", {cfg, 0, 6, 1, 0, A(params), 40}, 0},
        {"missing effect slot", "kzt_audio_effect", {cfg, 1, 6, 1, 0, A(params), 40}, BAD_ARGUMENT},
        {"effect type 10", "kzt_audio_effect", {cfg, 0, 10, 1, 0, A(params), 40}, BAD_ARGUMENT},
        {"effect on a missing mix", "kzt_audio_effect", {cfg, 0, 6, 2, 0, A(params), 40}, BAD_ARGUMENT},
        {"parameters beyond 160 bytes", "kzt_audio_effect", {cfg, 0, 6, 1, 0, A(params), 161}, BAD_ARGUMENT},
        {"splitter destination", "kzt_audio_split", {cfg, 0, 1, 1, 1, A(filter)}, 0},
        {"third destination", "kzt_audio_split", {cfg, 0, 2, 1, 1, 0}, BAD_ARGUMENT},
        {"missing splitter", "kzt_audio_split", {cfg, 1, 0, 1, 1, 0}, BAD_ARGUMENT},
        {"circular sink", "kzt_audio_circular", {cfg, 1, A(ring), 64, 2, 0}, 0},
        {"missing sink", "kzt_audio_circular", {cfg, 2, A(ring), 64, 2, 0}, BAD_ARGUMENT},
        {"odd ring", "kzt_audio_circular", {cfg, 1, A(ring), 63, 2, 0}, BAD_ARGUMENT},
        {"seven channels", "kzt_audio_circular", {cfg, 1, A(ring), 64, 7, 0}, BAD_ARGUMENT},
    };
    for (const Call &k : kCalls) {
      set_v0(c, 0.5f);
      EXPECT_EQ((u32)rt_call_args(c, sym(k.fn), (int)k.args.size(), k.args.data(), (int)k.args.size()), k.result)
          << k.what;
    }
  });
}

constexpr int TONE_SAMPLES = 4800;  // 0.1 s at 48 kHz: 20 audio frames
constexpr int16_t TONE_AMPLITUDE = 16384;

TEST(TitleSdkAudio, HelpersPlayAVoiceIntoTheOutput) {
  const std::string raw = test_dir("title_sdk_audio") + "/out.f32";
  remove(raw.c_str());
  ChildResult r = title_run(
      [](Cpu *c) {
        rt_call(c, sym(kInit), 1, self_handle(c));
        rt_call(c, sdk_base() + AUDIO_CTOR, 0);
        Renderer ren;
        ASSERT_EQ(ren.open(c), 0u);
        u64 config_size = rt_call(c, sym(kConfigSize), 1, A(ren.param));
        u8 *config = guest_alloc<u8>(512);
        u8 *buffer = static_cast<u8 *>(mem_kernel_alloc(config_size, 64));
        ASSERT_EQ(rt_call(c, sym(kConfig), 4, A(config), A(ren.param), A(buffer), config_size), 0u);
        // A square wave of 100 samples a period, once.
        int16_t *wave = guest_alloc<int16_t>(2 * TONE_SAMPLES);
        for (int i = 0; i < TONE_SAMPLES; ++i) wave[i] = (i / 50) % 2 ? TONE_AMPLITUDE : (int16_t)-TONE_AMPLITUDE;
        // The final mix at half volume, into the device sink's two channels.
        set_v0(c, 0.5f);
        ASSERT_EQ(rt_call(c, sym("kzt_audio_mix"), 3, A(config), 0, 2), 0u);
        ASSERT_EQ(rt_call(c, sym("kzt_audio_sink"), 4, A(config), 0, 0, 2), 0u);
        EXPECT_EQ((u32)rt_call(c, sym("kzt_audio_mix"), 3, A(config), 1, 2), BAD_ARGUMENT);
        EXPECT_EQ((u32)rt_call(c, sym("kzt_audio_sink"), 4, A(config), 0, 0, 7), BAD_ARGUMENT);
        set_v0(c, 1.0f);
        ASSERT_EQ(rt_call(c, sym("kzt_audio_voice"), 4, A(config), 0, 48000, 0), 0u);
        ASSERT_EQ(rt_call(c, sym("kzt_audio_wave"), 6, A(config), 0, 0, A(wave), 2 * TONE_SAMPLES, 0), 0u);
        // Records that do not exist are refused.
        EXPECT_EQ((u32)rt_call(c, sym("kzt_audio_voice"), 4, A(config), 1, 48000, 0), BAD_ARGUMENT);
        EXPECT_EQ((u32)rt_call(c, sym("kzt_audio_wave"), 6, A(config), 0, 4, A(wave), 2, 0), BAD_ARGUMENT);
        ASSERT_EQ(rt_call(c, sym(kStart), 1, *ren.handle), 0u);
        auto frames = [&](int n) {
          for (int i = 0; i < n; ++i) {
            rt_call(c, sym(kWait), 1, A(ren.event));
            ASSERT_EQ(rt_call(c, sym(kUpdate), 2, *ren.handle, A(config)), 0u);
          }
        };
        // Halfway through the tone the voice has played part of its one buffer; once the tone is
        // over it gave that buffer back, and its end of stream put the played count back to 0.
        frames(10);
        u64 played = rt_call(c, sym("kzt_audio_voice_state"), 2, A(config), 0);
        EXPECT_GT(played, 0u);
        EXPECT_LT(played, (u64)TONE_SAMPLES);
        EXPECT_EQ(c->x[1], 0u);
        frames(30);
        played = rt_call(c, sym("kzt_audio_voice_state"), 2, A(config), 0);
        EXPECT_EQ(played, 0u);
        EXPECT_EQ(c->x[1], 1u);
        rt_call(c, sym(kStop), 1, *ren.handle);
        rt_call(c, sym(kClose), 1, *ren.handle);
      },
      {"KZV_AUDIO=none", "KZV_AUDIO_RAW=" + raw});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("audren: renderer open 48000 Hz x240"), std::string::npos) << r.output;
  FILE *f = fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr) << r.output;
  std::vector<float> s(1 << 20);
  s.resize(fread(s.data(), sizeof(float), s.size(), f));
  fclose(f);
  float peak = 0;
  size_t nonzero = 0;
  for (float v : s) {
    peak = std::max(peak, std::fabs(v));
    nonzero += v != 0.0f;
  }
  // Half the voice in each of the two buffers of the final mix, at half volume: an eighth of full
  // scale, on every sample of the tone in both channels.
  EXPECT_NEAR(peak, 0.125f, 0.01f) << r.output;
  EXPECT_GE(nonzero, (size_t)(2 * TONE_SAMPLES * 9 / 10)) << r.output;
}

}  // namespace
