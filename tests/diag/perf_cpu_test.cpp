// Processor placement (KZV_ONE_PER_CORE), decided at the first present, through stand-ins for the
// processor listing and the process affinity.
#include "tests/diag/perf_world.h"

namespace {

struct PlaceCase {
  const char *name;
  const char *knob;  // null: unset
  u64 all, one;
  const char *line;  // null: nothing logged
  u64 placed;        // the one mask set by the first two presents; 0: none
};
void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

const PlaceCase kPlace[] = {
    {"OffPlacesNothing", nullptr, 0xFF, 0x55, nullptr, 0},
    {"OnWithTwoThreadsPerCore", "1", 0xFF, 0x55, "cpu: 4 cores, 8 logical processors: one per core\n", 0x55},
    {"OnWithoutSmtChangesNothing", "1", 0xF, 0xF, nullptr, 0},
    {"UnreadableListingPlacesNothing", "1", 0, 0, nullptr, 0},
    {"AbOutsideAComparisonIsAnABlock", "ab", 0xFF, 0x55,
     "cpu: 4 cores, 8 logical processors: one per core in the B blocks\n", 0},
    {"ZeroIsOff", "0", 0xFF, 0x55, nullptr, 0},
};

class PerfPlace : public PerfWorld, public testing::WithParamInterface<PlaceCase> {};

TEST_P(PerfPlace, FirstPresentDecides) {
  const PlaceCase &c = GetParam();
  if (c.knob) setenv("KZV_ONE_PER_CORE", c.knob, 1);
  all_mask = c.all;
  one_mask = c.one;
  const std::string out = logged([] {
    perf_present_at(1, kT0);
    perf_present_at(2, kT0 + 16 * kMs);
  });
  if (c.line)
    EXPECT_EQ(count(out, c.line), 1) << out;
  else
    EXPECT_EQ(out.find("cpu:"), std::string::npos) << out;
  EXPECT_EQ(placed, c.placed ? std::vector<u64>{c.placed} : std::vector<u64>{}) << "only a change is applied";
}
INSTANTIATE_TEST_SUITE_P(Knob, PerfPlace, testing::ValuesIn(kPlace),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
