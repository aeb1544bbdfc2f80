// Writes the seed inputs of fuzz_ov_sockaddr into the folder given: the records, poll arrays and
// option values the game sends in LAN play (see fuzz_ov_sockaddr.cpp for the layout).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

void put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

std::vector<uint8_t> option(int level, int opt, std::initializer_list<int> value) {
  std::vector<uint8_t> b = {3, 0};
  put32(b, (uint32_t)level);
  put32(b, (uint32_t)opt);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_ov_sockaddr DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = true;
  ok &= seed_save(dir, "bind_loopback", bytes({0, 16, 16, 2, 0xb7, 0x98, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  ok &= seed_save(dir, "bind_any", bytes({0, 16, 16, 2, 0, 0, 0, 0, 0, 0}));
  ok &= seed_save(dir, "send_broadcast", bytes({0, 16, 16, 2, 0xb7, 0x98, 127, 255, 255, 255}));
  ok &= seed_save(dir, "internet", bytes({0, 16, 16, 2, 0, 53, 8, 8, 8, 8}));
  ok &= seed_save(dir, "short_record", bytes({0, 7, 16, 2, 0, 53, 127, 0, 0}));
  ok &= seed_save(dir, "ipv6_record", bytes({0, 28, 28, 10, 0, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ok &= seed_save(dir, "sender_cut", bytes({1, 8, 127, 0, 0, 1, 0xb7, 0x98}));
  ok &= seed_save(dir, "poll_two", bytes({2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 63, 0, 0, 0, 1, 0, 0, 0}));
  ok &= seed_save(dir, "poll_negative", bytes({2, 1, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0}));
  ok &= seed_save(dir, "poll_oversized", bytes({2, 65, 0, 0, 0, 0, 1, 0}));
  ok &= seed_save(dir, "opt_reuse", option(0xffff, 4, {1, 0, 0, 0}));
  ok &= seed_save(dir, "opt_broadcast", option(0xffff, 32, {1, 0, 0, 0}));
  ok &= seed_save(dir, "opt_linger", option(0xffff, 128, {1, 0, 0, 0, 5, 0, 0, 0}));
  ok &= seed_save(dir, "opt_rcvbuf", option(0xffff, 4098, {0, 0, 1, 0}));
  ok &= seed_save(dir, "opt_membership", option(0, 12, {224, 0, 0, 251, 0, 0, 0, 0}));
  ok &= seed_save(dir, "opt_mcast_ttl", option(0, 10, {4}));
  ok &= seed_save(dir, "opt_unmapped", option(0xffff, 4117, {1, 0, 0, 0}));
  return ok ? 0 : 1;
}
