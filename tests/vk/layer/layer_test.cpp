// The test layer changes exactly what its variables name, in every query that carries it, and
// nothing else; the software driver answers underneath.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tests/vk/layer/layer_probe.h"

// GoogleTest finds PrintTo through the namespace of the argument's type. LayerLoad is declared
// globally, so this has to stay outside the unnamed namespace below.
void PrintTo(LayerLoad load, std::ostream *os) {
  *os << (load == LayerLoad::kExplicit ? "explicit" : "implicit");
}

namespace {

using Kv = std::vector<std::pair<std::string, std::string>>;

// The readout with the layer on and no variable set: the driver's own answers.
const LayerRun &baseline(LayerLoad load = LayerLoad::kExplicit) {
  // Both runs are made on the first call, whichever load it asks for, and are then shared by all
  // tests in the process; load only picks which one is returned. They are const, so no test can
  // alter another's baseline.
  static const LayerRun explicit_run = layer_read_device({}, LayerLoad::kExplicit);
  static const LayerRun implicit_run = layer_read_device({}, LayerLoad::kImplicit);
  return load == LayerLoad::kExplicit ? explicit_run : implicit_run;
}

struct Case {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores, and
  // must be unique in the table.
  const char *name;
  std::vector<std::string> env;
  Kv changed;  // keys whose value the variables set; every other key keeps the driver's value
  // Subtracted from the baseline's count, so -1 stands for one extension more.
  int ext_removed = 0;  // how many fewer device extensions are listed
};

// Shows the case's name in failures, where GoogleTest would otherwise dump the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Heap 0 in bytes when the first field of KZV_TESTLAYER_HEAP_MIB is 1024: 1024 MiB is 1073741824.
// It stands above k_cases because objects in one file are initialised in order of definition, and
// the table copies it.
const std::string k_gib = std::to_string(1ull << 30);

// Wanted values are written as the probe prints them, in decimal: 0x20 becomes "32" and 0x10DE
// becomes "4318". A value that appears in several structures needs a key for each, or the test
// reports the others as changed without being named. In hide_ext one name follows a blank and
// another is not offered by the driver, so three names remove two extensions. The "36;" of ts_bits
// fits a driver with a single queue family.
const Case k_cases[] = {
    {"hide_ext",
     {"KZV_TESTLAYER_HIDE_EXT=VK_EXT_depth_clip_control, VK_KHR_push_descriptor,VK_EXT_not_there"},
     {{"ext.VK_EXT_depth_clip_control", "0"}, {"ext.VK_KHR_push_descriptor", "0"}},
     2},
    {"hide_feature",
     {"KZV_TESTLAYER_HIDE_FEATURE=geometryShader,timelineSemaphore,depthClipControl,"
      "customBorderColors"},
     {{"feat.geometryShader.core", "0"},
      {"feat.geometryShader.f2", "0"},
      {"feat.timelineSemaphore.v12", "0"},
      {"feat.depthClipControl.ext", "0"},
      {"feat.customBorderColors.ext", "0"}}},
    {"api", {"KZV_TESTLAYER_API=1.2.3"}, {{"api", "1.2.3"}, {"api2", "1.2.3"}}},
    {"device_type_discrete",
     {"KZV_TESTLAYER_DEVICE_TYPE=discrete"},
     {{"type", std::to_string(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)},
      {"type2", std::to_string(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)}}},
    {"device_type_integrated",
     {"KZV_TESTLAYER_DEVICE_TYPE=integrated"},
     {{"type", std::to_string(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)},
      {"type2", std::to_string(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)}}},
    {"ts_bits", {"KZV_TESTLAYER_TS_BITS=36"}, {{"ts_bits", "36;"}, {"ts_bits2", "36;"}}},
    {"subgroup",
     {"KZV_TESTLAYER_SUBGROUP=16,4,64,0x20"},
     {{"sg.size", "16"},
      {"sg.size_v11", "16"},
      {"sg.min_v13", "4"},
      {"sg.max_v13", "64"},
      {"sg.stages_v13", "32"},
      {"sg.min_ctl", "4"},
      {"sg.max_ctl", "64"},
      {"sg.stages_ctl", "32"}}},
    // Empty fields leave the driver's values.
    {"subgroup_size_only",
     {"KZV_TESTLAYER_SUBGROUP=16,,,"},
     {{"sg.size", "16"}, {"sg.size_v11", "16"}}},
    {"ssbo_align",
     {"KZV_TESTLAYER_SSBO_ALIGN=256"},
     {{"ssbo_align", "256"}, {"ssbo_align2", "256"}}},
    // Driver 1 is not the software driver's own id.
    {"driver_id", {"KZV_TESTLAYER_DRIVER_ID=1"}, {{"driver_id", "1"}, {"driver_id_v12", "1"}}},
    {"vendor_id", {"KZV_TESTLAYER_VENDOR_ID=0x10DE"}, {{"vendor", "4318"}, {"vendor2", "4318"}}},
    // A fault script offers the fault query's extension (one more in the list).
    {"device_fault", {"KZV_TESTLAYER_DEVICE_FAULT=lost;1:0x10:0"}, {{"ext.VK_EXT_device_fault", "1"}}, -1},
    // Sizes past the device's heaps are ignored.
    {"heap_mib", {"KZV_TESTLAYER_HEAP_MIB=1024,2048,4096"}, {{"heap0", k_gib}, {"heap0_2", k_gib}}},
};

// Both manifests load the same library; each case runs under each.
class LayerCase : public testing::TestWithParam<std::tuple<Case, LayerLoad>> {};

// Compares two whole readouts made with the same manifest: the keys a case names must take the
// wanted values, and all others must match the baseline.
TEST_P(LayerCase, ChangesWhatItNamesAndNothingElse) {
  const Case &c = std::get<0>(GetParam());
  LayerLoad load = std::get<1>(GetParam());
  const LayerRun &base = baseline(load);
  ASSERT_EQ(base.exit_code, 0) << base.output;
  // A child that gets no instance or GPU stops reading early without crashing. This keeps two such
  // short readouts from being compared as if they were complete.
  ASSERT_GT(base.seen.size(), 30u) << base.output;
  LayerRun run = layer_read_device(c.env, load);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The last loop walks the baseline's keys only; equal sizes are what rules out an extra key in
  // this run. It must come before the lookups below, since run.seen[key] inserts a missing key.
  ASSERT_EQ(run.seen.size(), base.seen.size()) << run.output;
  for (const auto &[key, want] : c.changed) {
    ASSERT_TRUE(base.seen.count(key)) << key;
    // A value the driver already gives would not show the layer at work.
    EXPECT_NE(base.seen.at(key), want) << key << " is the driver's own value";
    // A key missing from the run reads as "" here and fails the comparison instead of throwing.
    EXPECT_EQ(run.seen[key], want) << key;
  }
  // If the driver lists 100 extensions, hide_ext wants 98 and device_fault wants 101. For the
  // cases that leave ext_removed at 0 the count must not move.
  EXPECT_EQ(std::stoi(run.seen["ext_count"]), std::stoi(base.seen.at("ext_count")) - c.ext_removed);
  for (const auto &[key, value] : base.seen) {
    // The count was checked against ext_removed just above, so it is treated as named and left out
    // of the comparison with the baseline.
    bool named = key == "ext_count";
    for (const auto &kv : c.changed) named |= kv.first == key;
    if (!named)
      EXPECT_EQ(run.seen[key], value) << key << " changed though " << c.name << " does not name it";
  }
  // Values that parse are taken silently. This prefix starts the layer's messages, as the
  // bad-value test below expects them.
  EXPECT_EQ(run.output.find("kzv test layer:"), std::string::npos) << run.output;
}

// Combine pairs each case with both manifests, so a new row in k_cases gives two tests.
INSTANTIATE_TEST_SUITE_P(Variables, LayerCase,
                         testing::Combine(testing::ValuesIn(k_cases),
                                          testing::Values(LayerLoad::kExplicit,
                                                          LayerLoad::kImplicit)),
                         [](const testing::TestParamInfo<std::tuple<Case, LayerLoad>> &i) {
                           // Gives names such as "api_explicit" and "api_implicit"; without the
                           // suffix the two would clash.
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == LayerLoad::kExplicit ? "_explicit"
                                                                                : "_implicit");
                         });

// Hiding something proves nothing if the driver never had it. This test names the missing support
// directly, where the cases would fail one by one. The memory budget is listed because LayerMemory
// depends on it.
TEST(LayerBaseline, DriverOffersWhatTheCasesChange) {
  const LayerRun &base = baseline();
  ASSERT_EQ(base.exit_code, 0) << base.output;
  for (const char *key :
       {"ext.VK_EXT_depth_clip_control", "ext.VK_KHR_push_descriptor", "ext.VK_EXT_memory_budget",
        "feat.geometryShader.core", "feat.timelineSemaphore.v12", "feat.depthClipControl.ext",
        "feat.customBorderColors.ext", "ext_short_incomplete", "budget0_within_heap0"}) {
    // A key that was not printed counts as "" and fails with its name, where at() alone would
    // throw.
    EXPECT_EQ(base.seen.count(key) ? base.seen.at(key) : "", "1") << key;
  }
}

// A heap made smaller never offers a budget above its size.
TEST(LayerMemory, BudgetFollowsASmallerHeap) {
  // Heap 0 is cut to 64 MiB, which is 67108864 bytes. The size is checked first, so that the
  // budget is known to be compared with the smaller heap and not with the driver's own.
  LayerRun run = layer_read_device({"KZV_TESTLAYER_HEAP_MIB=64"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.seen["heap0_2"], std::to_string(64ull << 20));
  EXPECT_EQ(run.seen["budget0_within_heap0"], "1");
}

// The search goes on one character after the start of each hit, so overlapping hits count too:
// "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// An unknown feature name is told once per process, though every instance reads the variables
// again (the readout makes two), and the known names beside it still work.
TEST(LayerFeatures, UnknownNameIsToldOnceAndIgnored) {
  // The unknown name comes first, so the known one takes effect only if the layer carries on past
  // it.
  LayerRun run = layer_read_device({"KZV_TESTLAYER_HIDE_FEATURE=noSuchFeature,samplerAnisotropy"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The newline belongs to the search text: the message has to end right after the unknown name.
  EXPECT_EQ(count_of(run.output, "kzv test layer: unknown feature noSuchFeature\n"), 1u)
      << run.output;
  EXPECT_EQ(run.seen["feat.samplerAnisotropy.core"], "0");
  EXPECT_EQ(run.seen["feat.samplerAnisotropy.f2"], "0");
  // A feature that was not named stays on, so the bad name did not hide everything.
  EXPECT_EQ(run.seen["feat.geometryShader.core"], "1");
}

// A value that does not parse is named on stderr with its variable and changes nothing.
struct BadValue {
  // A whole "NAME=value" entry, passed to the child as it stands.
  const char *env;
  // The text expected after the "kzv test layer: " prefix. It is searched for as a part of the
  // output, so a row may stop at "ignored" and leave the reason open.
  const char *message;
};

// The rows cover wrong field counts, text that is no number, and numbers out of range. Field count
// and empty fields are separate matters: "16,4" is refused for having two fields, while "16,,," in
// k_cases has four, three of them empty, and is accepted. The rows about surfaces, present modes,
// swapchains and acquires need no window, as the message must appear in a readout that makes no
// swapchain.
const BadValue k_bad[] = {
    {"KZV_TESTLAYER_API=1.x.0", "KZV_TESTLAYER_API=1.x.0 ignored: not major.minor.patch"},
    {"KZV_TESTLAYER_API=1.3", "KZV_TESTLAYER_API=1.3 ignored: not major.minor.patch"},
    {"KZV_TESTLAYER_DEVICE_TYPE=gpu", "KZV_TESTLAYER_DEVICE_TYPE=gpu ignored"},
    {"KZV_TESTLAYER_TS_BITS=65", "KZV_TESTLAYER_TS_BITS=65 ignored: not a number in range"},
    {"KZV_TESTLAYER_TS_BITS=-1", "KZV_TESTLAYER_TS_BITS=-1 ignored"},
    {"KZV_TESTLAYER_SUBGROUP=16,4", "KZV_TESTLAYER_SUBGROUP=16,4 ignored: not size,min,max,stages"},
    {"KZV_TESTLAYER_SUBGROUP=16,4,x,0", "KZV_TESTLAYER_SUBGROUP=16,4,x,0 ignored"},
    {"KZV_TESTLAYER_SSBO_ALIGN=64k", "KZV_TESTLAYER_SSBO_ALIGN=64k ignored"},
    {"KZV_TESTLAYER_VENDOR_ID=nv", "KZV_TESTLAYER_VENDOR_ID=nv ignored: not a number in range"},
    {"KZV_TESTLAYER_DEVICE_FAULT=x;7:0x10:0",
     "KZV_TESTLAYER_DEVICE_FAULT=x;7:0x10:0 ignored: an address type is not 0..6"},
    {"KZV_TESTLAYER_DEVICE_FAULT=x;1:0x10",
     "KZV_TESTLAYER_DEVICE_FAULT=x;1:0x10 ignored: a record is not three ':' fields with numbers"},
    {"KZV_TESTLAYER_DEVICE_FAULT=x;;v:1:z",
     "KZV_TESTLAYER_DEVICE_FAULT=x;;v:1:z ignored: a record is not three ':' fields with numbers"},
    {"KZV_TESTLAYER_DEVICE_FAULT=x;;;", "KZV_TESTLAYER_DEVICE_FAULT=x;;; ignored: more than three ';' parts"},
    {"KZV_TESTLAYER_HEAP_MIB=1024,lots", "KZV_TESTLAYER_HEAP_MIB=1024,lots ignored"},
    {"KZV_TESTLAYER_SURFACE_IMAGES=3", "KZV_TESTLAYER_SURFACE_IMAGES=3 ignored: not min,max"},
    {"KZV_TESTLAYER_SURFACE_IMAGES=0,4",
     "KZV_TESTLAYER_SURFACE_IMAGES=0,4 ignored: the minimum is not a number above 0"},
    {"KZV_TESTLAYER_SURFACE_IMAGES=3,x",
     "KZV_TESTLAYER_SURFACE_IMAGES=3,x ignored: the maximum is not a number"},
    {"KZV_TESTLAYER_PRESENT_MODES=fifo,vsync", "KZV_TESTLAYER_PRESENT_MODES=fifo,vsync ignored"},
    {"KZV_TESTLAYER_FAIL_SWAPCHAIN=two",
     "KZV_TESTLAYER_FAIL_SWAPCHAIN=two ignored: the count is not a number"},
    {"KZV_TESTLAYER_FAIL_SWAPCHAIN=1,VK_SUBOPTIMAL_KHR",
     "KZV_TESTLAYER_FAIL_SWAPCHAIN=1,VK_SUBOPTIMAL_KHR ignored: the result is not a failure"},
    {"KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_SUCCESS",
     "KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_SUCCESS ignored: the result is not a failure"},
    {"KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_ERROR_LATE",
     "KZV_TESTLAYER_FAIL_ACQUIRE=1,VK_ERROR_LATE ignored: the result is not a VkResult"},
    {"KZV_TESTLAYER_FAIL_ACQUIRE=1,,2,3",
     "KZV_TESTLAYER_FAIL_ACQUIRE=1,,2,3 ignored: not n[,result[,after]]"},
    {"KZV_TESTLAYER_HDR10=yes", "KZV_TESTLAYER_HDR10=yes ignored: not 0 or 1"},
};

void PrintTo(const BadValue &b, std::ostream *os) { *os << b.env; }

class LayerBadValue : public testing::TestWithParam<BadValue> {};

// Uses the explicit manifest alone, so one baseline serves all rows.
TEST_P(LayerBadValue, IsNamedAndChangesNothing) {
  const LayerRun &base = baseline();
  ASSERT_EQ(base.exit_code, 0) << base.output;
  LayerRun run = layer_read_device({GetParam().env});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The readout makes two instances, and each reports the bad value again. The unknown feature
  // name in LayerFeatures differs: it is told once per process.
  EXPECT_EQ(count_of(run.output, std::string("kzv test layer: ") + GetParam().message), 2u)
      << "once per instance:\n"
      << run.output;
  // The whole maps are compared, so an added, missing or altered key fails, the extension counts
  // included.
  EXPECT_EQ(run.seen, base.seen);
}

// No name function is given, so the tests are numbered; the entries hold '=' and ',' which a test
// name may not.
INSTANTIATE_TEST_SUITE_P(Variables, LayerBadValue, testing::ValuesIn(k_bad));

// Only the implicit manifest reaches the instance-extension query made before any instance:
// the loader shows that query to implicit layers alone.
TEST(LayerInstance, HiddenInstanceExtensionIsAbsentThroughTheImplicitLayer) {
  const std::vector<std::string> env = {"KZV_TESTLAYER_HIDE_EXT=VK_EXT_swapchain_colorspace"};
  const LayerRun &base = baseline(LayerLoad::kImplicit);
  // The extension has to be listed without the variable, or its absence below would show nothing.
  ASSERT_EQ(base.seen.count("iext.VK_EXT_swapchain_colorspace")
                ? base.seen.at("iext.VK_EXT_swapchain_colorspace")
                : "",
            "1")
      << base.output;
  LayerRun run = layer_read_device(env, LayerLoad::kImplicit);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.seen["iext.VK_EXT_swapchain_colorspace"], "0") << run.output;
  EXPECT_EQ(run.seen["iext.VK_KHR_surface"], "1");
  // Exactly one entry goes: if the baseline lists 20, this run lists 19. Together with the check
  // on VK_KHR_surface, this shows the rest of the list is kept.
  EXPECT_EQ(std::stoi(run.seen["iext_count"]), std::stoi(base.seen.at("iext_count")) - 1);

  // The same variable with the explicit manifest leaves the name listed, so the change above comes
  // from the way the layer is loaded.
  LayerRun explicit_run = layer_read_device(env, LayerLoad::kExplicit);
  EXPECT_EQ(explicit_run.seen["iext.VK_EXT_swapchain_colorspace"], "1") << explicit_run.output;
}

// The implicit manifest stays off without its switch, so it never changes another test's device.
TEST(LayerInstance, ImplicitLayerIsOffWithoutItsSwitch) {
  // in_child first sets the switch to 1 and then applies these entries, so the 0 wins.
  // KZV_TESTLAYER_API serves as the sign: a layer that was on would make the device report 1.2.3.
  LayerRun run = layer_read_device({"KZV_TESTLAYER_IMPLICIT=0", "KZV_TESTLAYER_API=1.2.3"},
                                   LayerLoad::kImplicit);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.seen["api"], "1.2.3") << run.output;
}

// An application that asks for a hidden instance extension is refused as a driver without it
// would refuse it.
TEST(LayerInstance, HiddenInstanceExtensionIsRefused) {
  // The same request without the variable must succeed first, so that the refusal below can only
  // come from the hiding.
  LayerRun plain = layer_create_instance_with({}, "VK_KHR_get_surface_capabilities2");
  EXPECT_EQ(plain.seen["result"], std::to_string(VK_SUCCESS)) << plain.output;
  LayerRun hidden =
      layer_create_instance_with({"KZV_TESTLAYER_HIDE_EXT=VK_KHR_get_surface_capabilities2"},
                                 "VK_KHR_get_surface_capabilities2");
  EXPECT_EQ(hidden.seen["result"], std::to_string(VK_ERROR_EXTENSION_NOT_PRESENT)) << hidden.output;
  // The loader itself answers an extension it does not know with the same code. The message shows
  // that the layer made the refusal.
  EXPECT_NE(hidden.output.find("kzv test layer: hidden instance extension "
                               "VK_KHR_get_surface_capabilities2 was asked for"),
            std::string::npos)
      << hidden.output;
}

// With the validation layer under it, the bad destroy gives exactly one error and a plain
// destroy none.
struct DestroyCase {
  const char *name;
  std::vector<std::string> env;
  // Kept as text, since it is compared with the readout's value as printed.
  const char *errors;
};

// The row with 0 shows that a variable which is set but zero acts like one that is absent.
const DestroyCase k_destroy[] = {
    {"plain", {}, "0"},
    {"bad_destroy_off", {"KZV_TESTLAYER_BAD_DESTROY=0"}, "0"},
    {"bad_destroy", {"KZV_TESTLAYER_BAD_DESTROY=1"}, "1"},
};

void PrintTo(const DestroyCase &c, std::ostream *os) { *os << c.name; }

class LayerDestroy : public testing::TestWithParam<DestroyCase> {};

TEST_P(LayerDestroy, ValidationErrorsOfTheDestroy) {
  LayerRun run = layer_validated_destroy(GetParam().env);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Without a device there is no destruction to judge, so the test stops here.
  ASSERT_EQ(run.seen["device_made"], "1") << run.output;
  // Errors raised before the destruction are kept out of the count; this makes sure there were
  // none to begin with.
  EXPECT_EQ(run.seen["errors_before_destroy"], "0") << run.output;
  EXPECT_EQ(run.seen["errors"], GetParam().errors) << run.output;
  // The count alone would accept any single error. The id ties it to the validation rule on a
  // buffer's size, so the error is the one the layer causes during vkDestroyDevice. Only the start
  // of the id is searched for, without the number that follows it.
  if (std::string(GetParam().errors) == "1") {
    EXPECT_NE(run.seen["ids"].find("VkBufferCreateInfo-size"), std::string::npos)
        << run.seen["ids"];
  }
}

INSTANTIATE_TEST_SUITE_P(Validated, LayerDestroy, testing::ValuesIn(k_destroy),
                         [](const testing::TestParamInfo<DestroyCase> &i) {
                           // The names come straight from the table, as in "bad_destroy", and so
                           // must be unique there.
                           return std::string(i.param.name);
                         });

}  // namespace
