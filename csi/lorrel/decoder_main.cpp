// lorrel main flow: command line, read loop, receive callback, station lists.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "decoder.h"
#include "vorn/csi_inout.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"
#include "vorn/csi_statistics.h"
#include "vorn/csi_util.h"

// Prints straight to standard output with a "function-line:" prefix and no space after it,
// bypassing the library's log file; __VA_OPT__ lets a call pass only a format string.
#define DECODER_PRINT(fmt, ...) std::printf("%s-%d:" fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The process-wide decoder state: settings, output failures, packet counter and station lists,
// also reachable through csi_decoder().
csi_decoder_state g_decoder;

constexpr const char* DEFAULT_INPUT = "./lorrel.bin";
constexpr const char* OUTPUT_FOLDER_FORMAT = "./temp/%s";
// Written over each record's peer MAC under -i, so every record maps to a single station slot.
constexpr std::uint8_t kAllFf[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// "v:" makes -v take a value, but parse_options ignores it; verbosity is set only by the long
// --verbose flag.
constexpr const char* SHORT_OPTIONS = "a:b:f:hil:m:s:t:v:";

constexpr const char* USAGE =
    "\nUsage: %s [-h][-b data_input_filename][-l log_output_filename][-a gMax_amplitude_threshold][-t "
    "maximum_time_delta_threshold][-f force_data_format]\n\n\n"
    "\t-h                                   show this help\n"
    "\t-b  <CSI_data_file_name>             the CSI data input file name\n"
    "\t-f  <log_file_name>                  the parse log output file name\n"
    "\t-m  <data_format_type>               force to use specified CSI data format to parse the CSI data\n"
    "\t-i                                   ignore MAC to treat all STA to be the same for checking time interval\n"
    "\t-a  <amplitude_maximum_value>        the maximum amplitude threshold used to filter unexpected subcarriers\n"
    "\t-t  <time_delta_maximum_value>       the time delta maximum value use to filter unexpected CSI frames\n"
    "\t-s  <CSI_data_packet_start_index>    CSI data pick up start index\n"
    "\t-l  <CSI_data_packet_length>         CSI data pick up quantity from start index\n\n\n"
    "    *The data file name and the default name will be './lorrel.bin'\n\n";

// "mkdir -p " before the folder in the library's log folder command.
constexpr std::string_view kMkdirCommand = "mkdir -p ";

// Base 0 accepts decimal, "0x" hex and leading-zero octal; text that is not a number gives 0.
std::int32_t number(const char* text) { return static_cast<std::int32_t>(std::strtol(text, nullptr, 0)); }

struct command_line {
  const char* input = DEFAULT_INPUT;
  const char* log_name = nullptr;
  bool help = false;
  int first_positional = 0;  // index of the first argument left after the options
};

command_line parse_options(int argc, char** argv) {
  // Static because getopt_long writes through the flag pointer in long_options; reset here so an
  // earlier call's --verbose does not carry over.
  static int verbose_flag;
  verbose_flag = 0;
  const option long_options[] = {
      {"verbose", no_argument, &verbose_flag, 1},
      {"help", no_argument, nullptr, 'h'},
      {"binfile", required_argument, nullptr, 'b'},
      {"logfile", required_argument, nullptr, 'f'},
      {"format", required_argument, nullptr, 'm'},
      {"ignore", no_argument, nullptr, 'i'},
      {"amplitude", required_argument, nullptr, 'a'},
      {"timedelta", required_argument, nullptr, 't'},
      {"start", required_argument, nullptr, 's'},
      {"length", required_argument, nullptr, 'l'},
      {nullptr, 0, nullptr, 0},
  };
  command_line cl;
  auto& s = g_decoder.settings;
  // With glibc, 0 (rather than 1) also resets getopt's internal scanning state left over from an
  // earlier scan.
  optind = 0;  // a fresh scan on every call
  for (int c; (c = getopt_long(argc, argv, SHORT_OPTIONS, long_options, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        cl.help = true;
        // Returns before the remaining options are read, so verbose and first_positional are left
        // unset.
        return cl;
      case 'b':
        cl.input = optarg;
        break;
      case 'f':
        cl.log_name = optarg;
        break;
      case 'm':
        s.force_format = number(optarg);
        break;
      case 'i':
        s.ignore_mac = 1;
        std::printf("%s-%d: here set gIgnore_MAC=%d\n", "csi_main_decoder", __LINE__, s.ignore_mac);
        break;
      case 'a':
        s.amplitude_threshold = number(optarg);
        break;
      case 't':
        s.time_delta_threshold = number(optarg);
        break;
      case 's':
        s.window_start = number(optarg);
        break;
      case 'l':
        s.window_length = number(optarg);
        break;
      default:
        break;  // -v value, long flags and unknown options
    }
  }
  // --verbose makes getopt_long store 1 in verbose_flag and return 0, which lands in the default
  // case; the value is copied here once the scan ends.
  s.verbose = verbose_flag;
  cl.first_positional = optind;
  return cl;
}

// The arguments left after the options, shifted so the first becomes element 1;
// that one is the input file, whatever -b said.
void take_positional(int argc, char** argv, command_line& cl) {
  // GNU getopt_long moves non-option arguments to the end, so everything from first_positional
  // onwards is positional. Example: "lorrel -a 5 cap.bin" gives first_positional 3, rest 2, and
  // shifted[1] is "cap.bin"; any further positionals are ignored.
  if (cl.first_positional >= argc) return;
  const int rest = argc - cl.first_positional + 1;
  char** shifted = argv + cl.first_positional - 1;
  std::printf("%s-%d:argc=%d, argv[0]=%s\n", "csi_main_decoder", __LINE__, rest, shifted[0]);
  cl.input = shifted[1];
}

const char* log_name(const command_line& cl) {
  // A null or empty -f name falls back to the library's default log name.
  return cl.log_name && *cl.log_name ? cl.log_name : VORN_CSI_DEFAULT_LOG;
}

void unlink_all(csi_decoder_station& st) {
  csi_decoder_node* node = st.head;
  // The list is circular, so it never reaches null; the walk stops after count nodes instead.
  for (std::uint32_t i = 0; node && i < st.count; ++i) {
    csi_decoder_node* next = node->next;
    std::free(node);
    node = next;
  }
  // Clearing the whole slot marks it unused, with no head and a zero count.
  st = {};
}

// Returns the slot whose MAC matches. Otherwise it returns the highest-numbered free slot, because
// later free slots overwrite free_slot. It returns -1 when all ten slots are used by other MACs.
// The loop does not stop at a free slot, so a match further on is still found.
int find_station(const std::uint8_t* mac) {
  int free_slot = -1;
  for (int i = 0; i < kCsiDecoderStations; ++i) {
    const auto& st = g_decoder.station[i];
    if (st.used && std::memcmp(st.mac, mac, 6) == 0) return i;
    if (!st.used) free_slot = i;
  }
  return free_slot;
}

void append_tail(csi_decoder_station& st, csi_decoder_node* node) {
  // A lone node links to itself, which keeps head->prev pointing at the tail.
  if (!st.head) {
    node->prev = node->next = node;
    st.head = node;
  } else {
    csi_decoder_node* last = st.head->prev;
    node->prev = last;
    node->next = st.head;
    last->next = node;
    st.head->prev = node;
  }
  ++st.count;
}

}  // namespace

csi_decoder_state& csi_decoder() { return g_decoder; }

std::int32_t csi_main_decoder_rx_callback(void* user_data, std::uint8_t* record, std::uint32_t length) {
  auto& d = g_decoder;
  // Counted before the window test, so skipped and rejected packets still advance the 1-based
  // numbering.
  ++d.packet_counter;
  DECODER_PRINT("get a packet [%d] pkt=0x%p, len=%d!\n", static_cast<int>(d.packet_counter), static_cast<void*>(record),
                static_cast<int>(length));
  // 64-bit so that start + length cannot overflow. Example: start 5 and length 3 keep packets 5, 6
  // and 7. A start of 0 keeps every packet.
  const std::int64_t start = d.settings.window_start;
  const std::int64_t end = start + d.settings.window_length;
  if (start != 0 && (d.packet_counter < start || d.packet_counter >= end)) {
    DECODER_PRINT("*Skip this CSI packet [%d] since out of [%d,%d)!\n", static_cast<int>(d.packet_counter),
                  static_cast<int>(start), static_cast<int>(end));
    return 0;
  }
  if (!record || length < VORN_CSI_HEADER_LEN) return -1;
  // Level 255 prints every detail. The result is ignored, so records that fail the checksum are
  // still stored.
  vorn_csi_parser_packet_dump(user_data, record, static_cast<std::int32_t>(length), 255);
  // The record bytes are placed right after the node header, where record() points.
  const std::size_t block = sizeof(csi_decoder_node) + length;
  auto* node = static_cast<csi_decoder_node*>(std::malloc(block));
  if (!node) {
    DECODER_PRINT("***Fail to malloc %d bytes!\n", static_cast<int>(block));
    return -32;
  }
  if (d.settings.ignore_mac) {
    // Overwrites the caller's record in place, which the parser's callback contract permits. This
    // happens before the copy, so both the stored record and the station lookup see all-FF.
    std::memcpy(record + VORN_CSI_OFF_PEER_MAC, kAllFf, 6);
    std::printf("%s-%d: here set all FF\n", __func__, __LINE__);
  } else {
    std::printf("%s-%d: here skip MAC\n", __func__, __LINE__);
  }
  std::memcpy(node->record(), record, length);
  node->size = static_cast<std::uint32_t>(block);
  node->length = length;
  const std::uint8_t* mac = record + VORN_CSI_OFF_PEER_MAC;
  const int slot = find_station(mac);
  if (slot < 0) {
    DECODER_PRINT("***full, can't find place for  new device!\n");
    std::free(node);
    return -33;
  }
  auto& st = d.station[slot];
  // Also reached for a station that already exists; rewriting used and mac then changes nothing.
  st.used = 1;
  std::memcpy(st.mac, mac, 6);
  append_tail(st, node);
  return 0;
}

void csi_main_decoder_release() {
  for (auto& st : g_decoder.station) unlink_all(st);
}

int csi_main_decoder(int argc, char** argv) {
  // Settings and output failures are reset on every call, so options from an earlier run in the
  // same process do not remain.
  g_decoder.settings = {};
  g_decoder.settings.command_size = kCsiDecoderCommandSize;
  g_decoder.output = {};
  command_line cl = parse_options(argc, argv);
  if (cl.help) {
    vorn_util_show_version();
    DECODER_PRINT("");
    std::printf(USAGE, argv[0]);
    return 0;
  }
  if (g_decoder.settings.verbose) DECODER_PRINT("verbose flag is set");
  take_positional(argc, argv, cl);
  DECODER_PRINT("Try to process '%s'\n", cl.input);

  int result = 0;
  vorn_file input = vorn_txt_open_read(cl.input);
  char folder[kCsiDecoderFolderMax + 1];
  // The folder is "./temp/" followed by the input path. snprintf returns the untruncated length,
  // so a length above 127 reveals a cut name.
  const int folder_len = std::snprintf(folder, sizeof folder, OUTPUT_FOLDER_FORMAT, cl.input);
  const char* problem = csi_decoder_folder_problem(folder);
  // The log path, cut one character past the limit so a longer one is seen.
  char log_path[VORN_CSI_PATH_MAX + 2];
  const int log_path_len = std::snprintf(log_path, sizeof log_path, "%s/%s", folder, log_name(cl));
  if (!input) {
    DECODER_PRINT("***Error, open file '%s' failed for reading result!\n", cl.input);
    result = -1;
  } else if (folder_len < 0 || static_cast<std::size_t>(folder_len) > kCsiDecoderFolderMax) {
    DECODER_PRINT("***Error, output folder name './temp/%s' is longer than %d characters!\n", cl.input,
                  static_cast<int>(kCsiDecoderFolderMax));
    result = -1;
  } else if (problem) {
    DECODER_PRINT("***Error, output folder name '%s' %s!\n", folder, problem);
    result = -1;
  } else if (log_path_len < 0 || static_cast<std::size_t>(log_path_len) > VORN_CSI_PATH_MAX ||
             kMkdirCommand.size() + folder_len > VORN_CSI_PATH_MAX) {
    DECODER_PRINT("***Error, log file path '%s/%s' is longer than %d characters!\n", folder, log_name(cl),
                  static_cast<int>(VORN_CSI_PATH_MAX));
    result = -1;
  } else {
    // The result is not checked; a null cl.log_name is passed as is.
    vorn_csi_util_init(folder, cl.log_name);
    // A parser that could not start (it says why) decodes nothing: the run fails with its code.
    const std::int32_t parser =
        vorn_csi_parser_init(csi_main_decoder_rx_callback, nullptr, g_decoder.settings.force_format);
    g_decoder.packet_counter = 0;
    static std::uint8_t chunk[kCsiDecoderReadChunk];
    // Starting from the parser's code means a failed init becomes the run's result without
    // entering the loop. Otherwise the loop ends at end of file (0) or at a read error (negative),
    // and that value is kept.
    int got = parser;
    while (parser == 0 && (got = vorn_txt_read(input, chunk, sizeof chunk)) > 0) {
      DECODER_PRINT("read %d bytes\n", got);
      // Each chunk is at most 512 bytes, so the count fits in the 16-bit length.
      vorn_csi_parser_buffer_append(chunk, static_cast<std::uint16_t>(got));
    }
    result = got;
    vorn_csi_statistics_dump(1, 0);
    // Runs even after a read error, so whatever records were collected are still written.
    const std::int32_t written = csi_main_decoder_processing(folder);
    vorn_csi_statistics_dump(1, 0);
    vorn_csi_parser_deinit(csi_main_decoder_rx_callback);
    vorn_csi_util_deinit();
    // Checked after vorn_csi_util_deinit so that a failure while closing the log is also reported.
    if (const int err = vorn_csi_util_log_error()) {
      DECODER_PRINT("***Error, log file '%s' was not written completely: %s!\n", log_path, std::strerror(err));
    }
    // A read failure keeps its own status; otherwise outputs that could not be
    // written make the run fail.
    if (result == 0 && (written == kCsiDecoderOutputFailed || vorn_csi_util_log_error() != 0)) {
      result = kCsiDecoderWriteFailed;
    }
  }
  // Runs on every path; after an early error the station lists are already empty.
  csi_main_decoder_release();
  if (input) vorn_txt_close_read(input);
  return result;
}
