// The pipeline-key file reader with its record checks, and the pipeline cache file's trailer and
// header check, on arbitrary bytes. None of it may read outside the input or crash, and what
// passes must hold what the checks promise.
//
// Input: a flag byte, then the file's bytes. Flag bit 0: a cache file (else a key file); bit 1:
// the device is the one the cache header names (else a fixed device); bits 2-3: the feedback mode
// the key file is read under; bit 4: the key file's records are also held to a small device's
// limits and formats. Seeds are key and cache files written by a test run, in
// <build>/fuzz/seeds/pipe_keys:
//   fuzz_pipe_keys corpus/ <build>/fuzz/seeds/pipe_keys
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/keys/keys_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

namespace {

// A device that draws to every colour and depth format but RGBA16F, with few sample counts and
// the smallest limits Vulkan allows.
int small_optimal(VkFormat f, VkFormatFeatureFlags *have) {
  *have = f == VK_FORMAT_R16G16B16A16_SFLOAT ? 0 : 0xFFFFFFFFu;
  return 1;
}
const VkPipeStateAnswers kSmallAnswers = {nullptr, small_optimal};
const KeysDevice kSmall = {VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT,
                           VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_1_BIT, 2047, 2048};

void key_file(const u8 *d, size_t n, int feedback, bool device) {
  static bool answered = (vk_pipe_state_answers_set(&kSmallAnswers), true);
  (void)answered;
  KeysParsed kp;
  if (!keys_parse(d, n, feedback, &kp, device ? &kSmall : nullptr)) return;
  if (!kp.header_ok && (kp.n || kp.recs)) abort();
  if (kp.n + kp.bad > (n > KEYS_HEADER ? (n - KEYS_HEADER) / KEYS_REC : 0)) abort();
  SeenSet seen{};
  for (size_t i = 0; i < kp.n; ++i) {
    if (keyrec_problem(&kp.recs[i])) abort();
    if (device && keyrec_device_problem(&kp.recs[i], &kSmall)) abort();
    if (feedback != 2 && kp.recs[i].s.feedback) abort();
    if (seen_add(&seen, rec_hash(&kp.recs[i])) < 0) abort();
  }
  for (size_t i = 0; i < kp.n; ++i)
    if (!seen_has(&seen, rec_hash(&kp.recs[i]))) abort();
  seen_free(&seen);
  free(kp.recs);
}

void cache_file(const u8 *d, size_t n, bool own) {
  VkPhysicalDeviceProperties p{};
  p.vendorID = 0x10005;
  if (own && n >= CACHE_HEADER) {
    memcpy(&p.vendorID, d + 8, 4);
    memcpy(&p.deviceID, d + 12, 4);
    memcpy(p.pipelineCacheUUID, d + 16, VK_UUID_SIZE);
  }
  const u8 *data = nullptr;
  size_t dn = 0;
  const char *why = cache_check(d, n, &p, &data, &dn);
  if (why && (data || dn)) abort();
  if (!why && (data != d || dn + sizeof(CacheTrailer) != n || dn <= CACHE_HEADER)) abort();
  // What a save writes for these bytes reads back as them.
  size_t wn = 0;
  u8 *w = cache_wrap(d, n, &wn);
  if (!w) return;
  why = cache_check(w, wn, &p, &data, &dn);
  if (n > CACHE_HEADER && own && d[4] == 1 && !d[5] && !d[6] && !d[7] && (why || dn != n)) abort();
  free(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (n < 1) return 0;
  u8 flags = data[0];
  if (flags & 1)
    cache_file(data + 1, n - 1, flags & 2);
  else
    key_file(data + 1, n - 1, (flags >> 2) & 3, flags & 16);
  return 0;
}
