// Fast "%.6f" (the printf "%lf" of the printouts and amplitude files): the
// same text as printf, rounding the exact binary value half to even.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

// Room vorn_format_fixed6 may need: the longest "%.6f" of a double (a sign,
// 309 integer digits, the point and 6 decimals), rounded up.
inline constexpr std::size_t VORN_FIXED6_MAX = 328;

// Writes `v` at `out` (at least VORN_FIXED6_MAX bytes of room) and returns
// the end. Finite values below 2^63 take an exact integer path; everything
// else goes through std::to_chars, which gives the same digits.
inline char* vorn_format_fixed6(char* out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent;  // v = mantissa * 2^exponent
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  if (biased == 0x7FF || exponent > 10) {
    return std::to_chars(out, out + VORN_FIXED6_MAX, v, std::chars_format::fixed, 6).ptr;
  }
  using u128 = unsigned __int128;
  constexpr std::uint64_t MILLION = 1000000;
  u128 scaled;  // |v| * 10^6, rounded half to even
  if (exponent >= 0) {
    scaled = static_cast<u128>(mantissa << exponent) * MILLION;
  } else {
    const int shift = -exponent;
    const u128 exact = static_cast<u128>(mantissa) * MILLION;  // below 2^73
    if (shift > 74) {
      scaled = 0;  // below a quarter of 10^-6: rounds to zero
    } else {
      scaled = exact >> shift;
      const u128 rest = exact - (scaled << shift);
      const u128 half = static_cast<u128>(1) << (shift - 1);
      if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }
  }
  std::uint64_t integer;
  std::uint32_t fraction;
  if ((scaled >> 64) == 0) {  // the common case: no 128-bit division
    const auto narrow = static_cast<std::uint64_t>(scaled);
    integer = narrow / MILLION;
    fraction = static_cast<std::uint32_t>(narrow % MILLION);
  } else {
    integer = static_cast<std::uint64_t>(scaled / MILLION);
    fraction = static_cast<std::uint32_t>(scaled % MILLION);
  }
  char* p = out;
  if (negative) *p++ = '-';
  p = std::to_chars(p, p + 20, integer).ptr;
  *p++ = '.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + 6;
}
