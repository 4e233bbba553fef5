/* Preloaded by the render benchmark: counts heap allocations, and separately
 * those made directly by the main program's own code (calls whose return
 * address lies in the executable), and prints both at exit. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Declared so the wrappers below can reach glibc's allocator directly; calling malloc from inside
   malloc would recurse into the wrapper. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

static atomic_ulong g_total, g_own;
/* Holds at most 16 executable address ranges; calls from code in mappings past these count only in
   the total. */
static uintptr_t g_exe_lo[16], g_exe_hi[16];
static int g_exe_ranges;

/* Every call adds to the total; the own count rises once when the return address lies in any
   half-open range [lo, hi). */
static void count(void* caller) {
  atomic_fetch_add_explicit(&g_total, 1, memory_order_relaxed);
  for (int i = 0; i < g_exe_ranges; ++i) {
    if ((uintptr_t)caller >= g_exe_lo[i] && (uintptr_t)caller < g_exe_hi[i]) {
      atomic_fetch_add_explicit(&g_own, 1, memory_order_relaxed);
      return;
    }
  }
}

void* malloc(size_t n) {
  count(__builtin_return_address(0));
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  count(__builtin_return_address(0));
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  count(__builtin_return_address(0));
  return __libc_realloc(p, n);
}
void* _Znwm(size_t n) {
  count(__builtin_return_address(0));
  /* A zero-byte new is asked as 1 byte, since new must still return an allocation. */
  return __libc_malloc(n ? n : 1);
}
void* _Znam(size_t n) {
  count(__builtin_return_address(0));
  return __libc_malloc(n ? n : 1);
}

__attribute__((constructor)) static void find_executable(void) {
  char exe[4096] = {0};
  /* readlink writes no terminator; the zeroed buffer and the size minus one limit supply it. */
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[4608];
  while (fgets(line, sizeof line, maps) && g_exe_ranges < 16) {
    unsigned long lo, hi;
    char perms[8], path[4096] = {0};
    /* Keeps only mappings with execute permission (third perms character 'x') whose path equals
       the executable's, so shared-library code never counts as own. */
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %4095s", &lo, &hi, perms, path) >= 3 && perms[2] == 'x' &&
        strcmp(path, exe) == 0) {
      g_exe_lo[g_exe_ranges] = lo;
      g_exe_hi[g_exe_ranges++] = hi;
    }
  }
  fclose(maps);
}

__attribute__((destructor)) static void report(void) {
  /* Without HEAPCOUNT_OUT, or when the file cannot be opened, nothing is written. */
  const char* out = getenv("HEAPCOUNT_OUT");
  FILE* f = out ? fopen(out, "w") : NULL;
  if (!f) return;
  fprintf(f, "%lu %lu\n", (unsigned long)atomic_load(&g_total), (unsigned long)atomic_load(&g_own));
  fclose(f);
}
