// A C++ program over the installed CSI library: frames the records of a
// capture file through the stream parser and checks each one's length against
// its header. Prints one summary line; exits 0 only when the expected number
// of whole records arrived.
#include <vorn/csi_parser.h>
#include <vorn/csi_record.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

struct Tally {
  std::uint32_t records = 0;
  std::uint32_t bad_lengths = 0;
  std::set<std::string> stations;
};

std::int32_t on_record(void* user, std::uint8_t* record, std::uint32_t length) {
  auto* tally = static_cast<Tally*>(user);
  vorn_csi_header header;
  std::memcpy(&header, record, sizeof header);
  if (length != sizeof header + header.data_bytes) ++tally->bad_lengths;
  tally->stations.insert(std::string(reinterpret_cast<const char*>(header.peer_mac), 6));
  ++tally->records;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: csi_decode CAPTURE EXPECTED_RECORDS\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  Tally tally;
  if (vorn_csi_parser_init(on_record, &tally, 0) < 0) return 1;
  std::uint8_t chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    vorn_csi_parser_buffer_append(chunk, static_cast<std::uint16_t>(got));
  std::fclose(in);
  vorn_csi_parser_deinit(on_record);

  const unsigned long expected = std::strtoul(argv[2], nullptr, 10);
  std::printf("csi_decode: %u records from %zu stations, %u with a wrong length\n", tally.records,
              tally.stations.size(), tally.bad_lengths);
  return tally.records == expected && tally.bad_lengths == 0 ? 0 : 1;
}
