// lorrel: offline decoder of CSI capture files. Main flow, receive callback,
// per-station record lists and the per-station output files and plot scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kCsiDecoderStations = 10;
inline constexpr std::size_t kCsiDecoderFolderMax = 127;  // plus the NUL: 128 bytes
inline constexpr std::uint32_t kCsiDecoderReadChunk = 512;
inline constexpr std::size_t kCsiDecoderCommandSize = 10485760;

// One heap block per kept record; the record bytes follow the node.
struct csi_decoder_node {
  csi_decoder_node* prev;
  csi_decoder_node* next;
  std::uint32_t size;    // whole block
  std::uint32_t length;  // record: 80 + data_bytes
  std::uint8_t* record() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

struct csi_decoder_station {
  std::uint8_t used;
  std::uint8_t mac[6];
  std::uint32_t count;
  csi_decoder_node* head;  // circular list in arrival order; head->prev is the last
};

struct csi_decoder_settings {
  std::int32_t amplitude_threshold;
  std::int32_t time_delta_threshold;
  std::int32_t force_format;
  std::int32_t ignore_mac;
  std::int32_t window_start;
  std::int32_t window_length;
  std::int32_t verbose;
  // Room for one station's plot command; the decoder uses
  // kCsiDecoderCommandSize, tests may lower it.
  std::size_t command_size;
};

// Outputs of one run that could not be opened or written completely; the run
// reports the count and the first of them once and ends with a failure status.
struct csi_decoder_output_failures {
  int files;
  int first_errno;
  char first_path[1024];
};

// Exit status of a run whose outputs could not all be written.
inline constexpr int kCsiDecoderWriteFailed = -5;
// csi_main_decoder_processing: the output folder could not be created, or an
// output file could not be written completely.
inline constexpr std::int32_t kCsiDecoderOutputFailed = -8;

// The decoder's process-wide record.
struct csi_decoder_state {
  csi_decoder_settings settings;
  csi_decoder_output_failures output;
  std::uint32_t packet_counter;
  csi_decoder_station station[kCsiDecoderStations];
};
csi_decoder_state& csi_decoder();

int csi_main_decoder(int argc, char** argv);
std::int32_t csi_main_decoder_rx_callback(void* user_data, std::uint8_t* record, std::uint32_t length);
std::int32_t csi_main_decoder_processing(const char* folder);
void csi_main_decoder_release();

// Whether an executable "gnuplot" is found on PATH.
bool csi_decoder_gnuplot_installed();

// Reason an output folder name cannot be put into the plot commands, or
// null when it can.
const char* csi_decoder_folder_problem(std::string_view folder);

// Escapes a path for a gnuplot single-quoted string inside a shell
// double-quoted "echo" argument.
std::string csi_decoder_gnuplot_quote(std::string_view path);
