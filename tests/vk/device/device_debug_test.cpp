// Validation messages: every error counted, each distinct message logged three times at most,
// and a full table of messages still counting but logging no new one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gfx/vk/device/vk_device_int.h"
#include "tests/support/child.h"

namespace {

// Feeds hand-built messages to the debug callback and compares what it logs with what it counts.
// Each test runs in a child process with its own context and calls vk_debug_reset before the first
// message. The error count is read from the context inside the child and leaves through the exit
// code, while the logged lines are counted afterwards in the child's output, which is why stderr
// is flushed before _exit.
int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Builds the callback's data on the stack, so its pointers hold only during the call. The id is
// what repeats are recognised by. There is one object in each message, but its name may be null,
// and then the logged text has no bracketed prefix: compare "[pool 3] the same complaint" with
// plain "a warning".
void message(VkCtx *ctx, const char *id, const char *text, bool error, const char *object = nullptr,
             VkDebugUtilsMessageTypeFlagsEXT type = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) {
  VkDebugUtilsObjectNameInfoEXT obj{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  obj.objectType = VK_OBJECT_TYPE_BUFFER;
  obj.pObjectName = object;
  VkDebugUtilsMessengerCallbackDataEXT d{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
  d.pMessageIdName = id;
  d.pMessage = text;
  d.objectCount = 1;
  d.pObjects = &obj;
  vk_debug_cb(error ? VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT : VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
              type, &d, ctx);
}

}  // namespace

TEST(ValidationMessages, RepeatedTenTimesLoggedThriceCountedTenTimes) {
  ChildResult r = run_in_child([] {
    static VkCtx ctx;
    vk_debug_reset();
    for (int i = 0; i < 10; i++) message(&ctx, "VUID-x-01", "the same complaint", true, "pool 3");
    for (int i = 0; i < 5; i++) message(&ctx, "VUID-w-02", "a warning", false);
    fflush(stderr);
    // Only errors are counted, so the exit code is 10 and not 15.
    _exit(ctx.validation_errors.load());
  });
  EXPECT_EQ(r.exit_code, 10) << r.output;
  EXPECT_EQ(count_of(r.output, "vk validation error: [pool 3] the same complaint"), 3) << r.output;
  EXPECT_EQ(count_of(r.output, "vk validation warning: a warning"), 3) << r.output;
}

TEST(ValidationMessages, KeyIsCutSoLongIdsThatDifferLateShareOne) {
  ChildResult r = run_in_child([] {
    static VkCtx ctx;
    vk_debug_reset();
    std::string stem(100, 'k');
    // The six ids differ only in their 101st character. Compared in full they would be six
    // messages and give six lines; cut to one shared key they give three.
    for (int i = 0; i < 6; i++) message(&ctx, (stem + std::to_string(i)).c_str(), "late difference", false);
    fflush(stderr);
    _exit(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "late difference"), 3) << r.output;
}

TEST(ValidationMessages, FullTableCountsButLogsNoNewMessage) {
  ChildResult r = run_in_child([] {
    static VkCtx ctx;
    vk_debug_reset();
    char id[32];
    // Fills the table with 512 different ids, each logged once.
    for (int i = 0; i < 512; i++) {
      snprintf(id, sizeof id, "VUID-fill-%d", i);
      message(&ctx, id, "filler", true);
    }
    for (int i = 0; i < 4; i++) message(&ctx, "VUID-new", "one too many", true);
    message(&ctx, "VUID-fill-7", "filler again", true);  // a known key still has two more lines
    fflush(stderr);
    // The sum is 512 fillers, 4 refused messages and 1 repeat, 517 in all. It is compared here
    // because an exit status keeps only the low 8 bits, and 517 would arrive as 5.
    _exit(ctx.validation_errors.load() == 517 ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The newline in the searched text keeps the "filler again" line out of this count.
  EXPECT_EQ(count_of(r.output, "filler\n"), 512) << r.output.substr(0, 2000);
  EXPECT_EQ(count_of(r.output, "one too many"), 0);
  EXPECT_EQ(count_of(r.output, "filler again"), 1);
}

// Images stay in the GENERAL layout by design: the layer's performance advice against it is not
// logged, while the same id as a validation finding, or other performance advice, still is.
TEST(ValidationMessages, GeneralLayoutAdviceIsNotLogged) {
  ChildResult r = run_in_child([] {
    static VkCtx ctx;
    vk_debug_reset();
    const char *id = "UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout";
    const auto perf = VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    // The next message keeps this id but has the validation type, and the one after keeps the
    // performance type but has another id. A filter that looked at the id alone or the type alone
    // would drop a line expected below.
    message(&ctx, id, "layout should be TRANSFER_DST_OPTIMAL instead of GENERAL", false, nullptr, perf);
    message(&ctx, id, "a real layout finding", false);
    message(&ctx, "UNASSIGNED-BestPractices-other", "other advice", false, nullptr, perf);
    fflush(stderr);
    _exit(0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "instead of GENERAL"), 0) << r.output;
  EXPECT_EQ(count_of(r.output, "vk validation warning: a real layout finding"), 1) << r.output;
  EXPECT_EQ(count_of(r.output, "vk validation warning: other advice"), 1) << r.output;
}
