// lorrel output: per-station amplitude and time files, plot scripts, charts.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "decoder.h"
#include "vorn/csi_fixed6.h"
#include "vorn/csi_inout.h"
#include "vorn/csi_record.h"
#include "vorn/csi_util.h"

// Every message of this module carries the name of its entry point.
#define DECODER_PRINT(fmt, ...) \
  std::printf("%s-%d:" fmt, "csi_main_decoder_processing", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Turns the decoder's collected CSI records into files under the output folder. For each station
// with records it writes one amplitude text file per record into a folder named by the station's
// MAC, one time file of receive-time deltas, and two shell scripts that pipe gnuplot commands for
// an amplitude chart and a time chart. csi_main_decoder_processing allocates the work buffers
// once, makes the folder and hands each station to process_station, which streams text through
// bounded_text buffers into output_file objects. Every file left incomplete is counted in
// csi_decoder().output, and any count fails the run.
constexpr std::size_t kNameSize = 1024;
constexpr std::size_t kTimeTextSize = 10240;
// Time text is flushed once it reaches this length, three quarters of kTimeTextSize, so the next
// line still has 2560 bytes of room.
constexpr std::size_t kTimeFlush = 7680;
constexpr std::size_t kAmplitudeTextSize = 102400;

constexpr const char* MAC_FORMAT = "%02X%02X%02X%02X%02X%02X";

// Changes into the quoted station folder so each entry can name its record file as just "N.txt",
// and writes the chart to "../MAC_amplitude.png", which is the main output folder.
constexpr const char* AMPLITUDE_HEAD =
    "cd %s;echo \"set key box;set datafile separator ',';set terminal png size 1440,900 font 'Arial,9';set "
    "xlabel 'Index';set ylabel 'Amplitude-value';set output '../%02X%02X%02X%02X%02X%02X_amplitude.png';set "
    "samples 9999;set style data points;plot ";
// "%%lf" becomes "%lf" after snprintf. Column 1 of a record file is the filtered amplitude.
constexpr const char* AMPLITUDE_ENTRY = "'%d.txt' u 1 '%%lf' t '%d' axes x1y1 w lp,";
constexpr const char* TIME_HEAD =
    "echo \"set key box;set grid;set datafile separator ',';set terminal png size 1440,900 font 'Arial,9'; set "
    "xlabel 'Index';set ylabel 'All Delta Time-value(us)';set y2label 'Good Delta Time-value(us)';set ytics; set "
    "y2tics nomirror;set mxtics 10; set mytics 5; set my2tics 5;set output "
    "'%s/%02X%02X%02X%02X%02X%02X_time.png';set samples 9999;set style data points;plot ";
// Time lines are "now, filtered, raw, good_delta, since_good": column 2 is plotted on the left
// axis and column 4 on the right axis.
constexpr const char* TIME_ENTRIES =
    "'%s' u 2 '%%lf, %%lf, %%lf, %%lf, %%lf' t 'all_delta'  axes x1y1 w lp,'%s' u 4 '%%lf, %%lf, %%lf, %%lf, "
    "%%lf' t 'good_delta' axes x1y2 w lp,";
// Closes the echo's double quote and pipes the collected commands into gnuplot.
constexpr const char* TAIL = "\" | gnuplot -persist";

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

// Text in a fixed buffer; an append that does not fit changes nothing.
struct bounded_text {
  char* buf;
  std::size_t size;
  std::size_t len = 0;

  bool append(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    // The write starts at the current end, and its room includes the terminator. A return value
    // equal to or above the room means the output was truncated.
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<std::size_t>(n) >= size - len) {
      // vsnprintf may have written part of the text, so the terminator is put back at the old end
      // and the text reads as before.
      buf[len] = '\0';
      return false;
    }
    len += static_cast<std::size_t>(n);
    return true;
  }
  bool append_raw(const char* text, std::size_t n) {
    // Requires strictly more room than n so the terminator added after the copy still fits.
    if (n >= size - len) return false;
    std::memcpy(buf + len, text, n);
    len += n;
    buf[len] = '\0';
    return true;
  }
  void clear() {
    len = 0;
    buf[0] = '\0';
  }
};

struct work_buffers {
  // Allocated once per run and reused for every station. name2 holds first each record path and
  // later the script paths.
  heap_text folder, name1, name2, command, time_text, amplitude_text;
  std::size_t command_size = 0;
};

void note_output_failure(const char* path, int err) {
  auto& o = csi_decoder().output;
  // Counts every failure, but keeps the path and errno of only the first one, for the final error
  // message.
  if (o.files++ == 0) {
    std::snprintf(o.first_path, sizeof o.first_path, "%s", path);
    o.first_errno = err;
  }
}

// An output file being written: the first failed write is remembered and
// counted once, when the file is closed.
struct output_file {
  vorn_file file;
  const char* path;
  int error = 0;

  static vorn_file open(const char* path) {
    vorn_file file = vorn_txt_open_write(path);
    // A failed open is counted here, so callers only need to log it.
    if (!file) note_output_failure(path, errno);
    return file;
  }
  bool write(const char* data, std::size_t len) {
    // After the first error, later writes are dropped, so the error that is recorded is the first
    // one.
    if (len == 0 || error) return error == 0;
    errno = 0;
    const int written = vorn_txt_write(file, data, static_cast<std::uint32_t>(len));
    // A short write with errno left at 0 is still recorded, as EIO.
    if (written < 0 || static_cast<std::size_t>(written) != len) error = errno ? errno : EIO;
    return error == 0;
  }
  output_file(vorn_file f, const char* p) : file(f), path(p) {}
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  // A file still open here was abandoned half-written (out of memory).
  ~output_file() {
    if (file) {
      vorn_txt_close_write(file);
      note_output_failure(path, ENOMEM);
    }
  }

  // True when every byte reached the file.
  bool close() {
    errno = 0;
    // Buffered bytes may fail only at flush time, so both fflush and ferror are checked before the
    // file is closed.
    if (std::fflush(file) != 0 && !error) error = errno ? errno : EIO;
    if (std::ferror(file) && !error) error = EIO;
    vorn_txt_close_write(file);
    // Cleared so the destructor does not count the same file a second time.
    file = nullptr;
    if (error) note_output_failure(path, error);
    return error == 0;
  }
};

// The text is cleared whatever the write's outcome; a failure stays recorded in file.error.
void write_text(output_file& file, bounded_text& text) {
  file.write(text.buf, text.len);
  text.clear();
}

// "%lf, %lf\n".
std::size_t amplitude_line(char* out, double filtered, double amplitude) {
  // Writes no terminator; the returned byte count is what advances the caller's length.
  char* p = vorn_format_fixed6(out, filtered);
  *p++ = ',';
  *p++ = ' ';
  p = vorn_format_fixed6(p, amplitude);
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

struct station_times {
  std::uint64_t previous = 0;
  std::uint64_t good = 0;
};

// Appends one time line per record. A zero in previous or good means not set yet, so the first
// record gets a raw delta of 0. Example: previous 1000, good 1000, now 1600 with error 0 and
// threshold 500 gives raw 600, filtered 0 and good_delta 600. With a nonzero error, good_delta is
// 0 and good stays at 1000.
void add_time_line(const vorn_csi_header& h, int n, station_times& t, bounded_text& time_text, std::int32_t threshold) {
  const std::uint64_t now = h.RX_time;
  if (t.previous == 0) {
    t.previous = now;
    DECODER_PRINT("save 1st value %llu\n", static_cast<unsigned long long>(now));
  }
  if (t.good == 0 && h.error == 0) t.good = now;
  const std::uint64_t raw = now - t.previous;
  std::uint64_t filtered = raw;
  if (threshold != 0 && filtered > static_cast<std::uint64_t>(static_cast<std::int64_t>(threshold))) {
    DECODER_PRINT("    *too big time delta value %lld > max=%d, force to be 0\n", static_cast<long long>(filtered),
                  threshold);
    filtered = 0;
  }
  const std::uint64_t since_good = now - t.good;
  const std::uint64_t good_delta = h.error == 0 ? since_good : 0;
  DECODER_PRINT("save [%d] flags=0x%X, delta=%llu - %llu=%llu, good_delta=%llu - %llu=%llu -> %llu\n", n, h.error,
                static_cast<unsigned long long>(now), static_cast<unsigned long long>(t.previous),
                static_cast<unsigned long long>(filtered), static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(t.good), static_cast<unsigned long long>(since_good),
                static_cast<unsigned long long>(good_delta));
  time_text.append("%llu, %llu, %llu, %llu, %llu\n", static_cast<unsigned long long>(now),
                   static_cast<unsigned long long>(filtered), static_cast<unsigned long long>(raw),
                   static_cast<unsigned long long>(good_delta), static_cast<unsigned long long>(since_good));
  t.previous = now;
  if (h.error == 0) t.good = now;
}

// Writes the amplitude file of one record; false when its words could not be read.
bool write_amplitudes(csi_decoder_node* node, output_file& file, bounded_text& text, std::int32_t threshold) {
  std::uint8_t* record = node->record();
  // The record itself is changed: format 0 is rewritten as 1 before the header is read.
  if (record[VORN_CSI_OFF_FORMAT] == 0) record[VORN_CSI_OFF_FORMAT] = 1;
  const vorn_csi_header h = vorn_csi_header_load(record);
  const auto data = vorn_csi_record_data(record, node->length, h);
  // A record whose data length or words do not match its header writes nothing and gets no chart
  // entry.
  if (data.size() != h.data_bytes || !vorn_csi_words_fit(h, data)) return false;
  const std::uint32_t words = vorn_csi_word_count(h);
  for (std::uint32_t i = 0; i < words; ++i) {
    const vorn_csi_word w = vorn_csi_word_decode(vorn_csi_word_at(data, i), h.format_type);
    // Each word's real and imaginary parts are scaled by 2 to the power of the word's exponent
    // before the magnitude is taken.
    const double scale = std::ldexp(1.0, w.exponent);
    const double x = w.real * scale;
    const double y = w.imag * scale;
    const double amplitude = std::sqrt(x * x + y * y);
    double filtered = amplitude;
    if (threshold != 0 && amplitude > threshold) {
      DECODER_PRINT("    *too big amplitude value [%d]=%lf > %d, force to be 0\n", static_cast<int>(i), amplitude,
                    threshold);
      filtered = 0;
    }
    // Lines collect in the amplitude text and go to the file in large blocks:
    // the file receives the same bytes as with one write per line.
    if (text.size - text.len <= 2 * VORN_FIXED6_MAX + 8) write_text(file, text);
    text.len += amplitude_line(text.buf + text.len, filtered, amplitude);
  }
  write_text(file, text);
  return true;
}

// Writes `command` into `script_path`, makes it executable and runs it; runs
// the command text directly when the script cannot be written. With `run`
// false the script is only written.
void run_script(char* command, std::size_t command_size, const char* script_path, bool run = true) {
  output_file script(output_file::open(script_path), script_path);
  if (!script.file) DECODER_PRINT("**Failed to open '%s' for write!\n", script_path);
  // A successful close() clears script.file, so the next line closes only a script whose write
  // failed.
  const bool written = script.file && script.write(command, std::strlen(command)) && script.close();
  if (script.file) script.close();
  if (!run) return;
  if (!written) {
    // The runner writes its output back into command, which is why the buffer has one more byte
    // than command_size.
    vorn_csi_util_execute(command, command, static_cast<int>(command_size - 1));
    return;
  }
  const std::string quoted = vorn_shell_quote(script_path);
  // The command buffer is overwritten by the chmod and run commands, so its chart text is gone
  // after this call.
  for (const char* format : {"chmod +x %s", "%s"}) {
    const int n = std::snprintf(command, command_size, format, quoted.c_str());
    if (n < 0 || static_cast<std::size_t>(n) >= command_size) {
      DECODER_PRINT("**Failed to form the command for '%s'!\n", script_path);
      return;
    }
    vorn_csi_util_execute(command, command, static_cast<int>(command_size - 1));
  }
}

void process_station(const char* folder, csi_decoder_station& st, work_buffers& b) {
  const auto& s = csi_decoder().settings;
  const std::uint8_t* m = st.mac;
  char mac[13];
  // 12 hex digits plus the terminator fill the 13 bytes.
  std::snprintf(mac, sizeof mac, MAC_FORMAT, m[0], m[1], m[2], m[3], m[4], m[5]);
  char* station_folder = b.folder.get();
  std::snprintf(station_folder, kNameSize, "%s/%s/", folder, mac);
  vorn_csi_util_system(("mkdir -p " + vorn_shell_quote(station_folder)).c_str());

  char* time_path = b.name1.get();
  std::snprintf(time_path, kNameSize, "%s/%s_time.txt", folder, mac);
  output_file time_file(output_file::open(time_path), time_path);
  // Without a time file the station gets nothing further: no record files and no scripts.
  if (!time_file.file) {
    DECODER_PRINT("**Failed to open '%s' for write!\n", time_path);
    return;
  }
  DECODER_PRINT("%s has %d nodes\n", mac, static_cast<int>(st.count));

  bounded_text command{b.command.get(), b.command_size};
  bounded_text time_text{b.time_text.get(), kTimeTextSize};
  bounded_text amplitude_text{b.amplitude_text.get(), kAmplitudeTextSize};
  time_text.clear();
  amplitude_text.clear();
  const std::size_t tail_len = std::strlen(TAIL);
  const std::string quoted_station = vorn_shell_quote(station_folder);
  command.append(AMPLITUDE_HEAD, quoted_station.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);

  station_times times;
  int n = 0;
  int left_out = 0;
  int entries = 0;
  csi_decoder_node* node = st.head;
  // Stops at st.count nodes or at the end of the list, whichever comes first. n numbers the record
  // files from 1.
  for (std::uint32_t i = 0; node && i < st.count; ++i, node = node->next) {
    const vorn_csi_header h = vorn_csi_header_load(node->record());
    DECODER_PRINT("[%d] pNode=0x%p, tsf=%llu\n", n, static_cast<void*>(node),
                  static_cast<unsigned long long>(h.RX_time));
    ++n;
    char* record_path = b.name2.get();
    std::snprintf(record_path, kNameSize, "%s/%s/%d.txt", folder, mac, n);
    output_file record_file(output_file::open(record_path), record_path);
    if (!record_file.file) {
      DECODER_PRINT("**Failed to open '%s' for write!\n", record_path);
      // Records already written still get their time lines and chart entries, because the code
      // after the loop still runs.
      break;
    }
    add_time_line(h, n, times, time_text, s.time_delta_threshold);
    if (time_text.len >= kTimeFlush) write_text(time_file, time_text);
    const bool words_read = write_amplitudes(node, record_file, amplitude_text, s.amplitude_threshold);
    // An amplitude file that could not be written completely gets no chart entry.
    const bool written = record_file.close();
    if (!written || !words_read || h.sts_streams == 0 || h.rx_streams == 0 || h.subcarriers == 0) continue;
    char entry[64];
    const int entry_len = std::snprintf(entry, sizeof entry, AMPLITUDE_ENTRY, n, n);
    // Once one entry does not fit, every later entry is left out too, so the chart always shows a
    // prefix of the records. The check keeps room for TAIL and the terminator.
    if (left_out == 0 && command.len + static_cast<std::size_t>(entry_len) + tail_len < command.size - 1) {
      command.append_raw(entry, static_cast<std::size_t>(entry_len));
      ++entries;
    } else {
      ++left_out;
    }
  }
  if (left_out > 0) {
    DECODER_PRINT("*Warning, amplitude plot command is full, %d records left out of the chart!\n", left_out);
  }
  command.append_raw(TAIL, tail_len);
  DECODER_PRINT("%s\n", command.buf);
  write_text(time_file, time_text);
  const bool times_written = time_file.close();

  char* script_path = b.name2.get();
  std::snprintf(script_path, kNameSize, "%s/%s-amplitude.sh", folder, mac);
  // gnuplot refuses an empty plot and would leave an empty chart behind.
  if (entries == 0) DECODER_PRINT("*Warning, %s has no record with data to plot: no amplitude chart!\n", mac);
  run_script(command.buf, command.size, script_path, entries > 0);

  // These paths sit in gnuplot single quotes inside the shell's double quotes, so they are escaped
  // for both.
  const std::string plot_folder = csi_decoder_gnuplot_quote(folder);
  const std::string plot_time_path = csi_decoder_gnuplot_quote(time_path);
  command.clear();
  command.append(TIME_HEAD, plot_folder.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
  command.append(TIME_ENTRIES, plot_time_path.c_str(), plot_time_path.c_str());
  command.append_raw(TAIL, tail_len);
  DECODER_PRINT("%s\n", command.buf);
  std::snprintf(script_path, kNameSize, "%s/%s-time.sh", folder, mac);
  // A time file that could not be written completely is not charted.
  run_script(command.buf, command.size, script_path, times_written);
}

heap_text allocate(std::size_t size) { return heap_text(static_cast<char*>(std::malloc(size))); }

// Reason the folder does not exist as a directory after "mkdir -p", or 0.
int folder_error(const char* folder) {
  struct stat st {};
  // A path that exists but is not a directory gives ENOTDIR.
  if (stat(folder, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::error_code ec;
  try {
    std::filesystem::create_directories(folder, ec);  // only to learn why the shell's mkdir failed
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  // A successful retry means the folder now exists, so 0 is returned.
  return ec ? ec.value() : 0;
}

// Runs "mkdir -p" for the folder; ENOMEM when the command could not be formed.
int make_folder(const char* folder) {
  try {
    // The exit status of mkdir is not checked here; folder_error checks the result afterwards.
    vorn_csi_util_system(("mkdir -p " + vorn_shell_quote(folder)).c_str());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

bool has_station(const csi_decoder_station& st) { return st.used && st.head && st.count != 0; }

}  // namespace

// Returns the reason a folder name is rejected, or null. Neither control characters nor
// backslashes are escaped by csi_decoder_gnuplot_quote.
const char* csi_decoder_folder_problem(std::string_view folder) {
  for (char c : folder) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "holds a control character";
    if (c == '\\') return "holds a backslash";
  }
  return nullptr;
}

bool csi_decoder_gnuplot_installed() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    char candidate[4096];
    // An empty PATH component stands for the current directory ".". A candidate too long for the
    // buffer is skipped.
    const int n = std::snprintf(candidate, sizeof candidate, "%.*s/gnuplot",
                                dir.empty() ? 1 : static_cast<int>(dir.size()), dir.empty() ? "." : dir.data());
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) continue;
    struct stat st {};
    if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) return true;
  }
  return false;
}

// Example: it's becomes it''s, and $HOME becomes \$HOME.
std::string csi_decoder_gnuplot_quote(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\'')
      out += "''";  // a quote inside a gnuplot single-quoted string
    else if (c == '"' || c == '$' || c == '`')
      (out += '\\') += c;  // literal inside the shell's "..."
    else
      out += c;
  }
  return out;
}

std::int32_t csi_main_decoder_processing(const char* folder) {
  if (!folder) {
    DECODER_PRINT("**invalid NULL folder name!\n");
    return -1;
  }
  work_buffers b;
  // A command size of 0 in the settings selects the default size.
  b.command_size = csi_decoder().settings.command_size ? csi_decoder().settings.command_size : kCsiDecoderCommandSize;
  if (!(b.folder = allocate(kNameSize))) {
    DECODER_PRINT("***Error, can't get %d bytes for folder string\n", static_cast<int>(kNameSize));
    return -2;
  }
  if (!(b.name1 = allocate(kNameSize))) {
    DECODER_PRINT("***Error, can't get %d bytes for name string\n", static_cast<int>(kNameSize));
    return -3;
  }
  if (!(b.name2 = allocate(kNameSize))) {
    DECODER_PRINT("***Error, can't get %d bytes for name string\n", static_cast<int>(kNameSize));
    return -4;
  }
  // One byte more than the command room: the command runner terminates its output.
  if (!(b.command = allocate(b.command_size + 1))) {
    DECODER_PRINT("***Error, can't get %d bytes for command\n", static_cast<int>(kCsiDecoderCommandSize));
    return -5;
  }
  // The folder is made here, but its error is checked only after every buffer is allocated.
  const int mkdir_error = make_folder(folder);
  if (!(b.time_text = allocate(kTimeTextSize))) {
    DECODER_PRINT("***Error, can't get %d bytes for time file\n", static_cast<int>(kTimeTextSize));
    return -6;
  }
  if (!(b.amplitude_text = allocate(kAmplitudeTextSize))) {
    DECODER_PRINT("***Error, can't get %d bytes for amplitude file\n", static_cast<int>(kAmplitudeTextSize));
    return -7;
  }
  if (const int err = mkdir_error ? mkdir_error : folder_error(folder)) {
    DECODER_PRINT("***Error, can't create output folder '%s': %s!\n", folder, std::strerror(err));
    return kCsiDecoderOutputFailed;
  }
  auto& d = csi_decoder();
  bool any = false;
  for (const auto& st : d.station) any = any || has_station(st);
  // gnuplot is missing: only a warning, because the text files and scripts are still written.
  if (any && !csi_decoder_gnuplot_installed()) {
    DECODER_PRINT("*Warning, gnuplot is not installed: the charts are not drawn!\n");
  }
  // Clears the failure count of any earlier run before the stations add to it.
  d.output = {};
  for (auto& st : d.station) {
    if (!has_station(st)) continue;
    try {
      process_station(folder, st, b);
    } catch (const std::bad_alloc&) {
      const std::uint8_t* m = st.mac;
      DECODER_PRINT("***Error, out of memory, station %02X%02X%02X%02X%02X%02X not finished!\n", m[0], m[1], m[2], m[3],
                    m[4], m[5]);
      // Makes sure an out-of-memory failure fails the run even when no output_file destructor has
      // counted one yet.
      if (d.output.files == 0) note_output_failure(folder, ENOMEM);
    }
  }
  if (d.output.files > 0) {
    DECODER_PRINT("***Error, %d output files were not written completely, the first '%s': %s!\n", d.output.files,
                  d.output.first_path, std::strerror(d.output.first_errno));
    return kCsiDecoderOutputFailed;
  }
  return 0;
}
