#include "mtd/segment_lists.h"

#include <gtest/gtest.h>

namespace mtd {
namespace {

using Kind = SegmentList::Kind;

TEST(SegmentList, ContentIsFollowedByTheZeroTail) {
  const SegmentList list = SegmentList::fromBytes("910AA1MHG3", Kind::kStandards);
  ASSERT_TRUE(list.present());
  const std::vector<char>& d = list.data();
  ASSERT_GE(d.size(), 10 + kListZeroTail);
  EXPECT_EQ(std::string(d.data(), 10), "910AA1MHG3");
  for (size_t i = 10; i < d.size(); ++i) EXPECT_EQ(d[i], '\0') << "at " << i;
}

}  // namespace
}  // namespace mtd
