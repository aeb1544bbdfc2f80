// Build-time data of the media services' tests, fuzz seeds and benchmarks:
//   kzvmedia pcm OUT SECONDS CHANNELS RATE   a deterministic 16-bit PCM signal for opusenc --raw
//   kzvmedia opus IN.opus OUT.pkt            the Ogg stream's Opus packets, each with the 8-byte
//                                            big-endian header the game puts in front of a packet
//                                            (payload size, the encoder's final range)
//   kzvmedia xgly FONT.ttf OUTDIR            the six shared-font containers wrapping one font
//   kzvmedia seeds-opus IN.pkt DIR           fuzz seeds: one packet per file, a byte for the
//                                            decoder's format and one for the output size first
//   kzvmedia seeds-xgly FONT.ttf DIR         fuzz seeds: small containers of the font's start
//   kzvmedia seeds-text DIR                  fuzz seeds: limits and texts for the keyboard
// Exit 0, or 1 with a line naming the file and what is wrong with it.
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_font.h"

namespace {

typedef std::vector<uint8_t> Bytes;

[[noreturn]] void die(const std::string &what) {
  fprintf(stderr, "kzvmedia: %s\n", what.c_str());
  exit(1);
}

Bytes read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) die(std::string(path) + ": cannot open");
  Bytes b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

void write_file(const std::string &path, const Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f)) die(path + ": cannot write");
}

void put_be32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

// A chirp over a slow tone with a little noise: enough for the encoder to use its whole range
// of modes, and the same bytes on every build.
int pcm(const char *out, double seconds, int channels, int rate) {
  Bytes b;
  uint32_t seed = 12345;
  long frames = (long)(seconds * rate);
  for (long i = 0; i < frames; ++i) {
    double t = (double)i / rate;
    for (int ch = 0; ch < channels; ++ch) {
      double f = 200.0 + 3000.0 * t / seconds + 150.0 * ch;
      seed = seed * 1664525u + 1013904223u;
      double noise = ((seed >> 16) & 0xFFFF) / 65536.0 - 0.5;
      double v = 0.45 * sin(2 * M_PI * f * t) + 0.2 * sin(2 * M_PI * 97.0 * t) + 0.05 * noise;
      int16_t s = (int16_t)lrint(v * 32767.0);
      b.push_back((uint8_t)(s & 0xFF));
      b.push_back((uint8_t)((uint16_t)s >> 8));
    }
  }
  write_file(out, b);
  return 0;
}

// The Ogg stream's packets in order (the pages' lacing joins packets across pages).
std::vector<Bytes> ogg_packets(const char *path, const Bytes &f) {
  std::vector<Bytes> packets;
  Bytes cur;
  size_t at = 0;
  while (at < f.size()) {
    if (f.size() - at < 27 || memcmp(&f[at], "OggS", 4)) die(std::string(path) + ": no Ogg page at byte " + std::to_string(at));
    size_t segs = f[at + 26];
    if (f.size() - at < 27 + segs) die(std::string(path) + ": cut page at byte " + std::to_string(at));
    size_t body = at + 27 + segs;
    size_t total = 0;
    for (size_t i = 0; i < segs; ++i) total += f[at + 27 + i];
    if (f.size() - body < total) die(std::string(path) + ": cut page body at byte " + std::to_string(at));
    for (size_t i = 0; i < segs; ++i) {
      size_t lace = f[at + 27 + i];
      cur.insert(cur.end(), f.begin() + (long)body, f.begin() + (long)(body + lace));
      body += lace;
      if (lace < 255) {
        packets.push_back(cur);
        cur.clear();
      }
    }
    at = body;
  }
  return packets;
}

int opus(const char *in, const char *out) {
  Bytes f = read_file(in);
  std::vector<Bytes> packets = ogg_packets(in, f);
  if (packets.size() < 3 || packets[0].size() < 19 || memcmp(packets[0].data(), "OpusHead", 8))
    die(std::string(in) + ": not an Ogg Opus stream");
  int channels = packets[0][9];
  int err = 0;
  OpusDecoder *dec = opus_decoder_create(48000, channels, &err);
  if (!dec) die(std::string("opus_decoder_create: ") + opus_strerror(err));
  Bytes b;
  std::vector<opus_int16> pcm(5760 * channels);
  // Packets 0 and 1 are the stream's head and tags. The final range is the one the decoder
  // ends with, which equals the encoder's for an intact packet.
  for (size_t i = 2; i < packets.size(); ++i) {
    const Bytes &p = packets[i];
    int n = opus_decode(dec, p.data(), (opus_int32)p.size(), pcm.data(), 5760, 0);
    if (n < 0) die(std::string(in) + ": packet " + std::to_string(i) + ": " + opus_strerror(n));
    opus_uint32 range = 0;
    opus_decoder_ctl(dec, OPUS_GET_FINAL_RANGE(&range));
    put_be32(b, (uint32_t)p.size());
    put_be32(b, range);
    b.insert(b.end(), p.begin(), p.end());
  }
  opus_decoder_destroy(dec);
  write_file(out, b);
  return 0;
}

// Each container has its own mask; every whole big-endian word of the payload is stored XORed
// with it, so its first word unmasks to the font's own magic.
int xgly(const char *font, const char *dir) {
  static const char *const kFiles[6] = {
      "0-standard.xgly",     "1-chinese-simplified.xgly", "2-chinese-simplified-extension.xgly",
      "3-chinese-traditional.xgly", "4-korean.xgly",      "5-veltrix-extension.xgly",
  };
  Bytes ttf = read_file(font);
  if (ttf.size() < 4 || ttf.size() > 0x3000000) die(std::string(font) + ": not a font of a usable size");
  for (int i = 0; i < 6; ++i) {
    uint32_t mask = 0x9E3779B9u * (uint32_t)(i + 1) ^ 0x5A5A0000u;
    Bytes b;
    put_be32(b, mask ^ OV_XGLY_KEY);
    put_be32(b, (uint32_t)ttf.size() ^ mask);
    size_t words = ttf.size() / 4 * 4;
    for (size_t k = 0; k < words; k += 4) {
      uint32_t w = (uint32_t)ttf[k] << 24 | (uint32_t)ttf[k + 1] << 16 | (uint32_t)ttf[k + 2] << 8 | ttf[k + 3];
      put_be32(b, w ^ mask);
    }
    b.insert(b.end(), ttf.begin() + (long)words, ttf.end());
    write_file(std::string(dir) + "/" + kFiles[i], b);
  }
  return 0;
}

Bytes container(const Bytes &payload, uint32_t mask) {
  Bytes b;
  put_be32(b, mask ^ OV_XGLY_KEY);
  put_be32(b, (uint32_t)payload.size() ^ mask);
  for (size_t k = 0; k < payload.size(); ++k) b.push_back(payload[k] ^ (uint8_t)(mask >> (24 - 8 * (k % 4))));
  return b;
}

int seeds_opus(const char *in, const char *dir) {
  Bytes f = read_file(in);
  int n = 0;
  for (size_t at = 0; at + 8 <= f.size() && n < 24; ++n) {
    size_t len = 8 + ((size_t)f[at] << 24 | (size_t)f[at + 1] << 16 | (size_t)f[at + 2] << 8 | f[at + 3]);
    if (len > f.size() - at) die(std::string(in) + ": cut packet at byte " + std::to_string(at));
    Bytes b = {(uint8_t)(n % 2 ? 0x84 : 0x04), 240};  // 48 kHz stereo or mono, a full output
    b.insert(b.end(), f.begin() + (long)at, f.begin() + (long)(at + len));
    write_file(std::string(dir) + "/packet" + std::to_string(n), b);
    at += len;
  }
  return 0;
}

int seeds_xgly(const char *font, const char *dir) {
  Bytes ttf = read_file(font);
  const size_t sizes[] = {4, 64, 1024};
  for (size_t s : sizes) {
    if (ttf.size() < s) die(std::string(font) + ": too short");
    write_file(std::string(dir) + "/font" + std::to_string(s), container(Bytes(ttf.begin(), ttf.begin() + (long)s), 0x1234567u * (uint32_t)s));
  }
  write_file(std::string(dir) + "/otto", container(Bytes{'O', 'T', 'T', 'O', 0, 1}, 0));
  return 0;
}

int seeds_text(const char *dir) {
  // cap, max, disabled bits (bit 0: number pad), then the text
  const std::string texts[] = {
      std::string("\x20\x09\x2c", 3) + "a@b%c\\d e/f",
      std::string("\x10\x03\x00", 3) + "\xE5\xB0\x8F\xE9\xA9\xAC\xF0\x9F\x90\xB4",
      std::string("\x08\x08\x01", 3) + "a1b2c3",
      std::string("\x40\x40\x00", 3) + "\xED\xA0\x80\xF4\x90\x80\x80\xC3",
      std::string("\x40\x40\x00", 3) + std::string("\x3D\xD8\x41\x00\x34\xDC\x3D\xD8\x34\xDC", 10),
  };
  int i = 0;
  for (const std::string &t : texts) write_file(std::string(dir) + "/text" + std::to_string(i++), Bytes(t.begin(), t.end()));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && !strcmp(argv[1], "pcm")) return pcm(argv[2], atof(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc == 4 && !strcmp(argv[1], "opus")) return opus(argv[2], argv[3]);
  if (argc == 4 && !strcmp(argv[1], "xgly")) return xgly(argv[2], argv[3]);
  if (argc == 4 && !strcmp(argv[1], "seeds-opus")) return seeds_opus(argv[2], argv[3]);
  if (argc == 4 && !strcmp(argv[1], "seeds-xgly")) return seeds_xgly(argv[2], argv[3]);
  if (argc == 3 && !strcmp(argv[1], "seeds-text")) return seeds_text(argv[2]);
  fprintf(stderr, "usage: kzvmedia pcm OUT SECONDS CHANNELS RATE | opus IN.opus OUT.pkt | xgly FONT.ttf OUTDIR | "
                  "seeds-opus IN.pkt DIR | seeds-xgly FONT.ttf DIR | seeds-text DIR\n");
  return 2;
}
