/* Preloaded into plinthar by the whole-program tests: opens the software driver
 * and the validation layer once more with RTLD_NODELETE (local symbols, nothing
 * interposed), so they stay mapped after the loader closes them and a leak
 * report from inside them names its module instead of an unmapped address. */
#define _GNU_SOURCE
#include <dlfcn.h>

__attribute__((constructor)) static void keep_loaded(void) {
  dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}
