// On the software driver through the test layer (one fresh process per case: the loader reads
// its environment once): a scripted device fault reported after a device loss, and the vertex
// shaders skipped on one vendor's driver, decided by the vendor the device reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/diag/diag_int.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

#ifdef KZV_TESTLAYER_DIR

int count_of(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

// Has to run before ensure_init, because the loader reads these variables when it starts. It
// changes the environment of the child process only, so cases do not affect each other.
void layer_env(const std::vector<std::string> &env) {
  setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
  setenv("KZV_VK_VALIDATION", "1", 1);
  for (const std::string &e : env) {
    // Splits at the first '=' only, so a value may hold more of them.
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
}

// Brings the device up, reports a device loss twice and tells what the two reports held.
[[noreturn]] void lose_device_in_child(const std::vector<std::string> &env) {
  layer_env(env);
  // Capture begins before the device comes up, so validation messages from bring-up end in first
  // and are counted below.
  testing::internal::CaptureStderr();
  // Any code other than 0 fails the EXPECT_EXIT that started this child.
  if (!ensure_init()) _exit(3);
  diag_test_reset();
  static GfxShader vs{}, fs{};
  memset(vs.key, 0xA1, 32);
  memset(fs.key, 0xB2, 32);
  // The only program noted after the reset, which is why the report speaks of the last 1 programs.
  recent_note(&vs, &fs);
  vk_exec_recent_log();
  const std::string first = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  vk_exec_recent_log();
  const std::string second = testing::internal::GetCapturedStderr();
  std::string a, b;
  // The text of the two keys set above: each byte 0xA1 prints as "a1", each 0xB2 as "b2".
  for (int i = 0; i < 32; i++) a += "a1", b += "b2";
  // Printed after both captures have ended, so these lines reach the real stderr, where the parent
  // matches its pattern. Their order must follow the patterns in kFault.
  fprintf(stderr, "has_device_fault=%d\n", vk_ctx()->has_device_fault);
  fprintf(stderr, "validation=%d\n", count_of(first + second, "vk validation"));
  fprintf(stderr, "fault lines=%d,%d\n", count_of(first, "vk: device fault:"), count_of(second, "vk: device fault:"));
  fprintf(stderr, "program lists=%d,%d\n", count_of(first, "[host]   " + a + " " + b + "\n"),
          count_of(second, "[host]   " + a + " " + b + "\n"));
  fprintf(stderr, "--- first report\n%s--- end\n", first.c_str());
  fflush(stderr);
  _exit(0);
}

struct FaultCase {
  const char *name;
  std::vector<std::string> env;
  const char *pattern;
};

// Skips any number of whole lines between the parts of a pattern; it is joined to the neighbouring
// string literals.
#define ANY "(.*\n)*"
// The layer's script reads description;addresses;vendors, with commas between records and colons
// between fields. The first case gives four fault lines: the heading, two addresses and one vendor
// record. The second report adds none, yet lists the program again.
const FaultCase kFault[] = {
    {"ScriptedRecordsOnceProgramsEveryTime",
     {"KZV_TESTLAYER_DEVICE_FAULT=engine reset in a test;1:0x7000:0xfff,6:0x81234:0;unit-a:0x2a:0x99"},
     "has_device_fault=1\nvalidation=0\nfault lines=4,0\nprogram lists=1,1\n" ANY
     ".*vk: device fault: engine reset in a test; 2 addresses, 1 vendor records\n"
     ".*vk: device fault: read invalid at 0x7000 \\(precision 0xfff\\)\n"
     ".*vk: device fault: instruction pointer fault at 0x81234 \\(precision 0\\)\n"
     ".*vk: device fault: vendor unit-a, code 0x2a, data 0x99\n" ANY
     ".*vk_exec: the last 1 programs drawn or dispatched with \\(oldest first; prepared SPIR-V keys\\):\n"},
    {"DescriptionOnly",
     {"KZV_TESTLAYER_DEVICE_FAULT=lost"},
     "has_device_fault=1\nvalidation=0\nfault lines=1,0\nprogram lists=1,1\n" ANY
     ".*vk: device fault: lost; 0 addresses, 0 vendor records\n"},
    {"WithoutTheExtensionNoFaultLines", {}, "has_device_fault=0\nvalidation=0\nfault lines=0,0\nprogram lists=1,1\n"},
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultOnDevice : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultOnDevice, ReportAfterADeviceLoss) {
  const FaultCase &c = GetParam();
  // This style starts the test binary anew for the child instead of only forking, which gives each
  // case a loader that has not yet read its environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lose_device_in_child(c.env), testing::ExitedWithCode(0), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultOnDevice, ::testing::ValuesIn(kFault),
                         [](const testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// Brings the device up and asks whether draws with three vertex shaders are skipped.
[[noreturn]] void listed_in_child(const std::vector<std::string> &env) {
  layer_env(env);
  if (!ensure_init()) _exit(3);
  prep_test_reset();
  VkExecFrame frame{};
  // Skips are counted in the current frame, so it must be in place before the first prep_listed
  // call.
  vk_exec_frame_cur = &frame;
  VkExec ex{};
  static GfxShader movie1{}, movie2{}, other{};
  // k3 differs from k1 only in its fourth byte, 0x5c against 0x5b, so a match on fewer than four
  // bytes would wrongly skip the other shader.
  const u8 k1[4] = {0x1c, 0x7a, 0x76, 0x5b}, k2[4] = {0x94, 0x3e, 0x3d, 0x42}, k3[4] = {0x1c, 0x7a, 0x76, 0x5c};
  memcpy(movie1.key, k1, 4);
  memcpy(movie2.key, k2, 4);
  memcpy(other.key, k3, 4);
  testing::internal::CaptureStderr();
  const int a = prep_listed(&ex, &movie1, nullptr);
  const int b = prep_listed(&ex, &movie2, &other);
  const int c = prep_listed(&ex, &other, &movie1);  // only the vertex shader counts
  const std::string log = testing::internal::GetCapturedStderr();
  // With the listed vendor this prints skipped=110, counted=2 and lines=1: two draws are skipped
  // but the message appears once.
  fprintf(stderr, "vendor=%#x skipped=%d%d%d counted=%llu lines=%d\n", vk_ctx()->props.vendorID, a, b, c,
          (unsigned long long)frame.skip[VK_SKIP_LISTED], count_of(log, "(KZV_NV_SKIP22)"));
  fprintf(stderr, "%s", log.c_str());
  fflush(stderr);
  _exit(0);
}

struct VendorCase {
  const char *name;
  std::vector<std::string> env;
  const char *pattern;
};

// The skip needs both the vendor and the setting: the same vendor with KZV_NV_SKIP22=0 skips
// nothing. The last case leaves the vendor out of its pattern, since the driver reports its own
// there.
const VendorCase kVendor[] = {
    {"VendorSkipsTheMovieShaders",
     {"KZV_TESTLAYER_VENDOR_ID=0x10DE"},
     "vendor=0x10de skipped=110 counted=2 lines=1\n.*vk_exec: a vertex shader 1c7a765b is skipped on this "
     "vendor's driver \\(KZV_NV_SKIP22\\)\n"},
    {"SettingOff", {"KZV_TESTLAYER_VENDOR_ID=0x10DE", "KZV_NV_SKIP22=0"}, "vendor=0x10de skipped=000 counted=0 lines=0\n"},
    {"OtherVendor", {"KZV_TESTLAYER_VENDOR_ID=0x1002"}, "vendor=0x1002 skipped=000 counted=0 lines=0\n"},
    {"SoftwareDriver", {}, "skipped=000 counted=0 lines=0\n"},
};

void PrintTo(const VendorCase &c, std::ostream *os) { *os << c.name; }

class VendorSkip : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorSkip, ByTheReportedVendor) {
  const VendorCase &c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern may match anywhere in the child's stderr, so it need not cover the whole output.
  EXPECT_EXIT(listed_in_child(c.env), testing::ExitedWithCode(0), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, VendorSkip, ::testing::ValuesIn(kVendor),
                         [](const testing::TestParamInfo<VendorCase> &i) { return std::string(i.param.name); });
#undef ANY
#endif

}  // namespace
