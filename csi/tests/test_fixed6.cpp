// The fast "%lf" formatter against printf itself, over millions of doubles of
// every kind the printouts meet and the edges of the rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "vorn/csi_fixed6.h"

namespace {

// The first value whose text differs from printf's, or an empty string.
std::string mismatch(double v) {
  char expected[VORN_FIXED6_MAX + 8];
  char got[VORN_FIXED6_MAX + 8];
  const int n = std::snprintf(expected, sizeof expected, "%lf", v);
  char* end = vorn_format_fixed6(got, v);
  if (std::string(expected, static_cast<std::size_t>(n)) == std::string(got, end)) return {};
  char bits[64];
  std::snprintf(bits, sizeof bits, "%a", v);
  return std::string(bits) + ": printf '" + expected + "', got '" + std::string(got, end) + "'";
}

double from_bits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

TEST(Fixed6, EdgesMatchPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.5,
      1e-6,
      5e-7,
      -5e-7,
      4.9999999e-7,
      1.5e-6,
      2.5e-6,
      0.0000005,
      0.0078125,
      -0.0078125,
      0.0234375,
      1.0 / 3,
      2.0 / 3,
      0.1,
      0.9999995,
      0.99999949999,
      999999.9999995,
      123456.0000005,
      std::ldexp(1.0, 52),
      std::ldexp(1.0, 53) + 2,
      std::ldexp(1.0, 62),
      std::ldexp(1.0, 63) - 1024,
      std::ldexp(1.0, 63),
      std::ldexp(1.0, 64),
      1e15,
      1e20,
      1e300,
      -1e300,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      inf,
      -inf,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::ldexp(1.0, -21),
      std::ldexp(1.0, -20),
      std::ldexp(3.0, -22),
      std::ldexp(1.0, -74),
      std::ldexp(1.0, -75),
  };
  for (double v : edges) EXPECT_EQ(mismatch(v), "") << v;
}

// Exact ties at the sixth decimal are the odd multiples of 2^-7: all of them
// up to 2^13 must round half to even as printf does.
TEST(Fixed6, EveryHalfwayCaseRoundsToEven) {
  int failures = 0;
  for (std::int64_t odd = 1; odd < (std::int64_t{1} << 20) && failures < 5; odd += 2) {
    for (double v : {std::ldexp(static_cast<double>(odd), -7), -std::ldexp(static_cast<double>(odd), -7)}) {
      const std::string m = mismatch(v);
      if (!m.empty() && ++failures) ADD_FAILURE() << m;
    }
  }
}

TEST(Fixed6, MillionsOfRandomDoublesMatchPrintf) {
  std::mt19937_64 rng(20261212);
  std::uniform_int_distribution<int> exponent(-40, 70);
  std::uniform_int_distribution<std::int32_t> small(-(1 << 17), 1 << 17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int failures = 0;
  constexpr int kRounds = 1'000'000;  // four values each
  for (int i = 0; i < kRounds && failures < 5; ++i) {
    const double values[] = {
        from_bits(rng()),                                                     // any bit pattern
        std::ldexp(unit(rng), exponent(rng)),                                 // any magnitude the printouts meet
        std::ldexp(static_cast<double>(small(rng)), exponent(rng) / 4 - 10),  // decoded words: R or I times 2^E
        std::atan(unit(rng) * 1e6) / 6.283185307179586 * 180,                 // phase angles
    };
    for (double v : values) {
      const std::string m = mismatch(v);
      if (!m.empty() && ++failures) ADD_FAILURE() << m;
    }
  }
}
