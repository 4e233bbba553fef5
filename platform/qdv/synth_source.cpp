// Synthesised CSI records for the simulated firmware.
#include "qdv/synth_source.h"

#include <cstring>
#include <map>
#include <memory>

#include "csi_synth/synth.h"

namespace {

// Each station gets this many records, generated once on first use; later calls cycle through
// them.
constexpr uint32_t kRecordsPerStation = 64;  // channel snapshots cycled per station
// Byte offsets inside a record where the caller's global id (4 bytes) and receive time (8 bytes)
// are written over, in host byte order.
constexpr size_t kOffGlobalId = 8;
constexpr size_t kOffRxTime = 16;

struct StationRecords {
  std::vector<uint8_t> bytes;
  std::vector<csi_synth::RecordInfo> log;
  size_t next = 0;
};

struct SynthSource {
  uint16_t subcarriers;
  std::map<std::array<uint8_t, 6>, StationRecords> stations;

  // On the first sight of a MAC, generates and caches that station's capture. The station index is
  // the number of stations seen before it, and the seed is the last MAC byte plus one (a MAC
  // ending in 0x05 gets seed 6), so MACs sharing a last byte share a seed.
  StationRecords& records_of(const std::array<uint8_t, 6>& mac) {
    auto [it, fresh] = stations.try_emplace(mac);
    if (fresh) {
      csi_synth::CaptureConfig cfg;
      csi_synth::StationConfig st = csi_synth::make_station(static_cast<uint32_t>(stations.size() - 1));
      st.mac = mac;
      st.subcarriers = subcarriers;
      st.trigger_mode = 1;
      cfg.stations = {st};
      cfg.records = kRecordsPerStation;
      cfg.seed = mac[5] + 1u;
      csi_synth::append_capture(it->second.bytes, cfg, &it->second.log);
    }
    return it->second;
  }

  std::vector<uint8_t> operator()(const std::array<uint8_t, 6>& mac, uint32_t global_id, uint64_t tsf_us) {
    StationRecords& s = records_of(mac);
    if (s.log.empty()) return {};
    // The cursor wraps modulo the log size: with 64 records, the 65th call returns record 0 again.
    const csi_synth::RecordInfo& info = s.log[s.next++ % s.log.size()];
    std::vector<uint8_t> rec(s.bytes.begin() + static_cast<std::ptrdiff_t>(info.offset),
                             s.bytes.begin() + static_cast<std::ptrdiff_t>(info.offset + info.written));
    // Only the copy is patched, so the cached capture stays unchanged between calls.
    std::memcpy(rec.data() + kOffGlobalId, &global_id, sizeof global_id);
    std::memcpy(rec.data() + kOffRxTime, &tsf_us, sizeof tsf_us);
    return rec;
  }
};

}  // namespace

qdv_sim_record_source qdv_sim_synth_source(uint16_t subcarriers) {
  // The shared_ptr makes every copy of the returned callable share one map of stations and one
  // cursor per station.
  auto source = std::make_shared<SynthSource>(SynthSource{subcarriers, {}});
  return [source](const std::array<uint8_t, 6>& mac, uint32_t global_id, uint64_t tsf_us) {
    return (*source)(mac, global_id, tsf_us);
  };
}
