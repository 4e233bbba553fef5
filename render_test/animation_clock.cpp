/*
 * Returns each frame number unchanged, so the scene keeps animating.
 */
#include "frame.h"

uint32_t animation_frame(uint32_t frame) { return frame; }
