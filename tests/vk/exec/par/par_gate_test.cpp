// A submission does not go in chunks while samples-passed counting from an earlier submission is
// still under way (counting on, a query open or closed segments not yet reported): the chunks
// would count in another order than the serial replay. Shown on the fakes of a replay without a
// device, with a stream the walk would otherwise plan (as one chunk: counted as too few).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "tests/vk/exec/par/par_world.h"
#include "tests/vk/exec/replay_fakes.h"
#include "tests/vk/rec/rec_fake.h"

namespace {

namespace fk = replay_fakes;
using namespace par_world;

struct BusyCase {
  const char *name;
  std::function<void(VkExec *)> before;  // the earlier submission's counting ops
  int busy;
};

void reset(VkExec *ex) {
  const p_reset_counter p{CTR_SAMPLES_PASSED};
  vk_exec_op_xfer(ex, OP_RESET_COUNTER, &p);
}
void report(VkExec *ex) {
  const p_report_counter p{CTR_SAMPLES_PASSED, fk::guest(0x40)};
  vk_exec_op_xfer(ex, OP_REPORT_COUNTER, &p);
}
void counted_draw(VkExec *ex) {
  ex->in_pass = 1;
  vk_exec_oq_draw(ex);
}
void counted_pass(VkExec *ex) {
  counted_draw(ex);
  vk_exec_oq_pass_end(ex);
  ex->in_pass = 0;
}

const BusyCase kBusy[] = {
    {"Idle", [](VkExec *) {}, 0},
    {"CountingOn", [](VkExec *ex) { reset(ex); }, 1},
    {"QueryOpen", [](VkExec *ex) { reset(ex), counted_draw(ex); }, 1},
    {"SegmentNotReported", [](VkExec *ex) { reset(ex), counted_pass(ex); }, 1},
    {"CountReported", [](VkExec *ex) { reset(ex), counted_pass(ex), report(ex); }, 0},
};

class ParBusyGate : public RecTest, public ::testing::WithParamInterface<BusyCase> {
 protected:
  VkExec ex{};
  void SetUp() override {
    RecTest::SetUp();
    fk::install();
    fk::reset(&ex, (VkCommandBuffer)(uintptr_t)0xCB0039);
    vk_exec_xfer_shutdown();
  }
  void TearDown() override {
    vk_exec_xfer_shutdown();
    fk::remove();
    RecTest::TearDown();
  }
};

TEST_P(ParBusyGate, CountingUnderWayKeepsTheSubmissionSerial) {
  const BusyCase &c = GetParam();
  Env env;
  env.set("KZV_REPLAY_PAR", "1");
  env.set("KZV_REPLAY_PAR_WARM", "0");
  env.set("KZV_REPLAY_PAR_THREADS", "0");
  par_settings_forget();
  c.before(&ex);
  ASSERT_EQ(vk_exec_oq_busy(), c.busy);
  const u64 busy0 = P.n_serial[WHY_BUSY], few0 = P.n_serial[WHY_FEW];
  BigStream s;
  s.begin();
  draws(s, 6);
  s.end();
  const u64 h = s.handle();
  EXPECT_EQ(vk_exec_par(&ex, &h, 1, 0), 0);
  EXPECT_EQ(P.n_serial[WHY_BUSY] - busy0, (u64)c.busy);
  EXPECT_EQ(P.n_serial[WHY_FEW] - few0, (u64)!c.busy) << "a busy submission must not reach the walk";
}

INSTANTIATE_TEST_SUITE_P(Par, ParBusyGate, ::testing::ValuesIn(kBusy),
                         [](const ::testing::TestParamInfo<BusyCase> &i) { return std::string(i.param.name); });

}  // namespace
