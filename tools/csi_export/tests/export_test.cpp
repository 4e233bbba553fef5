/*
 * Tests for the export path. Synthetic captures are built with csi_synth and run through
 * export_begin, export_feed, export_end_input and export_end. The tests check the groups, counters
 * and summary text this produces, along with tone plan lookup, npy headers and output format from
 * a file name. They also check that the streamed npy writer produces, byte for byte, the files
 * write_export makes from groups held in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "csi_synth/synth.h"
#include "export_core.h"
#include "npy_stream.h"
#include "summary.h"
#include "tone_plan.h"
#include "writers.h"

using namespace csi_export;
using cf = std::complex<float>;

namespace {

// Exported values of one record: a known integer pattern per stream, chain
// and position, small enough for every format to carry exactly (E = 0).
cf known_value(int s, int r, int k) {
  // For example s=1, r=2, k=55 gives 10+6-5 = 11 and 15-2 = 13. Across the shapes tested, both
  // parts stay between -49 and 39.
  return {static_cast<float>(10 * s + 3 * r - k % 50), static_cast<float>(k % 40 - 2 * s)};
}

// One 32-bit word per value, so data_bytes is 4 * sts * rx * sc (2x3x128 gives 3072). The peer MAC
// is 02:00:00:00:00:mac_last, which is where group names such as sta_020000000001 come from.
csi_synth::Header header_for(std::uint8_t format, std::uint8_t sts, std::uint8_t rx, std::uint16_t sc,
                             std::uint8_t mac_last) {
  csi_synth::Header h;
  h.format_type = format;
  h.sts_streams = sts;
  h.rx_streams = rx;
  h.subcarriers = sc;
  h.data_bytes = static_cast<std::uint16_t>(4u * sts * rx * sc);
  h.peer_mac = {0x02, 0, 0, 0, 0, mac_last};
  return h;
}

void append_known(std::vector<std::uint8_t>& out, csi_synth::Header h,
                  csi_synth::Checksum mode = csi_synth::Checksum::compute) {
  // Words go in stream, then chain, then subcarrier order, matching the index (st * rx + r) * sc +
  // k that the first test reads back.
  std::vector<std::uint32_t> words;
  for (int s = 0; s < h.sts_streams; ++s)
    for (int r = 0; r < h.rx_streams; ++r)
      for (int k = 0; k < h.subcarriers; ++k) {
        const cf v = known_value(s, r, k);
        words.push_back(csi_synth::encode_word(h.format_type, v.real(), v.imag()));
      }
  csi_synth::append_record(out, h, words, mode);
}

// Runs the whole capture path over the given inputs (one per element) and
// returns the state after the end, parser stopped.
export_state run_export(const std::vector<std::vector<std::uint8_t>>& inputs, export_options options = {}) {
  // Each input is closed with export_end_input, so a record cut at the end of one input is never
  // completed by the next. EXPECT rather than ASSERT because the function returns a value.
  export_state state;
  state.options = std::move(options);
  EXPECT_EQ(export_begin(state), 0);
  for (const auto& bytes : inputs) {
    EXPECT_EQ(export_feed(state, bytes.data(), bytes.size()), 0);
    export_end_input(state);
  }
  export_end(state);
  return state;
}

}  // namespace

// Three records per case, with rx_time 1000, 2000 and 3000. The last case uses format 0 and
// expects the stored format to read 1.
TEST(Export, KnownValuesInEveryFormatAndShape) {
  struct shape_case {
    std::uint8_t format, sts, rx;
    std::uint16_t sc;
  };
  const shape_case cases[] = {{1, 1, 1, 64},  {2, 2, 3, 128}, {3, 4, 4, 64},
                              {4, 1, 2, 256}, {5, 3, 1, 512}, {0, 1, 1, 64}};
  for (const shape_case& c : cases) {
    std::vector<std::uint8_t> bytes;
    auto h = header_for(c.format, c.sts, c.rx, c.sc, 1);
    for (std::uint32_t id = 1; id <= 3; ++id) {
      h.global_id = id;
      h.rx_time = 1000 * id;
      append_known(bytes, h);
    }
    const export_state st = run_export({bytes});
    ASSERT_EQ(st.groups.size(), 1u);
    const group& g = st.groups[0];
    ASSERT_EQ(g.records, 3u);
    ASSERT_EQ(g.values_per_record(), std::size_t{c.sts} * c.rx * c.sc);
    for (std::size_t n = 0; n < 3; ++n) {
      EXPECT_EQ(g.rx_time.data[n], 1000 * (n + 1));
      EXPECT_EQ(g.format.data[n], c.format ? c.format : 1);
      for (int st = 0; st < c.sts; ++st)
        for (int r = 0; r < c.rx; ++r)
          for (int k = 0; k < c.sc; ++k)
            ASSERT_EQ(g.csi.data[n * g.values_per_record() + (st * c.rx + r) * c.sc + k], known_value(st, r, k))
                << "format " << int(c.format) << " record " << n << " " << st << r << k;
    }
  }
}

// Groups are keyed by station and shape. Station 1 in a second shape becomes _shape2, and a set
// features bit 0 changes the subcarrier order, so the same dimensions still give a third group,
// _shape3.
TEST(Export, StationsAndShapesMakeSeparateGroups) {
  std::vector<std::uint8_t> bytes;
  append_known(bytes, header_for(1, 1, 1, 64, 1));
  append_known(bytes, header_for(1, 1, 1, 64, 2));
  append_known(bytes, header_for(1, 1, 2, 64, 1));  // station 1 changes shape
  append_known(bytes, header_for(1, 1, 1, 64, 1));
  auto centred = header_for(1, 1, 1, 64, 1);
  centred.features = 1;  // other subcarrier order
  append_known(bytes, centred);
  const export_state st = run_export({bytes});
  ASSERT_EQ(st.groups.size(), 4u);
  const char* names[] = {"sta_020000000001", "sta_020000000002", "sta_020000000001_shape2", "sta_020000000001_shape3"};
  // Record indices per group: record 3 goes back to station 1's first group.
  const std::vector<std::vector<std::uint32_t>> records = {{0, 3}, {1}, {2}, {4}};
  for (std::size_t i = 0; i < 4; ++i) {
    const group& g = st.groups[i];
    EXPECT_EQ(g.name, names[i]);
    EXPECT_EQ(std::vector<std::uint32_t>(g.record.data, g.record.data + g.records), records[i]) << names[i];
  }
  EXPECT_EQ(st.groups[2].shape, (vorn_csi_shape{1, 2, 64}));
  // With features bit 0 clear the first exported tone is 1; with it set the order starts at -32.
  EXPECT_EQ(st.groups[0].subcarrier.front(), 1);
  EXPECT_EQ(st.groups[3].subcarrier.front(), -32);

  // Filtering to station 2 keeps its one record. The other four records are counted in
  // not_selected and not grouped.
  export_options only;
  only.stations.push_back({0x02, 0, 0, 0, 0, 2});
  const export_state selected = run_export({bytes}, only);
  ASSERT_EQ(selected.groups.size(), 1u);
  EXPECT_EQ(selected.groups[0].name, "sta_020000000002");
  EXPECT_EQ(selected.not_selected, 4u);
}

// Five ids are framed. Id 3's data cannot be read, and id 4 is cut off by the end of the input, so
// four records are counted. Of these, ids 1, 2 and 5 are kept, and the checksum array marks id 2
// with 2.
TEST(Export, BadInputIsCountedAndWrongChecksumsKept) {
  std::vector<std::uint8_t> first;
  auto h = header_for(3, 1, 1, 64, 1);
  h.global_id = 1;
  append_known(first, h);
  first.insert(first.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});  // garbage
  h.global_id = 2;
  append_known(first, h, csi_synth::Checksum::corrupt);
  h.global_id = 3;
  // The larger header length shifts where the data section should start; it is set back to 80
  // before the next record.
  h.header_len = 84;  // data section cannot be read
  append_known(first, h);
  h.header_len = 80;
  h.global_id = 4;
  std::vector<std::uint8_t> cut;
  append_known(cut, h);
  // 150 bytes of a record end the first input: left_over is 150 and cut_records is 1.
  first.insert(first.end(), cut.begin(), cut.begin() + 150);  // the input ends inside a record

  // The next input must not complete the cut record with its own bytes.
  std::vector<std::uint8_t> second;
  h.global_id = 5;
  append_known(second, h);

  const export_state st = run_export({first, second});
  EXPECT_EQ(st.records, 4u);
  EXPECT_EQ(st.garbage(), 5u);
  EXPECT_EQ(st.left_over, 150u);
  EXPECT_EQ(st.cut_records, 1u);
  EXPECT_EQ(st.unreadable, 1u);
  ASSERT_EQ(st.groups.size(), 1u);
  const group& g = st.groups[0];
  ASSERT_EQ(g.records, 3u);
  EXPECT_EQ((std::vector<std::uint32_t>(g.global_id.data, g.global_id.data + 3)),
            (std::vector<std::uint32_t>{1, 2, 5}));
  EXPECT_EQ((std::vector<std::uint8_t>(g.checksum.data, g.checksum.data + 3)), (std::vector<std::uint8_t>{1, 2, 1}));
  // The running numbers seen are 1, 2, 3 and 5, so exactly one id is missing.
  EXPECT_EQ(st.statistics.missing, 1u);  // 1, 2, 3, 5: the record with id 4 was cut off
  EXPECT_EQ(st.stations[0].wrong_checksum, 1u);
}

// The plan alters records 5, 8, 9 and 11 of 20, spread over two stations, one at 40 MHz in format
// 3, which gives 1x1x128. Both parts print rates from the TSF span: station 1 has 10 records over
// 0.09 s, which gives 111.111 records/s.
TEST(Export, SummaryLines) {
  csi_synth::CaptureConfig cfg;
  cfg.stations = {csi_synth::make_station(0), csi_synth::make_station(1)};
  cfg.stations[1].format = 3;
  cfg.stations[1].bandwidth_mhz = 40;
  cfg.records = 20;
  cfg.plan.push_back({5, {.id_gap = 2}});
  cfg.plan.push_back({8, {.duplicate = true}});  // takes no turn: records 9 and 11 go to station 0
  cfg.plan.push_back({9, {.error = 21}});
  cfg.plan.push_back({11, {.bad_checksum = true, .garbage_before = 3}});
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(csi_synth::append_capture(bytes, cfg), 20);
  export_state s = run_export({bytes});
  // RSSI is random per record, so it is zeroed to keep the expected text fixed.
  for (station_summary& st : s.stations) st.rssi_min = st.rssi_max = 0;  // random per record
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream collects what print_summary writes into a heap buffer, which is freed after it
  // is copied into a string.
  std::FILE* out = open_memstream(&text, &size);
  print_summary(out, s, 1);
  std::fclose(out);
  const std::string summary(text, size);
  std::free(text);
  EXPECT_EQ(summary,
            "input: 1 stream, " + std::to_string(bytes.size()) +
                " bytes, 20 records, 3 bytes of garbage skipped, 0 bytes left over at the end (0 cut records)\n"
                "running numbers (all stations): lost 2, duplicated 1\n"
                "station 02:00:00:00:00:01: 10 records, good 9, bad 1 (checksum 0, noack 1, read 0, ps 0, generic 0)\n"
                "  duration 0.090000 s, mean rate 111.111 records/s, RSSI 0..0 dBm, wrong data checksum 1\n"
                "  formats 1, shapes (N_STS x N_RX x N_SC) 1x1x64 (10)\n"
                "station 02:00:00:00:00:02: 10 records, good 10, bad 0 (checksum 0, noack 0, read 0, ps 0, generic 0)\n"
                "  duration 0.080000 s, mean rate 125.000 records/s, RSSI 0..0 dBm, wrong data checksum 0\n"
                "  formats 3, shapes (N_STS x N_RX x N_SC) 1x1x128 (10)\n");
}

// Data and pilot tones are counted from -n_sc/2 to n_sc/2, skipping DC. Mode 3 selects the legacy
// 20 MHz plan (48 data + 4 pilots = 52 used), and the other modes select the non-legacy plan for
// the given bandwidth and FFT size.
TEST(Export, TonePlansHaveTheStandardCounts) {
  struct plan_case {
    std::uint16_t mhz, n_sc;
    std::uint8_t mode;
    int data, pilot;
  };
  const plan_case cases[] = {
      {20, 64, 3, 48, 4},     {20, 64, 5, 52, 4},   {40, 128, 5, 108, 6},  {80, 256, 5, 234, 8},
      {160, 512, 5, 468, 16}, {20, 256, 6, 234, 8}, {40, 512, 6, 468, 16}, {80, 1024, 6, 980, 16},
  };
  for (const plan_case& c : cases) {
    const tone_plan* plan = find_tone_plan(c.mhz, c.n_sc, c.mode);
    ASSERT_NE(plan, nullptr) << c.mhz << " " << c.n_sc;
    int data = 0, pilot = 0;
    const int h = c.n_sc / 2;
    for (int tone = -h; tone <= h; ++tone) {
      if (tone == 0) continue;
      const tone_kind kind = classify_tone(*plan, tone);
      data += kind == tone_kind::data;
      pilot += kind == tone_kind::pilot;
    }
    EXPECT_EQ(data, c.data) << plan->name;
    EXPECT_EQ(pilot, c.pilot) << plan->name;
  }
  // No plan has an FFT size of 100, so the lookup fails.
  EXPECT_EQ(find_tone_plan(20, 100, 5), nullptr);
  // bandwidth_mhz takes the highest set bit. 0x1C has bits 2, 3 and 4 set, bit 4 maps to 80 MHz,
  // and an empty mask gives 0.
  EXPECT_EQ(bandwidth_mhz(0x1C), 80);
  EXPECT_EQ(bandwidth_mhz(0), 0);
}

TEST(Export, DropAndZeroFollowThePlan) {
  export_options options;
  options.null_tones = mask_action::drop;
  options.pilot_tones = mask_action::zero;
  std::vector<std::uint8_t> bytes;
  auto h = header_for(4, 1, 2, 64, 1);
  // Bit 2 means 20 MHz. Mode 5 is not legacy, so the plan is the HT/VHT 20 MHz one: tones ±1..±28
  // remain (56), with pilots at ±7 and ±21.
  h.bandwidth = 0x4;
  h.dot11_mode = 5;
  append_known(bytes, h);
  const export_state st = run_export({bytes}, options);
  ASSERT_EQ(st.groups.size(), 1u);
  const group& g = st.groups[0];
  ASSERT_EQ(g.subcarrier.size(), 56u);
  for (std::size_t i = 0; i < g.subcarrier.size(); ++i) {
    const int tone = g.subcarrier[i];
    EXPECT_TRUE(std::abs(tone) >= 1 && std::abs(tone) <= 28) << tone;
    // Positions 0..31 hold tones 1..32 and positions 32..63 hold tones -32..-1. For example, tone
    // -28 is at position 36.
    const int k = tone > 0 ? tone - 1 : tone + 64;  // position of the tone (features bit 0 clear)
    for (int r = 0; r < 2; ++r) {
      // A single stream, so the csi rows are one per chain, each 56 values long.
      const cf got = g.csi.data[r * 56 + i];
      const bool pilot = std::abs(tone) == 7 || std::abs(tone) == 21;
      EXPECT_EQ(got, pilot ? cf{} : known_value(0, r, k)) << "tone " << tone << " chain " << r;
    }
  }
}

// The whole header is a multiple of 64 bytes. Bytes 8 and 9 give the rest of its length,
// little-endian, and the dictionary is padded with spaces up to a final line feed. A one-axis
// shape is written with a trailing comma, as in "(5,)".
TEST(Export, NpyHeaderIsAlignedAndDescribesTheArray) {
  const named_array a{"csi", dtype::c8, {7, 1, 2, 64}, nullptr};
  const std::string h = npy_header(a);
  EXPECT_EQ(h.size() % 64, 0u);
  EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(h[8]) | static_cast<unsigned char>(h[9]) << 8),
            h.size() - 10);
  const std::string dict = "{'descr': '<c8', 'fortran_order': False, 'shape': (7, 1, 2, 64), }";
  EXPECT_EQ(h.substr(10, dict.size()), dict);
  EXPECT_EQ(h.find_first_not_of(' ', 10 + dict.size()), h.size() - 1);  // blanks up to the final line feed
  EXPECT_EQ(h.back(), '\n');
  const named_array one{"rx_time", dtype::u8, {5}, nullptr};
  EXPECT_NE(npy_header(one).find("'shape': (5,), }"), std::string::npos);
}

// The extension match ignores case (a.H5), and a name ending in '/' means a folder of npy files.
// An unknown extension or an empty name is refused.
TEST(Export, FormatFromName) {
  const std::pair<const char*, output_format> cases[] = {
      {"a.npz", output_format::npz}, {"a.H5", output_format::hdf5}, {"a.hdf5", output_format::hdf5},
      {"a.mat", output_format::mat}, {"a.csv", output_format::csv}, {"dir/", output_format::npy},
  };
  for (auto [name, want] : cases) {
    output_format f{};
    EXPECT_TRUE(format_from_name(name, f)) << name;
    EXPECT_EQ(f, want) << name;
  }
  output_format f{};
  EXPECT_FALSE(format_from_name("capture.bin", f));
  EXPECT_FALSE(format_from_name("", f));
}

namespace {

// Name and bytes of every file in a folder.
std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  // The map is keyed by file name, so two folders can be compared in order by name.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

std::vector<std::string> names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& entry : files) out.push_back(entry.first);
  return out;
}

// mkdtemp replaces the XXXXXX with a unique name and makes the folder. The destructor removes it
// and everything in it.
struct temp_folder {
  std::filesystem::path path;
  temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "csi_export_test_XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~temp_folder() { std::filesystem::remove_all(path); }
};

// Three stations at 20, 40 and 80 MHz in three formats, wrong checksums
// among them; a second input where the first station has two receive chains
// (a second group of it).
std::vector<std::vector<std::uint8_t>> mixed_capture() {
  csi_synth::CaptureConfig cfg;
  for (std::uint32_t i = 0; i < 3; ++i) cfg.stations.push_back(csi_synth::make_station(i));
  cfg.stations[1].bandwidth_mhz = 40;
  cfg.stations[1].format = 3;
  cfg.stations[2].bandwidth_mhz = 80;
  cfg.stations[2].format = 5;
  cfg.stations[2].rx_streams = 2;
  cfg.records = 300;
  // Wrong checksums at records 7, 48, 89 and so on, every 41 records up to 294: eight records in
  // all.
  for (std::uint32_t n = 7; n < 300; n += 41) cfg.plan.push_back({n, {.bad_checksum = true}});
  std::vector<std::vector<std::uint8_t>> inputs(2);
  EXPECT_EQ(csi_synth::append_capture(inputs[0], cfg), 300);
  csi_synth::CaptureConfig more;
  more.stations = {csi_synth::make_station(0)};
  // The second input has the first station with two receive chains, which makes a fourth group,
  // sta_020000000001_shape2.
  more.stations[0].rx_streams = 2;
  more.records = 90;
  EXPECT_EQ(csi_synth::append_capture(inputs[1], more), 90);
  return inputs;
}

}  // namespace

// Five cases vary the derived arrays, the null and pilot actions, and chunk_bytes. A chunk of 1
// byte makes every record its own chunk.
TEST(Export, StreamedNpyFilesEqualTheInMemoryWriters) {
  struct stream_case {
    const char* what;
    derived_options derived;
    mask_action null_tones, pilot_tones;
    std::size_t chunk_bytes;
  };
  constexpr mask_action keep = mask_action::keep, zero = mask_action::zero, drop = mask_action::drop;
  const stream_case cases[] = {
      {"plain, default chunks", {}, keep, keep, kNpyChunkBytes},
      {"amplitude and phase, null and pilot zeroed, every record a chunk", {true, true, false}, zero, zero, 1},
      {"amplitude and unwrapped phase, null dropped, pilot zeroed", {true, true, true}, drop, zero, 700},
      {"unwrapped phase, pilot dropped", {false, true, true}, keep, drop, 4096},
      {"amplitude, null and pilot dropped", {true, false, false}, drop, drop, 3000},
  };
  const auto inputs = mixed_capture();
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    export_options options;
    options.null_tones = c.null_tones;
    options.pilot_tones = c.pilot_tones;
    temp_folder dir;
    // The trailing '/' marks each path as a folder of npy files.
    const std::string whole = (dir.path / "whole").string() + "/";
    const std::string streamed = (dir.path / "streamed").string() + "/";

    export_state memory = run_export(inputs, options);
    std::string error;
    ASSERT_TRUE(write_export(memory.groups, {whole, output_format::npy, c.derived}, error)) << error;

    export_state state;
    state.options = options;
    npy_stream stream;
    ASSERT_TRUE(npy_stream_open(stream, streamed, c.derived, error)) << error;
    // The sink has to be in place before export_begin so that every chunk reaches the stream.
    // npy_stream_finish then writes what is left, the headers, and the final names.
    state.sink = npy_stream_sink(stream, c.chunk_bytes);
    ASSERT_EQ(export_begin(state), 0);
    for (const auto& bytes : inputs) {
      ASSERT_EQ(export_feed(state, bytes.data(), bytes.size()), 0);
      export_end_input(state);
    }
    export_end(state);
    ASSERT_TRUE(npy_stream_finish(stream, state, error)) << error;

    ASSERT_EQ(state.groups.size(), 4u);
    EXPECT_EQ(state.groups[3].name, "sta_020000000001_shape2");
    const auto want = folder_files(whole);
    const auto got = folder_files(streamed);
    // 15 arrays per group, plus one each for amplitude and phase. For example, amplitude and phase
    // give 17 per group, 68 files for the four groups.
    const std::size_t per_group = 15 + c.derived.amplitude + c.derived.phase;
    EXPECT_EQ(want.size(), 4 * per_group);
    ASSERT_EQ(names(got), names(want));
    for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << name << " differs";

    // What a group holds stays within a chunk (and one record), whatever the capture's length.
    for (const group& g : state.groups) {
      // A group's buffers stay within twice (chunk + one record), with a floor of 64 elements. For
      // example, with 1-byte chunks a 1x1x64 record is 512 bytes, so the bound is max(512, 1026)
      // bytes.
      const std::size_t row = g.values_per_record() * sizeof(cf);
      EXPECT_LE(g.csi.capacity * sizeof(cf), std::max<std::size_t>(64 * sizeof(cf), 2 * (c.chunk_bytes + row)))
          << g.name;
      // rx_time holds 8-byte elements, so the same bound applies with an 8-byte row.
      EXPECT_LE(g.rx_time.capacity * 8, std::max<std::size_t>(64 * 8, 2 * (c.chunk_bytes + 8))) << g.name;
    }
  }
}
