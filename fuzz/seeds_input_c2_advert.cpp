// Writes the seed inputs of fuzz_input_c2_advert: the advertisements of the transport's tests,
// one per seed and chained, with the trace off and on.
#include <string>

#include "fuzz/seed_file.h"
#include "tests/input/bt/bt_adverts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends one record: the company id low byte first, a one-byte length, then the data. Company
// 0x004C with 20 bytes gives 4C 00 14 and the 20 bytes. The length is cast to a byte, so d must
// stay within 255 bytes or the records after it would be misread.
void add(Bytes &out, uint16_t company, const Bytes &d) {
  out.push_back((uint8_t)company);
  out.push_back((uint8_t)(company >> 8));
  out.push_back((uint8_t)d.size());
  out.insert(out.end(), d.begin(), d.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  const uint8_t here[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, other[6] = {1, 2, 3, 4, 5, 6};
  Bytes short_one = advert_bytes(C2_PID_SOLIDOR, nullptr);
  short_one.resize(15);
  struct Seed {
    const char *name;
    uint16_t company;
    Bytes d;
  } seeds[] = {
      {"solidor_sync", C2_COMPANY, advert_bytes(C2_PID_SOLIDOR, nullptr)},
      {"left_here", C2_COMPANY, advert_bytes(C2_PID_TANDREL_L, here)},
      {"right_other", C2_COMPANY, advert_bytes(C2_PID_TANDREL_R, other)},
      {"no_controller", C2_COMPANY, advert_bytes(0x2068, nullptr)},
      {"other_vendor", C2_COMPANY, advert_bytes(C2_PID_SOLIDOR, nullptr, 0x1234)},
      {"other_company", 0x004C, Bytes(20, 0x5A)},
      {"short", C2_COMPANY, short_one},
      {"long", C2_COMPANY, Bytes(200, 0xFF)},
  };
  // The trace byte stands once at the head of an input, not before each record; here it is 1, so
  // the whole chain runs traced.
  Bytes chain = {1};
  for (const Seed &s : seeds) {
    for (uint8_t trace : {0, 1}) {
      Bytes one = {trace};
      add(one, s.company, s.d);
      std::string name = std::string(s.name) + (trace ? "_trace" : "");
      if (!seed_save(dir, name.c_str(), one)) return 1;
    }
    // Outside the trace loop, so each advertisement enters the chain once, not once per trace
    // setting.
    add(chain, s.company, s.d);
  }
  return seed_save(dir, "all_traced", chain) ? 0 : 1;
}
