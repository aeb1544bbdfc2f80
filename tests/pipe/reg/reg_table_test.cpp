// The key hash and the pipeline table.
#include <cstring>
#include <vector>

#include "tests/pipe/reg/reg_world.h"

namespace {

// Pins one known value, so a change to the function fails here even if the new hash still spreads
// keys well.
TEST(RegHash, ThreeBytes) { EXPECT_EQ(key_hash("abc", 3), 0x238a8817b0249caaull); }

TEST(RegHash, EveryByteAndTheLengthCount) {
  u8 key[440];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = (u8)(i * 7);
  const u64 h = key_hash(key, sizeof key);
  // Index 0 and 439 are the two ends of the key, 7 and 8 the two sides of an eight-byte boundary.
  // One flipped bit must change the hash, and the second XOR puts the byte back, so each round
  // differs from h in one place.
  for (size_t i : {size_t{0}, size_t{7}, size_t{8}, size_t{433}, size_t{439}}) {
    key[i] ^= 1;
    EXPECT_NE(key_hash(key, sizeof key), h) << i;
    key[i] ^= 1;
  }
  // Trailing zero bytes differ only in the length.
  EXPECT_NE(key_hash(key, 437), key_hash(key, 436));
  u8 zeros[16] = {};
  EXPECT_NE(key_hash(zeros, 8), key_hash(zeros, 9));
}

// Entries the test added are taken out again, so the table stays as it was.
class RegTable : public ::testing::Test {
 protected:
  // Walks every bucket under the registry lock and unlinks the entries that add() recorded; the
  // others keep their order.
  void TearDown() override {
    RegLock hold;
    for (Pipe *&head : pipe_table)
      for (Pipe **at = &head; *at;) {
        // at points to the link that leads to p, either the bucket head or the previous entry's
        // next, so taking out the first entry needs no special case. After a removal at stays put,
        // because the link already names the successor.
        Pipe *p = *at;
        bool mine = false;
        for (Pipe *m : added) mine |= m == p;
        if (!mine) {
          at = &p->next;
          continue;
        }
        *at = p->next;
        // By now the link has taken over p->next, which could not be read after the free. An entry
        // added without bindings holds null here, and free ignores that.
        free(p->bindings);
        free(p);
      }
  }
  // Enters a pipe and records it for TearDown; a null result is passed on unrecorded. The caller
  // holds the lock. Bind point and vertex input mask 0x5 are fixed, and EntryWithoutLayout checks
  // both.
  Pipe *add(const void *key, u32 size, u64 h, VkPipeline pipe = VK_NULL_HANDLE, Layout *l = nullptr,
            const Bindings *B = nullptr) REQUIRES(g_pipe.lock) {
    Pipe *p = pipe_add(key, size, h, pipe, l, B, VK_PIPELINE_BIND_POINT_GRAPHICS, 0x5);
    if (p) added.push_back(p);
    return p;
  }
  std::vector<Pipe *> added;
};

TEST_F(RegTable, FindMatchesHashSizeAndBytes) {
  RegLock hold;
  u8 a[16] = {1, 2, 3}, b[16] = {1, 2, 4};
  // The low 12 bits choose the bucket: 0xABC000 & 0xFFF is 0, and h + 0x1000 below still gives 0.
  const u64 h = 0xABC000ull;  // both in one bucket with one hash: the bytes decide
  Pipe *pa = add(a, sizeof a, h);
  Pipe *pb = add(b, sizeof b, h);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pipe_find(a, sizeof a, h), pa);
  EXPECT_EQ(pipe_find(b, sizeof b, h), pb);
  EXPECT_EQ(pipe_find(a, 15, h), nullptr);               // another size
  EXPECT_EQ(pipe_find(a, sizeof a, h + 0x1000), nullptr);  // same bucket, another hash
  EXPECT_EQ(pipe_table[h & 0xFFF], pb);                  // newest first
  EXPECT_EQ(pb->next, pa);
  EXPECT_EQ(pa->key_size, 16u);
  EXPECT_EQ(memcmp(pa->key, a, sizeof a), 0);
}

TEST_F(RegTable, EntryWithoutLayout) {
  RegLock hold;
  GKey k{};
  Pipe *p = add(&k, sizeof k, key_hash(&k, sizeof k));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->info.pipeline, VK_NULL_HANDLE);  // a failed build is entered too
  EXPECT_EQ(p->info.layout, VK_NULL_HANDLE);
  EXPECT_EQ(p->info.set_layout, VK_NULL_HANDLE);
  EXPECT_EQ(p->info.bindings, nullptr);
  EXPECT_EQ(p->info.n_bindings, 0u);
  // One set is reported even without a layout.
  EXPECT_EQ(p->info.n_sets, 1u);
  EXPECT_EQ(p->info.vs_inputs, 0x5u);
  EXPECT_EQ(p->info.bind_point, VK_PIPELINE_BIND_POINT_GRAPHICS);
  EXPECT_EQ(p->lay, nullptr);
}

TEST_F(RegTable, InfoFromTheLayout) {
  RegLock hold;
  // A null second set layout must give one set, a non-null one two.
  struct {
    VkDescriptorSetLayout set1;
    u32 n_sets;
  } rows[] = {{VK_NULL_HANDLE, 1}, {reinterpret_cast<VkDescriptorSetLayout>(0x33), 2}};
  for (const auto &r : rows) {
    Layout L{};
    // Each handle gets a different number, so a field filled from the wrong member fails a
    // comparison below.
    L.layout = reinterpret_cast<VkPipelineLayout>(0x11);
    L.set = reinterpret_cast<VkDescriptorSetLayout>(0x22);
    L.set1 = r.set1;
    L.push = 1;
    L.push1 = 0;
    L.tpl[0] = reinterpret_cast<VkDescriptorUpdateTemplate>(0x44);
    L.tpl[1] = reinterpret_cast<VkDescriptorUpdateTemplate>(0x55);
    static Bindings B;
    // B is static and keeps the 9 written in the previous round, so each round starts by clearing
    // it.
    B = Bindings{};
    B.n = 2;
    B.pb[0].binding = 0;
    B.pb[0].kind = 4;
    B.pb[1].binding = 3;
    B.pb[1].set = 1;
    u8 key[16] = {(u8)r.n_sets};
    // Hashes 78 and 79 with different first key bytes make the two rows separate entries.
    Pipe *p = add(key, sizeof key, 77 + r.n_sets, reinterpret_cast<VkPipeline>(0x66), &L, &B);
    ASSERT_NE(p, nullptr);
    B.pb[1].binding = 9;  // the entry owns a copy
    const VkPipeInfo &in = p->info;
    EXPECT_EQ(in.pipeline, reinterpret_cast<VkPipeline>(0x66));
    EXPECT_EQ(in.layout, L.layout);
    EXPECT_EQ(in.set_layout, L.set);
    EXPECT_EQ(in.set_layout1, r.set1);
    EXPECT_EQ(in.push, 1);
    EXPECT_EQ(in.push1, 0);
    EXPECT_EQ(in.n_sets, r.n_sets);
    EXPECT_EQ(in.tpl[0], L.tpl[0]);
    EXPECT_EQ(in.tpl[1], L.tpl[1]);
    ASSERT_EQ(in.n_bindings, 2u);
    EXPECT_EQ(in.bindings, p->bindings);
    EXPECT_EQ(in.bindings[1].binding, 3);
    EXPECT_EQ(in.bindings[1].set, 1);
    EXPECT_EQ(p->lay, &L);
    p->lay = nullptr;  // L lives on this stack
  }
}

}  // namespace
