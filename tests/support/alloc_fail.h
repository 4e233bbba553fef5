// Allocation-failure hook for tests: counts every allocation of the program it
// is linked into and makes a chosen one fail, so a test can sweep "fail the
// N-th allocation" over a whole run and check that each failure ends cleanly.
//
// Counted: every global operator new (throwing ones throw std::bad_alloc,
// nothrow ones return null) and, in builds without sanitizers, malloc, calloc
// and realloc (which return null with errno ENOMEM). Sanitizer runtimes own
// malloc themselves, so there only operator new is counted.
//
// Link it into dynamically linked programs only: a static link brings libc's
// own malloc in beside these.
//
// A program started by a test can be armed from the environment:
//   VORN_ALLOC_FAIL_AT=N    the N-th allocation (1-based) fails
//   VORN_ALLOC_REPORT=1     at exit, print "alloc_fail: <count> allocations,
//                           failed: <yes|no>" on standard error
#pragma once

namespace vorn::test {

// The n-th allocation from now (1-based) fails; 0 disarms. Resets the count.
void alloc_fail_at(long n);
// Allocations counted since the last alloc_fail_at() or program start.
long alloc_count();
// Whether the armed allocation has failed yet.
bool alloc_failed();
// Whether malloc-family calls are counted in this build (not under sanitizers).
bool alloc_counts_malloc();

// Arms a failure for one scope and disarms it on the way out.
struct AllocFailScope {
  explicit AllocFailScope(long n) { alloc_fail_at(n); }
  ~AllocFailScope() { alloc_fail_at(0); }
  AllocFailScope(const AllocFailScope&) = delete;
  AllocFailScope& operator=(const AllocFailScope&) = delete;
};

}  // namespace vorn::test
