/*
 * Checks the csi_synth encoder against the separate reader. Records and captures are built with
 * append_record, append_capture and write_capture, parsed back with reader::parse, and compared
 * field by field. The tests cover headers, checksums, word formats, station turns, planned and
 * periodic events, split endings, seeding, file output and refused configurations. capture_of and
 * build set up default stations and check the returned count. The channel tests turn parsed words
 * into amplitude profiles and compare them across subcarriers, records and receive chains.
 */
#include "csi_synth/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "record_reader.h"

namespace {

using csi_synth::CaptureConfig;
using csi_synth::Header;
using csi_synth::RecordInfo;

// Stations come from make_station(i); every other configuration field keeps its default.
CaptureConfig capture_of(uint32_t stations, uint32_t records) {
  CaptureConfig cfg;
  for (uint32_t i = 0; i < stations; ++i) cfg.stations.push_back(csi_synth::make_station(i));
  cfg.records = records;
  return cfg;
}

// EXPECT_EQ rather than ASSERT_EQ lets this helper return a value. A wrong count is still reported
// while the bytes are returned for further checks.
std::vector<uint8_t> build(const CaptureConfig& cfg, std::vector<RecordInfo>* log = nullptr) {
  std::vector<uint8_t> out;
  EXPECT_EQ(csi_synth::append_capture(out, cfg, log), static_cast<int32_t>(cfg.records));
  return out;
}

// The magnitude of the decoded complex value after exponent scaling.
double amplitude(uint8_t format, uint32_t word) {
  const reader::Value v = reader::decode(format, word);
  return std::hypot(v.re(), v.im());
}

// ---------------------------------------------------------------------------
// Record encoding

TEST(SynthRecord, EveryHeaderFieldLandsAtItsOffset) {
  // Every field gets a distinct non-default value, so a field written at the wrong offset shows up
  // as a mismatch.
  Header h;
  h.header_version = 7;
  h.format_type = 3;
  h.frame_control = 0x1234;
  h.global_id = 0xA1B2C3D4;
  h.header_len = 80;
  h.trigger_mode = 0x51;
  h.dot11_mode = 5;
  h.rx_time = 0x0102030405060708ull;
  h.error = 105;
  h.features = 0x8001;
  h.peer_mac = {1, 2, 3, 4, 5, 6};
  h.bsscfg_mac = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  h.sts_streams = 2;
  h.rx_streams = 3;
  h.subcarriers = 4;
  h.chip_flag = 0xBEEF;
  h.band = 3;
  h.sideband = 0x11;
  h.bandwidth = 0x20;
  h.channel = 149;
  h.rate = 0x05000F07;
  h.rx_bw = 0x10;
  h.rx_idx_mask = 0x7;
  h.rssi = -40;
  h.noise = -95;
  h.rssi_ant = {-41, -42, -43, -127};
  h.reserved = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // 2 x 3 x 4 = 24 words of 4 bytes make 96 bytes; with 8 bytes of padding that is 104.
  h.data_bytes = 4 * 2 * 3 * 4 + 8;  // two words of padding
  std::vector<uint32_t> words(24);
  // Every byte of word i equals i + 1, so no data byte is zero and the checksum cannot be zero.
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x01010101u * (i + 1);

  std::vector<uint8_t> out;
  // The return value is the number of bytes appended: the 80-byte header plus 104 data bytes.
  ASSERT_EQ(csi_synth::append_record(out, h, words), 80 + 104);
  ASSERT_EQ(out.size(), 184u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "VORN");

  const auto recs = reader::parse(out);
  ASSERT_EQ(recs.size(), 1u);
  const reader::Record& r = recs[0];
  EXPECT_EQ(r.header_version, 7);
  EXPECT_EQ(r.format_type, 3);
  EXPECT_EQ(r.frame_control, 0x1234);
  EXPECT_EQ(r.global_id, 0xA1B2C3D4u);
  EXPECT_EQ(r.header_len, 80);
  EXPECT_EQ(r.trigger_mode, 0x51);
  EXPECT_EQ(r.dot11_mode, 5);
  EXPECT_EQ(r.rx_time, 0x0102030405060708ull);
  EXPECT_EQ(r.error, 105);
  EXPECT_EQ(r.features, 0x8001);
  EXPECT_EQ(r.peer_mac, h.peer_mac);
  EXPECT_EQ(r.bsscfg_mac, h.bsscfg_mac);
  EXPECT_EQ(r.sts, 2);
  EXPECT_EQ(r.rx, 3);
  EXPECT_EQ(r.subcarriers, 4);
  EXPECT_EQ(r.chip_flag, 0xBEEF);
  EXPECT_EQ(r.band, 3);
  EXPECT_EQ(r.sideband, 0x11);
  EXPECT_EQ(r.bandwidth, 0x20);
  EXPECT_EQ(r.channel, 149);
  EXPECT_EQ(r.rate, 0x05000F07u);
  EXPECT_EQ(r.rx_bw, 0x10);
  EXPECT_EQ(r.rx_idx_mask, 7);
  EXPECT_EQ(r.rssi, -40);
  EXPECT_EQ(r.noise, -95);
  EXPECT_EQ(r.rssi_ant, h.rssi_ant);
  EXPECT_EQ(r.reserved, h.reserved);
  EXPECT_EQ(r.data_bytes, 104);
  EXPECT_EQ(r.words, words);
  EXPECT_NE(r.data_checksum, 0);
  EXPECT_EQ(r.data_checksum, r.computed_checksum);
  // Offset 80 + 96 is the first byte after the 24 words.
  EXPECT_EQ(out[80 + 96], 0);  // padding is zero
}

TEST(SynthRecord, ChecksumModes) {
  Header h;
  h.subcarriers = 2;
  h.data_bytes = 8;
  const std::vector<uint32_t> words = {0xFFFFFFFF, 0x000000FF};  // byte sum 5 * 255 = 0x04FB
  struct Case {
    csi_synth::Checksum mode;
    uint16_t given;
    uint16_t expect;
  };
  // compute writes the byte sum, none writes 0 whatever was given, and as_given copies
  // data_checksum unchanged.
  const Case cases[] = {
      {csi_synth::Checksum::compute, 0, 0x04FB},
      {csi_synth::Checksum::none, 0x1111, 0},
      {csi_synth::Checksum::as_given, 0x1111, 0x1111},
  };
  for (const Case& c : cases) {
    h.data_checksum = c.given;
    std::vector<uint8_t> out;
    csi_synth::append_record(out, h, words, c.mode);
    EXPECT_EQ(reader::parse(out).at(0).data_checksum, c.expect);
  }
  std::vector<uint8_t> out;
  csi_synth::append_record(out, h, words, csi_synth::Checksum::corrupt);
  const auto r = reader::parse(out).at(0);
  EXPECT_NE(r.data_checksum, 0);
  EXPECT_FALSE(r.checksum_ok());

  // A data section whose bytes sum to 0xFFFF: the corrupted value must not wrap to 0.
  std::vector<uint32_t> ones(64, 0xFFFFFFFF);
  // 64 words of 0xFFFFFFFF are 256 bytes of 255, which is 65280; adding 0xFF gives 65535.
  ones.push_back(0xFF);
  Header z;
  z.subcarriers = 65;
  z.data_bytes = 4 * 65;
  std::vector<uint8_t> wrap;
  csi_synth::append_record(wrap, z, ones, csi_synth::Checksum::compute);
  EXPECT_EQ(reader::parse(wrap).at(0).data_checksum, 0xFFFF);
  wrap.clear();
  csi_synth::append_record(wrap, z, ones, csi_synth::Checksum::corrupt);
  EXPECT_NE(reader::parse(wrap).at(0).data_checksum, 0);
  EXPECT_FALSE(reader::parse(wrap).at(0).checksum_ok());
}

TEST(SynthRecord, DataSectionFollowsDataBytesExactly) {
  Header h;
  h.subcarriers = 0;  // rule 4 holds for any data_bytes
  const std::vector<uint32_t> words = {0x11223344, 0x55667788};
  h.data_bytes = 6;  // ends inside the second word
  std::vector<uint8_t> out;
  // The record is 80 + 6 bytes: only the first two little-endian bytes of the second word (0x88,
  // 0x77) are written.
  EXPECT_EQ(csi_synth::append_record(out, h, words), 86);
  ASSERT_EQ(out.size(), 86u);
  EXPECT_EQ(out[84], 0x88);
  EXPECT_EQ(out[85], 0x77);
  // The checksum in header bytes 78 and 79 covers exactly the six written data bytes.
  EXPECT_EQ(out[78] | out[79] << 8, 0x44 + 0x33 + 0x22 + 0x11 + 0x88 + 0x77);
}

// Every format keeps values within its resolution and saturates beyond its range.
TEST(SynthWords, EncodeDecodeAcrossFormats) {
  struct Case {
    uint8_t format;
    double re, im;
    double tolerance;  // absolute, per part
  };
  // Formats 1, 2 and 5 trade precision for range through the exponent, so each tolerance is about
  // one mantissa step at that magnitude. Formats 3 and 4 hold integers: in-range integers return
  // exactly and fractions come back within 0.5. Format 0 is read as format 1.
  const Case cases[] = {
      {1, 1000.0, -250.5, 1000.0 / 255},
      {1, -3.0, 2.0, 0.02},
      {1, 0.001, -0.002, 1e-5},
      {2, 1000.0, -250.5, 0.5},
      {2, -123456.0, 1.0, 64.0},
      {5, 700.0, -699.0, 2.0},
      {5, -0.5, 0.25, 0.002},
      {3, 4095.0, -4096.0, 0.0},
      {3, -1.4, 2.6, 0.5},
      {4, 8191.0, -8192.0, 0.0},
      {4, 17.2, -17.7, 0.5},
      {0, 100.0, 50.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " " << c.re << "," << c.im);
    const reader::Value v = reader::decode(c.format, csi_synth::encode_word(c.format, c.re, c.im));
    EXPECT_NEAR(v.re(), c.re, c.tolerance);
    EXPECT_NEAR(v.im(), c.im, c.tolerance);
  }
  struct Saturate {
    uint8_t format;
    double big;
    double re_max, re_min;
  };
  // Each limit is the largest mantissa times 2 to the largest exponent: 5-bit exponents top out at
  // 15 (32768) and the 6-bit one at 31. Formats 3 and 4 stop at their 13- and 14-bit
  // two's-complement limits.
  const Saturate sat[] = {
      {1, 1e12, 255.0 * 32768, -255.0 * 32768},
      {2, 1e30, 2047.0 * 2147483648.0, -2047.0 * 2147483648.0},
      {3, 1e6, 4095, -4096},
      {4, 1e6, 8191, -8192},
      {5, 1e12, 511.0 * 32768, -511.0 * 32768},
  };
  for (const Saturate& s : sat) {
    SCOPED_TRACE(int{s.format});
    // (big, -big) drives the real part to its maximum, and (-big, big) drives it to its minimum.
    EXPECT_EQ(reader::decode(s.format, csi_synth::encode_word(s.format, s.big, -s.big)).re(), s.re_max);
    EXPECT_EQ(reader::decode(s.format, csi_synth::encode_word(s.format, -s.big, s.big)).re(), s.re_min);
  }
  // An unknown format, a zero value and a NaN part are each expected to encode as the all-zero
  // word.
  EXPECT_EQ(csi_synth::encode_word(6, 1.0, 1.0), 0u);
  EXPECT_EQ(csi_synth::encode_word(1, 0.0, -0.0), 0u);
  EXPECT_EQ(csi_synth::encode_word(1, NAN, 1.0), 0u);
}

TEST(SynthWords, ReaderMatchesLayoutExamples) {
  // In 0x00404021, bit 22 and a magnitude of 1 at bit 14 give -1. Bit 13 clear and a magnitude of
  // 1 at bit 5 give +1, and the low 5 bits give exponent 1.
  const reader::Value f1 = reader::decode(1, 0x00404021);
  EXPECT_EQ(f1.r, -1);
  EXPECT_EQ(f1.i, 1);
  EXPECT_EQ(f1.e, 1);
  // The low 26 bits set make both 13-bit fields all ones, which is -1 in two's complement.
  const reader::Value f3 = reader::decode(3, 0x03FFFFFF);
  EXPECT_EQ(f3.r, -1);
  EXPECT_EQ(f3.i, -1);
  const int clear[] = {1, 2, -2, -1}, set[] = {-2, -1, 1, 2};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(reader::subcarrier(k, 4, false), clear[k]);
    EXPECT_EQ(reader::subcarrier(k, 4, true), set[k]);
  }
}

// ---------------------------------------------------------------------------
// Captures

TEST(SynthCapture, StationsTakeTurnsWithRunningNumbersAndTsf) {
  // Records go round the three stations in turn, so record i comes from station i % 3. That
  // station's clock has advanced i / 3 of its own intervals.
  CaptureConfig cfg = capture_of(3, 30);
  // The reader's global_id is 32-bit, so the expected ids keep rising past 65535 (65534 + i).
  cfg.first_id = 65534;  // runs across the 16-bit wrap
  cfg.stations[1].tsf_interval = 2500;
  std::vector<RecordInfo> log;
  const auto bytes = build(cfg, &log);
  // Preset to a nonzero value so the check proves that parse writes the tail.
  size_t tail = 99;
  const auto recs = reader::parse(bytes, &tail);
  ASSERT_EQ(recs.size(), 30u);
  EXPECT_EQ(tail, 0u);
  ASSERT_EQ(log.size(), 30u);
  for (uint32_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const reader::Record& r = recs[i];
    const uint32_t s = i % 3;
    EXPECT_EQ(r.offset, log[i].offset);
    EXPECT_EQ(r.skipped_before, 0u);
    EXPECT_EQ(log[i].station, s);
    EXPECT_EQ(r.peer_mac, cfg.stations[s].mac);
    EXPECT_EQ(r.global_id, 65534u + i);
    EXPECT_EQ(r.rx_time, cfg.stations[s].tsf_start + uint64_t{i / 3} * cfg.stations[s].tsf_interval);
    EXPECT_EQ(r.rx_time, log[i].rx_time);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.header_len, 80);
    EXPECT_EQ(r.format_type, 1);
    EXPECT_EQ(r.subcarriers, 64);
    // Under the defaults, records are expected to be 20 MHz, 64 subcarriers, one stream each way
    // and format 1.
    EXPECT_EQ(r.bandwidth, 0x4);
    EXPECT_EQ(r.data_bytes, 4 * 64);
    EXPECT_NE(r.data_checksum, 0);
    EXPECT_TRUE(r.checksum_ok());
  }
}

TEST(SynthCapture, BandwidthsStreamsAndFormats) {
  struct Case {
    uint16_t mhz;
    uint8_t sts, rx, format;
    uint16_t subcarriers, mask;
  };
  // The mask doubles with each bandwidth step (20 MHz 0x4 up to 160 MHz 0x20), with 64 subcarriers
  // per 20 MHz. The last case has no space-time streams and therefore no data words.
  const Case cases[] = {
      {20, 1, 1, 1, 64, 0x4},   {40, 2, 1, 2, 128, 0x8},   {80, 1, 1, 3, 256, 0x10},
      {80, 2, 2, 4, 256, 0x10}, {160, 4, 4, 5, 512, 0x20}, {20, 0, 1, 0, 64, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mhz << " MHz " << int{c.sts} << "x" << int{c.rx} << " f" << int{c.format});
    CaptureConfig cfg = capture_of(1, 2);
    auto& st = cfg.stations[0];
    st.bandwidth_mhz = c.mhz;
    st.sts_streams = c.sts;
    st.rx_streams = c.rx;
    st.format = c.format;
    const auto recs = reader::parse(build(cfg));
    ASSERT_EQ(recs.size(), 2u);
    const reader::Record& r = recs[1];
    EXPECT_EQ(r.subcarriers, c.subcarriers);
    EXPECT_EQ(r.bandwidth, c.mask);
    EXPECT_EQ(r.rx_bw, c.mask);
    EXPECT_EQ(r.sts, c.sts);
    EXPECT_EQ(r.rx, c.rx);
    // One low bit per receive chain: 1, 2 and 4 chains give 0x1, 0x3 and 0xF.
    EXPECT_EQ(r.rx_idx_mask, (1u << c.rx) - 1);
    EXPECT_EQ(r.format_type, c.format);
    // Four bytes per word, for example 4 x 4 x 4 x 512 = 32768 for 160 MHz 4x4.
    EXPECT_EQ(r.data_bytes, 4u * c.sts * c.rx * c.subcarriers);
    EXPECT_TRUE(r.checksum_ok());
    double peak = 0;
    for (uint32_t w : r.words) peak = std::max(peak, amplitude(c.format, w));
    // Without streams there are no words and the peak stays 0, so the amplitude bounds apply only
    // when data exists.
    if (c.sts) {  // the channel is there, and not clipped by the narrow formats
      EXPECT_GT(peak, 300.0);
      EXPECT_LT(peak, 4000.0);
    }
  }
}

TEST(SynthCapture, PlannedEventsAppearWherePlanned) {
  CaptureConfig cfg = capture_of(2, 12);
  cfg.first_id = 100;
  // Each entry applies to the record at that index, counted from 0.
  cfg.plan = {
      {3, {.id_gap = 4}},
      {5, {.duplicate = true}},
      {6, {.tsf_step = -50000}},  // station 1 runs backwards
      {7, {.error = 36}},
      {8, {.bad_checksum = true, .garbage_before = 3}},
      {9, {.no_data = true}},
      {10, {.garbage_before = 6}},
      {10, {.error = 21, .garbage_before = 1}},  // merged with the entry above
  };
  std::vector<RecordInfo> log;
  const auto bytes = build(cfg, &log);
  const auto recs = reader::parse(bytes);
  ASSERT_EQ(recs.size(), 12u);

  // The gap of 4 on record 3 moves the id from 102 to 107. Duplicate record 5 repeats 108, and
  // numbering then continues from 109.
  const uint32_t ids[] = {100, 101, 102, 107, 108, 108, 109, 110, 111, 112, 113, 114};
  // The duplicate repeats station 0 from record 4 and takes no turn, so station 1 follows at
  // record 6.
  const uint8_t stations[] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
  for (uint32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i].global_id, ids[i]);
    EXPECT_EQ(log[i].station, stations[i]);
    EXPECT_EQ(recs[i].peer_mac, cfg.stations[stations[i]].mac);
    EXPECT_EQ(recs[i].error, i == 7 ? 36 : i == 10 ? 21 : 0);
    EXPECT_EQ(recs[i].checksum_ok(), i != 8);
    // Record 10 merges 6 + 1 garbage bytes into 7.
    EXPECT_EQ(recs[i].skipped_before, i == 8 ? 3u : i == 10 ? 7u : 0u);
    EXPECT_EQ(log[i].garbage_before, recs[i].skipped_before);
    EXPECT_EQ(log[i].duplicate, i == 5);
    EXPECT_EQ(log[i].bad_checksum, i == 8);
  }
  // The duplicate repeats its predecessor byte for byte.
  EXPECT_TRUE(
      std::equal(bytes.begin() + recs[4].offset, bytes.begin() + recs[5].offset, bytes.begin() + recs[5].offset));
  // Station 1: records 1, 3, 6, 8, 10 at tsf_start + n * interval, the step applying from record 6 on.
  const uint64_t t0 = cfg.stations[1].tsf_start, dt = cfg.stations[1].tsf_interval;
  EXPECT_EQ(recs[3].rx_time, t0 + dt);
  EXPECT_EQ(recs[6].rx_time, t0 + 2 * dt - 50000);
  // The negative step puts station 1's clock behind its own previous record.
  EXPECT_LT(recs[6].rx_time, recs[3].rx_time);
  EXPECT_EQ(recs[10].rx_time, t0 + 4 * dt - 50000);
  // Station 0's clock is untouched by station 1's step.
  EXPECT_EQ(recs[11].rx_time, cfg.stations[0].tsf_start + 5 * cfg.stations[0].tsf_interval);
  // no_data makes the shape and data section empty, so parse accepts the record with zero words.
  EXPECT_EQ(recs[9].data_bytes, 0);
  EXPECT_TRUE(recs[9].words.empty());
  EXPECT_EQ(recs[9].subcarriers, 0);
  EXPECT_EQ(recs[9].data_checksum, 0);
}

TEST(SynthCapture, TsfStepsBelowZeroStopAtZero) {
  CaptureConfig cfg = capture_of(1, 3);
  // With the expected defaults (start 1000000, interval 10000), 1010000 - 5000000 is below zero.
  // The clock is expected to clamp to 0, and the step keeps applying afterwards.
  cfg.plan = {{1, {.tsf_step = -5000000}}};
  const auto recs = reader::parse(build(cfg));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].rx_time, 1000000u);
  EXPECT_EQ(recs[1].rx_time, 0u);
  EXPECT_EQ(recs[2].rx_time, 0u);  // 1000000 + 2 * 10000 - 5000000 is still below zero
}

TEST(SynthCapture, ShortDataRecordIsSkippedByReaders) {
  CaptureConfig cfg = capture_of(1, 4);
  // Record 2 (id 3) declares 4 x 63 data bytes for 64 subcarriers. parse skips all 332 of its
  // bytes, and the next record (id 4) reports them as skipped_before.
  cfg.plan = {{2, {.short_data = true}}};
  std::vector<RecordInfo> log;
  const auto recs = reader::parse(build(cfg, &log));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_TRUE(log[2].short_data);
  EXPECT_EQ(log[2].length, 80u + 4 * 63);
  EXPECT_EQ(recs[2].global_id, 4u);
  EXPECT_EQ(recs[2].skipped_before, log[2].length);
}

TEST(SynthCapture, PeriodicEvents) {
  CaptureConfig cfg = capture_of(1, 20);
  // Each periodic event falls on records whose 1-based number is a multiple of its period, which
  // matches the (i + 1) % n checks below.
  cfg.gap_every = 4;
  cfg.gap_size = 2;
  cfg.dup_every = 5;
  cfg.error_every = 3;
  cfg.bad_checksum_every = 7;
  cfg.garbage_every = 6;
  cfg.garbage_bytes = 5;
  cfg.tsf_step_every = 10;
  cfg.tsf_step = 3000;
  std::vector<RecordInfo> log;
  const auto recs = reader::parse(build(cfg, &log));
  ASSERT_EQ(recs.size(), 20u);

  uint32_t missing = 0, duplicates = 0;
  std::vector<uint16_t> errors;
  for (uint32_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const bool hit_dup = (i + 1) % 5 == 0;
    EXPECT_EQ(log[i].duplicate, hit_dup);
    EXPECT_EQ(recs[i].skipped_before, (i + 1) % 6 == 0 ? 5u : 0u);
    if (i > 0) {
      // Masking to 16 bits makes an id step across 65535 count as 1, not as a large gap.
      const uint32_t delta = (recs[i].global_id - recs[i - 1].global_id) & 0xFFFF;
      if (delta == 0) ++duplicates;
      if (delta > 1) missing += delta - 1;
    }
    if (!hit_dup) {
      EXPECT_EQ(recs[i].checksum_ok(), (i + 1) % 7 != 0);
      if ((i + 1) % 3 == 0)
        errors.push_back(recs[i].error);
      else
        EXPECT_EQ(recs[i].error, 0);
    }
  }
  // Gaps on records 4, 8, 12, 16 (counted from 1); 20 is a duplicate and takes no number.
  EXPECT_EQ(missing, 8u);
  // Records 5, 10, 15 and 20 repeat their predecessor's id.
  EXPECT_EQ(duplicates, 4u);
  // Records 3, 6, 9, 12, 18 carry errors (15 is a duplicate of 14): one code of each kind.
  EXPECT_EQ(errors, (std::vector<uint16_t>{21, 2, 30, 36, 21}));
  // The TSF step on record 10 (a duplicate) lands on nothing; the one on record 20 as well.
  for (uint32_t i = 1; i < 20; ++i)
    if (!log[i].duplicate) {
      // With only forward steps of 3000, every non-duplicate record is expected to be later than
      // the one before it.
      EXPECT_GT(recs[i].rx_time, recs[i - 1].rx_time);
    }
}

TEST(SynthCapture, SplitLastRecord) {
  // The cases cover the default half, a cut inside the header, a cut exactly at the header's end,
  // a cut inside the data, and a request past the record's length.
  for (uint32_t keep : {0u, 1u, 79u, 80u, 100u, 5000u}) {
    SCOPED_TRACE(keep);
    CaptureConfig cfg = capture_of(2, 5);
    cfg.split_last = true;
    cfg.split_keep = keep;
    std::vector<RecordInfo> log;
    const auto bytes = build(cfg, &log);
    const uint32_t full = 80 + 256;
    // For the 336-byte record, keep 0 gives 168 and keep 5000 is capped at 335, so the last record
    // is never complete.
    const uint32_t expect = keep == 0 ? full / 2 : std::min(keep, full - 1);
    EXPECT_EQ(bytes.size(), 4 * full + expect);
    EXPECT_EQ(log.back().written, expect);
    EXPECT_EQ(log.back().length, full);
    size_t tail = 0;
    // Even with keep = 80, where the whole header is present, the data runs past the end. parse
    // stops there, and all the cut bytes become the tail.
    EXPECT_EQ(reader::parse(bytes, &tail).size(), 4u);
    EXPECT_EQ(tail, expect);
  }
}

TEST(SynthCapture, DeterministicForASeed) {
  CaptureConfig cfg = capture_of(2, 40);
  cfg.garbage_every = 9;
  cfg.stations[0].tsf_jitter = 300;
  // The same configuration must give identical bytes. A new seed keeps the size, because garbage
  // and events depend only on the periods, but changes the content.
  const auto a = build(cfg), b = build(cfg);
  EXPECT_EQ(a, b);
  cfg.seed = 2;
  const auto c = build(cfg);
  ASSERT_EQ(c.size(), a.size());
  EXPECT_NE(c, a);
}

TEST(SynthCapture, FileMatchesMemoryAcrossBlockWrites) {
  // Each record is 80 + 4 x 2 x 2 x 256 = 4176 bytes.
  CaptureConfig cfg = capture_of(2, 1300);  // 80 MHz 2x2: about 5.3 MB, more than one write block
  for (auto& s : cfg.stations) {
    s.bandwidth_mhz = 80;
    s.sts_streams = 2;
    s.rx_streams = 2;
  }
  cfg.dup_every = 97;
  cfg.garbage_every = 31;
  cfg.split_last = true;
  // The planned duplicate on 1299 also falls on the split last record.
  cfg.plan = {{1023, {.duplicate = true}}, {1299, {.duplicate = true}}};
  std::vector<RecordInfo> mem_log, file_log;
  const auto mem = build(cfg, &mem_log);

  const std::string path = testing::TempDir() + "csi_synth_file_test.bin";
  ASSERT_EQ(csi_synth::write_capture(path.c_str(), cfg, &file_log), 1300);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is removed before the comparisons, so a failed check does not leave it behind.
  std::remove(path.c_str());
  EXPECT_EQ(file.size(), mem.size());
  EXPECT_TRUE(file == mem);
  ASSERT_EQ(file_log.size(), mem_log.size());
  for (size_t i = 0; i < mem_log.size(); ++i) EXPECT_EQ(file_log[i].offset, mem_log[i].offset) << i;
}

TEST(SynthCapture, AppendsAfterExistingBytes) {
  const CaptureConfig cfg = capture_of(1, 3);
  // Log offsets count from the start of out, so the first record begins after the 5 existing
  // bytes.
  std::vector<uint8_t> out(5, 0xEE);
  std::vector<RecordInfo> log;
  ASSERT_EQ(csi_synth::append_capture(out, cfg, &log), 3);
  EXPECT_EQ(log[0].offset, 5u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5, out.end()), build(cfg));
}

TEST(SynthCapture, RefusesBadConfiguration) {
  struct Case {
    const char* what;
    void (*change)(CaptureConfig&);
    int32_t expect;
  };
  // Each case changes one setting. A refused configuration must leave both out and the log empty.
  const Case cases[] = {
      {"no stations", [](CaptureConfig& c) { c.stations.clear(); }, csi_synth::kBadArgument},
      {"format 6", [](CaptureConfig& c) { c.stations[0].format = 6; }, csi_synth::kBadArgument},
      {"bandwidth 30", [](CaptureConfig& c) { c.stations[0].bandwidth_mhz = 30; }, csi_synth::kBadArgument},
      {"5 streams", [](CaptureConfig& c) { c.stations[0].sts_streams = 5; }, csi_synth::kBadArgument},
      {"no taps", [](CaptureConfig& c) { c.stations[0].channel_model.taps = 0; }, csi_synth::kBadArgument},
      {"nine taps", [](CaptureConfig& c) { c.stations[0].channel_model.taps = 9; }, csi_synth::kBadArgument},
      {"NaN noise", [](CaptureConfig& c) { c.stations[0].channel_model.noise = NAN; }, csi_synth::kBadArgument},
      {"odd padding", [](CaptureConfig& c) { c.stations[0].extra_data_bytes = 2; }, csi_synth::kBadArgument},
      {"huge garbage",
       [](CaptureConfig& c) {
         c.plan = {{0, {.garbage_before = 1u << 30}}};
       },
       csi_synth::kBadArgument},
      {"data over 64 KiB",
       [](CaptureConfig& c) {
         // 4 streams x 1 chain x 4100 subcarriers x 4 bytes = 65600, one past the 65535 a 16-bit
         // data_bytes can hold.
         c.stations[0].subcarriers = 4100;
         c.stations[0].sts_streams = 4;
       },
       csi_synth::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureConfig cfg = capture_of(1, 3);
    c.change(cfg);
    std::vector<uint8_t> out;
    std::vector<RecordInfo> log;
    EXPECT_EQ(csi_synth::append_capture(out, cfg, &log), c.expect);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.empty());
  }
  CaptureConfig ok = capture_of(1, 1);
  EXPECT_EQ(csi_synth::write_capture("/nonexistent-dir/x.bin", ok), csi_synth::kOpenFailed);
  EXPECT_EQ(csi_synth::write_capture(nullptr, ok), csi_synth::kBadArgument);
  // On systems without /dev/full this part is not run; the device accepts the open but fails the
  // writes.
  if (FILE* full = std::fopen("/dev/full", "wb")) {  // a device that refuses every write
    std::fclose(full);
    ok.records = 2000;
    EXPECT_EQ(csi_synth::write_capture("/dev/full", ok), csi_synth::kWriteFailed);
    EXPECT_EQ(csi_synth::write_file("/dev/full", std::vector<uint8_t>(10000)), csi_synth::kWriteFailed);
  }
  EXPECT_STREQ(csi_synth::result_text(csi_synth::kTooLarge), "data section larger than 65535 bytes");
}

// ---------------------------------------------------------------------------
// Channel shape

struct Profile {
  std::vector<double> amp;  // amplitude per subcarrier position
};

// Words are stored pair by pair, so pair p's subcarrier k is word p * subcarriers + k.
Profile profile(const reader::Record& r, uint32_t pair = 0) {
  Profile p;
  for (uint32_t k = 0; k < r.subcarriers; ++k)
    p.amp.push_back(amplitude(r.format_type, r.words[pair * r.subcarriers + k]));
  return p;
}

// Pearson correlation of two vectors of equal length. A constant vector makes the denominator
// zero.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size(), mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(SynthChannel, FrequencySelectiveSmoothAndSlowlyDrifting) {
  CaptureConfig cfg = capture_of(1, 30);
  cfg.stations[0].bandwidth_mhz = 80;
  cfg.stations[0].rx_streams = 2;
  const auto recs = reader::parse(build(cfg));
  ASSERT_EQ(recs.size(), 30u);

  std::vector<double> used_first, used_next, used_late, other_chain;
  for (uint32_t rec : {0u, 1u, 29u}) {
    const Profile p = profile(recs[rec]);
    double guard_max = 0, used_min = 1e9, used_max = 0, step_sum = 0, used_sum = 0;
    int prev = 0;
    double prev_amp = 0;
    // In the non-centred order, |f| > 122 marks guards and |f| <= 1 marks DC. That leaves 121 used
    // subcarriers on each side, 242 in all.
    for (uint32_t k = 0; k < 256; ++k) {
      const int f = reader::subcarrier(k, 256, false);
      const int a = std::abs(f);
      if (a > 122 || a <= 1) {
        guard_max = std::max(guard_max, p.amp[k]);
        continue;
      }
      used_min = std::min(used_min, p.amp[k]);
      used_max = std::max(used_max, p.amp[k]);
      used_sum += p.amp[k];
      // Only neighbours with consecutive numbers count, so the jump from -2 to 2 and the wrap
      // between halves are excluded: 120 steps per side, 240 in total.
      if (f == prev + 1) step_sum += std::fabs(p.amp[k] - prev_amp);
      prev = f, prev_amp = p.amp[k];
      (rec == 0 ? used_first : rec == 1 ? used_next : used_late).push_back(p.amp[k]);
    }
    const double mean = used_sum / 242;
    SCOPED_TRACE(rec);
    EXPECT_GT(mean, 300.0);
    EXPECT_LT(guard_max, 0.15 * mean);      // guard and DC carry noise only
    EXPECT_GT(used_max / used_min, 1.5);    // multipath: not flat
    EXPECT_LT(step_sum / 240, 0.1 * mean);  // neighbouring subcarriers are close
  }
  for (uint32_t k = 0; k < 256; ++k) {
    const int a = std::abs(reader::subcarrier(k, 256, false));
    // Pair 1 is the second receive chain of the single space-time stream.
    if (a <= 122 && a > 1) other_chain.push_back(profile(recs[0], 1).amp[k]);
  }
  EXPECT_GT(correlation(used_first, used_next), 0.9);    // slow drift from record to record
  EXPECT_LT(correlation(used_first, other_chain), 0.9);  // another receive chain sees another channel
  EXPECT_LT(correlation(used_first, used_late), 0.99);   // and it does drift
}

TEST(SynthChannel, CentredOrderPutsGuardsAtTheEnds) {
  CaptureConfig cfg = capture_of(1, 1);
  // Bit 0 of features selects the centred subcarrier order.
  cfg.stations[0].features = 1;
  const auto r = reader::parse(build(cfg)).at(0);
  const Profile p = profile(r);
  // Centred order: positions 0..3 are subcarriers -32..-29 (guard), 32..35 are 1..4 (signal).
  for (uint32_t k = 0; k < 4; ++k) EXPECT_LT(p.amp[k], 60.0) << k;
  for (uint32_t k = 32; k < 36; ++k) EXPECT_GT(p.amp[k], 60.0) << k;
}

}  // namespace
