// The audio title (tests/title/audio/) plays every kind of voice, effect, mix and sink with state
// that never changes after Start, so its output depends on the frame number alone: a run without
// a device must give its golden output (tests/audio/golden/, written by
// tests/title/audio_golden.py), and a run on SDL's disk driver must play exactly the frames it
// dumps, without a gap.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

constexpr size_t kChannels = 2;
constexpr size_t kFrames = 96000;  // the golden's 2 s
constexpr double kTolerance = 1.0 / 32768.0;
const char kPlayed[] = "kzt audio: 420 audio frames played";

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

std::vector<float> read_f32(const std::string &path) {
  const std::vector<uint8_t> b = read_bytes(path);
  std::vector<float> out(b.size() / 4);
  if (!out.empty()) memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

// The golden file: "KZAG", u32 version 1, u32 frames, u16 channels, u16 step bits, then one zstd
// frame holding, per channel, each sample's second difference (in steps of 2^-bits) as 24-bit
// two's complement in three byte planes (low, middle, high). Samples interleaved; false (and
// nothing) for a file that is not one.
bool decode_golden(const std::vector<uint8_t> &f, std::vector<float> *out, uint32_t *channels) {
  out->clear();
  if (f.size() < 16 || memcmp(f.data(), "KZAG", 4) != 0) return false;
  uint32_t version, frames;
  uint16_t ch, bits;
  memcpy(&version, &f[4], 4);
  memcpy(&frames, &f[8], 4);
  memcpy(&ch, &f[12], 2);
  memcpy(&bits, &f[14], 2);
  if (version != 1 || ch < 1 || ch > 8 || frames == 0 || frames > (1u << 24) || bits < 8 || bits > 23) return false;
  const size_t n = (size_t)frames * ch;
  const unsigned long long size = ZSTD_getFrameContentSize(f.data() + 16, f.size() - 16);
  if (size != 3ull * n) return false;
  std::vector<uint8_t> planes(3 * n);
  const size_t got = ZSTD_decompress(planes.data(), planes.size(), f.data() + 16, f.size() - 16);
  if (ZSTD_isError(got) || got != planes.size()) return false;
  std::vector<float> s(n);
  const double step = std::ldexp(1.0, -(int)bits);
  for (size_t c = 0; c < ch; ++c) {
    int64_t q1 = 0, q2 = 0;
    for (size_t k = 0; k < frames; ++k) {
      const size_t i = c * frames + k;
      int32_t r = (int32_t)(planes[i] | (uint32_t)planes[n + i] << 8 | (uint32_t)planes[2 * n + i] << 16);
      r = (r ^ 0x800000) - 0x800000;  // sign of the 24-bit value
      const int64_t q = r + 2 * q1 - q2;
      if (q > (1ll << 30) || q < -(1ll << 30)) return false;
      s[k * ch + c] = (float)((double)q * step);
      q2 = q1;
      q1 = q;
    }
  }
  *out = std::move(s);
  *channels = ch;
  return true;
}

// Runs the audio title in dir with the given output settings.
ChildResult run_title(const std::string &dir, std::vector<std::string> env) {
  env.insert(env.end(), {"KZV_GAME_DIR=" KZV_TITLE_AUDIO_DIR, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                         "KZV_GPU=null", "KZV_AUDIO_CHANNELS=2", "KZV_VOLUME", "KZV_BACKGROUND_MUTE"});
  return run_kzv({}, env);
}

bool asan() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(TitleAudio, GoldenDecodesAndRefusesDamagedFiles) {
  const std::vector<uint8_t> good = read_bytes(KZV_TITLE_AUDIO_GOLDEN);
  std::vector<float> s;
  uint32_t ch = 0;
  ASSERT_TRUE(decode_golden(good, &s, &ch)) << KZV_TITLE_AUDIO_GOLDEN;
  ASSERT_EQ(ch, kChannels);
  ASSERT_EQ(s.size(), kFrames * kChannels);
  // Loud enough that a wrong run cannot hide inside the tolerance.
  double sum = 0;
  for (float v : s) sum += (double)v * v;
  EXPECT_GT(std::sqrt(sum / (double)s.size()), 0.1);

  struct Damage {
    const char *what;
    size_t at;      // byte to change (or the size to cut to, for a cut)
    int change;     // added to that byte; 0: cut the file at `at`
  } const kDamaged[] = {
      {"empty", 0, 0},
      {"header only", 16, 0},
      {"cut payload", 1000, 0},
      {"magic", 0, 1},
      {"version", 4, 1},
      {"frames", 8, 1},
      {"channels", 12, 7},
      {"step bits", 14, 20},
      {"zstd frame magic", 16, 1},
  };
  for (const Damage &d : kDamaged) {
    std::vector<uint8_t> f = good;
    if (d.change == 0) f.resize(d.at);
    else f[d.at] = (uint8_t)(f[d.at] + d.change);
    EXPECT_FALSE(decode_golden(f, &s, &ch)) << d.what;
    EXPECT_TRUE(s.empty()) << d.what;
  }
}

TEST(TitleAudio, RunWithoutDeviceMatchesGolden) {
  if (asan()) GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
  std::vector<float> golden;
  uint32_t ch = 0;
  ASSERT_TRUE(decode_golden(read_bytes(KZV_TITLE_AUDIO_GOLDEN), &golden, &ch));
  const std::string dir = test_dir("title_audio_golden");
  const std::string raw = dir + "/out.f32";
  ChildResult r = run_title(dir, {"KZV_AUDIO=none", "KZV_AUDIO_RAW=" + raw});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find(kPlayed), std::string::npos) << r.output;
  const std::vector<float> out = read_f32(raw);
  ASSERT_GE(out.size(), golden.size()) << r.output;
  double worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < golden.size(); ++i) {
    const double e = std::fabs((double)out[i] - (double)golden[i]);
    if (e > worst || std::isnan(e)) {
      worst = std::isnan(e) ? INFINITY : e;
      at = i;
    }
  }
  printf("title audio: worst error %.3g (%.3f x 2^-15) at frame %zu channel %zu\n", worst, worst * 32768.0,
         at / kChannels, at % kChannels);
  EXPECT_LE(worst, kTolerance) << "frame " << at / kChannels << " channel " << at % kChannels << ": " << out[at]
                               << " against " << golden[at];
}

// SDL's disk driver writes the stream's float32 frames to a file in real time: past its leading
// silence the file must hold the frames of the raw dump in order, so the output never ran dry; and
// the dump must be the same as a run without a device gives.
TEST(TitleAudio, DiskDriverPlaysTheDumpedFramesWithoutGap) {
  if (asan()) GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
  const std::string dir = test_dir("title_audio_disk");
  const std::string disk = dir + "/disk.f32", raw = dir + "/out.f32", raw_none = dir + "/none.f32";
  ChildResult r = run_title(dir, {"KZV_AUDIO", "SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + disk,
                                  "KZV_AUDIO_PREFILL_MS=200", "KZV_AUDIO_RAW=" + raw});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find(kPlayed), std::string::npos) << r.output;
  ASSERT_NE(r.output.find("audio: SDL device"), std::string::npos) << r.output;
  ChildResult n = run_title(dir, {"KZV_AUDIO=none", "KZV_AUDIO_RAW=" + raw_none});
  ASSERT_EQ(n.exit_code, 0) << n.output;

  const std::vector<float> dumped = read_f32(raw), none = read_f32(raw_none), played = read_f32(disk);
  const size_t frames = 400 * 240 * kChannels;
  ASSERT_GE(dumped.size(), frames) << r.output;
  ASSERT_GE(none.size(), frames) << n.output;
  EXPECT_EQ(memcmp(dumped.data(), none.data(), frames * sizeof(float)), 0)
      << "the dump on the disk driver differs from the one without a device";

  // Align the two at their first sound: the file's leading silence is the device's start.
  size_t first_dumped = 0, first_played = 0;
  while (first_dumped < dumped.size() && dumped[first_dumped] == 0.0f) ++first_dumped;
  while (first_played < played.size() && played[first_played] == 0.0f) ++first_played;
  ASSERT_LT(first_dumped, dumped.size());
  ASSERT_LT(first_played, played.size()) << "the disk file holds only silence";
  ASSERT_GE(first_played, first_dumped);
  const size_t offset = first_played - first_dumped;
  ASSERT_EQ(offset % kChannels, 0u) << "the file's channels are shifted";
  // The renderer's Stop leaves up to the prefill and the device's own buffer unplayed, and the
  // device plays silence after it: the file's trailing silence is not compared. At least 1.5 s
  // must be in the file.
  size_t end = played.size();
  while (end > first_played && played[end - 1] == 0.0f) --end;
  const size_t overlap = std::min(end - offset, dumped.size());
  ASSERT_GE(overlap, (size_t)300 * 240 * kChannels) << "only " << overlap / kChannels << " frames played";
  size_t mismatch = overlap;
  for (size_t i = 0; i < overlap && mismatch == overlap; ++i)
    if (played[offset + i] != dumped[i]) mismatch = i;
  EXPECT_EQ(mismatch, overlap) << "frame " << mismatch / kChannels << " of the dump differs on the disk: "
                               << played[offset + mismatch] << " against " << dumped[mismatch];
}

}  // namespace
