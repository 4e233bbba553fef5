// Start-up of the simulated Wi-Fi driver for csi_capture_sim: the firmware
// generates synthesised records for every triggered station. QDV_SIM_SYSFS
// names the sysfs-like file for sysfs delivery; QDV_SIM_IOCTL_DELAY_MS slows
// every driver request down (tests signal the program during bring-up). At
// exit the firmware state is printed, so a run shows that the device was put
// back.
#include <cstdio>
#include <cstdlib>

#include "qdv/sim.h"
#include "qdv/synth_source.h"

namespace {

void report_and_stop() {
  qdv_sim_stop_generator();
  const qdv_sim_firmware& fw = qdv_sim();
  std::printf("qdv-sim: generated %llu records; power_save=%d radio_up=%d trigger_sessions=%zu rx_mode=%u\n",
              static_cast<unsigned long long>(qdv_sim_generated()), fw.power_save, fw.radio_up, fw.triggers.size(),
              fw.rx_mode);
}

__attribute__((constructor)) void boot_simulator() {
  qdv_sim_reset();
  if (const char* path = std::getenv("QDV_SIM_SYSFS")) qdv_sim_set_sysfs_file(path);
  if (const char* ms = std::getenv("QDV_SIM_IOCTL_DELAY_MS"))
    qdv_sim_set_ioctl_delay(static_cast<uint32_t>(std::atoi(ms)));
  qdv_sim_start_generator(qdv_sim_synth_source());
  std::atexit(report_and_stop);
}

}  // namespace
