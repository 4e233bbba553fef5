// A small reader for capture files, written straight from the record layout
// and kept apart from the synthesiser's encoder so that each checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace reader {

struct Record {
  size_t offset = 0;          // start of the record in the capture
  size_t skipped_before = 0;  // bytes skipped since the previous record
  uint32_t magic = 0;
  uint8_t header_version = 0, format_type = 0;
  uint16_t frame_control = 0;
  uint32_t global_id = 0;
  uint16_t header_len = 0;
  uint8_t trigger_mode = 0, dot11_mode = 0;
  uint64_t rx_time = 0;
  uint16_t error = 0, features = 0;
  std::array<uint8_t, 6> peer_mac{}, bsscfg_mac{};
  uint8_t sts = 0, rx = 0;
  uint16_t subcarriers = 0, chip_flag = 0;
  uint8_t band = 0, sideband = 0;
  uint16_t bandwidth = 0, channel = 0;
  uint32_t rate = 0;
  uint8_t rx_bw = 0, rx_idx_mask = 0;
  int8_t rssi = 0, noise = 0;
  std::array<int8_t, 4> rssi_ant{};
  std::array<uint8_t, 12> reserved{};
  uint16_t data_bytes = 0, data_checksum = 0;
  uint16_t computed_checksum = 0;
  std::vector<uint32_t> words;  // the N_STS x N_RX x N_SC words

  bool checksum_ok() const { return data_checksum == 0 || data_checksum == computed_checksum; }
};

struct Value {
  int r = 0, i = 0, e = 0;
  double re() const;
  double im() const;
};

// Frames every well-formed record; a byte that starts no record is skipped.
// `tail` receives the bytes left at the end that hold no complete record.
std::vector<Record> parse(std::span<const uint8_t> bytes, size_t* tail = nullptr);

Value decode(uint8_t format, uint32_t word);

// Subcarrier number of position k of n.
int subcarrier(uint32_t k, uint32_t n, bool centred);

}  // namespace reader
