// The whole path over a package written by the test package builder: open, mount, resolve, read.
#include "tests/zj/zj_builder.h"
#include "tests/zj/zj_fixture.h"

namespace zjt {
namespace {

TEST(ZjOpenMount, ABuiltPackageOpensMountsAndReadsBack) {
  zjtest::Builder b;
  zjtest::Package pkg = b.build();
  zjtest::MemorySource src(pkg.bytes);
  auto opened = zj::Archive::open(src, test_options());
  ASSERT_TRUE(opened.ok()) << opened.message();
  zj::Archive a = std::move(opened).value();
  EXPECT_FALSE(a.mounted());
  zj::Status st = a.mount();
  ASSERT_TRUE(st.ok()) << st.message();
  for (const zjtest::FileSpec &f : b.roots[0]) {
    SCOPED_TRACE(f.name);
    auto info = a.resolve_file(0, f.name);
    ASSERT_TRUE(info.ok()) << info.message();
    ASSERT_EQ(info.value().size, f.bytes.size());
    std::vector<uint8_t> out(f.bytes.size());
    zj::PartialRead pr = a.read_file(info.value().id, 0, out.size(), out.data(), out.size());
    ASSERT_TRUE(pr.status.ok()) << pr.status.message();
    EXPECT_EQ(out, f.bytes);
  }
  // A damaged Manifest byte is caught by the mount's digest check.
  pkg.bytes[pkg.manifest_offset + 100] ^= 1;
  zjtest::MemorySource bad(pkg.bytes);
  auto reopened = zj::Archive::open(bad, test_options());
  ASSERT_TRUE(reopened.ok()) << reopened.message();
  zj::Archive c = std::move(reopened).value();
  EXPECT_ZJ_ERROR(c.mount(), zj::ErrorCode::integrity, "Manifest SHA-256 mismatch");
}

}  // namespace
}  // namespace zjt
