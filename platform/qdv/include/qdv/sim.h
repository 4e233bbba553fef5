// Simulated Wi-Fi host driver and firmware for the CSI capture side.
//
// Programs linked with `qdv_sim` get the linker options --wrap=ioctl,
// --wrap=read and --wrap=open: the driver's private ioctl (SIOCDEVPRIVATE)
// on the configured interface is answered here, every other ioctl goes to
// the system; reads of the registered sysfs-like file return the CSI records
// queued for it, every other read goes to the system; opens of /sys/ paths
// are recorded. The library under test keeps its own socket and ioctl code
// unchanged.
//
// The firmware keeps power save, radio state, trigger sessions, capability and
// the delivery configuration ("csi_config"). It can answer only the legacy
// command set and can be told to fail chosen commands. Records are delivered
// as UDP datagrams to the configured address (127.0.0.1 when none was given)
// and port (0 means 9999) or
// appended to the sysfs-like file, either one by one (`qdv_sim_deliver`) or
// periodically for every triggered station by a generator thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One driver request as the simulator saw it.
struct qdv_sim_request {
  std::array<uint8_t, 40> ifreq_bytes;  // the interface request, buffer address included
  std::array<uint8_t, 40> req_bytes;    // the request record
  std::string itf;
  uint32_t cmd = 0;
  uint32_t len = 0;
  uint32_t set = 0;
  uint32_t driver = 0;
  bool has_name = false;
  std::string name;
  std::vector<uint8_t> payload;  // message bytes after the name and its NUL
};

// One trigger session held by the firmware.
struct qdv_sim_trigger {
  std::array<uint8_t, 6> mac{};
  uint8_t mode = 0;
  uint8_t method = 0;
  std::array<uint16_t, 4> mask{};
  uint32_t period = 0;
  uint32_t duration = 0;
  uint32_t extra_value = 0;
  std::vector<uint16_t> chanspecs;
  bool legacy = false;
};

// Builds the record for one station and running number; the generator calls it.
using qdv_sim_record_source =
    std::function<std::vector<uint8_t>(const std::array<uint8_t, 6>& mac, uint32_t global_id, uint64_t tsf_us)>;

struct qdv_sim_firmware {
  std::string itf = "wlan0";
  std::string fw_version = "qdv-sim fw 1.0";
  std::string driver_version = "qdv-sim driver 1.0";
  bool legacy_only = false;
  std::array<uint8_t, 5> cap{1, 0, 0x3C, 0, 8};  // extended, 20/40/80/160 MHz, 8 peers
  std::array<uint8_t, 3> legacy_cap{1, 0, 4};
  uint8_t csi_version = 2;
  int32_t power_save = 2;
  int32_t radio_up = 0;
  std::vector<qdv_sim_trigger> triggers;
  std::vector<std::array<uint8_t, 6>> assoc;
  // Added to the count of every list answer (stations, trigger sessions): a
  // firmware that claims more entries than it sent.
  uint32_t list_overclaim = 0;
  // Commands to fail: variable names ("ecsi_cap"), or "#<number>" for unnamed ones ("#85").
  std::set<std::string> fail;
  // Delivery configuration from the last "csi_config".
  uint32_t rx_mode = 0;
  uint16_t port = 0;
  uint32_t addr = 0;
  std::vector<qdv_sim_request> log;
};

// Back to power-up defaults: firmware state, log, sysfs file and generator.
void qdv_sim_reset();
// The firmware state; hold the mutex while the generator or a receive thread runs.
qdv_sim_firmware& qdv_sim();
std::mutex& qdv_sim_mutex();
// Requests seen whose variable name is `name`.
std::vector<qdv_sim_request> qdv_sim_requests(const std::string& name);

// Registers (and empties) the sysfs-like file that reads are answered from.
int qdv_sim_set_sysfs_file(const std::string& path);
// Delivers one record by the configured mode: 0 sent, -1 delivery off or failed.
int qdv_sim_deliver(const uint8_t* record, size_t len);
// Paths under /sys/ that the program tried to open, in order.
std::vector<std::string> qdv_sim_sys_opens();
// Bytes written to the sysfs-like file and not yet read.
size_t qdv_sim_sysfs_pending_bytes();
// Reads of the sysfs-like file hand out a random share of what is there, cut
// anywhere inside a record, from this seed (the default is 1); 0 hands out
// everything that fits at once.
void qdv_sim_set_sysfs_split(uint32_t seed);
// Every driver request takes this long to answer (0 by default); lets a run
// signal a program in the middle of its device bring-up.
void qdv_sim_set_ioctl_delay(uint32_t ms);

// Starts a thread that emits, every period, one record per triggered station
// (active triggers only) while delivery is on; stops with qdv_sim_stop_generator.
void qdv_sim_start_generator(qdv_sim_record_source source);
void qdv_sim_stop_generator();
// Records emitted by the generator so far.
uint64_t qdv_sim_generated();
