// Record source for the simulator's generator built on the capture
// synthesiser: every station gets its own multipath channel, and records
// carry the running number and TSF time the generator hands in.
#pragma once

#include "qdv/sim.h"

// `subcarriers` per record (1x1, format 1); 0 takes 64 (20 MHz).
qdv_sim_record_source qdv_sim_synth_source(uint16_t subcarriers = 0);
