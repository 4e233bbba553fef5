// The one-screen summary of csi_export --info.
#pragma once

#include <cstdio>

#include "export_core.h"

namespace csi_export {

void print_summary(std::FILE* out, const export_state& state, int inputs);

}  // namespace csi_export
