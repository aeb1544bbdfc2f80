// CRC-32C and SHA-256 against published vectors, on every path the processor offers.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <string>

#include "sdk/fs/zjformat/zj_int.h"

namespace {

std::string hex(const zj::Digest &d) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// crc is the finished value, after the final inversion.
struct CrcVector {
  std::vector<uint8_t> bytes;
  uint32_t crc;
};

std::vector<CrcVector> crc_vectors() {
  std::vector<CrcVector> v;
  std::string digits = "123456789";
  v.push_back({{digits.begin(), digits.end()}, 0xE3069283});
  v.push_back({std::vector<uint8_t>(32, 0), 0x8A9136AA});
  v.push_back({std::vector<uint8_t>(32, 0xFF), 0x62A8AB43});
  std::vector<uint8_t> up(32), down(32);
  for (int i = 0; i < 32; i++) {
    up[i] = uint8_t(i);
    down[i] = uint8_t(31 - i);
  }
  v.push_back({up, 0x46DD794E});
  v.push_back({down, 0x113FDB5C});
  v.push_back({{}, 0});
  return v;
}

// The functions under test work on the raw running state, so the caller supplies the start value
// 0xFFFFFFFF and the final inversion. For empty input the state comes back unchanged, and
// 0xFFFFFFFF ^ 0xFFFFFFFF gives the expected 0.
TEST(ZjCrc32c, KnownVectorsOnEveryPath) {
  std::vector<std::pair<const char *, zj::detail::Crc32cFn>> paths = {
      {"table", zj::detail::crc32c_table}, {"selected", zj::detail::crc32c_function()}};
  if (zj::detail::crc32c_hardware_available())
    paths.push_back({"hardware", zj::detail::crc32c_hardware});
  for (auto [name, fn] : paths)
    for (const CrcVector &v : crc_vectors())
      EXPECT_EQ(fn(0xFFFFFFFFu, v.bytes.data(), v.bytes.size()) ^ 0xFFFFFFFFu, v.crc)
          << name << " over " << v.bytes.size() << " bytes";
}

// Every length from 0 to 300 at every start offset modulo 8, and pieces fed one after another,
// agree between the table and the instruction (the instruction path's word, block and tail
// steps and the table's eight-byte steps all take part).
TEST(ZjCrc32c, TableAndHardwareAgreeOnAllShapes) {
  // GTEST_SKIP leaves the test here, so the hardware function is not called on a processor without
  // the instruction.
  if (!zj::detail::crc32c_hardware_available()) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(7);
  // The furthest read in the loops ends at 7 + 300 = 307. The full 400 bytes are used by the
  // piecewise check, and the fixed seed makes a failure repeatable.
  std::vector<uint8_t> buf(400);
  for (auto &b : buf) b = uint8_t(rng());
  for (size_t start = 0; start < 8; start++)
    for (size_t n = 0; n <= 300; n++) {
      uint32_t t = zj::detail::crc32c_table(0xFFFFFFFFu, buf.data() + start, n);
      uint32_t h = zj::detail::crc32c_hardware(0xFFFFFFFFu, buf.data() + start, n);
      ASSERT_EQ(t, h) << "start " << start << " length " << n;
    }
  uint32_t whole = zj::detail::crc32c_table(0xFFFFFFFFu, buf.data(), buf.size());
  // The pieces are 13, 200 and 187 bytes, together 400. The state passes from one implementation
  // to the other and back, which works only if both keep it in the same form.
  uint32_t pieces = zj::detail::crc32c_hardware(0xFFFFFFFFu, buf.data(), 13);
  pieces = zj::detail::crc32c_table(pieces, buf.data() + 13, 200);
  pieces = zj::detail::crc32c_hardware(pieces, buf.data() + 213, buf.size() - 213);
  EXPECT_EQ(whole, pieces);
}

// input is repeated repeat times before hashing, which keeps the million-byte message out of the
// table.
struct ShaVector {
  std::string input;
  size_t repeat;
  const char *digest;
};

const ShaVector kSha[] = {
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(ZjSha256, FipsVectorsOneShotAndInPieces) {
  for (const ShaVector &v : kSha) {
    std::string all;
    for (size_t i = 0; i < v.repeat; i++) all += v.input;
    EXPECT_EQ(hex(zj::Sha256::digest(all.data(), all.size())), v.digest) << v.input.substr(0, 8);
    // Uneven pieces cross block boundaries in every way.
    zj::Sha256 h;
    // The steps run 1, 4, 13, 40, 121, 107, 65 and so on. The remainder is at most 256 and 1 is
    // added, so a step lies between 1 and 257 and the loop moves forward. Empty input skips the
    // loop, so finish is then tested without an update.
    size_t at = 0, step = 1;
    while (at < all.size()) {
      size_t n = std::min(step, all.size() - at);
      h.update(all.data() + at, n);
      at += n;
      step = step * 3 % 257 + 1;
    }
    EXPECT_EQ(hex(h.finish()), v.digest) << "pieces of " << v.input.substr(0, 8);
  }
}

// Both primitives keep no shared mutable state after their one-time choices: threads hashing at
// once agree with one thread (run under the thread sanitizer too).
TEST(ZjHashes, ConcurrentUseAgrees) {
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13 + 1);
  const zj::Digest digest = zj::Sha256::digest(data.data(), data.size());
  const uint32_t crc = zj::detail::crc32c(data.data(), data.size());
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector keeps its size while they run. The
  // shared data, digest and crc are only read.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      // A round adds 1 only when both hashes match, so a faultless thread ends at 20.
      for (int k = 0; k < 20; k++)
        good[t] += zj::Sha256::digest(data.data(), data.size()) == digest &&
                   zj::detail::crc32c(data.data(), data.size()) == crc;
    });
  // Joining comes before good is read and before the locals captured by reference go out of scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(8, 20));
}

}  // namespace
