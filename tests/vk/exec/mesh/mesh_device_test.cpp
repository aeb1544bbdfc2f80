// Task/mesh draws as compute on the software driver: the decision as the device reports it
// (through the test layer, one fresh process per case: the loader reads its environment once),
// taking effect in the pipeline registry; and the compaction shader run on a hand-made task
// output.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "gfx/vk/exec/mesh/vk_mesh_cs.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

#ifdef KZV_TESTLAYER_DIR
// Tests the compute path for task/mesh draws at two points. The first half runs a child process
// per case, in which environment settings shape the device the test layer reports; the child logs
// the decision and the registry's answer, and the parent matches its stderr against a pattern. The
// second half brings up the real device, writes task records by hand into mapped buffers, runs the
// compaction shader once and reads back the map and the indirect arguments. Those buffers carry a
// fill value, so a word the shader did not write can be told from one it did.
struct DeviceCase {
  const char *name;
  // Entries have the form NAME=value and are split at the first equals sign, so each needs one.
  std::vector<std::string> env;
  // What the child writes, in order: the decision's line, the registry's reason for a mesh
  // pipeline (when asked) and the answers.
  const char *pattern;
};

// Matches whatever is logged between two expected pieces, newlines included, so unrelated driver
// or loader output does not fail a case.
#define ANY "(.*\n)*.*"
// Patterns are regular expressions, hence the escaped parentheses. Cases that end with on=0 list
// no registry line because the child then asks for no pipeline. With mesh shaders hidden the
// decision is on, but the registry gives the lack of the extension as its reason. Drivers 1 and 3
// prefer compute only when buffer addresses exist; without them they fall back to mesh shaders.
const DeviceCase kDevice[] = {
    {"SoftwareDriverUsesMeshShaders", {}, "vk: task/mesh draws as mesh shaders\n" ANY "decided on=0 again=0\n"},
    {"DriverThreeDrawsAsCompute",
     {"KZV_TESTLAYER_DRIVER_ID=3"},
     "vk: task/mesh draws as compute passes and an indexed draw \\(KZV_MESH_COMPUTE\\)\n" ANY
     "vk_pipeline: graphics pipeline not built: task/mesh drawn as compute \\(KZV_MESH_COMPUTE\\)\n" ANY
     "decided on=1 again=1\n"},
    {"DriverOneDrawsAsCompute",
     {"KZV_TESTLAYER_DRIVER_ID=1"},
     "vk: task/mesh draws as compute passes" ANY "task/mesh drawn as compute \\(KZV_MESH_COMPUTE\\)\n" ANY
     "decided on=1 again=1\n"},
    {"DriverOneWithoutBufferAddresses",
     {"KZV_TESTLAYER_DRIVER_ID=1", "KZV_TESTLAYER_HIDE_FEATURE=bufferDeviceAddress"},
     "vk: task/mesh draws as mesh shaders\n" ANY "decided on=0 again=0\n"},
    {"SettingOffOnDriverThree",
     {"KZV_TESTLAYER_DRIVER_ID=3", "KZV_MESH_COMPUTE=0"},
     "vk: task/mesh draws as mesh shaders\n" ANY "decided on=0 again=0\n"},
    {"SettingOnOnTheSoftwareDriver",
     {"KZV_MESH_COMPUTE=1"},
     "vk: task/mesh draws as compute passes" ANY "task/mesh drawn as compute \\(KZV_MESH_COMPUTE\\)\n" ANY
     "decided on=1 again=1\n"},
    {"HiddenMeshShaders",
     {"KZV_TESTLAYER_HIDE_FEATURE=meshShader"},
     "vk: task/mesh draws as compute passes" ANY "graphics pipeline not built: no VK_EXT_mesh_shader\n" ANY
     "decided on=1 again=1\n"},
    {"HiddenMeshShadersAndAddresses",
     {"KZV_TESTLAYER_HIDE_FEATURE=meshShader,bufferDeviceAddress", "KZV_MESH_COMPUTE=1"},
     "vk: task/mesh draws not drawn \\(no mesh shaders, no buffer addresses\\)\n" ANY "decided on=0 again=0\n"},
};
#undef ANY

// googletest finds this by overload and prints the case's name; without it a failure would show
// the struct as raw bytes.
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

// Brings the device up as the program does (switch installed), asks for the decision twice and,
// when on, for a mesh pipeline; ends the process.
[[noreturn]] void decide_in_child(const std::vector<std::string> &env) {
  // The layer variables must be in place before ensure_init, since the loader will not look at
  // them again.
  setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
  // Removes a value inherited from the shell, which would otherwise decide the cases that do not
  // set it; the loop below may set it again.
  unsetenv("KZV_MESH_COMPUTE");
  for (const std::string &e : env) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
  // Reset comes before install, as the other way round would remove the switch that the call
  // through vk_pipe_hooks needs.
  vk_pipe_hooks_reset();
  mesh_cs_test_reset();
  vk_mesh_cs_install();
  // Any code other than 0 fails the parent's check, so a device that does not come up is not
  // mistaken for a decision.
  if (!ensure_init()) _exit(3);
  layout_cfg_init();
  // Asked once through the installed hook and once directly; the patterns require both answers to
  // agree.
  int on = vk_pipe_hooks.mesh_cs_on();
  int again = vk_mesh_cs_on();
  // A mesh shader in the vertex slot: the registry asks the switch for a mesh pipeline.
  static GfxShader mesh_vs{};
  mesh_vs.stage = 0;
  mesh_vs.mesh_kind = 2;
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vs = &mesh_vs;
  const VkPipeInfo *info = nullptr;
  int pending = -1;
  // Only the reason this call logs matters; info and pending are not looked at.
  if (on) vk_pipeline_graphics_async(&s, &info, &pending, 0);
  fprintf(stderr, "decided on=%d again=%d\n", on, again);
  // _exit does not flush stdio buffers, and it also skips exit handlers and static destructors, so
  // no device teardown runs in the child.
  fflush(stderr);
  _exit(0);
}

class MeshOnDevice : public ::testing::TestWithParam<DeviceCase> {};

// The Vulkan loader reads its environment once per process: each case runs in a fresh one.
TEST_P(MeshOnDevice, DecisionAndRegistry) {
  const DeviceCase &c = GetParam();
  // The threadsafe style starts the test binary again for the child instead of only forking, so
  // the child inherits neither threads nor a loader that has already read its environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decide_in_child(c.env), testing::ExitedWithCode(0), c.pattern);
}

// The generated names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MeshOnDevice, ::testing::ValuesIn(kDevice),
                         [](const testing::TestParamInfo<DeviceCase> &i) { return std::string(i.param.name); });
#endif

// A host-visible buffer with a device address.
struct Buf {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  // Points into memory that stays mapped for the buffer's whole life, so tests read and write it
  // by word index without mapping calls.
  u32 *words = nullptr;
  // Passed to the shader in the push constants; no descriptor set is bound.
  VkDeviceAddress addr = 0;
};

Buf make_buf(VkCtx *c, u64 size) {
  Buf b;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  // With automatic memory usage VMA gives mappable memory only when a host access flag is set;
  // random access suits the tests, which also read results back.
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  EXPECT_EQ(vmaCreateBuffer(c->vma, &bi, &ai, &b.buf, &b.alloc, &info), VK_SUCCESS);
  b.words = static_cast<u32 *>(info.pMappedData);
  // Every word starts as 0xEEEEEEEE. The tests use this to see that nothing was written past the
  // end of the map, and must themselves set each launch count the shader will read.
  memset(b.words, 0xEE, size);
  VkBufferDeviceAddressInfo ba{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  ba.buffer = b.buf;
  b.addr = vkGetBufferDeviceAddress(c->device, &ba);
  return b;
}

class MeshCompaction : public ::testing::Test {
 protected:
  // The validation setting has to precede vk_init. c is assigned only after vk_init succeeded,
  // which is how TearDown knows whether there is anything to release.
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    errors_before = vk_validation_errors_total();
    ASSERT_EQ(vk_init(), 1);
    c = vk_ctx();
    // TearDown still runs after a skip here, so the device is shut down in that case too.
    if (!c->has_buffer_device_address) GTEST_SKIP() << "the device has no buffer addresses";
  }
  void TearDown() override {
    if (!c) return;
    // Buffers and the compaction pipeline go before vk_shutdown, since they belong to its
    // allocator and device. The error count is compared last, so validation errors raised by the
    // teardown itself also fail the test.
    for (Buf &b : bufs) vmaDestroyBuffer(c->vma, b.buf, b.alloc);
    vk_mesh_cs_shutdown();
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  // The fixture owns the buffer and frees it in TearDown; callers keep only the reference.
  Buf &buf(u64 size) { return bufs.emplace_back(make_buf(c, size)); }

  // Runs the compaction pipeline once over `groups` task records.
  void run(const Buf &task, const Buf &map, const Buf &args, u32 groups) {
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline p = vk_mesh_cs_compact_pipeline(&layout);
    ASSERT_NE(p, VK_NULL_HANDLE);
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.queueFamilyIndex = c->gfx_family;
    VkCommandPool pool;
    ASSERT_EQ(vkCreateCommandPool(c->device, &pi, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb;
    ASSERT_EQ(vkAllocateCommandBuffers(c->device, &ai, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    // Three 64-bit addresses and two 32-bit words make 24 + 8 = 32 bytes without padding, which
    // the assertion below holds fixed.
    struct {
      u64 task, map, args;
      u32 groups, zero;
    } push{task.addr, map.addr, args.addr, groups, 0};
    static_assert(sizeof push == 32);
    vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
    // One workgroup handles the whole run; the number of task records travels in the push
    // constants, not in the dispatch size.
    vkCmdDispatch(cb, 1, 1, 1);
    // Waiting on the fence does not by itself make shader writes visible to the host, so this
    // barrier is needed before the tests read the mapped words.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr,
                         0, nullptr);
    vkEndCommandBuffer(cb);
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence;
    vkCreateFence(c->device, &fi, nullptr, &fence);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(vkQueueSubmit(c->gfx_queue, 1, &si, fence), VK_SUCCESS);
    ASSERT_EQ(vkWaitForFences(c->device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    vkDestroyFence(c->device, fence, nullptr);
    // Destroying the pool also frees its command buffer, which is allowed only because the fence
    // wait has shown that the work is finished.
    vkDestroyCommandPool(c->device, pool, nullptr);
  }

  VkCtx *c = nullptr;
  i64 errors_before = 0;
  std::deque<Buf> bufs;  // stable references
};

TEST_F(MeshCompaction, MapWordsAndIndirectArguments) {
  // Launch counts of five task groups; above 32 counts as 32.
  const u32 launched[] = {3, 0, 40, 1, 2};
  const u32 groups = 5;
  Buf &task = buf(4100ull * groups);
  // A task record is 4100 bytes, or 1025 words, with the launch count in the last one: for group 2
  // that is word 2 * 1025 + 1024 = 3074.
  for (u32 g = 0; g < groups; g++) task.words[g * 1025 + 1024] = launched[g];
  // Room for the full 32 entries of every group, 640 bytes here, whatever the counts turn out to
  // be.
  Buf &map = buf(4ull * 32 * groups);
  Buf &args = buf(32);
  run(task, map, args, groups);

  // The expected map is dense and in group order, each word holding the task group above the low
  // five bits and the index within it below. Group 0 gives 0, 1, 2; group 1 gives nothing; group 2
  // gives 64 to 95, its 40 cut to 32; group 3 gives 96; group 4 gives 128 and 129. That is 3 + 0 +
  // 32 + 1 + 2 = 38.
  std::vector<u32> want;
  for (u32 g = 0; g < groups; g++)
    for (u32 j = 0; j < (launched[g] < 32 ? launched[g] : 32); j++) want.push_back(g << 5 | j);
  ASSERT_EQ(want.size(), 38u);
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(map.words[i], want[i]) << "map word " << i;
  EXPECT_EQ(map.words[want.size()], 0xEEEEEEEEu) << "written past the launched groups";
  // Two indirect commands back to back: three words of dispatch size, 38 by 1 by 1, then the five
  // words of an indexed draw, with 38 * 192 = 7296 indices and one instance.
  const u32 want_args[8] = {38, 1, 1, 38 * 192, 1, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(args.words[i], want_args[i]) << "argument word " << i;
}

TEST_F(MeshCompaction, NothingLaunched) {
  Buf &task = buf(4100 * 2);
  // Both counts must be written, because the fill value left in place would read as a huge count
  // and be taken as 32.
  task.words[1024] = 0;
  task.words[1025 + 1024] = 0;
  Buf &map = buf(256);
  Buf &args = buf(32);
  run(task, map, args, 2);
  EXPECT_EQ(map.words[0], 0xEEEEEEEEu);
  // With nothing launched the commands are still complete, but with a group count and an index
  // count of zero, so running them does no work.
  const u32 want_args[8] = {0, 1, 1, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(args.words[i], want_args[i]) << "argument word " << i;
}

}  // namespace
