// CSI record layout: an 80-byte little-endian header followed by 32-bit data
// words. Records inside byte buffers are read and written through memcpy
// (vorn_csi_header_load / _store), never by casting, so alignment does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t VORN_CSI_MAGIC = 0x4E524F56;  // "VORN"
inline constexpr std::uint32_t VORN_CSI_HEADER_LEN = 80;
inline constexpr std::uint32_t VORN_CSI_MAX_RECORD = VORN_CSI_HEADER_LEN + 0xFFFF;

struct __attribute__((packed)) vorn_csi_header {
  std::uint32_t magic;
  std::uint8_t header_version;
  std::uint8_t format_type;
  std::uint16_t frame_control;
  std::uint32_t global_id;
  std::uint16_t header_len;
  std::uint8_t trigger_mode;
  std::uint8_t dot11_mode;
  std::uint64_t RX_time;
  std::uint16_t error;
  std::uint16_t features;
  std::uint8_t peer_mac[6];
  std::uint8_t bsscfg_mac[6];
  std::uint8_t sts_streams;
  std::uint8_t rx_streams;
  std::uint16_t subcarriers;
  std::uint16_t chip_flag;
  std::uint8_t band;
  std::uint8_t sideband;
  std::uint16_t bandwidth;
  std::uint16_t channel;
  std::uint32_t rate;
  std::uint8_t rx_bw;
  std::uint8_t rx_idx_mask;
  std::int8_t rssi;
  std::int8_t noise;
  std::int8_t rssi_ant[4];
  std::uint8_t reserved[12];
  std::uint16_t data_bytes;
  std::uint16_t data_checksum;
};
static_assert(sizeof(vorn_csi_header) == VORN_CSI_HEADER_LEN);
static_assert(offsetof(vorn_csi_header, RX_time) == 16);
static_assert(offsetof(vorn_csi_header, peer_mac) == 28);
static_assert(offsetof(vorn_csi_header, rate) == 52);
static_assert(offsetof(vorn_csi_header, data_bytes) == 76);

inline constexpr std::size_t VORN_CSI_OFF_FORMAT = offsetof(vorn_csi_header, format_type);
inline constexpr std::size_t VORN_CSI_OFF_PEER_MAC = offsetof(vorn_csi_header, peer_mac);

// Caller guarantees at least 80 readable bytes.
vorn_csi_header vorn_csi_header_load(const std::uint8_t* record);
void vorn_csi_header_store(std::uint8_t* record, const vorn_csi_header& header);

// One data word split into its parts: value = (R + i*I) * 2^E.
struct vorn_csi_word {
  int real;
  int imag;
  int exponent;
};
vorn_csi_word vorn_csi_word_decode(std::uint32_t word, int format);
std::uint32_t vorn_csi_word_at(std::span<const std::uint8_t> data, std::size_t index);

// Subcarrier number carried by position k (features bit 0 selects the order).
int vorn_csi_subcarrier_number(int k, int n_sc, bool features_bit0);

// Number of words N_STS * N_RX * N_SC (fits in 32 bits).
std::uint32_t vorn_csi_word_count(const vorn_csi_header& header);

std::uint16_t vorn_csi_checksum(std::span<const std::uint8_t> data);

// The data section of a framed record of `length` bytes: `data_bytes` at
// offset `header_len`. Empty when header_len is not 80 (such records are
// refused by every reader) or the section does not lie inside the record.
std::span<const std::uint8_t> vorn_csi_record_data(const std::uint8_t* record, std::uint32_t length,
                                                   const vorn_csi_header& header);

// True when every addressed word (N_STS*N_RX*N_SC of them) lies inside `data`.
bool vorn_csi_words_fit(const vorn_csi_header& header, std::span<const std::uint8_t> data);

// Error-code kinds as counted by the statistics.
enum class vorn_csi_error_kind { none, checksum, noack, read, ps, generic };
vorn_csi_error_kind vorn_csi_error_kind_of(std::uint16_t error);
