// A pass end tells sparse residency which slots its colour targets wrote (over the fake bind sink,
// with the logging recorder: no device).
#include "tests/vk/exec/pass/pass_rec.h"
#include "tests/vk/tex/sparse/sparse_fake.h"

namespace {

class PassSparse : public PassRec {
 protected:
  void SetUp() override {
    PassRec::SetUp();
    sp_fake_begin();
  }
  void TearDown() override {
    if (img_) vk_sparse_destroy(img_);
    sp_fake_end();
    PassRec::TearDown();
  }
  VkImage img_ = VK_NULL_HANDLE;
};

TEST_F(PassSparse, APassEndMarksTheSlotsOfItsColourTargetWritten) {
  img_ = sp_make(kVirt, 256, 256, 1);  // 2x2 tiles of one block each
  ASSERT_NE(img_, VK_NULL_HANDLE);
  sp_map(kVirt, kPhys);
  sp_map(kVirt + kPg, kPhys + kPg);
  target(0, (u64)(uintptr_t)img_, VK_IMAGE_ASPECT_COLOR_BIT);
  vk_exec_pass_begin(ex);
  EXPECT_EQ(sp_bound(img_, 0)->written, 0);
  vk_exec_pass_end(ex);
  EXPECT_EQ(sp_bound(img_, 0)->written, 1);
  EXPECT_EQ(sp_bound(img_, 1)->written, 1);
  VkSparseStats s;
  vk_sparse_stats(&s);
  EXPECT_EQ(s.written, 2) << "the whole level; unmapped pages have no slot to mark";
}

}  // namespace
