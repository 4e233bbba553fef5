// Chanspec, channel-list, frame-name and MAC text parsing.
#include "vorn/csi_text_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vorn/csi_util.h"

namespace {

// Bits of the packed chanspec: band in the top bits, bandwidth below it, sideband index shifted by
// kSidebandShift, and the centre channel in the low byte.
constexpr uint16_t kBand2g = 0x0000;
constexpr uint16_t kBand5g = 0xC000;
constexpr uint16_t kBand6g = 0x4000;
constexpr uint16_t kBw20 = 0x1000;
constexpr uint16_t kBw40 = 0x1800;
constexpr uint16_t kBw80 = 0x2000;
constexpr uint16_t kBw160 = 0x2800;
constexpr int kSidebandShift = 8;
constexpr uint32_t kLowestUpperControl2g = 3;

// Centre channels searched in order by find_centre for 40, 80 and 160 MHz blocks.
constexpr std::array<uint32_t, 14> kCentres40{38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159, 167, 175};
constexpr std::array<uint32_t, 7> kCentres80{42, 58, 106, 122, 138, 155, 171};
constexpr std::array<uint32_t, 2> kCentres160{50, 114};

// Longest token accepted. The token buffers below are one byte longer for the NUL.
constexpr size_t kChanspecTokenMax = 31;
constexpr size_t kFrameTokenMax = 15;

struct FrameName {
  std::string_view name;
  int word;
  uint16_t bit;
};

// word selects an entry of mask->mask and bit is ORed into it. Aliases share a bit. word -1 ORs
// the bit into every word.
constexpr std::array<FrameName, 14> kFrameNames{{
    {"beacon", 0, 0x0100},
    {"action", 0, 0x2000},
    {"blockack", 1, 0x0200},
    {"ba", 1, 0x0200},
    {"rts", 1, 0x0800},
    {"cts", 1, 0x1000},
    {"ack", 1, 0x2000},
    {"data", 2, 0x0001},
    {"nulldata", 2, 0x0010},
    {"null", 2, 0x0010},
    {"qosdata", 2, 0x0100},
    {"qos", 2, 0x0100},
    {"qosnull", 2, 0x1000},
    {"all", -1, 0xFFFF},
}};

struct Cursor {
  const char* p;
  // Lower-cases the character at the cursor, so G, U and L are accepted as well.
  char peek() const { return static_cast<char>(std::tolower(static_cast<unsigned char>(*p))); }
};

// Reads an unsigned decimal number at the cursor; false when there is no digit.
// Values past 32 bits saturate, which every later check rejects or keeps to 16 bits.
bool read_number(Cursor& c, uint32_t& value) {
  if (!std::isdigit(static_cast<unsigned char>(*c.p))) return false;
  uint64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*c.p))) {
    // Saturates at UINT32_MAX so a long digit run cannot overflow.
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*c.p - '0'), UINT32_MAX);
    ++c.p;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// First centre of the table whose block of `width` MHz holds the control channel.
template <size_t N>
bool find_centre(const std::array<uint32_t, N>& centres, uint32_t width, uint32_t control, uint32_t& centre,
                 uint32_t& sideband) {
  // low is the lowest 20 MHz channel of the block. Example: width 80, centre 42 gives low 36;
  // control 44 gives (44-36)/4 = 2 < 4, so sideband 2.
  for (uint32_t c : centres) {
    const uint32_t low = (c - (width - 20) / 10) % 256;
    if (control >= low && (control - low) % 4 == 0 && (control - low) / 4 < width / 20) {
      centre = c;
      sideband = (control - low) / 4;
      return true;
    }
  }
  return false;
}

// Length of the token at p: the run up to the next comma or space.
size_t token_length(const char* p) { return std::strcspn(p, ", "); }

const char* skip_separators(const char* p) { return p + std::strspn(p, ", "); }

}  // namespace

// Accepts forms such as 36, 5g36, 36u and 36/80, with optional trailing spaces. Returns 0 on any
// error.
uint16_t vorn_csi_util_chanspec_aton(const char* text) {
  if (text == nullptr) return 0;
  Cursor c{text};
  uint32_t number = 0;
  if (!read_number(c, number)) return 0;

  bool band_6g = false;
  uint32_t control = number;
  if (c.peek() == 'g') {
    // Only 2, 5 and 6 are taken as band prefixes. Only 6 forces a band; otherwise the band follows
    // from the channel number.
    if (number != 2 && number != 5 && number != 6) return 0;
    band_6g = number == 6;
    ++c.p;
    if (!read_number(c, control)) return 0;
  }
  uint16_t band = kBand5g;
  if (band_6g || control > 200) {
    band = kBand6g;
  } else if (control <= 14) {
    band = kBand2g;
  }

  uint32_t width = 20;
  char sideband_letter = 0;
  const char next = c.peek();
  // A u or l letter without a slash means 40 MHz.
  if (next == 'u' || next == 'l') {
    width = 40;
    sideband_letter = next;
    ++c.p;
  } else if (next == '/') {
    ++c.p;
    if (!read_number(c, width)) return 0;
    if (width == 40 && (c.peek() == 'u' || c.peek() == 'l')) {
      sideband_letter = c.peek();
      ++c.p;
    }
  } else if (next != '\0') {
    return 0;
  }
  while (*c.p == ' ') ++c.p;
  if (*c.p != '\0') return 0;

  uint32_t centre = control;
  uint32_t sideband = 0;
  uint16_t bw_bits = kBw20;
  // Widths fall into ranges, so /30 counts as 20 MHz. Example: 36/80 gives centre 42, sideband 0,
  // and 42 | 0x2000 | 0xC000 = 0xE02A.
  if (width < 40) {
    bw_bits = kBw20;
  } else if (width < 80) {
    bw_bits = kBw40;
    if (band == kBand2g) {
      // Without u or l the 40 MHz block is undetermined: refuse it. An upper
      // control channel below 3 would put the centre below channel 1.
      if (sideband_letter == 0) return 0;
      if (sideband_letter == 'u' && control < kLowestUpperControl2g) return 0;
      // Example: 6u gives centre 4; 6l gives centre 8.
      centre = sideband_letter == 'u' ? control - 2 : control + 2;
    } else if (!find_centre(kCentres40, 40, control, centre, sideband)) {
      return 0;
    }
  } else if (width < 160) {
    bw_bits = kBw80;
    if (!find_centre(kCentres80, 80, control, centre, sideband)) return 0;
  } else if (width < 320) {
    bw_bits = kBw160;
    if (!find_centre(kCentres160, 160, control, centre, sideband)) return 0;
  } else {
    return 0;
  }
  return static_cast<uint16_t>(centre | (sideband << kSidebandShift) | bw_bits | band);
}

// Appends after the entries the list already holds. Room is the smaller of capacity and
// VORN_CHANSPEC_LIST_MAX. Returns the total count, or -2 (token too long), -3 (unparsable) or -4
// (full). Entries added before an error stay in the list.
int32_t vorn_csi_util_parse_channel_list(const char* text, vorn_chanspec_list* list, int capacity) {
  if (text == nullptr || list == nullptr || capacity <= 0) return -1;
  const uint32_t room = static_cast<uint32_t>(std::min(capacity, VORN_CHANSPEC_LIST_MAX));
  const char* p = text;
  for (;;) {
    const size_t len = token_length(p);
    // An empty token ends the scan, so text starting with a comma or space yields no entries.
    if (len == 0) break;
    if (len > kChanspecTokenMax) {
      VORN_PRINT("*Error, string \"%s\" before ',' or ' ' is too long\n", p);
      return -2;
    }
    char token[kChanspecTokenMax + 1] = {};
    std::memcpy(token, p, len);
    const uint16_t chanspec = vorn_csi_util_chanspec_aton(token);
    if (chanspec == 0) {
      VORN_PRINT("*Error, could not parse chanspec starting at \"%s\" in list:\n%s\n", token, text);
      return -3;
    }
    if (list->count >= room) {
      VORN_PRINT("*Warning, too many chanspecs (more than %d) in chanspec list:\n%s\n", capacity, text);
      return -4;
    }
    list->chanspecs[list->count++] = chanspec;
    p = skip_separators(p + len);
  }
  return static_cast<int32_t>(list->count);
}

// Bits are ORed into the mask as passed in. Unknown names are printed and skipped, and the result
// is still 0 unless a token is too long.
int32_t vorn_csi_util_parse_fc_mask_list(const char* text, vorn_fc_mask* mask) {
  if (text == nullptr || mask == nullptr) return -1;
  const char* p = text;
  for (;;) {
    const size_t len = token_length(p);
    if (len == 0) break;
    if (len > kFrameTokenMax) {
      VORN_PRINT("*Error, string \"%s\" before ',' or ' ' is too long\n", p);
      return -2;
    }
    const std::string_view token(p, len);
    const auto it =
        std::find_if(kFrameNames.begin(), kFrameNames.end(), [&](const FrameName& f) { return f.name == token; });
    if (it == kFrameNames.end()) {
      char name[kFrameTokenMax + 1] = {};
      std::memcpy(name, p, len);
      VORN_PRINT("*Error, unsupport mask string '%s'\n", name);
    } else if (it->word < 0) {
      for (uint16_t& word : mask->mask) word |= it->bit;
    } else {
      mask->mask[it->word] |= it->bit;
    }
    p = skip_separators(p + len);
  }
  return 0;
}

int32_t vorn_csi_util_mac_string_to_array(const char* text, uint8_t* mac) {
  if (text == nullptr || mac == nullptr) return -1;
  unsigned int v[6] = {};
  // Needs six hex fields separated by colons. %*c assigns nothing, so a trailing character does
  // not change the count of 6.
  if (std::sscanf(text, "%x:%x:%x:%x:%x:%x%*c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    VORN_PRINT("*Error, ignore wrong string: %s\n", text);
    return -1;
  }
  // Fields above 0xFF keep only their low byte.
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i] & 0xFF);
  return 0;
}
