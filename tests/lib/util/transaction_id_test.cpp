/*
 * Samples GetTransactionID many times to check that the ids are lower-case version 4 UUIDs and do
 * not repeat.
 */
#include "lib/util/transaction_id.h"

#include <gtest/gtest.h>

#include <set>

namespace hv::util {
namespace {

TEST(TransactionIdTest, IsALowerCaseVersion4Uuid) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = GetTransactionID();
    // ASSERT, because the fixed positions read below need the full length.
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(id[p], '-') << id;
      } else {
        EXPECT_TRUE((id[p] >= '0' && id[p] <= '9') || (id[p] >= 'a' && id[p] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                   // version
    // The variant bits are binary 10 followed by two free bits, which gives the digits 8, 9, a and
    // b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant
  }
}

TEST(TransactionIdTest, IdsDiffer) {
  std::set<std::string> ids;
  // A set drops duplicates, so one repeated id would leave fewer than 1000.
  for (int i = 0; i < 1000; ++i) ids.insert(GetTransactionID());
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace hv::util
