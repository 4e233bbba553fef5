/* Preloaded into both programs of the render benchmark: wraps vkQueuePresentKHR
 * (however the program finds it: linked, or through vkGetInstanceProcAddr /
 * vkGetDeviceProcAddr) and samples, after each present from the WARMUP-th on,
 * the presenting thread's CPU time, the whole process's CPU time and the wall
 * clock. At exit it writes to $PRESENTHOOK_OUT:
 *   presents measured_frames thread_cpu_s process_cpu_s wall_s presenting_tid_is_main
 * where the three times cover the measured frames only (set-up and the first
 * WARMUP frames are outside the window, so nothing is subtracted). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

struct sample {
  double thread_cpu, process_cpu, wall;
};

static PFN_vkQueuePresentKHR next_present;
static PFN_vkGetDeviceProcAddr next_device_proc;
static PFN_vkGetInstanceProcAddr next_instance_proc;
static unsigned long presents, warmup = 50;
static struct sample first, last;
static int presented_off_main;

static double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static VKAPI_ATTR VkResult VKAPI_CALL hooked_present(VkQueue queue, const VkPresentInfoKHR* info) {
  const VkResult result = next_present(queue, info);
  ++presents;
  if (syscall(SYS_gettid) != getpid()) presented_off_main = 1;
  if (presents >= warmup) {
    last.thread_cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
    last.process_cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    last.wall = seconds(CLOCK_MONOTONIC);
    if (presents == warmup) first = last;
  }
  return result;
}

static PFN_vkVoidFunction wrap(const char* name, PFN_vkVoidFunction found) {
  if (!found || strcmp(name, "vkQueuePresentKHR") != 0) return found;
  next_present = (PFN_vkQueuePresentKHR)found;
  return (PFN_vkVoidFunction)hooked_present;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
  if (!next_device_proc) next_device_proc = (PFN_vkGetDeviceProcAddr)dlsym(RTLD_NEXT, "vkGetDeviceProcAddr");
  return wrap(name, next_device_proc(device, name));
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  if (!next_instance_proc) next_instance_proc = (PFN_vkGetInstanceProcAddr)dlsym(RTLD_NEXT, "vkGetInstanceProcAddr");
  if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetDeviceProcAddr;
  return wrap(name, next_instance_proc(instance, name));
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
  if (!next_present) next_present = (PFN_vkQueuePresentKHR)dlsym(RTLD_NEXT, "vkQueuePresentKHR");
  return hooked_present(queue, info);
}

__attribute__((constructor)) static void read_warmup(void) {
  const char* w = getenv("PRESENTHOOK_WARMUP");
  if (w && atol(w) > 0) warmup = (unsigned long)atol(w);
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("PRESENTHOOK_OUT");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (!out) return;
  const unsigned long measured = presents > warmup ? presents - warmup : 0;
  fprintf(out, "%lu %lu %.9f %.9f %.9f %d\n", presents, measured, last.thread_cpu - first.thread_cpu,
          last.process_cpu - first.process_cpu, last.wall - first.wall, !presented_off_main);
  fclose(out);
}
