// csi_export: reads CSI captures (files or standard input), frames the
// records as lorrel does, and writes them as arrays for analysis: NumPy
// (.npy per array or one .npz), HDF5, MATLAB .mat or CSV, or prints a
// per-station summary.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vorn_version.h>

#include "export_core.h"
#include "npy_stream.h"
#include "summary.h"
#include "vorn/csi_text_parse.h"
#include "writers.h"

namespace {

using namespace csi_export;

// printf format, filled with argv[0] for --help; it also states the exit statuses that main
// returns.
constexpr const char* USAGE =
    "Usage: %s [options] [CAPTURE...]\n"
    "Reads CSI captures (standard input when none is given, or for \"-\") and writes\n"
    "the records as arrays, per station: complex CSI (records, N_STS, N_RX, N_SC),\n"
    "the subcarrier number of each position and per-record metadata.\n"
    "\n"
    "  -o, --out NAME        output; the format follows the name: NAME.npz, NAME.h5 or\n"
    "                        NAME.hdf5, NAME.mat, NAME.csv (NAME_<group>.csv per group),\n"
    "                        or a folder (NAME/ or an existing one) of .npy files\n"
    "  -F, --format FORMAT   npy, npz, hdf5, mat or csv, whatever the name\n"
    "  -s, --station MAC     only this station (may be repeated)\n"
    "      --amplitude       add the amplitude |csi|\n"
    "      --phase           add the phase, atan2(imag, real) in radians\n"
    "      --unwrap          phase unwrapped along the subcarriers (implies --phase)\n"
    "      --zero WHAT       set null (DC and guard) and/or pilot subcarriers to 0;\n"
    "                        WHAT is null, pilot or null,pilot\n"
    "      --drop WHAT       leave those subcarriers out\n"
    "  -m, --data-format N   read every record in data format N (1..5)\n"
    "  -i, --info            print a per-station summary; write no file\n"
    "      --messages FILE   where the CSI library's own messages go (\"-\": standard\n"
    "                        error; default: discarded)\n"
    "      --no-progress     no progress line (shown only when standard error is a terminal)\n"
    "  -V, --version         print the version\n"
    "  -h, --help            print this text\n"
    "\n"
    "Exit status: 0 done; 1 an input or the output failed (nothing is written then);\n"
    "2 bad usage; "
    "130 interrupted while reading files (what was read is still written).\n";

// Long-only options start at 256 so their ids can never equal a short option character, which
// getopt_long returns as values up to 255.
enum option_id { OPT_AMPLITUDE = 256, OPT_PHASE, OPT_UNWRAP, OPT_ZERO, OPT_DROP, OPT_MESSAGES, OPT_NO_PROGRESS };

// getopt_long needs the all-null entry at the end to find where the table stops.
constexpr option kLongOptions[] = {
    {"out", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'F'},
    {"station", required_argument, nullptr, 's'},
    {"amplitude", no_argument, nullptr, OPT_AMPLITUDE},
    {"phase", no_argument, nullptr, OPT_PHASE},
    {"unwrap", no_argument, nullptr, OPT_UNWRAP},
    {"zero", required_argument, nullptr, OPT_ZERO},
    {"drop", required_argument, nullptr, OPT_DROP},
    {"data-format", required_argument, nullptr, 'm'},
    {"info", no_argument, nullptr, 'i'},
    {"messages", required_argument, nullptr, OPT_MESSAGES},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

constexpr int kExitUsage = 2;
// 128 plus the number of SIGINT (2), the usual status for a run ended by Ctrl-C.
constexpr int kExitInterrupted = 130;
// Upper bound on one read(); the free space in the parser buffer can lower it further, and the
// progress line is updated between reads.
constexpr std::size_t kReadChunk = 256 * 1024;

struct program_options {
  export_options exporting;
  std::string out;
  bool format_given = false;
  output_format format = output_format::npz;
  derived_options derived;
  bool info = false;
  std::string messages;  // "" discard, "-" standard error, else a file
  bool progress = true;
  std::vector<std::string> inputs;
};

// volatile sig_atomic_t is the one type the signal handler may set and the read loop may poll
// without a data race.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// Returns kExitUsage so that a caller can hand the result of this call straight back as its own
// return value.
int usage_error(const char* program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, text.c_str(), program);
  return kExitUsage;
}

// Takes exactly four spellings: "null", "pilot", "null,pilot" and "pilot,null". For example,
// "null,pilot" sets both actions. Anything else, such as "null, pilot", returns false and leaves
// the options unchanged. A later --zero or --drop overwrites an earlier one: "--zero null --drop
// null" drops the null subcarriers.
bool parse_tone_set(const char* text, mask_action action, export_options& options) {
  const std::string t = text;
  const bool nulls = t == "null" || t == "null,pilot" || t == "pilot,null";
  const bool pilots = t == "pilot" || t == "null,pilot" || t == "pilot,null";
  if (!nulls && !pilots) return false;
  if (nulls) options.null_tones = action;
  if (pilots) options.pilot_tones = action;
  return true;
}

// 0 to go on, otherwise the exit status.
int parse_options(int argc, char** argv, program_options& o) {
  // Returns -1 after --version or --help, which main turns into exit status 0.
  int c;
  while ((c = getopt_long(argc, argv, "o:F:s:m:iVh", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'o':
        o.out = optarg;
        break;
      case 'F':
        if (!format_from_text(optarg, o.format))
          return usage_error(argv[0], std::string("unknown format '") + optarg + "'");
        o.format_given = true;
        break;
      case 's': {
        mac_address mac{};
        if (vorn_csi_util_mac_string_to_array(optarg, mac.data()) != 0)
          return usage_error(argv[0], std::string("'") + optarg + "' is not a MAC address (aa:bb:cc:dd:ee:ff)");
        o.exporting.stations.push_back(mac);
        break;
      }
      case OPT_AMPLITUDE:
        o.derived.amplitude = true;
        break;
      case OPT_PHASE:
        o.derived.phase = true;
        break;
      case OPT_UNWRAP:
        // --unwrap also turns on the phase, because it is applied to the phase array.
        o.derived.unwrap = o.derived.phase = true;
        break;
      case OPT_ZERO:
      case OPT_DROP:
        if (!parse_tone_set(optarg, c == OPT_ZERO ? mask_action::zero : mask_action::drop, o.exporting))
          return usage_error(argv[0], std::string("'") + optarg + "' names no subcarriers (null, pilot or null,pilot)");
        break;
      case 'm': {
        char* end = nullptr;
        // Base 0 accepts "3", "0x3" and "03". The checks reject an empty argument, trailing text
        // ("5x" leaves *end at 'x') and values outside 1..5.
        const long f = std::strtol(optarg, &end, 0);
        if (!*optarg || *end || f < 1 || f > 5)
          return usage_error(argv[0], std::string("data format '") + optarg + "' is not 1..5");
        o.exporting.force_format = static_cast<std::int32_t>(f);
        break;
      }
      case 'i':
        o.info = true;
        break;
      case OPT_MESSAGES:
        o.messages = optarg;
        break;
      case OPT_NO_PROGRESS:
        o.progress = false;
        break;
      case 'V':
        std::printf("csi_export %s\n", VORN_VERSION);
        return -1;
      case 'h':
        std::printf(USAGE, argv[0]);
        return -1;
      default:
        std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
        return kExitUsage;
    }
  }
  // Arguments left after the options are inputs; with none, standard input is read as "-".
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
  if (o.inputs.empty()) o.inputs.emplace_back("-");
  o.exporting.keep_arrays = !o.info;
  // With --info no output name is needed, and --out and --format are ignored.
  if (o.info) return 0;
  if (o.out.empty()) return usage_error(argv[0], "no output given (--out NAME, or --info for a summary)");
  // An explicit --format takes precedence; only without it does the name's ending pick the format.
  if (!o.format_given && !format_from_name(o.out, o.format))
    return usage_error(argv[0], "cannot tell the format from '" + o.out +
                                    "': end it in .npz, .h5, .mat, .csv or / (or give --format)");
  return 0;
}

// The CSI library writes its messages to standard output; they go where
// --messages says, and the program's own output keeps the real standard output.
std::FILE* redirect_library_messages(const std::string& messages, std::string& error) {
  // Flushes first, so that anything still buffered goes to the real standard output before fd 1 is
  // redirected.
  std::fflush(stdout);
  // Copies the real standard output first; after fd 1 is pointed at the message sink, this copy
  // becomes the FILE* the program writes its own output to.
  const int own = dup(STDOUT_FILENO);
  int sink = -1;
  if (messages.empty())
    sink = open("/dev/null", O_WRONLY);
  else if (messages == "-")
    sink = dup(STDERR_FILENO);
  else
    sink = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // On failure, errno comes from whichever of the three calls failed. If dup2 fails, fd 1 stays as
  // it was.
  if (own < 0 || sink < 0 || dup2(sink, STDOUT_FILENO) < 0) {
    error = "cannot open '" + messages + "' for the library's messages: " + std::strerror(errno);
    if (own >= 0) close(own);
    if (sink >= 0) close(sink);
    return nullptr;
  }
  // fd 1 now refers to the sink, so this extra descriptor is no longer needed.
  close(sink);
  // Messages shown on the terminal come line by line; into a file or nowhere, in blocks.
  if (messages == "-")
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  else
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  return fdopen(own, "w");
}

// The monotonic clock keeps elapsed time and records/s correct even if the wall clock is changed
// during the run.
double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct progress_line {
  bool on = false;
  double start = 0, last = 0;
  std::uint64_t total = 0;  // bytes of the regular input files, 0 when unknown
  bool shown = false;

  // Redraws at most every 0.25 s; force bypasses this for the final line.
  void update(const export_state& state, bool force = false) {
    if (!on) return;
    const double now = now_seconds();
    if (!force && now - last < 0.25) return;
    last = now;
    const double elapsed = now - start;
    const double rate = elapsed > 0 ? static_cast<double>(state.records) / elapsed : 0.0;
    if (total)
      std::fprintf(stderr, "\rcsi_export: %.1f of %.1f MB, %llu records, %.0f records/s   ",
                   static_cast<double>(state.bytes_in) / 1e6, static_cast<double>(total) / 1e6,
                   static_cast<unsigned long long>(state.records), rate);
    else
      std::fprintf(stderr, "\rcsi_export: %.1f MB, %llu records, %.0f records/s   ",
                   static_cast<double>(state.bytes_in) / 1e6, static_cast<unsigned long long>(state.records), rate);
    shown = true;
  }
  void finish() {
    // Returns to the start of the line and erases it, so the next message on standard error starts
    // on a clean line.
    if (shown) std::fprintf(stderr, "\r\033[K");
  }
};

// Reads one input straight into the parser buffer. 0, -1 when it cannot be
// opened or read (message printed), -2 out of memory, -3 the streamed output
// failed.
int read_input(const char* program, const std::string& name, export_state& state, progress_line& progress) {
  const bool is_stdin = name == "-";
  const int fd = is_stdin ? STDIN_FILENO : open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open '%s': %s\n", program, name.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // Opening a folder read-only can succeed, so it is caught here to give a clearer message than a
  // failed read.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: '%s' is a folder, not a capture\n", program, name.c_str());
    close(fd);
    return -1;
  }
  int result = 0;
  // A signal makes read() fail with EINTR because no SA_RESTART is set. The continue below then
  // re-tests g_stop, so an interruption ends this input's loop.
  while (!g_stop) {
    // Reads straight into the free space after buf_len; export_process then hands the n new bytes
    // to the parser.
    const std::size_t room = std::min<std::size_t>(*state.buf_size - *state.buf_len, kReadChunk);
    const ssize_t n = read(fd, state.rx_buf + *state.buf_len, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: cannot read '%s': %s\n", program, is_stdin ? "standard input" : name.c_str(),
                   std::strerror(errno));
      result = -1;
      break;
    }
    // Passes up -2 (out of memory) or -3 (the .npy sink failed) unchanged; main tells them apart
    // in its message.
    const std::int32_t processed = export_process(state, static_cast<std::uint32_t>(n));
    if (processed != 0) {
      result = processed;
      break;
    }
    progress.update(state);
  }
  // Runs on every path out of the loop, including errors, so the bytes of a cut-short record never
  // join the next input.
  export_end_input(state);
  if (!is_stdin) close(fd);
  return result;
}

// Returns 0 as soon as any input is "-", missing or not a regular file. For example, a 10 MB file
// plus "-" gives 0, and the progress line then shows no total.
std::uint64_t regular_file_bytes(const std::vector<std::string>& inputs) {
  std::uint64_t total = 0;
  for (const std::string& name : inputs) {
    struct stat st {};
    if (name == "-" || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART a blocking read returns EINTR, which lets read_input notice g_stop.
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  program_options options;
  const int parsed = parse_options(argc, argv, options);
  // -1 (help or version) means exit 0; a positive value is the usage status.
  if (parsed != 0) return parsed < 0 ? 0 : parsed;

  std::string error;
  // Redirected before the parser starts, so that every message the library prints goes to the
  // --messages destination.
  std::FILE* out = redirect_library_messages(options.messages, error);
  if (!out) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  install_stop_handler();

  export_state state;
  state.options = options.exporting;
  // .npy files are written while reading; the other formats once all is read.
  npy_stream stream;
  // Only .npy output streams; every other format needs all groups in memory before writing.
  const bool streaming = !options.info && options.format == output_format::npy;
  if (streaming) {
    if (!npy_stream_open(stream, options.out, options.derived, error)) {
      std::fprintf(stderr, "%s: %s; nothing written\n", argv[0], error.c_str());
      return 1;
    }
    // From here on, export_process hands each group's full arrays to the npy stream instead of
    // keeping them in memory.
    state.sink = npy_stream_sink(stream);
  }
  if (export_begin(state) != 0) {
    std::fprintf(stderr, "%s: the CSI stream parser cannot start\n", argv[0]);
    // Removes any temporary files and the output folder the stream created, so a failed start
    // leaves nothing behind.
    npy_stream_abandon(stream);
    return 1;
  }
  progress_line progress;
  progress.on = options.progress && isatty(STDERR_FILENO);
  progress.start = now_seconds();
  progress.total = regular_file_bytes(options.inputs);

  int status = 0;
  bool read_stdin = false;
  for (const std::string& input : options.inputs) {
    if (g_stop) break;
    // Set before the read, so it counts the input being read. An interruption during or after
    // standard input keeps exit status 0 instead of 130.
    read_stdin = read_stdin || input == "-";
    const int r = read_input(argv[0], input, state, progress);
    if (r < 0) {
      // A missing or unreadable input ends the run: no output from part of the inputs.
      progress.finish();
      // Stops the parser even on failure, before any file is discarded.
      export_end(state);
      npy_stream_abandon(stream);
      if (r == -2)
        std::fprintf(stderr, "%s: out of memory after %llu records; nothing written\n", argv[0],
                     static_cast<unsigned long long>(state.records));
      else if (r == -3)
        std::fprintf(stderr, "%s: %s; nothing written\n", argv[0], stream.error.c_str());
      else
        std::fprintf(stderr, "%s: nothing written\n", argv[0]);
      return 1;
    }
  }
  // Forced, so that the final counts appear once even if the last update was under 0.25 s ago.
  progress.update(state, true);
  progress.finish();
  // Takes the statistics table that print_summary reads, so this call must come before the
  // summary.
  export_end(state);
  // Pushes any buffered library messages to their destination before the program's own report.
  std::fflush(stdout);

  if (g_stop) {
    std::fprintf(stderr, "%s: interrupted after %llu bytes; using the %llu records read so far\n", argv[0],
                 static_cast<unsigned long long>(state.bytes_in), static_cast<unsigned long long>(state.records));
    if (!read_stdin && status == 0) status = kExitInterrupted;
  }
  if (state.unreadable)
    std::fprintf(stderr,
                 "%s: %llu records have a data section that cannot be read (header_len not 80); "
                 "they are counted in --info but have no arrays\n",
                 argv[0], static_cast<unsigned long long>(state.unreadable));

  if (options.info) {
    print_summary(out, state, static_cast<int>(options.inputs.size()));
    // A failed flush or an error on the real standard output becomes exit status 1, even though
    // the summary was printed.
    if (std::fflush(out) != 0 || std::ferror(out)) return 1;
    return status;
  }

  // Warns once per group that has no tone plan, and only when some masking was asked for; those
  // groups keep every subcarrier.
  for (const group& g : state.groups)
    if (state.options.null_tones != mask_action::keep || state.options.pilot_tones != mask_action::keep) {
      if (!g.tone_plan)
        std::fprintf(stderr, "%s: no tone plan for %u subcarriers at %u MHz (%s); its subcarriers are not masked\n",
                     argv[0], g.shape.n_sc, g.bandwidth_mhz, g.name.c_str());
    }
  write_request request{options.out, options.format, options.derived};
  // When streaming, this drains what each group still holds, writes the final headers and commits
  // the files; otherwise every group is written from memory.
  const bool written = streaming ? npy_stream_finish(stream, state, error) : write_export(state.groups, request, error);
  if (!written) {
    std::fprintf(stderr, "%s: %s; nothing written\n", argv[0], error.c_str());
    return 1;
  }
  std::size_t kept = 0;
  // g.records counts every record of the group, including those already drained to the stream, so
  // this total holds for both paths.
  for (const group& g : state.groups) kept += g.records;
  std::fprintf(stderr, "%s: %zu records of %zu stations in %zu groups written to %s (%s)\n", argv[0], kept,
               state.stations.size(), state.groups.size(), options.out.c_str(), format_name(options.format));
  return status;
}
