/*
 * Turns raw capture bytes into Record values and decodes their data words. parse walks the buffer
 * looking for an 80-byte header with the expected magic value. It reads the header through
 * header(), which uses le() for little-endian fields. It then checks that the data section is
 * present and large enough, and copies out the words the shape needs. decode splits one word into
 * two mantissas and an exponent according to the format, Value::re and Value::im scale them, and
 * subcarrier maps a storage position to a signed subcarrier number.
 */
#include "record_reader.h"

#include <cmath>
#include <cstring>

namespace reader {
namespace {

// Builds the value from the highest-addressed byte down, so bytes 0x34,0x12 with n = 2 give
// 0x1234; n may be at most 8.
uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The magnitude is a separate unsigned field and the sign is one bit. Format 1 word 0x00404021 has
// bit 22 set and (w >> 14) & 0xFF = 1, so the real part is -1.
int sign_magnitude(uint32_t w, int sign_bit, int lo, int bits) {
  const int mag = static_cast<int>((w >> lo) & ((1u << bits) - 1));
  return (w >> sign_bit) & 1 ? -mag : mag;
}

// A field at or above 2^(bits-1) wraps to a negative value: the 5-bit field 0x1F gives 31 - 32 =
// -1.
int twos(uint32_t w, int lo, int bits) {
  const int v = static_cast<int>((w >> lo) & ((1u << bits) - 1));
  return v >= (1 << (bits - 1)) ? v - (1 << bits) : v;
}

// Reads every field at a fixed offset within the 80-byte header, so the caller must supply 80
// readable bytes; the data section starts at offset 80.
Record header(const uint8_t* p) {
  Record r;
  r.magic = static_cast<uint32_t>(le(p, 4));
  r.header_version = p[4];
  r.format_type = p[5];
  r.frame_control = static_cast<uint16_t>(le(p + 6, 2));
  r.global_id = static_cast<uint32_t>(le(p + 8, 4));
  r.header_len = static_cast<uint16_t>(le(p + 12, 2));
  r.trigger_mode = p[14];
  r.dot11_mode = p[15];
  r.rx_time = le(p + 16, 8);
  r.error = static_cast<uint16_t>(le(p + 24, 2));
  r.features = static_cast<uint16_t>(le(p + 26, 2));
  std::memcpy(r.peer_mac.data(), p + 28, 6);
  std::memcpy(r.bsscfg_mac.data(), p + 34, 6);
  r.sts = p[40];
  r.rx = p[41];
  r.subcarriers = static_cast<uint16_t>(le(p + 42, 2));
  r.chip_flag = static_cast<uint16_t>(le(p + 44, 2));
  r.band = p[46];
  r.sideband = p[47];
  r.bandwidth = static_cast<uint16_t>(le(p + 48, 2));
  r.channel = static_cast<uint16_t>(le(p + 50, 2));
  r.rate = static_cast<uint32_t>(le(p + 52, 4));
  r.rx_bw = p[56];
  r.rx_idx_mask = p[57];
  r.rssi = static_cast<int8_t>(p[58]);
  r.noise = static_cast<int8_t>(p[59]);
  for (int i = 0; i < 4; ++i) r.rssi_ant[i] = static_cast<int8_t>(p[60 + i]);
  std::memcpy(r.reserved.data(), p + 64, 12);
  r.data_bytes = static_cast<uint16_t>(le(p + 76, 2));
  r.data_checksum = static_cast<uint16_t>(le(p + 78, 2));
  return r;
}

}  // namespace

// Computes r * 2^e: r = -1 with e = 1 gives -2.0.
double Value::re() const { return std::ldexp(r, e); }
double Value::im() const { return std::ldexp(i, e); }

std::vector<Record> parse(std::span<const uint8_t> bytes, size_t* tail) {
  std::vector<Record> out;
  size_t pos = 0, skipped = 0;
  // The loop runs only while a whole header fits; anything shorter at the end becomes the tail.
  while (bytes.size() - pos >= 80) {
    const uint8_t* p = bytes.data() + pos;
    Record r = header(p);
    // Computed in size_t because 255 * 255 * 65535 exceeds 32 bits.
    const size_t words = size_t{r.sts} * r.rx * r.subcarriers;
    // A wrong magic value or a length that is not a multiple of 4 means no record starts here.
    // Advancing a single byte resynchronises on the next header.
    if (r.magic != 0x4E524F56 || r.data_bytes % 4 != 0) {
      ++pos, ++skipped;
      continue;
    }
    // A good header whose data runs past the buffer ends the scan, so those bytes are reported in
    // the tail rather than skipped.
    if (bytes.size() - pos < 80u + r.data_bytes) break;
    // Data too short for sts * rx * subcarriers words is treated as not a record. Scanning then
    // steps through it byte by byte, and all of its bytes count as skipped.
    if (r.data_bytes < 4 * words) {
      ++pos, ++skipped;
      continue;
    }
    r.offset = pos;
    r.skipped_before = skipped;
    uint32_t sum = 0;
    // The checksum is the byte sum of the whole data section, padding included, kept to its low 16
    // bits.
    for (size_t i = 0; i < r.data_bytes; ++i) sum += p[80 + i];
    r.computed_checksum = static_cast<uint16_t>(sum);
    // Only the words the shape needs are kept; padding beyond them is summed but not stored.
    for (size_t i = 0; i < words; ++i) r.words.push_back(static_cast<uint32_t>(le(p + 80 + 4 * i, 4)));
    out.push_back(std::move(r));
    pos += 80u + out.back().data_bytes;
    skipped = 0;
  }
  if (tail) *tail = bytes.size() - pos;
  return out;
}

// Format 0 is read as format 1, and an unknown format gives an all-zero Value. Formats 3 and 4 are
// plain two's-complement pairs with no exponent.
Value decode(uint8_t format, uint32_t w) {
  switch (format == 0 ? 1 : format) {
    case 1:
      return {sign_magnitude(w, 22, 14, 8), sign_magnitude(w, 13, 5, 8), twos(w, 0, 5)};
    case 2:
      return {sign_magnitude(w, 29, 18, 11), sign_magnitude(w, 17, 6, 11), twos(w, 0, 6)};
    case 3:
      return {twos(w, 13, 13), twos(w, 0, 13), 0};
    case 4:
      return {twos(w, 14, 14), twos(w, 0, 14), 0};
    case 5:
      return {sign_magnitude(w, 24, 15, 9), sign_magnitude(w, 14, 5, 9), twos(w, 0, 5)};
    default:
      return {};
  }
}

// With h = n / 2, centred order maps positions below h to k - h and the rest to k - h + 1,
// skipping 0: for n = 4 this gives -2, -1, 1, 2. Otherwise (k + h) % n rotates the halves, so that
// n = 4 gives 1, 2, -2, -1.
int subcarrier(uint32_t k, uint32_t n, bool centred) {
  const int h = static_cast<int>(n / 2), kk = static_cast<int>(k);
  if (centred) return kk < h ? kk - h : kk - h + 1;
  const int m = static_cast<int>((k + n / 2) % n);
  return kk < h ? m - h + 1 : m - h;
}

}  // namespace reader
