// CSI record layout helpers: header access, data word decoding, checksum.
#include "vorn/csi_record.h"

#include <cstring>

namespace {

// Per-format bit positions of a data word's real part, imaginary part and exponent, read by
// vorn_csi_word_decode.
struct word_layout {
  // Sign-and-magnitude parts (sign bit, magnitude shift, magnitude bits) or,
  // when sign_bit is negative, two's-complement parts (shift, bits).
  int r_sign, r_shift, r_bits;
  int i_sign, i_shift, i_bits;
  int e_bits;  // exponent in bits 0..e_bits-1, two's complement; 0 = none
};

// Indexed by format minus one; vorn_csi_word_decode turns any format outside 1 to 5 into an
// all-zero word before this table is read.
constexpr word_layout kWordLayouts[] = {
    {22, 14, 8, 13, 5, 8, 5},    // format 1
    {29, 18, 11, 17, 6, 11, 6},  // format 2
    {-1, 13, 13, -1, 0, 13, 0},  // format 3
    {-1, 14, 14, -1, 0, 14, 0},  // format 4
    {24, 15, 9, 14, 5, 9, 5},    // format 5
};

int field(std::uint32_t word, int shift, int bits) { return static_cast<int>((word >> shift) & ((1u << bits) - 1u)); }

// Reads the field as two's complement: when its top bit is set, 2^bits is subtracted, so with bits
// 8 a field of 255 gives -1.
int signed_field(std::uint32_t word, int shift, int bits) {
  int v = field(word, shift, bits);
  return (v & (1 << (bits - 1))) ? v - (1 << bits) : v;
}

// A negative sign_bit selects two's complement; otherwise the magnitude is negated when the
// separate sign bit is set.
int part(std::uint32_t word, int sign_bit, int shift, int bits) {
  if (sign_bit < 0) return signed_field(word, shift, bits);
  int magnitude = field(word, shift, bits);
  return ((word >> sign_bit) & 1u) ? -magnitude : magnitude;
}

}  // namespace

vorn_csi_header vorn_csi_header_load(const std::uint8_t* record) {
  vorn_csi_header header;
  std::memcpy(&header, record, sizeof header);
  return header;
}

void vorn_csi_header_store(std::uint8_t* record, const vorn_csi_header& header) {
  std::memcpy(record, &header, sizeof header);
}

// An exponent width of 0 gives an exponent of 0 instead of reading any bits.
vorn_csi_word vorn_csi_word_decode(std::uint32_t word, int format) {
  if (format < 1 || format > 5) return {0, 0, 0};
  const word_layout& l = kWordLayouts[format - 1];
  return {part(word, l.r_sign, l.r_shift, l.r_bits), part(word, l.i_sign, l.i_shift, l.i_bits),
          l.e_bits ? signed_field(word, 0, l.e_bits) : 0};
}

// Precondition: index*4 + 4 must not exceed data.size(), as vorn_csi_words_fit checks for the
// whole record; memcpy lets the word sit at any alignment.
std::uint32_t vorn_csi_word_at(std::span<const std::uint8_t> data, std::size_t index) {
  std::uint32_t word;
  std::memcpy(&word, data.data() + index * 4, sizeof word);
  return word;
}

// Example with n_sc 4 (h 2): with features_bit0, k 0..3 gives -2, -1, 1, 2, skipping 0; without
// it, k 0..3 gives 1, 2, -2, -1.
int vorn_csi_subcarrier_number(int k, int n_sc, bool features_bit0) {
  if (n_sc <= 0) return 0;  // no subcarriers, no position to number
  int h = n_sc / 2;
  if (features_bit0) return k < h ? k - h : k - h + 1;
  int rotated = (k + h) % n_sc;
  return k < h ? rotated - h + 1 : rotated - h;
}

std::uint32_t vorn_csi_word_count(const vorn_csi_header& header) {
  return static_cast<std::uint32_t>(header.sts_streams) * header.rx_streams * header.subcarriers;
}

// The byte sum is truncated to its low 16 bits.
std::uint16_t vorn_csi_checksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : data) sum += b;
  return static_cast<std::uint16_t>(sum);
}

std::span<const std::uint8_t> vorn_csi_record_data(const std::uint8_t* record, std::uint32_t length,
                                                   const vorn_csi_header& header) {
  if (header.header_len != VORN_CSI_HEADER_LEN) return {};
  // Length is checked against the header size before subtracting, so the subtraction cannot wrap;
  // any failed check yields an empty span.
  if (length < VORN_CSI_HEADER_LEN || length - VORN_CSI_HEADER_LEN < header.data_bytes) return {};
  return {record + VORN_CSI_HEADER_LEN, header.data_bytes};
}

// The word count is widened to 64 bits before it is multiplied by four bytes per word, so the
// product cannot overflow.
bool vorn_csi_words_fit(const vorn_csi_header& header, std::span<const std::uint8_t> data) {
  return static_cast<std::uint64_t>(vorn_csi_word_count(header)) * 4 <= data.size();
}

vorn_csi_error_kind vorn_csi_error_kind_of(std::uint16_t error) {
  if (error == 0) return vorn_csi_error_kind::none;
  if (error == 2) return vorn_csi_error_kind::checksum;
  if (error == 20 || error == 21 || (error >= 100 && error <= 112)) return vorn_csi_error_kind::noack;
  if (error >= 30 && error <= 35) return vorn_csi_error_kind::read;
  if (error == 36) return vorn_csi_error_kind::ps;
  return vorn_csi_error_kind::generic;
}
