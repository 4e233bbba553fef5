// C++ side of the stand-ins: runs a body that may throw and turns what it
// throws into a result code, so no exception crosses a library boundary.
#pragma once

#include <new>

#include "hemmet/ku_common.h"

namespace hemmet {

template <typename Fn>
KuCommonError guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return KuCommonError_outOfMemory;
  } catch (...) {
    return KuCommonError_failure;
  }
}

}  // namespace hemmet
