// Summary lines: the input as a whole, the running-number figures of the
// statistics module, then a few lines per station.
#include "summary.h"

#include <cinttypes>
#include <cstring>
#include <string>

namespace csi_export {
namespace {

const vorn_csi_statistics_node* statistics_node(const vorn_csi_statistics_table& table, const mac_address& mac) {
  for (const vorn_csi_statistics_node& n : table.node)
    if (std::memcmp(n.mac, mac.data(), 6) == 0) return &n;
  return nullptr;
}

std::string formats_text(std::uint32_t formats) {
  std::string text;
  for (int f = 0; f < 32; ++f)
    if (formats & (1u << f)) text += (text.empty() ? "" : ",") + std::to_string(f);
  return text.empty() ? "-" : text;
}

std::string shapes_text(const station_summary& s) {
  std::string text;
  for (const shape_count& c : s.shapes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(c.shape.n_sts) + "x" + std::to_string(c.shape.n_rx) + "x" + std::to_string(c.shape.n_sc) +
            " (" + std::to_string(c.records) + ")";
  }
  return text;
}

void print_station(std::FILE* out, const station_summary& s, const vorn_csi_statistics_table& table) {
  const vorn_csi_statistics_node* n = statistics_node(table, s.mac);
  std::fprintf(out, "station %s: %" PRIu64 " records", mac_text(s.mac).c_str(), s.records);
  if (n) {
    std::fprintf(out, ", good %u, bad %u (checksum %u, noack %u, read %u, ps %u, generic %u)\n", n->good, n->bad,
                 n->checksum, n->noack, n->read, n->ps, n->generic);
  } else {
    std::fprintf(out, ", good/bad not counted (no statistics node for this station)\n");
  }
  // Duration and rate as the statistics module figures them (records over the TSF span).
  const std::uint64_t tsf_min = n ? n->tsf_min : s.tsf_min;
  const std::uint64_t tsf_max = n ? n->tsf_max : s.tsf_max;
  const std::uint64_t span = tsf_max - tsf_min;
  const double rate = span ? static_cast<double>(n ? n->packet_qty : s.records) * 1e6 / static_cast<double>(span) : 0.0;
  std::fprintf(out, "  duration %.6f s, mean rate %.3f records/s, RSSI %d..%d dBm, wrong data checksum %" PRIu64 "\n",
               static_cast<double>(span) / 1e6, rate, s.rssi_min, s.rssi_max, s.wrong_checksum);
  std::fprintf(out, "  formats %s, shapes (N_STS x N_RX x N_SC) %s", formats_text(s.formats).c_str(),
               shapes_text(s).c_str());
  if (s.unreadable) std::fprintf(out, ", unreadable data %" PRIu64, s.unreadable);
  std::fprintf(out, "\n");
}

}  // namespace

void print_summary(std::FILE* out, const export_state& state, int inputs) {
  std::fprintf(out,
               "input: %d %s, %" PRIu64 " bytes, %" PRIu64 " records, %" PRIu64 " bytes of garbage skipped, %" PRIu64
               " bytes left over at the end (%u cut records)\n",
               inputs, inputs == 1 ? "stream" : "streams", state.bytes_in, state.records, state.garbage(),
               state.left_over, state.cut_records);
  std::fprintf(out, "running numbers (all stations): lost %u, duplicated %u\n", state.statistics.missing,
               state.statistics.duplicate);
  if (state.not_selected) std::fprintf(out, "records of other stations: %" PRIu64 "\n", state.not_selected);
  for (const station_summary& s : state.stations) print_station(out, s, state.statistics);
}

}  // namespace csi_export
