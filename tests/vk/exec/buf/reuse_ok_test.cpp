// The buffer side of reusing a recorded draw: whether a uniform binding is still served by the
// uniform snapshot (as a uniform buffer, or as a 64 KiB storage window), and what the buffer code
// reports to an armed reuse capture when a descriptor cannot stand for a later submission.
#include <string>
#include <vector>

#include "tests/vk/exec/buf/buf_world.h"
#include "tests/vk/exec/reuse_bind/note_standin.h"
#include "tests/vk/exec/reuse_bind/snap_seam.h"

namespace {

using namespace bufw;

const VkBuffer kSnap = (VkBuffer)(uintptr_t)0x5a4b;

class ReuseOk : public BufWorld {
 protected:
  void TearDown() override {
    snap_seam_off();
    note_arm(0);
    BufWorld::TearDown();
  }
};

struct OkCase {
  const char *name;
  u64 size;                // bound size of uniform binding 2 of stage table 1, at guest byte 4096
  std::vector<SnapRange> snaps;  // guest offsets, made absolute by the test
  int ubo_ok, cbw_ok;
};

void PrintTo(const OkCase &c, std::ostream *os) { *os << c.name; }

// LIM: uniform buffers up to 64 KiB at 256, storage up to 1 MiB at 64.
const std::vector<OkCase> kOk = {
    {"no bound size", 0, {{4096, 256, kSnap, 0, 1}}, 0, 0},
    {"covered, no host copy", 256, {{4096, 256, kSnap, 512, 0}}, 1, 0},
    {"covered with a host copy", 256, {{4096, 256, kSnap, 512, 1}}, 1, 1},
    {"no snapshot", 256, {}, 0, 0},
    {"only part covered", 512, {{4096, 256, kSnap, 0, 1}}, 0, 0},
    {"uniform offset not aligned", 256, {{4096, 256, kSnap, 64, 1}}, 0, 1},
    {"larger than a uniform buffer, its first 64 KiB covered", 1 << 17, {{4096, 65536, kSnap, 256, 0}}, 1, 1},
    {"64 KiB window at an unaligned offset, no host copy", 1 << 17, {{4096, 65536, kSnap, 32, 0}}, 0, 0},
    {"64 KiB window at an unaligned offset with a host copy", 1 << 17, {{4096, 65536, kSnap, 32, 1}}, 0, 1},
};

class ReuseOkTable : public ReuseOk, public testing::WithParamInterface<OkCase> {};

TEST_P(ReuseOkTable, AUniformBindingIsServedBySnapshotOnlyWhenOneCoversIt) {
  const OkCase &c = GetParam();
  std::vector<SnapRange> s = c.snaps;
  for (SnapRange &r : s) r.addr = G(r.addr);
  snap_seam_on(s);
  ex->ubo[1][2] = p_bind_buf{1, 5, G(4096), c.size};
  EXPECT_EQ(ru_ubo_ok(ex.get(), 1, 2), c.ubo_ok);
  EXPECT_EQ(ru_cbw_ok(ex.get(), 1, 2), c.cbw_ok);
  // What the uniform path binds agrees: a snapshot exactly when ru_ubo_ok says so.
  const VkDescriptorBufferInfo d = ubo_info(ex.get(), 1, 5, 0);
  EXPECT_EQ(d.buffer == kSnap, c.ubo_ok == 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReuseOkTable, testing::ValuesIn(kOk));

TEST_F(ReuseOk, AnUnboundWindowNeedsNoSnapshotAndBindingsOutsideTheTablesAreRefused) {
  snap_seam_on({});
  ex->ubo[0][0] = p_bind_buf{0, 3, 0, 256};
  EXPECT_EQ(ru_cbw_ok(ex.get(), 0, 0), 1) << "address 0 binds the zero buffer";
  EXPECT_EQ(ru_ubo_ok(ex.get(), 0, 0), 0);
  EXPECT_EQ(ru_ubo_ok(ex.get(), 0, 18), 0);
  EXPECT_EQ(ru_cbw_ok(ex.get(), 8, 0), 0);
  EXPECT_EQ(ru_ubo_ok(ex.get(), -1, 0), 0);
}

// Descriptors that tie a draw to this command buffer or to uniform data: each is reported once
// with its reason; the storage bindings a draw reads are reported by slot.
struct NoteCase {
  const char *name;
  void (*run)(VkExec *ex);
  std::vector<int> bad;
  std::vector<std::vector<int>> slots;  // {kind, stage table, slot}
};

void PrintTo(const NoteCase &c, std::ostream *os) { *os << c.name; }

u64 g(u64 off) { return (u64)(uintptr_t)guest + off; }

const std::vector<NoteCase> kNotes = {
    {"host memory not aligned for the device is copied",
     [](VkExec *ex) {
       span_off0 = 4;
       VkDescriptorBufferInfo o{};
       EXPECT_EQ(bind_range(ex, g(0), 256, 256, 65536, VK_MUSE_UBO, 0, &o), 1);
     },
     {RU_BAD_SCRATCH_COPY},
     {}},
    {"a range the GPU writes",
     [](VkExec *ex) {
       VkDescriptorBufferInfo o{};
       EXPECT_EQ(bind_range(ex, g(0), 256, 64, 1 << 20, VK_MUSE_SSBO, 1, &o), 1);
     },
     {RU_BAD_WRITTEN},
     {}},
    {"a uniform buffer read as storage from host memory",
     [](VkExec *ex) {
       ex->ubo[5][0] = p_bind_buf{5, 3, g(512), 256};
       ubo_info(ex, 5, 3, 1);
     },
     {RU_BAD_SCRATCH_COPY},
     {}},
    {"a uniform buffer bound in place",
     [](VkExec *ex) {
       ex->ubo[0][0] = p_bind_buf{0, 3, g(512), 256};
       ubo_info(ex, 0, 3, 0);
     },
     {},
     {}},
    {"a storage buffer whose address is read from a uniform buffer",
     [](VkExec *ex) {
       GfxShaderRes r{};
       r.cbuf_slot = 3;
       r.handle = 4;
       ssbo_info(ex, 1, &r, 0);
     },
     {RU_BAD_UREAD_ADDR},
     {}},
    {"a storage buffer of the fragment stage's table",
     [](VkExec *ex) {
       GfxShaderRes r{};
       r.cbuf_slot = -1;
       r.handle = (1296 + 2 * 16) / 4;
       ex->ssbo[1][2] = p_bind_buf{1, 2, g(1024), 256};
       ssbo_info(ex, 1, &r, 0);
     },
     {},
     {{1, 1, 2}}},
    {"a compute storage buffer that is a uniform binding",
     [](VkExec *ex) {
       GfxShaderRes r{};
       r.cbuf_slot = -1;
       r.handle = 132 + 4;
       ex->ubo[5][1] = p_bind_buf{5, 4, g(1024), 256};
       ssbo_info(ex, 5, &r, 0);
     },
     {},
     {{2, 5, 1}}},
};

class ReuseNotes : public ReuseOk, public testing::WithParamInterface<NoteCase> {};

TEST_P(ReuseNotes, TheBufferCodeReportsToAnArmedCapture) {
  const NoteCase &c = GetParam();
  note_arm(1);
  c.run(ex.get());
  const NoteLog L = note_log();
  note_arm(0);
  EXPECT_EQ(L.bad, c.bad);
  std::vector<std::vector<int>> slots;
  for (const NoteSlot &s : L.slot) slots.push_back({s.kind, s.st, s.slot});
  EXPECT_EQ(slots, c.slots);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReuseNotes, testing::ValuesIn(kNotes));

}  // namespace
