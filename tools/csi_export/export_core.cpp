// Framing through the CSI library's parser, one decode per record straight
// into its group's arrays, and the figures of the summary.
#include "export_core.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tone_plan.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"

namespace csi_export {
namespace {

// An empty station list selects every record; otherwise the peer MAC must equal one listed address
// in all six bytes.
bool selected(const export_options& options, const std::uint8_t* mac) {
  if (options.stations.empty()) return true;
  return std::any_of(options.stations.begin(), options.stations.end(),
                     [mac](const mac_address& m) { return std::memcmp(m.data(), mac, 6) == 0; });
}

// Linear search by MAC; an unseen MAC gets a new summary at the end of the vector, so a reference
// returned earlier may be invalidated and is used only within one record.
station_summary& station_of(export_state& state, const std::uint8_t* mac) {
  for (station_summary& s : state.stations)
    if (std::memcmp(s.mac.data(), mac, 6) == 0) return s;
  station_summary s;
  std::memcpy(s.mac.data(), mac, 6);
  state.stations.push_back(std::move(s));
  return state.stations.back();
}

void note_record(station_summary& s, const vorn_csi_record_meta& m) {
  // The first record seeds the minima and maxima, so the initial field values never win a
  // comparison.
  if (s.records == 0) {
    s.tsf_min = s.tsf_max = m.rx_time;
    s.rssi_min = s.rssi_max = m.rssi;
  }
  s.records++;
  s.tsf_min = std::min(s.tsf_min, m.rx_time);
  s.tsf_max = std::max(s.tsf_max, m.rx_time);
  s.rssi_min = std::min<int>(s.rssi_min, m.rssi);
  s.rssi_max = std::max<int>(s.rssi_max, m.rssi);
  // Formats of 32 or more are left out of the bitmask, because shifting a 32-bit value that far is
  // undefined.
  if (m.format < 32) s.formats |= 1u << m.format;
  if (m.data_readable && m.checksum == vorn_csi_checksum_state::wrong) s.wrong_checksum++;
  // Shapes are counted per distinct shape in order of first appearance.
  for (shape_count& c : s.shapes)
    if (c.shape == m.shape) {
      c.records++;
      return;
    }
  s.shapes.push_back({m.shape, 1});
}

// Which positions a group keeps and which it zeroes, from the tone plan.
void plan_positions(group& g, const export_options& options) {
  std::vector<std::int16_t> numbers(g.shape.n_sc);
  vorn_csi_subcarrier_indices(g.shape.n_sc, g.centred, numbers);
  const tone_plan* plan = nullptr;
  // The tone plan is looked up only when null or pilot tones are not simply kept; with both set to
  // keep, every position survives and tone_plan stays null.
  if (options.null_tones != mask_action::keep || options.pilot_tones != mask_action::keep)
    plan = find_tone_plan(g.bandwidth_mhz, g.shape.n_sc, g.dot11_mode);
  g.tone_plan = plan ? plan->name : nullptr;
  for (std::uint16_t k = 0; k < g.shape.n_sc; ++k) {
    mask_action action = mask_action::keep;
    if (plan) {
      const tone_kind kind = classify_tone(*plan, numbers[k]);
      if (kind == tone_kind::null) action = options.null_tones;
      if (kind == tone_kind::pilot) action = options.pilot_tones;
    }
    if (action == mask_action::drop) continue;
    // zeroed stores the column in the kept row, not the raw position k, because
    // append_coefficients writes rows that are kept.size() wide.
    if (action == mask_action::zero) g.zeroed.push_back(static_cast<std::uint16_t>(g.kept.size()));
    g.kept.push_back(k);
    g.subcarrier.push_back(numbers[k]);
  }
  // Only dropping narrows a row: with n_sc 64 and 8 null tones dropped, kept holds 56 and gather
  // is true, while zeroing alone keeps all 64 and needs no gather.
  g.gather = g.kept.size() != g.shape.n_sc;
}

// Groups are keyed by MAC, shape, centring and bandwidth; seen counts the MAC's earlier groups, so
// its third shape is named with the suffix _shape3, and id is the group's index in state.groups.
group* group_for(export_state& state, const vorn_csi_record_meta& m) {
  // Bit 0 of features gives the centring used for the subcarrier numbers.
  const bool centred = m.features & 1;
  const std::uint16_t mhz = bandwidth_mhz(m.bandwidth);
  std::uint32_t seen = 0;
  for (group& g : state.groups) {
    if (std::memcmp(g.mac.data(), m.peer_mac, 6) != 0) continue;
    ++seen;
    if (g.shape == m.shape && g.centred == centred && g.bandwidth_mhz == mhz) return &g;
  }
  group g;
  std::memcpy(g.mac.data(), m.peer_mac, 6);
  g.shape = m.shape;
  g.centred = centred;
  g.bandwidth_mhz = mhz;
  g.dot11_mode = m.dot11_mode;
  g.ordinal = seen + 1;
  g.id = state.groups.size();
  g.name = "sta_" + mac_digits(g.mac);
  if (g.ordinal > 1) g.name += "_shape" + std::to_string(g.ordinal);
  plan_positions(g, state.options);
  state.groups.push_back(std::move(g));
  return &state.groups.back();
}

bool append_metadata(group& g, const vorn_csi_record_meta& m, std::uint32_t index) {
  // The pushes stop at the first failure; rssi_ant grows by four bytes per record only when all
  // the others succeeded.
  bool ok = g.record.push(index) && g.rx_time.push(m.rx_time) && g.global_id.push(m.global_id) && g.rssi.push(m.rssi) &&
            g.noise.push(m.noise) && g.error.push(m.error) && g.format.push(m.format) &&
            g.bandwidth.push(bandwidth_mhz(m.bandwidth)) && g.channel.push(m.channel) && g.rate.push(m.rate) &&
            g.frame_control.push(m.frame_control) && g.checksum.push(static_cast<std::uint8_t>(m.checksum));
  std::int8_t* ant = ok ? g.rssi_ant.grow(4) : nullptr;
  if (ant) std::memcpy(ant, m.rssi_ant, 4);
  return ant != nullptr;
}

bool append_coefficients(export_state& state, group& g, const std::uint8_t* record, std::uint32_t length) {
  const std::size_t full = vorn_csi_shape_size(g.shape);
  // With no position dropped, the record decodes straight into the tail of csi without a copy.
  if (!g.gather) {
    std::complex<float>* at = g.csi.grow(full);
    if (!at) return false;
    vorn_csi_record_decode(record, length, {at, full});
  } else {
    // scratch only grows and is shared by all groups, holding one full decoded record.
    if (state.scratch.size() < full) state.scratch.resize(full);
    vorn_csi_record_decode(record, length, {state.scratch.data(), full});
    // Each of the n_sts times n_rx rows keeps only its kept columns: with 2 streams, 3 receivers
    // and 56 kept, 336 values are appended.
    const std::size_t pairs = std::size_t{g.shape.n_sts} * g.shape.n_rx;
    std::complex<float>* at = g.csi.grow(pairs * g.kept.size());
    if (!at) return false;
    for (std::size_t p = 0; p < pairs; ++p) {
      const std::complex<float>* row = state.scratch.data() + p * g.shape.n_sc;
      for (std::uint16_t k : g.kept) *at++ = row[k];
    }
  }
  // Zeroing works on the values this record just appended, after either path, using row width
  // kept.size().
  if (!g.zeroed.empty()) {
    const std::size_t width = g.kept.size();
    std::complex<float>* rows = g.csi.data + g.csi.size - g.values_per_record();  // this record's
    for (std::size_t p = 0; p < std::size_t{g.shape.n_sts} * g.shape.n_rx; ++p)
      for (std::uint16_t k : g.zeroed) rows[p * width + k] = {};
  }
  return true;
}

void empty_metadata(group& g) {
  for (const metadata_array& m : metadata_arrays()) m.empty(g);
}

bool drain_coefficients(export_state& state, group& g) {
  // The last drain argument separates coefficients (true) from metadata (false); sizes are reset
  // only after the sink accepts, so a failed drain leaves the data in place.
  if (!state.sink.drain(state.sink.user, g, true)) return false;
  g.csi.size = 0;
  return true;
}

bool drain_metadata(export_state& state, group& g) {
  if (!state.sink.drain(state.sink.user, g, false)) return false;
  empty_metadata(g);
  return true;
}

// Hands the sink whichever arrays reached the chunk size. rx_time is the
// widest metadata array (8 bytes a record): when it is full, all are drained.
bool drain_full_arrays(export_state& state, group& g) {
  const std::size_t limit = state.sink.chunk_bytes;
  // Coefficients drain on their own size, since they fill much faster than the metadata.
  if (g.csi.size * sizeof(*g.csi.data) >= limit && !drain_coefficients(state, g)) return false;
  if (g.rx_time.size * sizeof(*g.rx_time.data) >= limit && !drain_metadata(state, g)) return false;
  return true;
}

// Called by the parser for each framed record; index counts every framed record, including
// unselected and unreadable ones, so the record array gives each record's position in the input.
std::int32_t on_record(void* user_data, std::uint8_t* record, std::uint32_t length) {
  export_state& state = *static_cast<export_state*>(user_data);
  const std::uint32_t index = static_cast<std::uint32_t>(state.records);
  state.records++;
  state.record_bytes += length;
  vorn_csi_record_meta m;
  if (vorn_csi_record_meta_read(record, length, &m) != 0) return -1;  // the parser framed it: not reached
  if (!selected(state.options, m.peer_mac)) {
    state.not_selected++;
    return 0;
  }
  // The station summary also counts unreadable records, before they are turned away.
  station_summary& station = station_of(state, m.peer_mac);
  note_record(station, m);
  if (!m.data_readable) {
    station.unreadable++;
    state.unreadable++;
    return 0;
  }
  // After a memory or sink failure, later records still reach the summaries but are no longer
  // stored.
  if (!state.options.keep_arrays || state.out_of_memory || state.sink_failed) return 0;
  group* g = group_for(state, m);
  if (!append_metadata(*g, m, index) || !append_coefficients(state, *g, record, length)) {
    state.out_of_memory = true;
    return -1;
  }
  g->records++;
  // The flags set here let export_process turn this callback's -1 into its own status.
  if (state.sink.drain && !drain_full_arrays(state, *g)) {
    state.sink_failed = true;
    return -1;
  }
  return 0;
}

// Blocks from this size on are mapped from the kernel (a multiple of the page size).
constexpr std::size_t kMappedFrom = std::size_t{1} << 21;

// madvise is only a hint; its result is ignored.
void advise_huge_pages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

// Below 2 MiB this is realloc; when a block crosses the threshold it moves into a fresh mapping
// and the heap block is freed; above it mremap may move the mapping. On failure nullptr comes back
// and the old block is left in place.
void* storage_grow(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  if (new_bytes < kMappedFrom) return std::realloc(block, new_bytes);
  void* grown = nullptr;
  if (old_bytes >= kMappedFrom) {
    grown = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  } else {
    grown = mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED && old_bytes) std::memcpy(grown, block, old_bytes);
    if (grown != MAP_FAILED) std::free(block);
  }
  if (grown == MAP_FAILED) return nullptr;
  advise_huge_pages(grown, new_bytes);
  return grown;
}

// bytes selects munmap or free, so it must be the size the block last grew to.
void storage_free(void* block, std::size_t bytes) {
  if (!block) return;
  if (bytes >= kMappedFrom)
    munmap(block, bytes);
  else
    std::free(block);
}

std::int32_t export_begin(export_state& state) {
  if (vorn_csi_parser_init(on_record, &state, state.options.force_format) != 0) return -1;
  // The parser owns the receive buffer; state keeps pointers to the buffer, its size and its fill,
  // and a failed retrieve undoes the init.
  if (vorn_csi_parser_buffer_retrieve(&state.parser, &state.rx_buf, &state.buf_size, &state.buf_len) != 0) {
    vorn_csi_parser_deinit(on_record);
    return -1;
  }
  return 0;
}

// The caller must already have written added bytes at rx_buf plus *buf_len; out of memory (-2) is
// reported ahead of a sink failure (-3).
std::int32_t export_process(export_state& state, std::uint32_t added) {
  state.bytes_in += added;
  *state.buf_len += added;
  vorn_csi_parser_buffer_process(state.parser);
  if (state.out_of_memory) return -2;
  return state.sink_failed ? -3 : 0;
}

// Hands over both arrays whatever their size, as a final flush of a group.
bool export_drain(export_state& state, group& g) {
  if (!state.sink.drain) return true;
  if (!drain_coefficients(state, g) || !drain_metadata(state, g)) {
    state.sink_failed = true;
    return false;
  }
  return true;
}

std::int32_t export_feed(export_state& state, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    // Copies at most the buffer's free room per pass and lets the parser consume it before the
    // next piece.
    const std::size_t room = *state.buf_size - *state.buf_len;
    const std::size_t n = std::min(room, size);
    std::memcpy(state.rx_buf + *state.buf_len, bytes, n);
    const std::int32_t status = export_process(state, static_cast<std::uint32_t>(n));
    if (status != 0) return status;
    bytes += n;
    size -= n;
  }
  return 0;
}

// Bytes still held at the end of an input are counted as left over; when they begin with the
// record magic they are also a cut record, and fewer than four bytes leave magic at zero.
void export_end_input(export_state& state) {
  const std::uint32_t held = *state.buf_len;
  if (held == 0) return;
  state.left_over += held;
  std::uint32_t magic = 0;
  if (held >= 4) std::memcpy(&magic, state.rx_buf, 4);
  if (magic == VORN_CSI_MAGIC) state.cut_records++;
  *state.buf_len = 0;  // the next input starts afresh
}

void export_end(export_state& state) {
  // The statistics are read before deinit; the nulled pointers referred to the parser's buffer.
  state.statistics = vorn_csi_statistics_snapshot();
  vorn_csi_parser_deinit(on_record);
  state.parser = nullptr;
  state.rx_buf = nullptr;
  state.buf_size = state.buf_len = nullptr;
}

std::size_t dtype_size(dtype type) {
  // Indexed by the dtype value, so the entries must follow the enum's order.
  constexpr std::size_t kSizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 8};
  return kSizes[static_cast<int>(type)];
}

std::size_t named_array::count() const {
  std::size_t n = 1;
  // Product of the dimensions; an empty shape gives 1.
  for (std::size_t d : shape) n *= d;
  return n;
}

namespace {

// One function per member pointer, so the constexpr table can reach each array's data and reset
// its size without naming it.
template <auto member>
const void* held(const group& g) {
  return (g.*member).data;
}
template <auto member>
void emptied(group& g) {
  (g.*member).size = 0;
}

// Table order is the order the metadata arrays are emitted; rssi_ant carries four values per
// record.
constexpr metadata_array kMetadata[] = {
    {"record", dtype::u4, 1, held<&group::record>, emptied<&group::record>},
    {"rx_time", dtype::u8, 1, held<&group::rx_time>, emptied<&group::rx_time>},
    {"global_id", dtype::u4, 1, held<&group::global_id>, emptied<&group::global_id>},
    {"rssi", dtype::i1, 1, held<&group::rssi>, emptied<&group::rssi>},
    {"rssi_ant", dtype::i1, 4, held<&group::rssi_ant>, emptied<&group::rssi_ant>},
    {"noise", dtype::i1, 1, held<&group::noise>, emptied<&group::noise>},
    {"error", dtype::u2, 1, held<&group::error>, emptied<&group::error>},
    {"format", dtype::u1, 1, held<&group::format>, emptied<&group::format>},
    {"bandwidth", dtype::u2, 1, held<&group::bandwidth>, emptied<&group::bandwidth>},
    {"channel", dtype::u2, 1, held<&group::channel>, emptied<&group::channel>},
    {"rate", dtype::u4, 1, held<&group::rate>, emptied<&group::rate>},
    {"frame_control", dtype::u2, 1, held<&group::frame_control>, emptied<&group::frame_control>},
    {"checksum", dtype::u1, 1, held<&group::checksum>, emptied<&group::checksum>},
};

}  // namespace

std::span<const metadata_array> metadata_arrays() { return kMetadata; }

// Views are shaped records by streams by receivers by kept subcarriers; derived arrays go into
// storage, whose inner buffers keep their addresses when the outer vector grows, and only a
// bad_alloc there returns false, possibly after some entries were added.
bool group_arrays(const group& g, const derived_options& derived, std::vector<named_array>& out,
                  std::vector<std::vector<float>>& storage) {
  const std::size_t n = g.records;
  const std::vector<std::size_t> coefficients{n, g.shape.n_sts, g.shape.n_rx, g.subcarrier.size()};
  out.push_back({"csi", dtype::c8, coefficients, g.csi.data});
  out.push_back({"subcarrier", dtype::i2, {g.subcarrier.size()}, g.subcarrier.data()});
  const std::size_t values = n * g.values_per_record();
  const std::span<const std::complex<float>> csi(g.csi.data, values);
  try {
    if (derived.amplitude) {
      storage.emplace_back(values);
      vorn_csi_amplitude(csi, storage.back());
      out.push_back({"amplitude", dtype::f4, coefficients, storage.back().data()});
    }
    if (derived.phase || derived.unwrap) {
      storage.emplace_back(values);
      vorn_csi_phase(csi, storage.back());
      // Unwrapping runs over rows of subcarrier.size() values and is skipped when every position
      // was dropped.
      if (derived.unwrap && !g.subcarrier.empty())
        vorn_csi_phase_unwrap(storage.back(), static_cast<std::uint16_t>(g.subcarrier.size()));
      out.push_back({"phase", dtype::f4, coefficients, storage.back().data()});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const metadata_array& m : kMetadata) {
    std::vector<std::size_t> shape{n};
    if (m.per_record > 1) shape.push_back(m.per_record);
    out.push_back({m.name, m.type, std::move(shape), m.data(g)});
  }
  return true;
}

std::string mac_text(const mac_address& mac) {
  // Seventeen characters plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string mac_digits(const mac_address& mac) {
  // Twelve hex digits plus the terminator, used in group names.
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace csi_export
