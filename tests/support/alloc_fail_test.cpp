/*
 * Checks the allocation-failure hook: a chosen index fails exactly once, nothrow new and malloc
 * report failure with null, and disarmed runs still count. Every test ends disarmed so gtest's own
 * allocations afterwards are never failed.
 */
#include "alloc_fail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace vorn::test;

TEST(AllocFail, TheArmedAllocationFailsAndOnlyThatOne) {
  std::vector<std::unique_ptr<int>> kept;
  alloc_fail_at(3);
  kept.reserve(8);                                                         // allocation 1
  kept.push_back(std::make_unique<int>(1));                                // 2
  EXPECT_THROW(kept.push_back(std::make_unique<int>(2)), std::bad_alloc);  // 3
  EXPECT_TRUE(alloc_failed());
  kept.push_back(std::make_unique<int>(3));  // 4 goes through
  EXPECT_GE(alloc_count(), 4);               // throwing may allocate the exception too
  // Resets the count and disarms; otherwise the armed target would persist into later tests.
  alloc_fail_at(0);
}

TEST(AllocFail, NothrowNewAndMallocReturnNull) {
  {
    AllocFailScope scope(1);
    // With n set to 1, this nothrow new is the first counted allocation, so it returns null rather
    // than throwing.
    EXPECT_EQ(new (std::nothrow) int(5), nullptr);
  }
  if (!alloc_counts_malloc()) GTEST_SKIP() << "malloc belongs to the sanitizer runtime here";
  // Index 2: the first malloc succeeds and the second returns null.
  AllocFailScope scope(2);
  void* first = std::malloc(16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::malloc(16), nullptr);
  std::free(first);
}

TEST(AllocFail, DisarmedCountsWithoutFailing) {
  alloc_fail_at(0);
  std::string s(100, 'x');
  std::vector<std::string> v(10, s);
  // The 100-character string, the vector's array and ten string copies give 12 buffers, so 11 is a
  // safe lower bound.
  EXPECT_GE(alloc_count(), 11);
  EXPECT_FALSE(alloc_failed());
}
