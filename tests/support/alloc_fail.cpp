// See alloc_fail.h. No allocation may happen in here: the counters are plain
// atomics and the environment is read with getenv only.
#include "alloc_fail.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_ALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORN_ALLOC_SANITIZED 1
#endif
#endif

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

struct AllocFailState {
  std::atomic<long> count{0};
  std::atomic<long> fail_at{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> report{false};
};

AllocFailState& state() {
  static AllocFailState s;  // constant-initialised, no allocation
  return s;
}

// True when this allocation is the one to fail.
bool next_allocation_fails() {
  AllocFailState& s = state();
  const long n = s.count.fetch_add(1, std::memory_order_relaxed) + 1;
  const long target = s.fail_at.load(std::memory_order_relaxed);
  if (target > 0 && n == target) {
    s.failed.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void report_at_exit() {
  AllocFailState& s = state();
  std::fprintf(stderr, "alloc_fail: %ld allocations, failed: %s\n", s.count.load(), s.failed.load() ? "yes" : "no");
}

// Arms from the environment before main().
[[gnu::constructor]] void arm_from_environment() {
  if (const char* at = std::getenv("VORN_ALLOC_FAIL_AT")) {
    vorn::test::alloc_fail_at(std::strtol(at, nullptr, 10));
  }
  if (std::getenv("VORN_ALLOC_REPORT") != nullptr) {
    state().report = true;
    std::atexit(report_at_exit);
  }
}

void* checked_new_aligned(std::size_t size, std::align_val_t align) {
  if (next_allocation_fails()) throw std::bad_alloc();
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(align), size ? size : 1) == 0) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace vorn::test {

void alloc_fail_at(long n) {
  AllocFailState& s = state();
  s.fail_at.store(0);
  s.failed.store(false);
  s.count.store(0);
  s.fail_at.store(n < 0 ? 0 : n);
}

long alloc_count() { return state().count.load(); }
bool alloc_failed() { return state().failed.load(); }

bool alloc_counts_malloc() {
#ifdef VORN_ALLOC_SANITIZED
  return false;
#else
  return true;
#endif
}

}  // namespace vorn::test

// operator new family: the throwing forms throw, the nothrow forms return null.
// While malloc is counted too, these call malloc and so would count twice:
// count here and allocate with the uncounted libc entry instead.
#ifdef VORN_ALLOC_SANITIZED
#define VORN_RAW_MALLOC std::malloc
#else
#define VORN_RAW_MALLOC __libc_malloc
#endif

void* operator new(std::size_t size) {
  if (next_allocation_fails()) throw std::bad_alloc();
  if (void* p = VORN_RAW_MALLOC(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (next_allocation_fails()) return nullptr;
  return VORN_RAW_MALLOC(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return checked_new_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return checked_new_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return checked_new_aligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifndef VORN_ALLOC_SANITIZED
// malloc family (glibc lets a program replace these; free stays libc's, which
// takes what __libc_malloc hands out).
extern "C" {
void* malloc(size_t size) {
  if (next_allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (next_allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  if (next_allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, size);
}
}
#endif
