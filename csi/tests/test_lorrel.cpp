/*
 * Runs the lorrel command-line decoder end to end in a temporary working directory. Capture files
 * of fixture records are written, csi_main_decoder is called with a built argv, and both its
 * normalised standard output and the files under ./temp/<input> are checked. For each station the
 * decoder writes a time file, one amplitude file per record, and two shell scripts that pipe a
 * gnuplot script into gnuplot; the helpers here rebuild those commands independently. Some tests
 * drive the rx callback and the processing step directly on the decoder singleton and then release
 * it. The cases cover packet windows, station slots, thresholds, path length and quoting rules, a
 * missing gnuplot, and failed opens, reads and writes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "csi_fixture.h"
#include "decoder.h"
#include "vorn/csi_statistics.h"

namespace fs = std::filesystem;
using fixture::capture;
using fixture::has_line;
using fixture::normalise;

namespace {

// The amplitude command is cut into a fixed head around the station folder and the MAC, one plot
// entry per record, and a tail that pipes the script into gnuplot.
const std::string AMP_HEAD_1 = "cd ";
const std::string AMP_HEAD_2 =
    ";echo \"set key box;set datafile separator ',';set terminal png size 1440,900 font 'Arial,9';set xlabel "
    "'Index';set ylabel 'Amplitude-value';set output '../";
const std::string AMP_HEAD_3 = "_amplitude.png';set samples 9999;set style data points;plot ";
const std::string TAIL = "\" | gnuplot -persist";

// `station_folder` as the shell word the script carries (quoted only when the name needs it).
std::string amplitude_command(const std::string& station_folder, const std::string& mac, int records) {
  // The command first changes into the station folder. Record files can therefore be named bare,
  // and the image goes one level up as ../<mac>_amplitude.png.
  std::string s = AMP_HEAD_1 + station_folder + AMP_HEAD_2 + mac + AMP_HEAD_3;
  for (int n = 1; n <= records; ++n) {
    // Each entry plots column 1 of n.txt. The trailing comma stays before the tail, as in the
    // decoder's own output.
    s += "'" + std::to_string(n) + ".txt' u 1 '%lf' t '" + std::to_string(n) + "' axes x1y1 w lp,";
  }
  return s + TAIL;
}

std::string time_command(const std::string& folder, const std::string& mac) {
  const std::string time_file = folder + "/" + mac + "_time.txt";
  // The time chart plots column 2 of the time file as all_delta on the left axis and column 4 as
  // good_delta on the right. Paths are given in full here, with no change of folder.
  return "echo \"set key box;set grid;set datafile separator ',';set terminal png size 1440,900 font 'Arial,9'; "
         "set xlabel 'Index';set ylabel 'All Delta Time-value(us)';set y2label 'Good Delta Time-value(us)';set "
         "ytics; set y2tics nomirror;set mxtics 10; set mytics 5; set my2tics 5;set output '" +
         folder + "/" + mac + "_time.png';set samples 9999;set style data points;plot '" + time_file +
         "' u 2 '%lf, %lf, %lf, %lf, %lf' t 'all_delta'  axes x1y1 w lp,'" + time_file +
         "' u 4 '%lf, %lf, %lf, %lf, %lf' t 'good_delta' axes x1y2 w lp," + TAIL;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // The search restarts one past each hit, so overlapping occurrences are counted too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct lorrel : fixture::temp_dir_test {
  static void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // args is taken by value so the strings behind argv live for the whole call. "lorrel" becomes
  // argv[0], and a null pointer ends argv as main expects.
  static int run(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), "lorrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    // The expected lines show pointers as 0xPTR, which is the normalised form of the captured
    // text.
    out = normalise(capture([&] { status = csi_main_decoder(static_cast<int>(args.size()), argv.data()); }));
    return status;
  }
};

// Builds one four-word record per time stamp, with ids counting up from first_id and a MAC ending
// in mac_last. Each record is 96 bytes, so three records make the 288 bytes read in the first
// test.
std::vector<std::uint8_t> station_records(std::uint8_t mac_last, std::initializer_list<std::uint64_t> times,
                                          std::uint32_t first_id = 1) {
  std::vector<std::uint8_t> out;
  std::uint32_t id = first_id;
  for (auto t : times) {
    auto h = fixture::header(4, id++, t);
    fixture::set_mac(h, mac_last);
    fixture::append(out, fixture::record(h));
  }
  return out;
}

}  // namespace

TEST_F(lorrel, ThreeRecordsGiveFilesScriptsAndCharts) {
  // Three records from one station, at 1000, 1500 and 2500 us.
  write("cap.bin", station_records(0x55, {1000, 1500, 2500}));
  std::string out;
  ASSERT_EQ(run({"cap.bin"}, out), 0);
  const std::string folder = "./temp/cap.bin";
  const std::string mac = "021122334455";
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:argc=2, argv[0]=lorrel"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:Try to process 'cap.bin'"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:read 288 bytes"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_rx_callback-L:get a packet [1] pkt=0xPTR, len=96!"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_rx_callback-L: here skip MAC"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:021122334455 has 3 nodes"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:save 1st value 1000"));
  EXPECT_TRUE(has_line(
      out,
      "csi_main_decoder_processing-L:save [2] flags=0x0, delta=1500 - 1000=500, good_delta=1500 - 1000=500 -> 500"));
  // The summary of the whole table, printed twice by the decoder and once by the parser's shutdown.
  const std::string summary =
      "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"
      "* STA(0xPTR): 02:11:22:33:44:55  used=2, mode=0, period=0 ms, duration=0 ms\n"
      "\tcount_qty=0, expect_qty=0, packet_qty=3(good:3,bad:0), packet_bytes=288\n"
      "\ttsf_min=1000 us, tsf_max=2500 us, tsf_duration=1500 us, freq_all_tsf=2000.00000 Hz\n"
      "\tinterval_min=500 us, interval_max=1000 us, delta=500, freq_good_tsf=2000.00000 Hz\n"
      "\tinterval_average_all=500 us (2000.00000 Hz), interval_average_good=500 us (2000.00000 Hz)\n"
      "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n";
  int summaries = 0;
  for (auto at = out.find(summary); at != std::string::npos; at = out.find(summary, at + 1)) ++summaries;
  EXPECT_EQ(summaries, 3) << out;
  // The first summary is printed before the processing output.
  EXPECT_LT(out.find(summary), out.find("csi_main_decoder_processing-L:021122334455 has 3 nodes"));
  EXPECT_EQ(slurp(folder + "/" + mac + "_time.txt"),
            "1000, 0, 0, 0, 0\n1500, 500, 500, 500, 500\n2500, 1000, 1000, 1000, 1000\n");
  EXPECT_EQ(slurp(folder + "/" + mac + "/1.txt"),
            "2.828427, 2.828427\n4.472136, 4.472136\n6.324555, 6.324555\n8.246211, 8.246211\n");
  EXPECT_TRUE(fs::exists(folder + "/" + mac + "/3.txt"));
  // Record files are numbered from 1 up to the record count, so three records leave no 4.txt.
  EXPECT_FALSE(fs::exists(folder + "/" + mac + "/4.txt"));
  const std::string amp = amplitude_command(folder + "/" + mac + "/", mac, 3);
  EXPECT_EQ(slurp(folder + "/" + mac + "-amplitude.sh"), amp);
  EXPECT_EQ(slurp(folder + "/" + mac + "-time.sh"), time_command(folder, mac));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:" + amp));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:" + time_command(folder, mac)));
  EXPECT_TRUE(has_line(
      out, "[T] vorn_csi_util_execute(L): try to exec command='chmod +x ./temp/cap.bin/021122334455-amplitude.sh'"));
  EXPECT_TRUE(
      has_line(out, "[T] vorn_csi_util_execute(L): try to exec command='./temp/cap.bin/021122334455-amplitude.sh'"));
  // The time script is executable because the decoder ran chmod on it.
  EXPECT_TRUE(access((folder + "/" + mac + "-time.sh").c_str(), X_OK) == 0);
  // A chart larger than 1000 bytes shows that gnuplot ran and wrote a PNG.
  EXPECT_GT(fs::file_size(folder + "/" + mac + "_amplitude.png"), 1000u);
  EXPECT_GT(fs::file_size(folder + "/" + mac + "_time.png"), 1000u);
  // The log in the output folder holds the record dumps.
  EXPECT_TRUE(slurp(folder + "/lorrel.log").find("=====> New CSI record") != std::string::npos);
}

TEST_F(lorrel, PacketWindowKeepsOnlyItsPacketsButCountsAll) {
  write("w.bin", station_records(0x55, {10, 20, 30, 40, 50, 60}));
  std::string out;
  // -s 3 -l 2 keeps the window [3,5), that is packets 3 and 4. Each of the other four is skipped
  // with a line of its own.
  ASSERT_EQ(run({"-s", "3", "-l", "2", "-b", "w.bin"}, out), 0);
  for (int p : {1, 2, 5, 6}) {
    EXPECT_TRUE(has_line(
        out, "csi_main_decoder_rx_callback-L:*Skip this CSI packet [" + std::to_string(p) + "] since out of [3,5)!"));
  }
  EXPECT_EQ(fixture::count_lines(out, "=====> New CSI record"), 2);
  // The time file starts at the first kept packet, 30, and the only delta is 40 - 30 = 10.
  EXPECT_EQ(slurp("temp/w.bin/021122334455_time.txt"), "30, 0, 0, 0, 0\n40, 10, 10, 10, 10\n");
  // The statistics still count all six packets, 6 * 96 = 576 bytes, including the skipped ones.
  EXPECT_TRUE(has_line(out, "\tcount_qty=0, expect_qty=0, packet_qty=6(good:6,bad:0), packet_bytes=576"));

  ASSERT_EQ(run({"--length", "5", "w.bin"}, out), 0);  // no start: no window
  EXPECT_EQ(fixture::count_lines(out, "=====> New CSI record"), 6);
}

TEST_F(lorrel, StationsFillFromTheTopAndAnEleventhIsRefused) {
  std::vector<std::uint8_t> bytes;
  // Eleven stations with MACs ending 01 to 0B, one record each, at 100 * s us.
  for (std::uint8_t s = 1; s <= 11; ++s) fixture::append(bytes, station_records(s, {100u * s}, s));
  write("m.bin", bytes);
  std::vector<std::uint8_t> first_three;
  for (std::uint8_t s = 1; s <= 3; ++s) fixture::append(first_three, station_records(s, {100u * s}, s));
  write("three.bin", first_three);

  std::string out;
  ASSERT_EQ(run({"three.bin"}, out), 0);
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:021122334401 has 1 nodes"));
  // The slots are released at exit; the order shows in the processing output: slot 7 first.
  const auto p1 = out.find("-L:021122334401 has"), p3 = out.find("-L:021122334403 has");
  EXPECT_LT(p3, p1);

  ASSERT_EQ(run({"m.bin"}, out), 0);
  // There are slots for ten stations, so the eleventh finds no place. The callback says so once,
  // and the parser reports the callback's -33.
  EXPECT_EQ(fixture::count_lines(out, "csi_main_decoder_rx_callback-L:***full, can't find place for  new device!"), 1);
  EXPECT_TRUE(has_line(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, ret=-33!"));
  // Only the refused station lacks a time file; the tenth, 0A, still has one.
  EXPECT_FALSE(fs::exists("temp/m.bin/02112233440B_time.txt"));
  EXPECT_TRUE(fs::exists("temp/m.bin/02112233440A_time.txt"));
}

TEST_F(lorrel, IgnoreMacFilesEverythingUnderOneStation) {
  std::vector<std::uint8_t> bytes = station_records(1, {100});
  fixture::append(bytes, station_records(2, {200}, 2));
  fixture::append(bytes, station_records(1, {300}, 3));
  write("i.bin", bytes);
  std::string out;
  // -i prints its setting and replaces the MAC with all FF for each of the three records, so the
  // time file files them under one name.
  ASSERT_EQ(run({"-i", "i.bin"}, out), 0);
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L: here set gIgnore_MAC=1"));
  EXPECT_EQ(fixture::count_lines(out, "csi_main_decoder_rx_callback-L: here set all FF"), 3);
  EXPECT_TRUE(has_line(out, "peer mac: 02:11:22:33:44:02  bsscfg mac: 0a:bb:cc:dd:ee:ff"));  // dump shows the real MAC
  // Records from both real stations sit in one sequence, 100 us apart.
  EXPECT_EQ(slurp("temp/i.bin/FFFFFFFFFFFF_time.txt"),
            "100, 0, 0, 0, 0\n200, 100, 100, 100, 100\n300, 100, 100, 100, 100\n");
}

TEST_F(lorrel, ThresholdsAndErrorRecords) {
  std::vector<std::uint8_t> bytes;
  const std::uint64_t times[] = {1000, 2500, 4000, 5500};
  for (int i = 0; i < 4; ++i) {
    // Records 1 to 4 at 1000, 2500, 4000 and 5500 us; only the second carries error 21.
    auto h = fixture::header(2, i + 1, times[i]);
    h.error = i == 1 ? 21 : 0;
    h.format_type = 4;  // overridden by -m 1
    // Amplitudes 100 exactly and 201 * 2^-1 = 100.5.
    fixture::append(bytes, fixture::record(h, {100u << 14, (201u << 14) | 0x1Fu}));
  }
  write("t.bin", bytes);
  std::string out;
  // -t 1000 caps time deltas, -a 0x64 caps amplitudes at 100, and -m 1 forces format 1 over the
  // records' format 4.
  ASSERT_EQ(run({"-t", "1000", "-a", "0x64", "-m", "1", "t.bin"}, out), 0);
  const std::string mac = "021122334455";
  // Column 2, the delta over all records, exceeds 1000 at every step of 1500 and is forced to 0.
  // Column 4 skips the error record, so at 4000 it measures from 1000 and gives 3000; the rows
  // show that value uncapped, and all three cap lines name 1500.
  EXPECT_EQ(slurp("temp/t.bin/" + mac + "_time.txt"),
            "1000, 0, 0, 0, 0\n"
            "2500, 0, 1500, 0, 1500\n"
            "4000, 0, 1500, 3000, 3000\n"
            "5500, 0, 1500, 1500, 1500\n");
  EXPECT_EQ(fixture::count_lines(
                out, "csi_main_decoder_processing-L:    *too big time delta value 1500 > max=1000, force to be 0"),
            3);
  EXPECT_TRUE(
      has_line(out, "csi_main_decoder_processing-L:    *too big amplitude value [1]=100.500000 > 100, force to be 0"));
  // An amplitude equal to the cap passes; only values above 100 are zeroed.
  EXPECT_EQ(fixture::count_lines(
                out, "csi_main_decoder_processing-L:    *too big amplitude value [0]=100.000000 > 100, force to be 0"),
            0);
}

TEST_F(lorrel, EmptyMissingDirectoryAndDefaultInput) {
  write("empty.bin", {});
  std::string out;
  // An empty input still runs through. Three summary blocks print, and the output folder holds
  // only the log.
  ASSERT_EQ(run({"empty.bin"}, out), 0);
  EXPECT_EQ(fixture::count_lines(out, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>"), 3);
  EXPECT_TRUE(fs::is_directory("temp/empty.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator("temp/empty.bin"), {}), 1);  // just the log

  // With no arguments the input falls back to ./lorrel.bin. When that file is missing the run
  // returns -1 before any output folder is made.
  ASSERT_EQ(run({}, out), -1);
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:Try to process './lorrel.bin'"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:***Error, open file './lorrel.bin' failed for reading result!"));
  EXPECT_FALSE(fs::exists("temp/./lorrel.bin"));

  write("lorrel.bin", station_records(0x55, {5}));
  // Read-only permission is enough for the input file.
  chmod("lorrel.bin", 0444);
  ASSERT_EQ(run({}, out), 0);
  EXPECT_TRUE(fs::exists("temp/lorrel.bin/021122334455_time.txt"));

  fs::create_directory("adir");
  // A directory as input fails to open, and the run returns -1.
  ASSERT_EQ(run({"adir"}, out), -1);
  EXPECT_TRUE(has_line(out, "[T] vorn_inout_open(L): ***Error, fail to open 'adir'!"));

  // Opens, but the first read fails: the run ends with the read's result.
  ASSERT_EQ(run({"/proc/self/mem"}, out), -4);
  EXPECT_TRUE(has_line(out, "[T] vorn_inout_read(L): ***Error, read failed: Input/output error!"));
  // The three summary blocks print even when the read fails.
  EXPECT_EQ(fixture::count_lines(out, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>"), 3);
}

TEST_F(lorrel, OutputFolderNamesAreCheckedAndQuoted) {
  const std::string long_name(121, 'n');  // "./temp/" + 121 = 128 characters
  write(long_name, station_records(0x55, {5}));
  std::string out;
  // ./temp/ plus 121 characters is 128, over the limit. The run returns -1, and no temp folder
  // exists afterwards, so the check runs before any folder is made.
  EXPECT_EQ(run({long_name}, out), -1);
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:***Error, output folder name './temp/" + long_name +
                                "' is longer than 127 characters!"));
  EXPECT_FALSE(fs::exists("temp"));

  // A run keeps its log or is refused: the log path "./temp/<input>/<log name>" and
  // the library's "mkdir -p ./temp/<input>" both fit in 127 characters.
  const struct {
    std::size_t name_len;
    std::string log_name;
    bool accepted;
  } edges[] = {
      {107, "", true},                                                // ./temp/ + 107 + /./lorrel.log = 127
      {108, "", false},      {120, "", false}, {111, "a.log", true},  // mkdir -p ./temp/ + 111 = 127
      {112, "a.log", false},
  };
  for (const auto& e : edges) {
    // Each case starts with no temp folder, so a refused run can be shown to have created none.
    fs::remove_all("temp");
    const std::string name(e.name_len, 'n');
    write(name, station_records(0x55, {5}));
    std::vector<std::string> args{name};
    if (!e.log_name.empty()) args = {"-f", e.log_name, name};
    // The default log name is ./lorrel.log, so its path carries "/./"; that counts toward the 127
    // characters.
    const std::string log = "./temp/" + name + "/" + (e.log_name.empty() ? "./lorrel.log" : e.log_name);
    if (e.accepted) {
      EXPECT_EQ(run(args, out), 0) << e.name_len;
      EXPECT_TRUE(fs::exists(log)) << e.name_len;
      EXPECT_TRUE(fs::exists("temp/" + name + "/021122334455_time.txt")) << e.name_len;
    } else {
      EXPECT_EQ(run(args, out), -1) << e.name_len;
      EXPECT_TRUE(
          has_line(out, "csi_main_decoder-L:***Error, log file path '" + log + "' is longer than 127 characters!"))
          << out;
      EXPECT_FALSE(fs::exists("temp")) << e.name_len;
    }
  }

  // The name holds a space, a semicolon, both quote kinds, a command substitution and backticks.
  // The run must succeed, execute none of the embedded commands, and still draw both charts.
  const std::string odd = "a b;touch pwned;c'd\"$(touch pwned2)`x`.bin";
  write(odd, station_records(0x55, {5, 10}));
  EXPECT_EQ(run({odd}, out), 0);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  EXPECT_TRUE(fs::exists("temp/" + odd + "/021122334455/2.txt"));
  EXPECT_GT(fs::file_size("temp/" + odd + "/021122334455_amplitude.png"), 1000u);
  EXPECT_GT(fs::file_size("temp/" + odd + "/021122334455_time.png"), 1000u);
  // Names that need it are quoted for the shell and escaped inside the gnuplot text.
  const std::string odd_folder = "./temp/" + odd;
  EXPECT_EQ(
      slurp(odd_folder + "/021122334455-amplitude.sh"),
      amplitude_command("'./temp/a b;touch pwned;c'\\''d\"$(touch pwned2)`x`.bin/021122334455/'", "021122334455", 2));
  EXPECT_EQ(slurp(odd_folder + "/021122334455-time.sh"),
            time_command("./temp/a b;touch pwned;c''d\\\"\\$(touch pwned2)\\`x\\`.bin", "021122334455"));
  EXPECT_TRUE(has_line(out,
                       "[T] vorn_csi_util_execute(L): try to exec command='chmod +x "
                       "'./temp/a b;touch pwned;c'\\''d\"$(touch pwned2)`x`.bin/021122334455-time.sh''"));

  const std::string backslash = "back\\slash.bin";
  write(backslash, station_records(0x55, {5}));
  // A backslash in the folder name is refused outright with -1.
  EXPECT_EQ(run({backslash}, out), -1);
  EXPECT_TRUE(
      has_line(out, "csi_main_decoder-L:***Error, output folder name './temp/back\\slash.bin' holds a backslash!"));
}

TEST_F(lorrel, HelpText) {
  std::string out;
  // -h prints the version and the usage and returns 0.
  ASSERT_EQ(run({"-h"}, out), 0);
  EXPECT_NE(out.find("VORN CIS MODULE V0.87"), std::string::npos);
  const std::string usage =
      "csi_main_decoder-L:\nUsage: lorrel [-h][-b data_input_filename][-l log_output_filename][-a "
      "gMax_amplitude_threshold][-t maximum_time_delta_threshold][-f force_data_format]\n\n\n"
      "\t-h                                   show this help\n"
      "\t-b  <CSI_data_file_name>             the CSI data input file name\n"
      "\t-f  <log_file_name>                  the parse log output file name\n"
      "\t-m  <data_format_type>               force to use specified CSI data format to parse the CSI data\n"
      "\t-i                                   ignore MAC to treat all STA to be the same for checking time "
      "interval\n"
      "\t-a  <amplitude_maximum_value>        the maximum amplitude threshold used to filter unexpected "
      "subcarriers\n"
      "\t-t  <time_delta_maximum_value>       the time delta maximum value use to filter unexpected CSI frames\n"
      "\t-s  <CSI_data_packet_start_index>    CSI data pick up start index\n"
      "\t-l  <CSI_data_packet_length>         CSI data pick up quantity from start index\n\n\n"
      "    *The data file name and the default name will be './lorrel.bin'\n\n";
  ASSERT_GE(out.size(), usage.size());
  // The usage block ends the output, so only the tail of the output is compared.
  EXPECT_EQ(out.substr(out.size() - usage.size()), usage);

  write("v.bin", {});
  // --verbose and -v 3 are given together; -f my.log names the log, which is created inside the
  // output folder.
  ASSERT_EQ(run({"--verbose", "-v", "3", "-f", "my.log", "v.bin"}, out), 0);
  // The verbose line comes right after the options, before the positional input is taken.
  EXPECT_NE(out.find("csi_main_decoder-L:verbose flag is setcsi_main_decoder-L:argc=2, argv[0]=my.log\n"
                     "csi_main_decoder-L:Try to process 'v.bin'\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists("temp/v.bin/my.log"));

  // Unknown options get getopt's diagnostic on standard error and are otherwise ignored.
  testing::internal::CaptureStderr();
  // Both unknown options leave the status at 0, and the input is still processed.
  EXPECT_EQ(run({"-z", "--nope", "v.bin"}, out), 0);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostics.find("invalid option -- 'z'"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("unrecognized option '--nope'"), std::string::npos) << diagnostics;
  EXPECT_TRUE(has_line(out, "csi_main_decoder-L:Try to process 'v.bin'"));
}

TEST_F(lorrel, RecordsWithoutWordsAndAFullPlotCommand) {
  // The decoder singleton is driven directly, and its settings are reset first so no option from
  // an earlier run remains.
  auto& d = csi_decoder();
  d.settings = {};
  d.settings.command_size = 2048;  // room for the head and a few dozen entries
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 60; ++i) {
    // The first record has no words, the others carry words, with ids 1 to 60 in 100 us steps.
    auto h = fixture::header(i == 0 ? 0 : 2, i + 1, 100 * (i + 1));
    if (i == 1) h.header_len = 84;  // data would start past the framed record: not read
    records.push_back(fixture::record(h));
  }
  std::string out = normalise(capture([&] {
    // Each record goes to the rx callback as the parser would deliver it; then one processing pass
    // writes everything into out.
    for (auto& r : records) csi_main_decoder_rx_callback(nullptr, r.data(), r.size());
    EXPECT_EQ(csi_main_decoder_processing("out"), 0);
    // A null folder name is refused with -1.
    EXPECT_EQ(csi_main_decoder_processing(nullptr), -1);
  }));
  csi_main_decoder_release();
  EXPECT_EQ(fs::file_size("out/021122334455/1.txt"), 0u);  // no subcarriers: empty file, no entry
  EXPECT_TRUE(fs::exists("out/021122334455/60.txt"));
  const std::string script = slurp("out/021122334455-amplitude.sh");
  // The script fits in command_size with room left for the terminating byte.
  EXPECT_LE(script.size(), 2047u);
  EXPECT_EQ(fs::file_size("out/021122334455/2.txt"), 0u);
  EXPECT_EQ(script.find("'1.txt'"), std::string::npos);
  // Records without readable data get empty files and no plot entry, whether they had no words or
  // a header_len of 84.
  EXPECT_EQ(script.find("'2.txt'"), std::string::npos);
  EXPECT_NE(script.find("'3.txt' u 1 '%lf' t '3' axes x1y1 w lp,"), std::string::npos);
  // Entries stop once the command is full, but the tail is still appended, so the script stays a
  // complete command.
  EXPECT_EQ(script.substr(script.size() - TAIL.size()), TAIL);
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:**invalid NULL folder name!"));
  int last = 0;
  for (int n = 3; n <= 60; ++n) {
    if (script.find("'" + std::to_string(n) + ".txt'") != std::string::npos) last = n;
  }
  ASSERT_GT(last, 10);
  ASSERT_LT(last, 60);
  // The warning counts the records left out: 60 minus the last record listed.
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:*Warning, amplitude plot command is full, " +
                                std::to_string(60 - last) + " records left out of the chart!"))
      << out;
  EXPECT_GT(fs::file_size("out/021122334455_amplitude.png"), 1000u);
}

TEST_F(lorrel, OutputFilesThatCannotBeOpened) {
  auto& d = csi_decoder();
  d.settings = {};
  // Directories in the way of a station's time file, of a record file and of a script.
  fs::create_directories("out/021122334401_time.txt");
  fs::create_directories("out/021122334402/2.txt");
  fs::create_directories("out/021122334402-amplitude.sh");
  std::vector<std::uint8_t> bytes = station_records(1, {100, 200});
  fixture::append(bytes, station_records(2, {100, 200, 300}, 3));
  std::string out = normalise(capture([&] {
    // The records go to the callback 96 bytes at a time: two for station 01 and three for station
    // 02.
    for (std::size_t off = 0; off < bytes.size(); off += 96) csi_main_decoder_rx_callback(nullptr, &bytes[off], 96);
    // Failed opens make processing return kCsiDecoderOutputFailed instead of 0.
    EXPECT_EQ(csi_main_decoder_processing("out"), kCsiDecoderOutputFailed);
  }));
  csi_main_decoder_release();
  // All three failures are counted in one line, which names only the first.
  EXPECT_TRUE(has_line(out,
                       "csi_main_decoder_processing-L:***Error, 3 output files were not written completely, "
                       "the first 'out/021122334402/2.txt': Is a directory!"))
      << out;
  // Station 01 is skipped whole; station 02 still gets its time file, scripts and charts.
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:**Failed to open 'out/021122334401_time.txt' for write!"));
  EXPECT_EQ(out.find("021122334401 has"), std::string::npos);
  EXPECT_TRUE(fs::is_empty("out/021122334401"));  // its folder is made before the time file is tried
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:021122334402 has 3 nodes"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:[0] pNode=0xPTR, tsf=100"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:[1] pNode=0xPTR, tsf=200"));
  EXPECT_TRUE(has_line(out, "csi_main_decoder_processing-L:**Failed to open 'out/021122334402/2.txt' for write!"));
  EXPECT_EQ(out.find("[2] pNode="), std::string::npos);  // the record loop ended at the second record
  // Only the first record's row is in the time file; the row for 200 is missing.
  EXPECT_EQ(slurp("out/021122334402_time.txt"), "100, 0, 0, 0, 0\n");
  // The amplitude script cannot be written: its command runs as it is.
  const std::string amp = amplitude_command("out/021122334402/", "021122334402", 1);
  EXPECT_TRUE(
      has_line(out, "csi_main_decoder_processing-L:**Failed to open 'out/021122334402-amplitude.sh' for write!"));
  // With no script file, the plot command itself goes to the shell, and the chart is still drawn.
  EXPECT_TRUE(has_line(out, "[T] vorn_csi_util_execute(L): try to exec command='" + amp + "'"));
  EXPECT_GT(fs::file_size("out/021122334402_amplitude.png"), 1000u);
  EXPECT_EQ(slurp("out/021122334402-time.sh"), time_command("out", "021122334402"));
  EXPECT_GT(fs::file_size("out/021122334402_time.png"), 1000u);
}

TEST_F(lorrel, StationWithNothingToPlotGetsNoAmplitudeChart) {
  // Station 01: records without words and one refused for its header_len; station 02 has data.
  std::vector<std::uint8_t> bytes;
  // header(0) gives a record without words.
  auto empty = fixture::header(0, 1, 100);
  fixture::set_mac(empty, 1);
  fixture::append(bytes, fixture::record(empty));
  auto odd_header = fixture::header(4, 2, 200);
  fixture::set_mac(odd_header, 1);
  // header_len 84 makes this record's data unreadable, so station 01 has nothing to plot.
  odd_header.header_len = 84;
  fixture::append(bytes, fixture::record(odd_header));
  fixture::append(bytes, station_records(2, {100, 200}, 3));
  write("cap.bin", bytes);
  std::string out;
  ASSERT_EQ(run({"cap.bin"}, out), 0);
  EXPECT_TRUE(has_line(out,
                       "csi_main_decoder_processing-L:*Warning, 021122334401 has no record with data to plot: "
                       "no amplitude chart!"))
      << out;
  // The warning is given once, for station 01 only.
  EXPECT_EQ(occurrences(out, "no amplitude chart!"), 1);
  EXPECT_FALSE(fs::exists("temp/cap.bin/021122334401_amplitude.png"));
  EXPECT_EQ(out.find("try to exec command='chmod +x ./temp/cap.bin/021122334401-amplitude.sh'"), std::string::npos);
  // The files and the time chart stay as they are.
  EXPECT_EQ(slurp("temp/cap.bin/021122334401-amplitude.sh"),
            amplitude_command("./temp/cap.bin/021122334401/", "021122334401", 0));
  EXPECT_EQ(fs::file_size("temp/cap.bin/021122334401/1.txt"), 0u);
  EXPECT_GT(fs::file_size("temp/cap.bin/021122334401_time.png"), 1000u);
  EXPECT_GT(fs::file_size("temp/cap.bin/021122334402_amplitude.png"), 1000u);
}

TEST_F(lorrel, MissingGnuplotIsSaidOnce) {
  // A PATH with the shell tools the decoder uses but no gnuplot.
  fs::create_directory("bin");
  for (const char* tool : {"sh", "mkdir", "chmod"}) {
    const std::string found = "/usr/bin/" + std::string(tool);
    // Each tool is linked from /usr/bin when it is there and from /bin otherwise.
    fs::create_symlink(fs::exists(found) ? found : "/bin/" + std::string(tool), std::string("bin/") + tool);
  }
  const std::string old_path = std::getenv("PATH");
  // dir is the test's temporary directory. PATH is restored right after the run, before any check
  // can end the test.
  setenv("PATH", (dir / "bin").c_str(), 1);
  std::vector<std::uint8_t> bytes = station_records(1, {100, 200});
  fixture::append(bytes, station_records(2, {100}, 3));
  write("cap.bin", bytes);
  std::string out;
  const int status = run({"cap.bin"}, out);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(
      has_line(out, "csi_main_decoder_processing-L:*Warning, gnuplot is not installed: the charts are not drawn!"))
      << out;
  // Two stations, but the missing gnuplot is reported only once.
  EXPECT_EQ(occurrences(out, "gnuplot is not installed"), 1);
  EXPECT_TRUE(fs::exists("temp/cap.bin/021122334401-time.sh"));
  // The time script is still written even though no chart is drawn.
  EXPECT_FALSE(fs::exists("temp/cap.bin/021122334401_time.png"));

  write("empty.bin", {});
  setenv("PATH", (dir / "bin").c_str(), 1);
  run({"empty.bin"}, out);
  setenv("PATH", old_path.c_str(), 1);
  // An empty capture gives nothing to chart, and the warning does not appear.
  EXPECT_EQ(out.find("gnuplot is not installed"), std::string::npos);  // nothing to chart
}

// /dev/full accepts the open and fails every write with ENOSPC, as a full disk does.
TEST_F(lorrel, FailedWritesAreReportedOnceAndFailTheRun) {
  std::vector<std::uint8_t> bytes = station_records(1, {100, 200});
  fixture::append(bytes, station_records(2, {100, 200}, 3));
  write("cap.bin", bytes);
  const std::string folder = "./temp/cap.bin";
  fs::create_directories(folder + "/021122334402");
  fs::create_symlink("/dev/full", folder + "/021122334402/1.txt");  // the first output written
  fs::create_symlink("/dev/full", folder + "/021122334401_time.txt");
  fs::create_symlink("/dev/full", folder + "/021122334401-amplitude.sh");
  std::string out;
  // Failed writes make the run return kCsiDecoderWriteFailed.
  EXPECT_EQ(run({"cap.bin"}, out), kCsiDecoderWriteFailed);
  EXPECT_TRUE(has_line(out,
                       "csi_main_decoder_processing-L:***Error, 3 output files were not written completely, "
                       "the first './temp/cap.bin/021122334402/1.txt': No space left on device!"))
      << out;
  // The failures are reported in a single line.
  EXPECT_EQ(occurrences(out, "output files were not written completely"), 1);
  // The other outputs are complete, and a script that could not be written runs as a command.
  EXPECT_EQ(slurp(folder + "/021122334402/2.txt"), slurp(folder + "/021122334401/2.txt"));
  EXPECT_GT(fs::file_size(folder + "/021122334401_amplitude.png"), 1000u);
  // Station 01's amplitude script could not be written, so its command runs directly and the chart
  // is still drawn.
  EXPECT_TRUE(has_line(out, "[T] vorn_csi_util_execute(L): try to exec command='" +
                                amplitude_command("./temp/cap.bin/021122334401/", "021122334401", 2) + "'"));

  // The log file that cannot be written.
  fs::remove_all("temp");
  fs::create_directories(folder);
  // Only the log goes to /dev/full. The failure names the log path with the system error text, and
  // the output-files line is absent because those files were written in full.
  fs::create_symlink("/dev/full", folder + "/lorrel.log");
  EXPECT_EQ(run({"cap.bin"}, out), kCsiDecoderWriteFailed);
  EXPECT_TRUE(has_line(out,
                       "csi_main_decoder-L:***Error, log file './temp/cap.bin/./lorrel.log' was not written "
                       "completely: No space left on device!"))
      << out;
  EXPECT_EQ(out.find("output files were not written completely"), std::string::npos);

  // An output folder that cannot be created: a file stands in its way.
  fs::remove_all("temp");
  // A plain file named temp blocks creating ./temp/cap.bin. That fails with "Not a directory" and
  // stops processing before any station.
  write("temp", {});
  EXPECT_EQ(run({"cap.bin"}, out), kCsiDecoderWriteFailed);
  EXPECT_TRUE(has_line(out,
                       "csi_main_decoder_processing-L:***Error, can't create output folder './temp/cap.bin': "
                       "Not a directory!"))
      << out;
  EXPECT_EQ(out.find(" has 2 nodes"), std::string::npos);

  // A read failure keeps its own status.
  fs::remove("temp");
  // The read failure's -4 is returned, not a write status.
  EXPECT_EQ(run({"/proc/self/mem"}, out), -4);
}
