// Test build: the scene stays at its first frame so a screenshot can be compared.
#include "frame.h"

uint32_t animation_frame(uint32_t) { return 0; }
