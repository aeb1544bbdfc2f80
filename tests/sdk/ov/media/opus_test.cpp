/*
 * Checks the hardware Opus overrides by feeding them packet files and comparing results, sample
 * counts and PCM with libopus. The packets are pointers into the loaded file, and each keeps its
 * 8-byte header because the override reads that too. A decoder is known by the address of the
 * test's object: init registers it, decode looks it up and fini removes it. Cases that print or
 * end the process run in a child, whose exit code and output are then examined. The last tests run
 * decodes against re-initialisation and finalisation on other threads.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ov/ov_media_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/sdk/ov/media/media_call.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// The result expected from refused initialisations and refused packets alike.
constexpr u64 kErr = 0x1FCD1;

std::vector<u8> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// The header stores its size with the high byte first: 00 00 01 02 gives 258.
u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// One packet of a packet file: the header and the payload, as the game hands them over.
struct Packet {
  // Points into the file's vector, so that vector must outlive the packet and must not be resized.
  const u8 *data;  // header first
  u64 size;        // header included
};

// The first header word counts the payload alone, so a size of 100 makes a packet of 108 bytes and
// the next one starts 108 further on. The file must consist of whole packets; a tail of fewer than
// 8 bytes ends the walk.
std::vector<Packet> packets(const std::vector<u8> &file) {
  std::vector<Packet> out;
  for (u64 at = 0; at + 8 <= file.size();) {
    u64 n = 8 + be32(&file[at]);
    out.push_back({&file[at], n});
    at += n;
  }
  return out;
}

// All decoders are given the same work buffer, even those alive at the same time in the thread
// tests, so the override must not keep decoder state in it. The buffer is 0x9000 bytes whatever
// work says; work is only the size the call claims.
u64 init(void *obj, int rate, int channels, u64 work = 0x9000) {
  static u8 work_buf[0x9000];
  return ov_call(ov_sym::codec_Initialize, {gp(obj), (u64)rate, (u64)channels, gp(work_buf), work});
}

void fini(void *obj) { ov_call(ov_sym::codec_Finalize, {gp(obj)}); }

struct Decoded {
  u64 result, consumed;
  i32 samples;
};

Decoded decode(void *obj, const u8 *in, u64 in_size, int16_t *out, u64 out_bytes) {
  // Preset to values that a good decode does not leave behind, so an output the override failed to
  // write shows up in the caller's checks.
  Decoded d{~0ull, 0xAAAA, -7};
  d.result = ov_call(ov_sym::codec_Decode, {gp(obj), gp(&d.consumed), gp(&d.samples), gp(out), out_bytes, gp(in), in_size});
  return d;
}

struct StreamCase {
  const char *stream;
  int rate, channels;
};

// Streams encoded by opusenc at build time, decoded at the rates and channel counts the game uses.
const StreamCase kStreams[] = {
    {"stereo48", 48000, 2}, {"stereo48", 48000, 1}, {"mono16", 16000, 1},
    {"mono16", 48000, 2},   {"stereo48_60ms", 24000, 2}, {"stereo48_60ms", 8000, 1},
};

TEST(OpusDecode, PacketsDecodeToTheSamePcmAsLibopusItself) {
  for (const StreamCase &s : kStreams) {
    SCOPED_TRACE(std::string(s.stream) + " at " + std::to_string(s.rate) + "/" + std::to_string(s.channels));
    std::vector<u8> file = read_bytes(std::string(KZV_MEDIA_DATA) + "/" + s.stream + ".pkt");
    std::vector<Packet> ps = packets(file);
    ASSERT_GT(ps.size(), 50u);
    alignas(64) static u8 obj[64];
    ASSERT_EQ(init(obj, s.rate, s.channels), 0u);
    EXPECT_EQ(ov_call(ov_sym::codec_GetSampleRate, {gp(obj)}), (u64)s.rate);
    EXPECT_EQ(ov_call(ov_sym::codec_GetChannelCount, {gp(obj)}), (u64)s.channels);
    int err = 0;
    OpusDecoder *ref = opus_decoder_create(s.rate, s.channels, &err);
    ASSERT_TRUE(ref);
    // An Opus packet lasts at most 120 ms, so this is the largest sample count per channel: 5760
    // at 48000 Hz, 960 at 8000 Hz.
    const int frames = s.rate / 1000 * 120;
    std::vector<int16_t> got(frames * s.channels), want(frames * s.channels);
    size_t mismatches = 0;
    for (const Packet &p : ps) {
      // Clears away the previous packet's PCM, so samples the override does not write cannot pass
      // as decoded ones.
      std::fill(got.begin(), got.end(), (int16_t)0x5555);
      Decoded d = decode(obj, p.data, p.size, got.data(), got.size() * 2);
      // libopus takes the bare payload and a capacity in samples per channel, while the override
      // takes the header as well and a capacity in bytes. Opus carries state from packet to
      // packet, so both decoders must see the same packets in the same order.
      int n = opus_decode(ref, p.data + 8, (opus_int32)(p.size - 8), want.data(), frames, 0);
      ASSERT_GT(n, 0);
      ASSERT_EQ(d.result, 0u);
      EXPECT_EQ(d.consumed, p.size);
      ASSERT_EQ(d.samples, n);
      // Compares only what was decoded: 960 stereo samples are 3840 bytes. Differences are
      // counted, so a bad stream gives one failure instead of one for each packet.
      if (memcmp(got.data(), want.data(), (size_t)n * s.channels * 2)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    opus_decoder_destroy(ref);
    fini(obj);
  }
}

TEST(OpusDecode, WorkBufferSizeOnlyForServedRatesAndChannels) {
  const struct {
    int rate, channels;
    u64 size;
  } cases[] = {{48000, 2, 0x9000}, {8000, 1, 0x9000}, {12000, 2, 0x9000}, {16000, 1, 0x9000}, {24000, 2, 0x9000},
               {44100, 2, 0},      {48000, 3, 0},     {48000, 0, 0},      {0, 1, 0},          {-48000, 2, 0}};
  // The casts extend the sign as a 32-bit argument widened to a register would have it: -48000
  // arrives as 0xffffffffffff4480.
  for (const auto &c : cases)
    EXPECT_EQ(ov_call(ov_sym::codec_GetWorkBufferSize, {(u64)(i64)c.rate, (u64)(i64)c.channels}), c.size)
        << c.rate << "/" << c.channels;
}

TEST(OpusDecode, RefusedInitialisationsCreateNothing) {
  alignas(64) static u8 obj[64];
  int before = ov_opus_decoder_count();
  EXPECT_EQ(ov_call(ov_sym::codec_Initialize, {0, 48000, 2, 0, 0x9000}), kErr);  // null object
  EXPECT_EQ(init(obj, 44100, 2), kErr);
  EXPECT_EQ(init(obj, 48000, 3), kErr);
  EXPECT_EQ(init(obj, 48000, 0), kErr);
  // One byte less than the 0x9000 that GetWorkBufferSize reports.
  EXPECT_EQ(init(obj, 48000, 2, 0x8fff), kErr);
  // Measured against the count on entry, so decoders that were already alive do not matter.
  EXPECT_EQ(ov_opus_decoder_count(), before);
}

TEST(OpusDecode, InitialisingTwiceKeepsOneDecoderWithTheNewFormat) {
  alignas(64) static u8 obj[64];
  int before = ov_opus_decoder_count();
  ASSERT_EQ(init(obj, 48000, 2), 0u);
  ASSERT_EQ(init(obj, 16000, 1), 0u);
  // The second call uses the same object address, so it has to replace the first decoder; keeping
  // both would give before + 2.
  EXPECT_EQ(ov_opus_decoder_count(), before + 1);
  EXPECT_EQ(ov_call(ov_sym::codec_GetSampleRate, {gp(obj)}), 16000u);
  EXPECT_EQ(ov_call(ov_sym::codec_GetChannelCount, {gp(obj)}), 1u);
  EXPECT_EQ(ov_call(ov_sym::codec_Reset, {gp(obj)}), 0u);
  fini(obj);
  EXPECT_EQ(ov_opus_decoder_count(), before);
}

// Packets that must be refused before anything is decoded: result, nothing written.
TEST(OpusDecode, BadPacketsAreRefusedWithoutDecoding) {
  std::vector<u8> file = read_bytes(std::string(KZV_MEDIA_DATA) + "/stereo48.pkt");
  std::vector<Packet> ps = packets(file);
  ASSERT_FALSE(ps.empty());
  const Packet &p = ps[5];
  std::vector<u8> top(p.data, p.data + p.size);
  // Sets the highest bit of the size word, so a size of 100 would read as 0x80000064 while the
  // real length is still passed.
  top[0] |= 0x80;
  alignas(64) static u8 obj[64];
  ASSERT_EQ(init(obj, 48000, 2), 0u);
  static int16_t out[5760 * 2];
  u64 consumed = 0;
  i32 samples = 0;
  struct Case {
    const char *what;
    const u8 *in;
    u64 in_size;
    int16_t *out;
    u64 out_bytes;
    u64 *consumed;
    i32 *samples;
  } cases[] = {
      {"size above what was passed", p.data, p.size - 1, out, sizeof out, &consumed, &samples},
      {"top bit of the size", top.data(), top.size(), out, sizeof out, &consumed, &samples},
      {"shorter than the header", p.data, 7, out, sizeof out, &consumed, &samples},
      {"no input", nullptr, p.size, out, sizeof out, &consumed, &samples},
      {"no output", p.data, p.size, nullptr, sizeof out, &consumed, &samples},
      {"no consumed", p.data, p.size, out, sizeof out, nullptr, &samples},
      {"no samples", p.data, p.size, out, sizeof out, &consumed, nullptr},
  };
  for (const Case &c : cases) {
    // Set afresh for each case, so a stray write is blamed on the case that made it. Where one of
    // the pointers is null, the remaining outputs must still stay untouched.
    memset(out, 0x55, sizeof out);
    consumed = 0xAAAA;
    samples = -7;
    u64 r = ov_call(ov_sym::codec_Decode, {gp(obj), gp(c.consumed), gp(c.samples), gp(c.out), c.out_bytes, gp(c.in), c.in_size});
    EXPECT_EQ(r, kErr) << c.what;
    EXPECT_EQ(out[0], 0x5555) << c.what;
    EXPECT_EQ(consumed, 0xAAAAu) << c.what;
    EXPECT_EQ(samples, -7) << c.what;
  }
  // An output too small for the packet's frame is libopus's refusal, with the same result.
  Decoded d = decode(obj, p.data, p.size, out, 100);
  // 100 bytes hold 25 stereo samples, less than even the shortest Opus frame of 2.5 ms, which is
  // 120 samples at 48000 Hz.
  EXPECT_EQ(d.result, kErr);
  fini(obj);
}

TEST(OpusDecode, EmptyPayloadConsumesTheHeaderAndSkipsTheRangeCheck) {
  ChildResult r = run_in_child([] {
    alignas(64) static u8 obj[64];
    if (init(obj, 48000, 2)) _exit(2);
    // The first word is the payload size, 0, and the second is the final range.
    static const u8 empty[8] = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};  // a range that cannot match
    static int16_t out[960 * 2];
    Decoded d = decode(obj, empty, sizeof empty, out, sizeof out);
    // The 960 samples expected are exactly what out has room for. Code 3 marks a wrong decode and
    // code 2 a failed initialisation.
    _exit(d.result == 0 && d.consumed == 8 && d.samples == 960 ? 0 : 3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("final range"), std::string::npos) << r.output;
}

TEST(OpusDecode, WrongFinalRangeIsLoggedOnceAndTheBytesAreStillDecoded) {
  ChildResult r = run_in_child([] {
    std::vector<u8> file = read_bytes(std::string(KZV_MEDIA_DATA) + "/stereo48.pkt");
    std::vector<Packet> ps = packets(file);
    alignas(64) static u8 obj[64];
    if (init(obj, 48000, 2)) _exit(2);
    static int16_t out[5760 * 2];
    for (int i = 0; i < 3; ++i) {
      std::vector<u8> bad(ps[i].data, ps[i].data + ps[i].size);
      // Byte 7 is the lowest byte of the range word. The payload is unchanged, so the decode
      // itself must still succeed.
      bad[7] ^= 1;
      Decoded d = decode(obj, bad.data(), bad.size(), out, sizeof out);
      if (d.result || d.samples <= 0) _exit(3);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t at = r.output.find("[host] vz::codec: Opus final range 0x");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(logged once)\n", at), std::string::npos) << r.output;
  // The search starts at the end of the first line, so it finds a mention only if the second or
  // third bad packet was logged too.
  EXPECT_EQ(r.output.find("Opus final range", r.output.find('\n', at)), std::string::npos) << "a second line:\n" << r.output;
}

void unknown_rate() { ov_call(ov_sym::codec_GetSampleRate, {0x1234}); }
void unknown_channels() { ov_call(ov_sym::codec_GetChannelCount, {0x1234}); }
void unknown_reset() { ov_call(ov_sym::codec_Reset, {0x1234}); }
// The other arguments are all usable, so the unknown object is the only thing the call can stop
// on.
void unknown_decode() {
  static const u8 in[8] = {};
  static int16_t out[4];
  decode((void *)0x1234, in, sizeof in, out, sizeof out);
}
void unknown_fini() { ov_call(ov_sym::codec_Finalize, {0x1234}); }
// The first fini removes the decoder, so the second meets an address that is no longer known. That
// address is not fixed, which is why the expected message ends at 0x.
void fini_twice() {
  alignas(64) static u8 obj[64];
  init(obj, 48000, 2);
  fini(obj);
  fini(obj);
}

class OpusFatal : public FatalCases {};

INSTANTIATE_TEST_SUITE_P(
    Unknown, OpusFatal,
    ::testing::Values(
        FatalCase{"SampleRate", unknown_rate, "vz::codec::GetHardwareOpusDecoderSampleRate: unknown hardware Opus decoder 0x1234"},
        FatalCase{"ChannelCount", unknown_channels,
                  "vz::codec::GetHardwareOpusDecoderChannelCount: unknown hardware Opus decoder 0x1234"},
        FatalCase{"Reset", unknown_reset, "vz::codec::ResetHardwareOpusDecoder: unknown hardware Opus decoder 0x1234"},
        FatalCase{"Decode", unknown_decode, "vz::codec::DecodeOpusInterleavedWithHardware: unknown hardware Opus decoder 0x1234"},
        FatalCase{"Finalize", unknown_fini, "vz::codec::FinalizeHardwareOpusDecoder: unknown decoder 0x1234"},
        FatalCase{"FinalizeTwice", fini_twice, "vz::codec::FinalizeHardwareOpusDecoder: unknown decoder 0x"}),
    fatal_case_name);

TEST_P(OpusFatal, Stops) { expect_fatal(GetParam()); }

// Decodes on one decoder keep going while another thread re-initialises it, and while other
// decoders are created and finalised around it (the list changes under the look-ups).
TEST(OpusDecode, DecodesRunThroughReinitialisationAndFinalisation) {
  std::vector<u8> file = read_bytes(std::string(KZV_MEDIA_DATA) + "/stereo48.pkt");
  std::vector<Packet> ps = packets(file);
  ASSERT_GT(ps.size(), 40u);
  alignas(64) static u8 shared[64];
  alignas(64) static u8 churn[4][64];
  ASSERT_EQ(init(shared, 48000, 2), 0u);
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&, t] {
      // Room for 120 ms of stereo at 48000 Hz, which is enough for either format the decoder may
      // have at the time of a call.
      std::vector<int16_t> out(5760 * 2);
      // Each thread starts at a different packet. The PCM is not compared, since the interleaving
      // of the threads decides the order in which the decoder sees the packets.
      for (size_t i = t; i < 120; ++i) {
        const Packet &p = ps[i % ps.size()];
        Decoded d = decode(shared, p.data, p.size, out.data(), out.size() * 2);
        if (d.result || d.samples <= 0 || d.consumed != p.size) ++failures;
      }
    });
  ts.emplace_back([&] {
    // Even rounds ask for 48000 Hz stereo and odd ones for 24000 Hz mono, so the format changes
    // under the decoding threads each time after the first.
    for (int i = 0; i < 40; ++i)
      if (init(shared, i % 2 ? 24000 : 48000, i % 2 ? 1 : 2)) ++failures;
  });
  ts.emplace_back([&] {
    std::vector<int16_t> out(5760 * 2);
    // Goes on until told to stop, but for at least 8 rounds, so each of the four objects is
    // created and finalised twice or more.
    for (int i = 0; !stop.load() || i < 8; ++i) {
      u8 *obj = churn[i % 4];
      if (init(obj, 48000, 2)) ++failures;
      const Packet &p = ps[i % ps.size()];
      if (decode(obj, p.data, p.size, out.data(), out.size() * 2).result) ++failures;
      fini(obj);
    }
  });
  for (int i = 0; i < 4; ++i) ts[i].join();
  // The churning thread is the last in ts and waits for this flag, so joining it any earlier would
  // hang.
  stop = true;
  ts[4].join();
  EXPECT_EQ(failures.load(), 0);
  fini(shared);
}

// A decoder finalised while another thread decodes with it: the decode in progress ends
// normally (finalisation waits for it), and the thread's next call is the named fatal, not a
// use of freed memory.
TEST(OpusDecode, FinalisingDuringDecodesWaitsForTheDecodeInProgress) {
  ChildResult r = run_in_child([] {
    // Static, as are obj and decoded, because the thread's lambda captures nothing.
    static std::vector<u8> file = read_bytes(std::string(KZV_MEDIA_DATA) + "/stereo48.pkt");
    static std::vector<Packet> ps = packets(file);
    alignas(64) static u8 obj[64];
    if (init(obj, 48000, 2)) _exit(2);
    static std::atomic<int> decoded{0};
    std::thread t([] {
      std::vector<int16_t> out(5760 * 2);
      for (size_t i = 0;; ++i) {
        const Packet &p = ps[i % ps.size()];
        // A refused decode ends the child with 3, which keeps it apart from the fatal's 70
        // expected below.
        if (decode(obj, p.data, p.size, out.data(), out.size() * 2).result) _exit(3);
        ++decoded;
      }
    });
    while (decoded.load() < 20) usleep(1000);
    fini(obj);
    t.join();  // never returns: the decoding thread ends the process
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("vz::codec::DecodeOpusInterleavedWithHardware: unknown hardware Opus decoder 0x"),
            std::string::npos)
      << r.output;
  // In a sanitizer build, a use of the freed decoder would print a report containing this word.
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

}  // namespace
