// The test layer's surface and swapchain fakes seen through Vulkan against a real window, with
// the validation layer below them silent: what the layer reports and what it passes down agree.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/present/layer/window_probe.h"
#include "tests/support/child.h"

namespace {

using Kv = std::vector<std::pair<std::string, std::string>>;

std::string n(long long v) { return std::to_string(v); }

struct Case {
  const char *name;
  int depth;
  WindowProbe probe;
  std::vector<std::string> env;
  Kv expect;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }

WindowProbe acquiring(int acquires) {
  WindowProbe p;
  p.acquires = acquires;
  return p;
}

WindowProbe with(WindowProbe p, void (*change)(WindowProbe *)) {
  change(&p);
  return p;
}

const std::string k_out_of_date = n(VK_ERROR_OUT_OF_DATE_KHR);
const std::string k_surface_lost = n(VK_ERROR_SURFACE_LOST_KHR);
const std::string k_init_failed = n(VK_ERROR_INITIALIZATION_FAILED);

// The software driver's X11 surface, which the cases below are written against: at least 3
// images, no maximum, all four present modes, and at depth 30 one 10-bit format.
const Case k_baseline[] = {
    {"driver24", 24, acquiring(2), {},
     {{"caps.min", "3"}, {"caps.max", "0"}, {"formats.sdr10", "0"}, {"formats.hdr10", "0"},
      {"ext.hdr_metadata", "0"}, {"images", "3"}, {"presented", "2"}}},
    {"driver30", 30, acquiring(2), {},
     {{"caps.min", "3"}, {"formats.sdr10", "1"}, {"formats.hdr10", "0"}, {"presented", "2"}}},
};

const Case k_cases[] = {
    // A reported minimum below the real one: the swapchain is made with the real minimum.
    {"images_2_3", 24, acquiring(3), {"KZV_TESTLAYER_SURFACE_IMAGES=2,3"},
     {{"caps.min", "2"}, {"caps.max", "3"}, {"caps2.min", "2"}, {"caps2.max", "3"},
      {"create.0", "0"}, {"images", "3"}, {"presented", "3"}}},
    {"images_5_unlimited", 24, acquiring(3), {"KZV_TESTLAYER_SURFACE_IMAGES=5,0"},
     {{"caps.min", "5"}, {"caps.max", "0"}, {"caps2.min", "5"}, {"images", "5"},
      {"presented", "3"}}},
    // A maximum alone, below the real minimum: the images are still the real ones.
    {"images_max_2", 24, acquiring(2), {"KZV_TESTLAYER_SURFACE_IMAGES=,2"},
     {{"caps.min", "2"}, {"caps.max", "2"}, {"images", "3"}, {"presented", "2"}}},
    // A bad value is told and changes nothing.
    {"images_bad", 24, acquiring(1), {"KZV_TESTLAYER_SURFACE_IMAGES=3,2"},
     {{"caps.min", "3"}, {"caps.max", "0"}, {"images", "3"}}},
    {"modes_fifo", 24, acquiring(2), {"KZV_TESTLAYER_PRESENT_MODES=fifo"},
     {{"modes", "fifo"}, {"sc.mode", "fifo"}, {"presented", "2"}}},
    {"modes_fifo_mailbox", 24,
     with(acquiring(2), [](WindowProbe *p) { p->mode = "mailbox"; }),
     {"KZV_TESTLAYER_PRESENT_MODES=fifo,mailbox"},
     {{"modes", "fifo,mailbox"}, {"sc.mode", "mailbox"}, {"presented", "2"}}},
    {"fail_create_2", 24, with(acquiring(1), [](WindowProbe *p) { p->creates = 3; }),
     {"KZV_TESTLAYER_FAIL_SWAPCHAIN=2"},
     {{"create.0", k_init_failed}, {"create.1", k_init_failed}, {"create.2", "0"},
      {"images", "3"}, {"presented", "1"}}},
    {"fail_create_surface_lost", 24, with(acquiring(1), [](WindowProbe *p) { p->creates = 2; }),
     {"KZV_TESTLAYER_FAIL_SWAPCHAIN=1,VK_ERROR_SURFACE_LOST_KHR"},
     {{"create.0", k_surface_lost}, {"create.1", "0"}, {"presented", "1"}}},
    // No semaphore is signalled by a made-up failure: waiting on it would be flagged below.
    {"fail_acquire_3", 24, acquiring(5), {"KZV_TESTLAYER_FAIL_ACQUIRE=3"},
     {{"acquire.0", k_out_of_date}, {"acquire.1", k_out_of_date}, {"acquire.2", k_out_of_date},
      {"acquire.3", "0"}, {"acquire.4", "0"}, {"presented", "2"}}},
    {"fail_acquire_after_2", 24, acquiring(5),
     {"KZV_TESTLAYER_FAIL_ACQUIRE=2,VK_ERROR_SURFACE_LOST_KHR,2"},
     {{"acquire.0", "0"}, {"acquire.1", "0"}, {"acquire.2", k_surface_lost},
      {"acquire.3", k_surface_lost}, {"acquire.4", "0"}, {"presented", "3"}}},
    {"acquire_suboptimal", 24, acquiring(2), {"KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_SUBOPTIMAL_KHR"},
     {{"acquire.0", n(VK_SUBOPTIMAL_KHR)}, {"acquire.1", "0"}, {"presented", "2"}}},
    // The second creation fails and retires the first: acquiring from it is an error the layer
    // tells as the validation layer would have, had it seen the failure.
    {"fail_create_retires", 24, with(acquiring(1), [](WindowProbe *p) { p->retire = true; }),
     {"KZV_TESTLAYER_FAIL_SWAPCHAIN=1,,1"},
     {{"create.0", "0"}, {"presented", "1"}, {"recreate", k_init_failed},
      {"retired_acquire", k_out_of_date}, {"retired_ids", "KZV-testlayer-acquire-retired;"}}},
    // The 10-bit format relabelled HDR10, in both queries, and a swapchain made with it.
    {"hdr10", 30, with(acquiring(2), [](WindowProbe *p) { p->hdr10 = true; }),
     {"KZV_TESTLAYER_HDR10=1"},
     {{"formats.sdr10", "1"}, {"formats.hdr10", "1"}, {"formats.other_hdr", "0"},
      {"formats2.hdr10", "1"}, {"formats2.same", "1"},
      {"sc.colorspace", n(VK_COLOR_SPACE_HDR10_ST2084_EXT)}, {"create.0", "0"},
      {"presented", "2"}}},
    {"hdr10_without_colorspace", 30, with(acquiring(1), [](WindowProbe *p) { p->colorspace = false; }),
     {"KZV_TESTLAYER_HDR10=1"},
     {{"formats.sdr10", "1"}, {"formats.hdr10", "0"}, {"formats2.hdr10", "0"}}},
    {"hdr10_depth24", 24, acquiring(1), {"KZV_TESTLAYER_HDR10=1"},
     {{"formats.hdr10", "0"}, {"formats2.hdr10", "0"}}},
};

// The HDR metadata record: the layer offers the extension the driver lacks.
const WindowProbe k_metadata = with(acquiring(1), [](WindowProbe *p) { p->hdr_metadata = true; });

const WindowProbe *probe_named(const std::string &name) {
  for (const Case &c : k_baseline)
    if (name == c.name) return &c.probe;
  for (const Case &c : k_cases)
    if (name == c.name) return &c.probe;
  if (name == "metadata") return &k_metadata;
  return nullptr;
}

void expect_seen(const WindowRun &run, const Kv &expect) {
  ASSERT_EQ(run.exit_code, 0) << run.output;
  for (const auto &[key, value] : expect) {
    auto it = run.seen.find(key);
    ASSERT_NE(it, run.seen.end()) << key << "\n" << run.output;
    EXPECT_EQ(it->second, value) << key << "\n" << run.output;
  }
  EXPECT_EQ(run.seen.count("present_error"), 0u) << run.output;
  auto m = run.seen.find("messages");
  ASSERT_NE(m, run.seen.end()) << run.output;
  EXPECT_EQ(m->second, "0") << run.seen.at("ids") << "\n" << run.output;
}

}  // namespace

// The probe itself, run by the tests below in a process of its own under the X server they ask.
TEST(PresentLayerProbe, DISABLED_Run) {
  const char *name = std::getenv("KZV_WINDOW_PROBE");
  ASSERT_NE(name, nullptr);
  const WindowProbe *p = probe_named(name);
  ASSERT_NE(p, nullptr) << name;
  window_probe_run(*p);
}

class PresentLayerDriver : public testing::TestWithParam<Case> {};

TEST_P(PresentLayerDriver, IsWhatTheCasesAssume) {
  expect_seen(window_probe_child(GetParam().name, GetParam().depth, GetParam().env),
              GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Surface, PresentLayerDriver, testing::ValuesIn(k_baseline), case_name);

class PresentLayerFake : public testing::TestWithParam<Case> {};

TEST_P(PresentLayerFake, IsSeenAndValidationStaysQuiet) {
  expect_seen(window_probe_child(GetParam().name, GetParam().depth, GetParam().env),
              GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Surface, PresentLayerFake, testing::ValuesIn(k_cases), case_name);

TEST(PresentLayerFake, BadValueIsNamed) {
  WindowRun run = window_probe_child("images_bad", 24, {"KZV_TESTLAYER_SURFACE_IMAGES=3,2"});
  EXPECT_NE(run.output.find("kzv test layer: KZV_TESTLAYER_SURFACE_IMAGES=3,2 ignored: the "
                            "maximum is below the minimum"),
            std::string::npos)
      << run.output;
}

TEST(PresentLayerFake, HdrMetadataIsOfferedAndRecordedWithoutTheDriver) {
  const std::string file = test_dir("layer_hdr_metadata") + "/hdr.txt";
  WindowRun run = window_probe_child("metadata", 24, {"KZV_TESTLAYER_HDR_METADATA=" + file});
  expect_seen(run, {{"ext.hdr_metadata", "1"}, {"hdr_fn", "1"}, {"presented", "1"}});
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "hdr_metadata red=0.708,0.292 green=0.17,0.797 blue=0.131,0.046 white=0.3127,0.329 "
            "max_lum=800 min_lum=0.5 max_cll=1000 max_fall=400\n"
            "hdr_metadata red=0.708,0.292 green=0.17,0.797 blue=0.131,0.046 white=0.3127,0.329 "
            "max_lum=1000 min_lum=0.5 max_cll=1000 max_fall=200\n");
}
